/*
 * Serves two script operations that share one shape: promise_call makes a promise, a start
 * function reads the options and resolves the paths, run_pooled does the platform work, and a
 * final function turns the outcome into the script's result object. Errors found while starting
 * reject the promise; later ones come back from the final function. The thumbnail operation writes
 * its frame to a temporary sibling and moves that over the target after the checks, so a failed
 * decode or check leaves an existing target as it was. The info operation passes the codec name
 * through normalize_video_codec, which other callers can use too.
 */
#include "media/video_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "calling_app.h"
#include "device/pooled_promise.h"
#include "device/script_args.h"
#include "fs/move_into_place.h"
#include "fs/video_output.h"
#include "media/picker.h"
#include "orvane/base/text.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/platform/video_compression.h"
#include "orvane/platform/video_thumbnail.h"

namespace orvane::logic::media {
namespace video_file_steps {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kThumbnailLabel = "extractVideoThumbnail";
using Frame = std::expected<platform::VideoThumbnailFrame, platform::PlatformError>;
using Info = std::expected<platform::VideoInfo, platform::PlatformError>;

// Values as the script gave them, with only their types checked. start_thumbnail applies the
// ranges: a zero bound or a negative time counts as absent, and quality is clamped.
struct ThumbnailOptions {
    std::string path;
    std::optional<std::string> output_path;
    std::optional<std::uint32_t> max_width, max_height;
    std::optional<std::int64_t> time_ms;
    std::optional<std::int32_t> quality;
};

// Shared first step of both operations: an argument that convert_object refuses ends here as an
// ApiError, so the record readers start from a converted object.
std::expected<vesk::Value, ApiError> options_object(const vesk::Value& argument) {
    auto object = convert_object(argument);
    if (!object) return std::unexpected(device::conversion_error(object.error()));
    return *object;
}

std::expected<ThumbnailOptions, ApiError> read_thumbnail_options(const vesk::Value& argument) {
    auto object = options_object(argument);
    if (!object) return std::unexpected(std::move(object.error()));
    ThumbnailOptions o;
    // The outcome of the whole chain is known only from finish, so o is handed out after that
    // check and not before.
    auto done = RecordReader(*object)
                    .required<std::string>("path", "path", o.path, convert_text)
                    .optional<std::string>("outputPath", "output_path", o.output_path, convert_text)
                    .optional<std::uint32_t>("maxWidth", "max_width", o.max_width, convert_u32)
                    .optional<std::uint32_t>("maxHeight", "max_height", o.max_height, convert_u32)
                    .optional<std::int64_t>("timeMs", "time_ms", o.time_ms, convert_i64)
                    .optional<std::int32_t>("quality", "quality", o.quality, convert_i32)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return o;
}

// One counter for the process, made on first use. It is atomic, so calls on different threads can
// draw default output names from it without a lock.
std::atomic<std::uint64_t>& thumbnail_name_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

// The error_code overload keeps a failed removal from throwing; the caller already holds the error
// worth reporting.
void remove_quietly(const stdfs::path& path) {
    std::error_code ignored;
    stdfs::remove(path, ignored);
}

// Turns 0 into no value, so a maxWidth of 0 is passed on like a missing one, while 320 stays 320.
std::optional<std::uint32_t> bound(std::optional<std::uint32_t> value) {
    return value && *value != 0 ? value : std::nullopt;
}

// What the job carries from start to placement. The app is held weakly, so a pending decode does
// not keep it alive and place_thumbnail must lock it again. kept_uri, when set, is answered in
// place of a URI built from target.
struct Placement {
    std::weak_ptr<ovapp::OvApp> app;
    stdfs::path sibling, target;
    std::optional<std::string> kept_uri;
};

// The frame written into the sibling is checked, charged to its storage and
// moved over the target; every failure removes only the sibling.
vesk::Result<vesk::Value> place_thumbnail(const vesk::Context& context, const Placement& p, Frame frame) {
    // For failures while the sibling may still exist. It also serves a failed decode, which can
    // leave no file at all; remove_quietly accepts that.
    const auto fail = [&](ApiError error) -> vesk::Result<vesk::Value> {
        remove_quietly(p.sibling);
        return std::unexpected(std::move(error));
    };
    if (!frame) return fail(platform_error_to_js_error(frame.error()));
    const auto app = p.app.lock();
    if (!app) return fail(js_error_internal("OvApp has been dropped"));
    // Must come before the move: a frame refused here is deleted as the sibling, and the target
    // has not been touched yet.
    if (auto checked = fs::check_video_runtime_output(*app, p.sibling, frame->output); !checked)
        return fail(checked.error());
    if (auto placed = fs::replace_file(p.sibling, p.target, true); !placed)
        return fail(js_error_internal(fmt::format("{} failed to place its output: {}", kThumbnailLabel, placed.error().text)));
    // From here errors return directly instead of through fail: the sibling has become the target,
    // so there is no temporary file left to remove.
    auto uri = p.kept_uri ? p.kept_uri : ovapp::path_to_ov_uri(*app, p.target);
    if (!uri) return std::unexpected(js_error_internal("extractVideoThumbnail failed to convert output path to ov:// uri"));
    auto result = context.new_object();
    // All four properties are set while the list is built, before the loop looks at the first
    // outcome; the loop then returns the earliest failure. A frame without a MIME type is reported
    // as image/jpeg.
    for (auto done : {result.set("uri", context.string(*uri)), result.set("width", context.number(frame->width)),
                      result.set("height", context.number(frame->height)),
                      result.set("type", context.string(frame->mime.empty() ? "image/jpeg" : frame->mime))})
        if (!done) return std::unexpected(std::move(done.error()));
    return result;
}

// Everything before the decode; the promise is settled by the pool job.
std::expected<void, ApiError> start_thumbnail(const vesk::CallInfo& call, const vesk::PromiseCapability& capability) {
    auto options = read_thumbnail_options(call.arg(0));
    if (!options) return std::unexpected(std::move(options.error()));
    auto app = calling_app(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    auto source = ovapp::resolve_api_path(**app, base::trim_white_space(options->path));
    if (!source) return std::unexpected(ovapp_error_to_js_error(source.error()));
    // Taken from the caller's own text, before the path is resolved, so that the result can give
    // back the same URI.
    const auto kept_uri = fs::ov_uri_output_text(options->output_path);
    // An empty outputPath is treated like a missing one: the file then goes to video-thumbnail
    // under the session's temporary directory, with a counter-based jpg name.
    auto target = options->output_path && !options->output_path->empty()
                      ? fs::resolve_given_output_path(**app, *options->output_path, kThumbnailLabel)
                      : fs::default_video_output_path((*app)->session_temp_dir() / "video-thumbnail", "vx", "jpg",
                                                      thumbnail_name_counter());
    if (!target) return std::unexpected(std::move(target.error()));
    // The final move replaces the target, so an output equal to the source would destroy the video
    // being read. This has to be settled before the job is queued.
    if (auto differs = fs::check_output_differs_from_source(*source, *target, kThumbnailLabel); !differs)
        return std::unexpected(differs.error());
    auto local = media_path_from_uri(base::lossy_utf8(source->native()));
    if (!local) return std::unexpected(platform_error_to_js_error(local.error()));

    platform::VideoThumbnailRequest request;
    request.source = std::move(*local);
    // The decoder writes beside the target, never onto it. format_path still carries the final
    // path, since the temporary one is not the name the caller asked for.
    request.output = fs::temp_sibling_path(*target);
    request.format_path = *target;
    request.max_width = bound(options->max_width);
    request.max_height = bound(options->max_height);
    // A negative time is dropped rather than refused; the request then looks as if timeMs had not
    // been given.
    if (options->time_ms && *options->time_ms >= 0) request.time_ms = options->time_ms;
    // Clamped before the narrowing cast: 300 becomes 100, whereas the cast alone would wrap it to
    // 44. A missing quality gives 80, and -5 gives 0.
    request.quality = std::uint8_t(std::clamp(options->quality.value_or(80), 0, 100));
    // Copies request.output, so it must be built before request is moved into the job below.
    Placement placement{*app, request.output, *target, kept_uri};
    // The first callable decodes and the second gets its outcome, error included, to build the
    // promise's value. The success returned below only says that the job was handed over.
    device::run_pooled<Frame>(
        call.context, capability, [request = std::move(request)] { return platform::extract_video_thumbnail(request); },
        [placement = std::move(placement)](const vesk::Context& context, Frame frame) {
            return place_thumbnail(context, placement, std::move(frame));
        });
    return {};
}

// Facts the platform did not supply are left out of the object rather than set to null, so a
// script must test for the key. The outcomes of the sets are gathered and the first failure is
// returned at the end.
vesk::Result<vesk::Value> video_info_result(const vesk::Context& context, const std::string& path, Info info) {
    if (!info) return std::unexpected(platform_error_to_js_error(info.error()));
    auto result = context.new_object();
    std::vector<vesk::Result<void>> sets;
    const auto number = [&](std::string_view key, double v) { sets.push_back(result.set(key, context.number(v))); };
    const auto text = [&](std::string_view key, const std::optional<std::string>& v) {
        if (v) sets.push_back(result.set(key, context.string(*v)));
    };
    number("width", info->width);
    number("height", info->height);
    number("durationMs", double(info->duration_ms));
    number("size", double(info->size));
    if (info->rotation) number("rotation", double(std::uint16_t(*info->rotation)));
    if (info->bitrate) number("bitrate", double(*info->bitrate));
    if (info->fps) number("fps", double(*info->fps));
    text("type", info->container_mime);
    // A codec name that normalize_video_codec does not accept leaves the key out, just like a file
    // without one.
    text("videoCodec", info->video_mime ? normalize_video_codec(*info->video_mime) : std::nullopt);
    sets.push_back(result.set("hasAudio", context.boolean(info->has_audio)));
    text("audioCodec", info->audio_mime);
    text("path", path);
    for (auto& done : sets)
        if (!done) return std::unexpected(std::move(done.error()));
    return result;
}

std::expected<void, ApiError> start_video_info(const vesk::CallInfo& call, const vesk::PromiseCapability& capability) {
    auto object = options_object(call.arg(0));
    if (!object) return std::unexpected(std::move(object.error()));
    std::string path;
    if (auto done = RecordReader(*object).required<std::string>("path", "path", path, convert_text).finish(); !done)
        return std::unexpected(std::move(done.error()));
    auto app = calling_app(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    const std::string trimmed(base::trim_white_space(path));
    auto resolved = ovapp::resolve_api_path(**app, trimmed);
    if (!resolved) return std::unexpected(ovapp_error_to_js_error(resolved.error()));
    std::string shown = trimmed;
    // A path of the file system is answered as the app's URI of it.
    if (!trimmed.starts_with("ov://") && (trimmed.starts_with('/') || trimmed.find(':') != std::string::npos)) {
        auto uri = ovapp::path_to_ov_uri(**app, *resolved);
        if (!uri) return std::unexpected(js_error_internal("getVideoInfo failed to convert path to ov:// uri"));
        shown = std::move(*uri);
    }
    auto local = media_path_from_uri(base::lossy_utf8(resolved->native()));
    if (!local) return std::unexpected(platform_error_to_js_error(local.error()));
    device::run_pooled<Info>(
        call.context, capability, [local = std::move(*local)] { return platform::read_video_info(local); },
        [shown = std::move(shown)](const vesk::Context& context, Info info) {
            return video_info_result(context, shown, std::move(info));
        });
    return {};
}

// Whether any Unicode white space occurs in `text`.
bool has_white_space(std::string_view text) {
    // Trims the rest of the text from each byte on; white space at that point moves the start of
    // the trimmed view. Trailing space alone only shortens the view, so it is not counted until i
    // reaches it. For "a b", i = 0 changes nothing and i = 1 turns " b" into "b", which gives
    // true.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto rest = text.substr(i);
        const auto trimmed = base::trim_white_space(rest);
        if (trimmed.size() < rest.size() && (trimmed.empty() || trimmed.data() != rest.data())) return true;
    }
    return false;
}

// Only a failure to make the promise is returned as a direct error. Once it exists, a failed Start
// rejects it and the promise is still returned, so scripts see bad arguments as a rejection.
template <auto Start>
vesk::Result<vesk::Value> promise_call(const vesk::CallInfo& call) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    if (auto started = Start(call, *capability); !started) (void)capability->reject(started.error());
    return capability->promise;
}

}  // namespace
}  // namespace video_file_steps

std::optional<std::string> normalize_video_codec(std::string_view codec) {
    const auto name = base::ascii_lower(base::trim_white_space(codec));
    struct Group {
        std::string_view canonical;
        std::initializer_list<std::string_view> names;
    };
    // Names are compared whole and already lower-cased, so entries must be lower case. " H.264 "
    // gives video/avc, while "avc1.64001f" equals no entry and gives none.
    static const std::array<Group, 8> kGroups{{
        {"video/avc", {"avc", "avc1", "avc3", "h264", "h.264", "video/avc", "video/avc1", "video/avc3", "video/h264", "video/x-h264"}},
        {"video/hevc", {"hevc", "hev1", "hvc1", "h265", "h.265", "video/hevc", "video/hev1", "video/hvc1", "video/h265", "video/x-h265"}},
        {"video/x-vnd.on2.vp8", {"vp8", "vp08", "video/vp8", "video/x-vnd.on2.vp8"}},
        {"video/x-vnd.on2.vp9", {"vp9", "vp09", "video/vp9", "video/x-vnd.on2.vp9"}},
        {"video/av01", {"av1", "av01", "video/av1", "video/av01"}},
        {"video/mp4v-es", {"mp4v", "video/mp4v", "video/mp4v-es"}},
        {"video/mpeg2", {"mpeg2", "mpeg-2", "video/mpeg2"}},
        {"video/mjpeg", {"jpeg", "mjpeg", "video/jpeg", "video/mjpeg"}},
    }};
    for (const auto& group : kGroups)
        if (std::find(group.names.begin(), group.names.end(), name) != group.names.end())
            return std::string(group.canonical);
    // Other video types pass through lower-cased: "video/FOO" gives "video/foo". The prefix is 6
    // characters long, so the size test refuses a bare "video/", and inner white space is refused
    // too.
    if (name.starts_with("video/") && name.size() > 6 && !video_file_steps::has_white_space(name)) return name;
    return std::nullopt;
}

// A further operation needs only a start function of the same signature, wrapped in promise_call.
void register_video_file_operations() {
    using namespace video_file_steps;
    register_ov_operation("extractVideoThumbnail", promise_call<start_thumbnail>);
    register_ov_operation("getVideoInfo", promise_call<start_video_info>);
}

}  // namespace orvane::logic::media
