#include "orvane/platform/media_pick.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/platform/localized_text.h"
#include "orvane/platform/native_video.h"

namespace orvane::platform {
namespace {

constexpr std::array<std::string_view, 8> kImageExtensions{"png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff"};
constexpr std::array<std::string_view, 7> kVideoExtensions{"mp4", "mov", "avi", "mkv", "webm", "m4v", "wmv"};
constexpr std::array<MediaSource, 1> kSupported{MediaSource::Album};

std::vector<std::string> texts(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

// The lower-cased text after the last dot of the file name; empty for a name
// without one, a name whose only dot leads, and "..".
std::string extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return unicode_lower(name.substr(dot + 1));
}

}  // namespace

std::span<const MediaSource> supported_media_sources() { return kSupported; }
std::span<const std::string_view> media_image_extensions() { return kImageExtensions; }
std::span<const std::string_view> media_video_extensions() { return kVideoExtensions; }

std::string unicode_lower(std::string_view text) {
    const auto valid = base::lossy_utf8(text);
    gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(lowered ? lowered : "");
    g_free(lowered);
    return out;
}

FileDialogJob media_pick_dialog(const MediaPickRequest& request) {
    FileDialogRequest dialog;
    switch (request.kind) {
        case MediaKind::Image:
            dialog.title = localized_text_or("file_chooser.choose_images", "Choose Images");
            dialog.filters = {{"Images", texts(kImageExtensions)}};
            break;
        case MediaKind::Video:
            dialog.title = localized_text_or("file_chooser.choose_videos", "Choose Videos");
            dialog.filters = {{"Videos", texts(kVideoExtensions)}};
            break;
        case MediaKind::Mixed: {
            dialog.title = localized_text_or("file_chooser.choose_media", "Choose Media");
            auto both = texts(kImageExtensions);
            both.insert(both.end(), kVideoExtensions.begin(), kVideoExtensions.end());
            dialog.filters = {{"Media", std::move(both)},
                              {"Images", texts(kImageExtensions)},
                              {"Videos", texts(kVideoExtensions)}};
            break;
        }
    }
    dialog.owner_key = request.page_key;
    dialog.mode = request.count >= 2 ? FileDialogMode::Multiple : FileDialogMode::Single;
    return prepare_file_dialog(dialog);
}

std::expected<std::string, PlatformError> media_pick_payload(std::span<const std::string> paths, std::uint32_t count) {
    const std::size_t kept = std::min<std::size_t>(paths.size(), std::max<std::uint32_t>(count, 1));
    auto payload = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < kept; ++i) {
        const auto uri = base::lossy_utf8(paths[i]);
        auto ext = extension_of(uri);
        const bool video = std::find(kVideoExtensions.begin(), kVideoExtensions.end(), ext) != kVideoExtensions.end();
        nlohmann::ordered_json entry;
        entry["uri"] = uri;
        entry["fileType"] = video ? "video" : "image";
        entry["isOriginal"] = true;
        entry["fileExt"] = std::move(ext);
        payload.push_back(std::move(entry));
    }
    try {
        return payload.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(PlatformError::platform(fmt::format("pick_media: {}", e.what())));
    }
}

void pick_media(MediaPickRequest request, std::move_only_function<void(MediaPickOutcome)> deliver) {
    if (request.sources.size() == 1 && request.sources.front() == MediaSource::Camera) {
        deliver(std::unexpected(unsupported_here("pick_media camera capture")));
        return;
    }
    const auto count = request.count;
    pick_paths(media_pick_dialog(request), [count, deliver = std::move(deliver)](PickOutcome outcome) mutable {
        if (!outcome) {
            deliver(std::unexpected(std::move(outcome.error())));
            return;
        }
        std::vector<std::string> paths;
        if (*outcome)
            for (auto& picked : **outcome) paths.push_back(std::move(picked.path));
        deliver(media_pick_payload(paths, count));
    });
}

std::expected<void, PlatformError> save_image_to_photos_album(std::string_view) {
    return std::unexpected(unsupported_here("save_image_to_photos_album"));
}

std::expected<void, PlatformError> save_video_to_photos_album(std::string_view) {
    return std::unexpected(unsupported_here("save_video_to_photos_album"));
}

}  // namespace orvane::platform
