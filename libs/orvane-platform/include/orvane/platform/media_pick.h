#pragma once
// Picking images and videos: the album is the system file dialog; there is
// no camera on this desktop. The answer is a JSON payload, one record per
// picked file in the dialog's order:
//
//   [{"uri": "/home/u/a.png", "fileType": "image", "isOriginal": true, "fileExt": "png"}, ...]
//
// and "[]" when the dialog was cancelled.
//
// Threads: pick_media returns at once; `deliver` runs on the dialog thread
// (see file_dialog.h).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/platform/file_dialog.h"

namespace orvane::platform {

enum class MediaKind : std::uint8_t { Image, Video, Mixed };
enum class MediaSource : std::uint8_t { Album, Camera };
enum class CameraFacing : std::uint8_t { Front, Back };

struct MediaPickRequest {
    std::vector<MediaSource> sources;       // the chosen source alone
    std::optional<std::string> page_key;    // owner of the dialog
    std::optional<std::uint32_t> max_duration_seconds;
    std::uint32_t count = 9;
    MediaKind kind = MediaKind::Mixed;
    std::optional<CameraFacing> camera;
};

// The sources this platform serves: the album.
std::span<const MediaSource> supported_media_sources();

// Full Unicode lower-casing; invalid UTF-8 is replaced first.
std::string unicode_lower(std::string_view text);

// The extension tables, lower case, without the dot.
std::span<const std::string_view> media_image_extensions();
std::span<const std::string_view> media_video_extensions();

// The dialog for `request`: its localised title and the filters of its kind,
// several files when count is 2 or more.
FileDialogJob media_pick_dialog(const MediaPickRequest& request);

// The payload of the first max(count, 1) of `paths`.
std::expected<std::string, PlatformError> media_pick_payload(std::span<const std::string> paths, std::uint32_t count);

using MediaPickOutcome = std::expected<std::string, PlatformError>;
// A camera-only request fails at once with NotSupported "pick_media camera
// capture is not supported on Linux yet"; anything else shows the dialog.
void pick_media(MediaPickRequest request, std::move_only_function<void(MediaPickOutcome)> deliver);

// The photo album is not offered here: both give NotSupported "<name> is not
// supported on Linux yet" and leave the file alone.
std::expected<void, PlatformError> save_image_to_photos_album(std::string_view path);
std::expected<void, PlatformError> save_video_to_photos_album(std::string_view path);

}  // namespace orvane::platform
