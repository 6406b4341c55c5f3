// pickMedia's options, kinds and sources, and the request they make.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "device/script_args.h"
#include "media/picker.h"
#include "orvane/logic/converters.h"

namespace orvane::logic::media {

using platform::MediaKind;
using platform::MediaSource;
std::expected<PickMediaOptions, ApiError> read_pick_media_options(const vesk::Value& argument) {
    PickMediaOptions options;
    if (argument.is_undefined()) return options;
    auto object = convert_object(argument);
    if (!object) return std::unexpected(device::conversion_error(object.error()));
    RecordReader reader(*object);
    reader.optional<std::uint32_t>("count", "count", options.count, convert_u32);
    reader.optional<std::vector<std::string>>("mediaType", "media_type", options.media_type, convert_text_list);
    reader.optional<std::vector<std::string>>("sourceType", "source_type", options.source_type, convert_text_list);
    reader.optional<std::string>("camera", "camera", options.camera, convert_text);
    reader.optional<double>("maxDurationSeconds", "max_duration", options.max_duration_seconds, convert_f64);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return options;
}

std::expected<MediaKind, ApiError> pick_media_kind(const std::optional<std::vector<std::string>>& tokens) {
    if (!tokens) return MediaKind::Mixed;
    bool image = false, video = false;
    for (const auto& token : *tokens) {
        const auto lowered = platform::unicode_lower(token);
        if (lowered == "image") image = true;
        else if (lowered == "video") video = true;
        else return std::unexpected(js_error_invalid_arg(fmt::format("pickMedia invalid mediaType token \"{}\"", lowered)));
    }
    if (image && !video) return MediaKind::Image;
    if (video && !image) return MediaKind::Video;
    return MediaKind::Mixed;
}

std::expected<std::vector<MediaSource>, ApiError> pick_media_sources(
    const std::optional<std::vector<std::string>>& tokens) {
    std::vector<MediaSource> listed;
    for (const auto& token : tokens.value_or(std::vector<std::string>{"album"})) {
        const auto lowered = platform::unicode_lower(token);
        MediaSource source;
        if (lowered == "album") source = MediaSource::Album;
        else if (lowered == "camera") source = MediaSource::Camera;
        else
            return std::unexpected(
                js_error_invalid_arg(fmt::format("pickMedia invalid sourceType token \"{}\"", lowered)));
        if (std::find(listed.begin(), listed.end(), source) == listed.end()) listed.push_back(source);
    }
    if (listed.empty()) listed.push_back(MediaSource::Album);
    const auto served = platform::supported_media_sources();
    std::vector<MediaSource> kept;
    for (const auto source : listed)
        if (std::find(served.begin(), served.end(), source) != served.end()) kept.push_back(source);
    // None served: the request goes on as listed and fails in the service.
    return kept.empty() ? listed : kept;
}

SourceSheetAnswer no_source_sheet(const std::vector<std::string>&) {
    return std::unexpected(js_error_with_code(6000, "show_action_sheet is not supported on Linux yet"));
}

std::expected<std::optional<MediaSource>, ApiError> choose_media_source(const std::vector<MediaSource>& sources,
                                                                        const SourceSheet& sheet) {
    if (sources.size() == 1) return std::optional<MediaSource>(sources.front());
    std::vector<std::string> labels;
    for (const auto source : sources) labels.emplace_back(source == MediaSource::Album ? "Album" : "Camera");
    auto answer = sheet(labels);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::optional<MediaSource>();
    if (**answer >= sources.size())
        return std::unexpected(js_error_internal("pickMedia source picker returned invalid index"));
    return std::optional<MediaSource>(sources[**answer]);
}

platform::MediaPickRequest build_media_pick_request(const PickMediaOptions& options, MediaKind kind,
                                                    MediaSource source, std::optional<std::string> page_key) {
    platform::MediaPickRequest request;
    request.sources = {source};
    request.kind = kind;
    request.count = options.count.value_or(9);
    request.page_key = std::move(page_key);
    if (options.max_duration_seconds && !std::signbit(*options.max_duration_seconds)) {
        const double capped = std::min(*options.max_duration_seconds, 4294967295.0);
        request.max_duration_seconds = std::uint32_t(std::isnan(capped) ? 0 : std::round(capped));
    }
    if (options.camera)
        request.camera = platform::unicode_lower(*options.camera) == "front" ? platform::CameraFacing::Front
                                                                            : platform::CameraFacing::Back;
    return request;
}

}  // namespace orvane::logic::media
