/*
 * Makes icon images from files and built-in SVG drawings, and paints them on a canvas. File icons
 * are cached by path, size and tint and rebuilt when the file's time or length changes; chrome
 * glyphs and icon-font characters have caches of their own without that check. The three caches
 * are held through the window host, each behind its own mutex, and hand out shared images that
 * outlive a cleared or replaced entry. A chrome glyph is tried as a design file, then as a
 * built-in drawing, then as a replacement text or font character. Tinting keeps only the alpha of
 * a drawing, so its own colours do not matter there.
 */
#include "orvane/windows/chrome/icons.h"

#include "orvane/windows/chrome/window_host.h"

#include <librsvg/rsvg.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/core.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"

#include "builtin_glyph_svgs.h"
#include "installed_handlers.h"

namespace orvane::windows::chrome {
namespace {

constexpr std::string_view kIconsTarget = "orvane_windows_sdk::shell::chrome::icons";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---- pixels

constexpr std::uint32_t premultiplied(std::uint32_t rgb, std::uint32_t alpha) {
    // Integer division rounds down. For 0xFF8000 at alpha 0x80, red gives 255 * 128 / 255 = 128
    // and green 128 * 128 / 255 = 64, so the pixel is 0x80804000.
    const auto ch = [alpha](std::uint32_t c) { return (c * alpha) / 255; };
    return alpha << 24 | ch((rgb >> 16) & 0xFF) << 16 | ch((rgb >> 8) & 0xFF) << 8 | ch(rgb & 0xFF);
}

// Every pixel becomes `rgb` at its own alpha.
void tint_pixels(winsys::Image& image, std::uint32_t rgb) {
    for (auto& p : image.pixels) p = premultiplied(rgb, p >> 24);
}

// Scales a premultiplied pixel by `coverage` (0..1).
std::uint32_t cover(std::uint32_t p, float coverage) {
    // Alpha and colours shrink by the same factor, which keeps the pixel premultiplied: 0x80402000
    // at coverage 0.5 becomes 0x40201000.
    const auto ch = [coverage](std::uint32_t c) {
        return std::min<std::uint32_t>(255, static_cast<std::uint32_t>(std::lround(coverage * float(c))));
    };
    return ch(p >> 24) << 24 | ch((p >> 16) & 0xFF) << 16 | ch((p >> 8) & 0xFF) << 8 | ch(p & 0xFF);
}

// Cuts rounded corners into the alpha (a signed-distance test per pixel).
void round_corners(winsys::Image& image) {
    const float w = float(image.width), h = float(image.height);
    // The radius is 22% of the shorter side and at least one pixel, so a 100 by 100 image gets a
    // radius of 22.
    const float r = std::max(1.0f, 0.22f * std::min(w, h));
    for (std::int32_t y = 0; y < image.height; ++y) {
        for (std::int32_t x = 0; x < image.width; ++x) {
            // Measures from the centre of the pixel to the centre of the nearest corner circle.
            // Both values are positive only inside a corner square; elsewhere the pixel is judged
            // against a straight edge.
            const float dx = std::fabs(float(x) + 0.5f - w / 2) - w / 2 + r;
            const float dy = std::fabs(float(y) + 0.5f - h / 2) - h / 2 + r;
            const float distance = std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f)) + std::min(std::max(dx, dy), 0.0f);
            // Coverage falls from 1 to 0 over one pixel, which smooths the edge. With 100 by 100
            // pixels, (0,0) has dx = dy = 21.5 and distance 30.4, so it is cleared; (50,0) has
            // distance 21.5 and coverage 22 - 21.5 + 0.5 = 1, so it stays.
            const float coverage = std::clamp(r - distance + 0.5f, 0.0f, 1.0f);
            auto& p = image.pixels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
            if (coverage <= 0.0f) {
                p = 0;
            } else if (coverage < 1.0f) {
                p = cover(p, coverage);
            }
        }
    }
}

winsys::Image crop_center_square(const winsys::Image& image) {
    if (image.width == image.height) return image;
    const std::int32_t side = std::min(image.width, image.height);
    // Half of the excess is cut from each end, and an odd pixel goes from the right or bottom. A
    // 10 by 6 image keeps columns 2 to 7.
    const std::int32_t ox = (image.width - side) / 2, oy = (image.height - side) / 2;
    winsys::Image out = winsys::Image::blank(side, side);
    for (std::int32_t y = 0; y < side; ++y) {
        const auto* src = &image.pixels[std::size_t(y + oy) * std::size_t(image.width) + std::size_t(ox)];
        std::copy_n(src, side, &out.pixels[std::size_t(y) * std::size_t(side)]);
    }
    return out;
}

// ---- SVG

struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};

// The document's size: its intrinsic pixel size, else its view box.
std::expected<std::pair<double, double>, std::string> svg_size(std::span<const std::uint8_t> bytes) {
    GError* error = nullptr;
    // The owner drops the reference on every return below. An empty pointer does not call the
    // deleter, so the failure branch has only the error to free.
    std::unique_ptr<RsvgHandle, GObjectDeleter> handle(
        rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error));
    if (!handle) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected(fmt::format("Failed to parse SVG icon: {}", message));
    }
    double w = 0, h = 0;
    // This fails when the size cannot be given in pixels on its own, as with percentages; the view
    // box then stands in.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h)) return std::pair{w, h};
    gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_w, &lw, &has_h, &lh, &has_box, &box);
    if (has_box) return std::pair{box.width, box.height};
    // Zero by zero means that no size was found, which render_svg_icon reports as an empty
    // viewport.
    return std::pair{0.0, 0.0};
}

// The SVG drawn to fit a size × size square, centred.
std::expected<winsys::Image, std::string> render_svg_icon(std::span<const std::uint8_t> bytes, std::int32_t size) {
    const auto dims = svg_size(bytes);
    if (!dims) return std::unexpected(dims.error());
    // Written as a negated test so that a NaN is refused as well as zero. Only the larger side is
    // tested.
    if (!(std::max(dims->first, dims->second) > 0)) return std::unexpected(std::string("SVG icon has an empty viewport"));
    auto image = winsys::render_svg(bytes, size, size, kIconDecodeLimits);
    if (!image) {
        if (image.error() == winsys::Error::ImageTooLarge) return std::unexpected(std::string("Failed to allocate SVG pixmap"));
        return std::unexpected(fmt::format("Failed to parse SVG icon: {}", winsys::to_string(image.error())));
    }
    return *std::move(image);
}

// ---- the icon font's glyphs, drawn once for each size and colour: the chrome
// shows the same few in every frame, and parsing their SVG each time took a
// tenth of a frame's painting.

struct GlyphIconCache {
    std::mutex mutex;
    std::map<std::tuple<char32_t, std::int32_t, std::uint32_t>, IconImage> entries;
};

// Returns the tinted drawing of an icon-font character, or null if it does not render. The lock is
// held during rendering, so two threads do not draw the same glyph twice. A failure is not stored,
// so the next call tries again.
IconImage glyph_icon(char32_t c, std::string_view svg, std::int32_t side, std::uint32_t rgb) {
    // Sizes follow the display's scale and colours the theme: a handful each.
    constexpr std::size_t kEntries = 1024;
    const auto cache = window_host()->own<GlyphIconCache>();
    std::lock_guard lock(cache->mutex);
    const auto key = std::tuple{c, side, rgb};
    if (const auto it = cache->entries.find(key); it != cache->entries.end()) return it->second;
    auto mask = render_svg_icon(bytes_of(svg), side);
    if (!mask) return nullptr;
    tint_pixels(*mask, rgb);
    // A full cache is emptied at once instead of dropping single entries. Images already handed
    // out stay alive through their shared pointers, and later calls redraw what they need.
    if (cache->entries.size() >= kEntries) cache->entries.clear();
    return cache->entries.emplace(key, std::make_shared<const winsys::Image>(*std::move(mask))).first->second;
}

// ---- the file-icon cache

struct FileIconKey {
    std::filesystem::path path;
    std::int32_t size = 0;
    std::optional<std::uint32_t> tint;
    friend auto operator<=>(const FileIconKey& a, const FileIconKey& b) {
        return std::tie(a.path, a.size, a.tint) <=> std::tie(b.path, b.size, b.tint);
    }
    friend bool operator==(const FileIconKey&, const FileIconKey&) = default;
};

// What was built from a file, with the stamp it had at that time. The icon is null if building
// failed, so a broken file is not decoded again until its stamp changes.
struct FileIconEntry {
    std::uint64_t modified = 0;  // nanoseconds since 1970
    std::uint64_t length = 0;
    IconImage icon;
};

struct FileIconCache {
    std::mutex mutex;
    std::map<FileIconKey, FileIconEntry> entries;
};

std::shared_ptr<FileIconCache> file_icon_cache() { return window_host()->own<FileIconCache>(); }

struct FileStamp {
    std::uint64_t modified = 0;
    std::uint64_t length = 0;
};

// The file's last-write time and length; none when unreadable or before 1970.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows links, so the stamp is that of the target. A negative time is refused because
    // it would wrap around in the unsigned field below.
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    return FileStamp{std::uint64_t(st.st_mtim.tv_sec) * 1'000'000'000u + std::uint64_t(st.st_mtim.tv_nsec),
                     std::uint64_t(st.st_size)};
}

// ---- glyphs

struct GlyphInfo {
    std::string_view file;
    std::string_view svg;  // empty: no built-in drawing
    char32_t font_char;    // 0: none
};

// Rows are found by the numeric value of ChromeGlyph, so their order must match the enum; a row
// added or moved in one place only would shift the icons after it. A row with neither a drawing
// nor a character shows something only through a design file or a replacement text.
const std::array<GlyphInfo, kChromeGlyphCount> kGlyphs{{
    {"icon_back.png", kIconBackSvg, 0xE72B},
    {"icon_forward.png", kIconForwardSvg, 0xE72A},
    {"icon_browser_refresh.png", kIconBrowserRefreshSvg, 0xE72C},
    {"icon_browser_settings.png", kIconBrowserSettingsSvg, 0},
    {"icon_browser_tabs.png", kIconBrowserTabsSvg, 0},
    {"icon_bookmark.png", kIconBookmarkSvg, 0},
    {"icon_bookmark_filled.png", kIconBookmarkFilledSvg, 0},
    {"icon_bookmarks.png", kIconBookmarksSvg, 0},
    {"icon_pin.png", kIconPinSvg, 0},
    {"icon_pin_filled.png", kIconPinFilledSvg, 0},
    {"icon_unpin.png", kIconUnpinSvg, 0},
    {"icon_link.png", kIconLinkSvg, 0},
    {"icon_external.png", kIconExternalSvg, 0},
    {"icon_globe.png", kIconGlobeSvg, 0},
    {"icon_close_other_tabs.png", kIconCloseOtherTabsSvg, 0},
    {"icon_close_tabs_below.png", kIconCloseTabsBelowSvg, 0},
    {"icon_history.png", kIconHistorySvg, 0},
    {"icon_clear_data.png", kIconClearDataSvg, 0},
    {"icon_page_menu.png", kIconPageMenuSvg, 0},
    {"icon_more_vertical.png", kIconMoreVerticalSvg, 0},
    {"icon_disclosure_down.png", kIconDisclosureDownSvg, 0},
    {"icon_disclosure_right.png", kIconDisclosureRightSvg, 0},
    {"icon_close_x.png", kIconCloseXSvg, 0},
    {"icon_home.png", "", 0xE80F},
    {"icon_lock.png", "", 0},
    {"icon_warning.png", "", 0},
    {"icon_play.png", "", 0},
    {"icon_pause.png", "", 0},
    {"icon_volume_on.png", "", 0},
    {"icon_volume_off.png", "", 0},
    {"icon_fullscreen_enter.png", "", 0},
    {"icon_fullscreen_exit.png", "", 0},
    {"icon_sidebar_collapse.png", "", 0},
    {"icon_sidebar_expand.png", "", 0},
    {"icon_aside_collapse.png", "", 0},
    {"icon_rotate.png", "", 0},
    {"icon_appearance_system.png", "", 0},
    {"icon_appearance_light.png", "", 0},
    {"icon_appearance_dark.png", "", 0},
    {"icon_capsule_menu.png", "", 0},
    {"icon_capsule_close.png", "", 0},
    {"icon_clean_cache.png", "", 0},
    {"icon_restart.png", "", 0},
    {"icon_uninstall.png", "", 0},
}};

// The kind's row of the table; null for a byte beyond the last kind.
const GlyphInfo* glyph_info(ChromeGlyph kind) {
    return std::size_t(kind) < kGlyphs.size() ? &kGlyphs[std::size_t(kind)] : nullptr;
}

// Our drawings of the icon-font characters the chrome uses.
std::optional<std::string_view> icon_font_svg(char32_t c) {
    // The first four codes are also in the font column of kGlyphs, which is how icon_home.png,
    // without a drawing in that table, still gets one. A code with no case here is left to the
    // text drawing.
    switch (c) {
        case 0xE72B: return kIconBackSvg;
        case 0xE72A: return kIconForwardSvg;
        case 0xE72C: return kIconBrowserRefreshSvg;
        case 0xE80F: return kIconHomeSvg;
        case 0xE710: return kIconAddSvg;
        case 0xE921: return kIconCaptionMinimizeSvg;
        case 0xE922: return kIconCaptionMaximizeSvg;
        case 0xE923: return kIconCaptionRestoreSvg;
        case 0xE8BB: return kIconCaptionCloseSvg;
        case 0xE740: return kIconPanelMaximizeSvg;
        case 0xE73F: return kIconPanelRestoreSvg;
        default: return std::nullopt;
    }
}

// Identifies a finished glyph bitmap. The colour has its top byte cleared by glyph_bitmap, so
// values that differ only there share one entry.
struct GlyphKey {
    std::uint32_t size;
    ChromeGlyph kind;
    std::uint32_t rgb;
    friend auto operator<=>(const GlyphKey&, const GlyphKey&) = default;
};

struct GlyphCache {
    std::mutex mutex;
    std::map<GlyphKey, IconImage> bitmaps;
};

std::shared_ptr<GlyphCache> glyph_cache() { return window_host()->own<GlyphCache>(); }

// The bytes of an icon file; only a regular file is read, so a FIFO or a link
// planted at an icon's name cannot hold the window thread.
std::expected<std::string, std::error_code> read_icon_file(const std::filesystem::path& path) {
    return base::read_regular_file(path, kIconDecodeLimits.max_bytes);
}

}  // namespace

// ---- file icons ---------------------------------------------------------------

bool is_svg_path(const std::filesystem::path& path) {
    const auto ext = path.extension().string();
    return base::equals_ignore_ascii_case(ext, ".svg");
}

bool sniffs_as_svg(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A UTF-8 byte order mark may come before the markup, and would otherwise hide it from the
    // tests below.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const auto start = text.find_first_not_of("\t\n\r ");
    if (start == std::string_view::npos) return false;
    const std::string head = base::ascii_lower(text.substr(start, 64));
    // Only the opening is looked at, so other XML or a document with another doctype passes too
    // and is left for the renderer to judge. A file that opens with an XML comment is not
    // recognised here; build_file_icon still draws it if its name ends in .svg.
    return head.starts_with("<svg") || head.starts_with("<?xml") || head.starts_with("<!doctype");
}

winsys::Image icon_from_image(const winsys::Image& decoded, std::int32_t size, bool rounded) {
    winsys::Image square = crop_center_square(decoded);
    // Corners are rounded after scaling, so that the radius and the one-pixel smooth edge fit the
    // final size.
    winsys::Image out = square.width == size ? square : winsys::resample_lanczos(square, size, size);
    if (rounded && !out.empty()) round_corners(out);
    return out;
}

// Reads one icon file and returns it at the wanted size, as a raster image if the decoder takes it
// and else as an SVG. The tint applies to the SVG route alone: a raster keeps its colours and gets
// rounded corners, while a drawing keeps its own outline.
std::expected<winsys::Image, IconError> build_file_icon(const std::filesystem::path& path, std::int32_t size,
                                                        std::optional<std::uint32_t> tint) {
    const auto failed = [](IconError::Kind kind, std::string text) { return std::unexpected(IconError{kind, std::move(text)}); };
    const auto bytes = read_icon_file(path);
    if (!bytes)
        return failed(IconError::Kind::Unreadable,
                      fmt::format("Failed to read icon {}: {}", path.string(), bytes.error().message()));
    const auto data = bytes_of(*bytes);
    const bool svg_content = sniffs_as_svg(data);
    // The raster decoders never take an SVG; the declared size is checked first.
    if (!svg_content) {
        // A failed decode is no error yet, since a file named .svg goes on to the SVG route even
        // if its opening was not recognised.
        if (auto raster = winsys::decode_image(data, kIconDecodeLimits)) return icon_from_image(*raster, size, true);
    }
    if (!is_svg_path(path) && !svg_content) {
        return failed(IconError::Kind::Unrecognized,
                      fmt::format("Failed to load Linux shell icon {}: unrecognized image", path.string()));
    }
    if (!base::is_valid_utf8(*bytes)) return failed(IconError::Kind::BadSvg, "SVG icon is not UTF-8: invalid UTF-8 sequence");
    auto rendered = render_svg_icon(data, size);
    if (!rendered) return failed(IconError::Kind::BadSvg, std::move(rendered.error()));
    if (tint) tint_pixels(*rendered, *tint);
    return icon_from_image(*rendered, size, false);
}

std::filesystem::path icon_file_or_svg(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and the path
    // stays as it is. Only a missing .png leads on to the .svg of the same name.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found ||
        !base::equals_ignore_ascii_case(path.extension().string(), ".png")) {
        return path;
    }
    auto svg = path;
    svg.replace_extension(".svg");
    // With neither file there, the name asked for comes back, so a later message speaks of that
    // one.
    return std::filesystem::symlink_status(svg, ec).type() != std::filesystem::file_type::not_found ? svg : path;
}

// Returns the cached icon if the file's stamp still matches, else builds it anew. A missing file
// gives null without a cache entry or a log line, while a file that fails to build is logged once
// per stamp and key, because the null result is cached.
IconImage load_file_icon(const std::filesystem::path& named, std::int32_t size, bool tint_requested,
                         std::uint32_t tint) {
    const auto path = icon_file_or_svg(named);
    // The stamp is taken before the file is read. If the file changes in between, the entry holds
    // the older stamp, and the next call sees a difference and rebuilds.
    const auto stamp = file_stamp(path);
    if (!stamp) return nullptr;
    // The tint is part of the key only for .svg paths. A raster therefore has one entry per size,
    // however often the theme's tint changes.
    FileIconKey key{path, size, tint_requested && is_svg_path(path) ? std::optional(tint) : std::nullopt};
    const auto cache = file_icon_cache();
    std::lock_guard lock(cache->mutex);
    if (const auto it = cache->entries.find(key);
        it != cache->entries.end() && it->second.modified == stamp->modified && it->second.length == stamp->length) {
        return it->second.icon;
    }
    IconImage icon;
    if (auto built = build_file_icon(path, size, key.tint)) {
        icon = std::make_shared<const winsys::Image>(*std::move(built));
    } else {
        log::warn(kIconsTarget, built.error().text);
    }
    // This replaces the entry of an older stamp, so versions of one file do not pile up. The key
    // can be moved only now, since its tint was needed for the build.
    cache->entries.insert_or_assign(std::move(key), FileIconEntry{stamp->modified, stamp->length, icon});
    return icon;
}

bool draw_icon_image(winsys::Canvas& canvas, const winsys::Image& icon, const winsys::Rect& rect) {
    if (icon.empty()) return false;
    // A rectangle with negative extent is drawn with zero size, and the call still returns true.
    const winsys::RectF dst{double(rect.left), double(rect.top), double(std::max(0, rect.width())),
                            double(std::max(0, rect.height()))};
    canvas.draw_image(icon, dst);
    return true;
}

bool draw_file_icon(winsys::Canvas& canvas, const std::filesystem::path& path, const winsys::Rect& rect, std::int32_t size,
                    bool dimmed) {
    // The dimmed state acts through the tint, so it changes SVG icons but not rasters.
    const auto icon = load_file_icon(path, size, true, icon_tint(dimmed));
    return icon && draw_icon_image(canvas, *icon, rect);
}

// ---- glyphs -------------------------------------------------------------------

std::string_view glyph_file_name(ChromeGlyph kind) {
    const auto* info = glyph_info(kind);
    return info ? info->file : std::string_view();
}

std::optional<std::string_view> builtin_glyph_svg(ChromeGlyph kind) {
    const auto* info = glyph_info(kind);
    if (!info || info->svg.empty()) return std::nullopt;
    return info->svg;
}

std::optional<char32_t> glyph_font_character(ChromeGlyph kind) {
    const auto* info = glyph_info(kind);
    if (!info || info->font_char == 0) return std::nullopt;
    return info->font_char;
}

// Install the directory before the first glyph is drawn. The cache key does not include it, so a
// bitmap built earlier stays in use.
void set_design_icon_directory(std::filesystem::path directory) {
    (void)installed_handlers()->set_once(&InstalledHandlers::design_directory,
                                        std::make_shared<const std::filesystem::path>(std::move(directory)));
}

// Gives the glyph at the wanted side in its own colours; glyph_bitmap uses only the alpha. A
// design file that is missing, unreadable or broken falls through to the built-in drawing, and
// nothing comes back if that fails as well.
std::optional<winsys::Image> render_glyph_mask(ChromeGlyph kind, std::int32_t side,
                                               const std::optional<std::filesystem::path>& design_directory) {
    // The kind is checked before its file name is used: an unknown kind has an empty name, and the
    // joined path would point at the directory itself.
    if (!glyph_info(kind) || side <= 0 || side > kIconDecodeLimits.max_width) return std::nullopt;
    if (design_directory) {
        const auto file = icon_file_or_svg(*design_directory / std::string(glyph_file_name(kind)));
        if (const auto bytes = read_icon_file(file)) {
            const auto data = bytes_of(*bytes);
            // A drawing is rendered at the side itself, never scaled from a small raster.
            if (sniffs_as_svg(data)) {
                if (auto rendered = render_svg_icon(data, side)) return *std::move(rendered);
            } else if (auto decoded = winsys::decode_image(data, kIconDecodeLimits)) {
                // There is no crop here, unlike in icon_from_image, so a raster that is not square
                // is stretched to one.
                return winsys::resample_lanczos(*decoded, side, side);
            }
        }
    }
    if (const auto svg = builtin_glyph_svg(kind)) {
        if (auto rendered = render_svg_icon(bytes_of(*svg), side)) return *std::move(rendered);
    }
    return std::nullopt;
}

// Returns the shared, tinted bitmap of a glyph, building it under the lock on first use. Null
// tells draw_chrome_glyph to fall back to text.
IconImage glyph_bitmap(ChromeGlyph kind, std::uint32_t size, std::uint32_t rgb) {
    // The size is checked while still unsigned, so the later cast to a signed side cannot turn
    // negative.
    if (!glyph_info(kind) || size == 0 || size > std::uint32_t(kIconDecodeLimits.max_width)) {
        return nullptr;
    }
    const GlyphKey key{size, kind, rgb & 0xFFFFFF};
    const auto cache = glyph_cache();
    std::lock_guard lock(cache->mutex);
    if (const auto it = cache->bitmaps.find(key); it != cache->bitmaps.end()) return it->second;
    const auto directory = installed_handlers()->get(&InstalledHandlers::design_directory);
    auto mask = render_glyph_mask(kind, std::int32_t(size), directory ? std::optional(*directory) : std::nullopt);
    // Misses are not cached, so a design file that appears later is picked up by the next call.
    if (!mask || mask->empty()) return nullptr;
    tint_pixels(*mask, key.rgb);
    auto bitmap = std::make_shared<const winsys::Image>(*std::move(mask));
    cache->bitmaps.insert_or_assign(key, bitmap);
    return bitmap;
}

// Centres the glyph in the rectangle, at most size pixels wide and high. The bitmap comes first,
// then the caller's replacement text, then the font character of the kind; with none of these,
// nothing is drawn.
void draw_chrome_glyph(winsys::Canvas& canvas, const winsys::Rect& rect, ChromeGlyph kind, std::uint32_t rgb,
                       std::uint32_t size, std::optional<std::string_view> replacement) {
    const auto limit = std::int32_t(std::min<std::uint32_t>(size, 0x7FFFFFFF));
    const std::int32_t w = std::min(std::max(1, rect.width()), limit);
    const std::int32_t h = std::min(std::max(1, rect.height()), limit);
    // For a 40 by 24 rectangle at (10, 10) and size 16, w and h are 16, left is 10 + 12 = 22 and
    // top is 10 + 4 = 14.
    const std::int32_t left = rect.left + std::max(0, (rect.width() - w) / 2);
    const std::int32_t top = rect.top + std::max(0, (rect.height() - h) / 2);
    // The bitmap is square with the longer side, and at least 1, because glyph_bitmap refuses a
    // size of 0.
    const std::int32_t side = std::max({w, h, 1});
    if (const auto bitmap = glyph_bitmap(kind, std::uint32_t(side), rgb)) {
        canvas.draw_image(*bitmap, winsys::RectF{double(left), double(top), double(w), double(h)});
        return;
    }
    if (replacement) return draw_icon_font_text(canvas, *replacement, rect, rgb);
    if (const auto c = glyph_font_character(kind)) {
        // A character of the private-use area: three bytes in UTF-8.
        const std::string utf8{char(0xE0 | (*c >> 12)), char(0x80 | ((*c >> 6) & 0x3F)), char(0x80 | (*c & 0x3F))};
        draw_icon_font_text(canvas, utf8, rect, rgb);
    }
}

// Draws text meant for the icon font, using a built-in drawing for the characters that have one
// and the chrome's text drawing for the rest.
void draw_icon_font_text(winsys::Canvas& canvas, std::string_view utf8, const winsys::Rect& rect, std::uint32_t rgb) {
    if (utf8.empty() || rect.empty()) return;
    // A single three-byte character of the private-use area.
    if (utf8.size() == 3 && (std::uint8_t(utf8[0]) & 0xF0) == 0xE0) {
        // Puts the three groups of bits together again, so EE 9C AB gives 0xE72B. Other three-byte
        // characters get this far too; they have no drawing and go on to the text call.
        const char32_t c = char32_t(std::uint8_t(utf8[0]) & 0x0F) << 12 | char32_t(std::uint8_t(utf8[1]) & 0x3F) << 6 |
                           char32_t(std::uint8_t(utf8[2]) & 0x3F);
        if (const auto svg = icon_font_svg(c)) {
            // The icon font's size: the chrome text's, at the current scale.
            const std::int32_t side = std::min({point_size_to_pixels(kChromeFontPoints, current_dpi_scale()),
                                                rect.width(), rect.height()});
            if (const auto mask = glyph_icon(c, *svg, side, rgb & 0xFFFFFF))
                canvas.draw_image(*mask, winsys::RectF::from(center_square(rect, side)));
            // A character with a drawing ends here even if rendering failed; it is not tried again
            // as text.
            return;
        }
    }
    draw_chrome_text(canvas, utf8, rect, rgb, winsys::TEXT_CENTER);
}

}  // namespace orvane::windows::chrome
