#include "host/app_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/windows/chrome/icons.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr std::uint8_t kBoxAlpha = 13;
constexpr double kFullFill = 0.8546875;
constexpr double kShrunkFill = 0.8046875;
constexpr double kSmallestScale = 0.6;
constexpr double kCornerShare = 0.22;
constexpr std::uint32_t kLargestIcon = 1024;
// The chrome icon is looked for from the app icon's folder up through this many paths.
constexpr int kChromeIconSearchDepth = 6;
// An icon file of either kind is a small drawing or image.
constexpr std::size_t kMaxIconFileBytes = std::size_t{32} << 20;

constexpr ws::DecodeLimits kRasterLimits{kAppIconRasterMaxSide, kAppIconRasterMaxSide,
                                         std::uint64_t(kAppIconRasterMaxSide) * kAppIconRasterMaxSide,
                                         kMaxIconFileBytes};

std::uint32_t saturate_u32(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Raster formats never begin with '<': such a file is markup, which only the
// SVG path may draw (under its own size cap).
bool starts_like_markup(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

AppIconImage straight_from(const ws::Image& image) {
    AppIconImage out{std::uint32_t(image.width), std::uint32_t(image.height), {}};
    out.rgba.reserve(image.pixels.size() * 4);
    for (const std::uint32_t p : image.pixels) {
        const unsigned a = ws::pixel_a(p);
        auto c = [a](unsigned v) { return std::uint8_t(a ? std::min(255u, (v * 255 + a / 2) / a) : 0); };
        out.rgba.insert(out.rgba.end(), {c(ws::pixel_r(p)), c(ws::pixel_g(p)), c(ws::pixel_b(p)), std::uint8_t(a)});
    }
    return out;
}

ws::Image premultiplied_from(const AppIconImage& image) {
    ws::Image out = ws::Image::blank(std::int32_t(image.width), std::int32_t(image.height));
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        const std::uint8_t* p = &image.rgba[i * 4];
        const unsigned a = p[3];
        auto m = [a](unsigned v) { return std::uint32_t((v * a + 127) / 255); };
        out.pixels[i] = std::uint32_t(a) << 24 | m(p[0]) << 16 | m(p[1]) << 8 | m(p[2]);
    }
    return out;
}

// Lanczos on premultiplied pixels, so that transparent pixels lend no colour.
AppIconImage resized(const AppIconImage& image, std::uint32_t width, std::uint32_t height) {
    return straight_from(ws::resample_lanczos(premultiplied_from(image), std::int32_t(width), std::int32_t(height)));
}

void round_corners(AppIconImage& image) {
    const std::uint32_t n = image.width;
    const double r = app_icon_corner_radius(n);
    const double far = double(n) - r;
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < n; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            const double d = std::hypot(cx - std::clamp(cx, r, far), cy - std::clamp(cy, r, far));
            if (d <= r - 1) continue;
            std::uint8_t& alpha = image.rgba[(std::size_t(y) * n + x) * 4 + 3];
            if (d >= r) {
                alpha = 0;
                continue;
            }
            const auto coverage = unsigned(std::clamp((r - d) * 255.0, 0.0, 255.0));
            alpha = std::uint8_t(alpha * coverage / 255);
        }
    }
}

std::expected<AppIconImage, std::string> load_svg(const std::filesystem::path& path) {
    const auto shown = path.string();
    auto bytes = base::read_regular_file(path, kMaxIconFileBytes);
    if (!bytes) return std::unexpected(fmt::format("Failed to read Linux SVG icon {}: {}", shown, bytes.error().message()));
    const auto data = bytes_of(*bytes);
    const auto size = ws::svg_intrinsic_size(data);
    if (!size) return std::unexpected(fmt::format("Failed to parse Linux SVG icon {}: {}", shown, ws::to_string(size.error())));
    double w = std::max(size->width, 1.0), h = std::max(size->height, 1.0);
    // Drawn at its own size, but a huge drawing is drawn scaled down to the cap.
    if (const double longest = std::max(w, h); longest > kAppIconSvgMaxSide) {
        w = w * kAppIconSvgMaxSide / longest;
        h = h * kAppIconSvgMaxSide / longest;
    }
    const std::uint32_t width = saturate_u32(std::round(w)), height = saturate_u32(std::round(h));
    if (width == 0 || height == 0 || width > kAppIconSvgMaxSide || height > kAppIconSvgMaxSide)
        return std::unexpected(fmt::format("Failed to allocate pixmap for Linux SVG icon {}", shown));
    auto drawn = ws::render_svg(data, std::int32_t(width), std::int32_t(height));
    if (!drawn) return std::unexpected(fmt::format("Failed to parse Linux SVG icon {}: {}", shown, ws::to_string(drawn.error())));
    if (drawn->pixels.size() < std::size_t(width) * height)
        return std::unexpected(fmt::format("Failed to decode rasterized Linux SVG icon {}", shown));
    return straight_from(*drawn);
}

std::expected<AppIconImage, std::string> load_raster(const std::filesystem::path& path) {
    const auto shown = path.string();
    auto bytes = base::read_regular_file(path, kMaxIconFileBytes);
    if (!bytes) return std::unexpected(fmt::format("Failed to load Linux app icon {}: {}", shown, bytes.error().message()));
    if (starts_like_markup(*bytes))
        return std::unexpected(fmt::format("Failed to load Linux app icon {}: {}", shown, ws::to_string(ws::Error::ImageDecode)));
    // The declared size is checked against the limits before any pixel exists.
    auto decoded = ws::decode_image(bytes_of(*bytes), kRasterLimits);
    if (!decoded) return std::unexpected(fmt::format("Failed to load Linux app icon {}: {}", shown, ws::to_string(decoded.error())));
    return straight_from(*decoded);
}

// What the loader reads: a regular file, not a link to one.
bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec));
}

// The named icon, or the drawing shipped under its name, when it is a file.
std::optional<std::filesystem::path> icon_file(const std::filesystem::path& named) {
    auto file = chrome::icon_file_or_svg(named);
    if (is_file(file)) return file;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_app_icon(const std::filesystem::path& asset_dir,
                                                   const std::optional<std::string>& home_id) {
    if (const char* env = std::getenv("ORVANE_APP_ICON_PATH"); env && *env && is_file(env)) return env;
    if (auto found = icon_file(asset_dir / "AppIcon.png")) return found;
    if (home_id) return icon_file(asset_dir / *home_id / "public" / "AppIcon.png");
    return std::nullopt;
}

std::optional<std::filesystem::path> find_chrome_icon(const std::filesystem::path& icon_file_path) {
    std::filesystem::path dir = icon_file_path;
    for (int i = 0; i < kChromeIconSearchDepth && !dir.empty(); ++i) {
        for (const auto& candidate : {dir / "icons" / "host-chrome.png", dir / "assets" / "icons" / "host-chrome.png"})
            if (auto found = icon_file(candidate)) return found;
        if (dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

double app_icon_corner_radius(std::uint32_t side) {
    // Not std::clamp: at side 1 the lower bound (1) is above the upper (0.5).
    const double s = side;
    return std::min(std::max(kCornerShare * s, 1.0), 0.5 * s);
}

AppIconImage normalize_app_icon(AppIconImage image) {
    if (image.width == 0 || image.height == 0) return image;
    const std::uint32_t w = image.width, h = image.height;
    const std::uint32_t side = std::max(w, h);
    std::uint32_t min_x = w, min_y = h, max_x = 0, max_y = 0;
    bool found = false;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            if (image.rgba[(std::size_t(y) * w + x) * 4 + 3] < kBoxAlpha) continue;
            found = true;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        }
    }
    double fill = 1.0;
    if (found) {
        fill = std::max(double(max_x - min_x + 1) / w, double(max_y - min_y + 1) / h);
        fill = std::min(std::max(fill, 0.01), 1.0);
        if (fill <= kFullFill) return image;
    }
    const double scale = std::min(1.0, std::max(kSmallestScale, kShrunkFill / fill));
    std::uint32_t shrunk = std::max<std::uint32_t>(saturate_u32(std::round(side * scale)), 1);
    if ((side - shrunk) % 2 == 1) ++shrunk;  // an even margin on both sides

    AppIconImage artwork = resized(image, shrunk, shrunk);
    round_corners(artwork);

    // Over a transparent square, drawing by alpha is a copy.
    AppIconImage out{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4, 0)};
    const std::uint32_t offset = (side - shrunk) / 2;
    for (std::uint32_t y = 0; y < shrunk; ++y) {
        std::copy_n(artwork.rgba.begin() + std::ptrdiff_t(std::size_t(y) * shrunk * 4), std::size_t(shrunk) * 4,
                    out.rgba.begin() + std::ptrdiff_t((std::size_t(y + offset) * side + offset) * 4));
    }
    return out;
}

std::expected<AppIconImage, std::string> load_app_icon_image(const std::filesystem::path& path) {
    auto loaded = base::equals_ignore_ascii_case(path.extension().string(), ".svg") ? load_svg(path) : load_raster(path);
    if (!loaded) return loaded;
    return normalize_app_icon(std::move(*loaded));
}

std::optional<AppIconImage> app_icon_image_ok(std::expected<AppIconImage, std::string> loaded) {
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
}

std::expected<ws::Image, std::string> make_app_icon(const AppIconImage& image, std::uint32_t side,
                                                    const std::filesystem::path& path) {
    if (image.width == 0 || image.height == 0 || image.rgba.size() < std::size_t(image.width) * image.height * 4 ||
        side == 0 || side > kLargestIcon)
        return std::unexpected(fmt::format("Failed to create Linux app icon color bitmap from {}", path.string()));
    return ws::resample_lanczos(premultiplied_from(image), std::int32_t(side), std::int32_t(side));
}

}  // namespace orvane::windows
