#pragma once
// The host's application icon from an SVG or raster file: loaded into straight
// RGBA, given a margin and rounded corners when the artwork fills its canvas,
// and made into square icons (window 16 and 48, tray 32, About 64 pixels).
//
// Threads: any thread. Nothing here logs: callers decide what a failure means.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <ostrel/winsys/image.h>

namespace orvane::windows {

// An SVG is drawn at its own size but never larger than this a side (scaled
// down to fit, aspect kept).
inline constexpr std::uint32_t kAppIconSvgMaxSide = 1024;
// A raster whose declared size is beyond this a side is refused before decoding.
inline constexpr std::int32_t kAppIconRasterMaxSide = 4096;

// The host's icon file: the first candidate that is a regular file (not a
// link, which the loader would refuse) of $ORVANE_APP_ICON_PATH, "AppIcon.png"
// in `asset_dir`, and with a home mini-app
// "<asset_dir>/<home_id>/public/AppIcon.png". A missing "AppIcon.png" may be
// shipped as the drawing "AppIcon.svg" (chrome::icon_file_or_svg). None when
// no candidate exists.
std::optional<std::filesystem::path> find_app_icon(const std::filesystem::path& asset_dir,
                                                   const std::optional<std::string>& home_id);

// The host chrome icon beside the app icon: for `icon_file` and then each of
// its parents (6 paths in all), "icons/host-chrome.png" and then
// "assets/icons/host-chrome.png" below it (each or its ".svg"); the first that
// is a regular file.
std::optional<std::filesystem::path> find_chrome_icon(const std::filesystem::path& icon_file);

// Straight-alpha RGBA, 4 bytes a pixel, rows top to bottom.
struct AppIconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The file's image, normalised. Errors (each followed by the path and, after
// ": ", the cause where there is one): "Failed to read Linux SVG icon ",
// "Failed to parse Linux SVG icon ", "Failed to allocate pixmap for Linux SVG
// icon ", "Failed to decode rasterized Linux SVG icon ", "Failed to load Linux
// app icon ". Only the extension "svg" (any case) is read as SVG. Only a regular
// file is read: a FIFO, device or symbolic link at the path fails at once with
// the read error.
std::expected<AppIconImage, std::string> load_app_icon_image(const std::filesystem::path& path);

// The image of a load result; the error is dropped without a log.
std::optional<AppIconImage> app_icon_image_ok(std::expected<AppIconImage, std::string> loaded);

// Artwork that fills its canvas (its box of pixels with alpha 13 or more covers
// more than 0.8546875 of a side, or there is no such pixel) is shrunk into a
// side × side transparent square with rounded corners; other images come back
// unchanged.
AppIconImage normalize_app_icon(AppIconImage image);

// The corner radius of a shrunk side: 22 % of it, at least 1 and at most half.
double app_icon_corner_radius(std::uint32_t side);

// A side × side icon (premultiplied, the window system's form), the image
// stretched to it. Errors: "Failed to create Linux app icon color bitmap from "
// followed by the path (an empty image, or a side of 0 or over 1,024).
std::expected<ostrel::winsys::Image, std::string> make_app_icon(const AppIconImage& image, std::uint32_t side,
                                                                const std::filesystem::path& path);

}  // namespace orvane::windows
