#pragma once
// The chrome's pictures: file icons (SVG or raster files named by the shell
// model, such as an app's icon) and glyphs (the chrome's own symbols, from
// the design-icon folder or built in), each made once and cached for the
// whole run.
//
// Outside files are untrusted: only regular files are read (a FIFO, device or
// symbolic link at an icon's name is refused at once rather than followed or
// waited on), and the encoded size and an image's declared size are checked
// against kIconDecodeLimits before anything is decoded, so a hostile header
// cannot make us allocate beyond 512 MiB of pixels.
//
// Threads: any thread; both caches are process-wide and lock-protected (one
// icon is built at most once at a time). Drawing runs on the thread that owns
// the target window.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/image.h>

namespace orvane::windows::chrome {

namespace winsys = ::ostrel::winsys;

// At most 512 MiB of decoded pixels (4 bytes each) and 32 MiB of file.
inline constexpr winsys::DecodeLimits kIconDecodeLimits{65535, 65535, std::uint64_t(512u << 20) / 4, 32u << 20};

// A finished icon or glyph: premultiplied pixels, shared by reference count.
using IconImage = std::shared_ptr<const winsys::Image>;

// ---- file icons ---------------------------------------------------------------

// The extension is "svg" in any letter case.
bool is_svg_path(const std::filesystem::path& path);
// After a UTF-8 byte-order mark and leading blanks, the next 64 bytes in lower
// case start with "<svg", "<?xml" or "<!doctype".
bool sniffs_as_svg(std::span<const std::uint8_t> bytes);

// Decoded pixels as a `size` × `size` icon: a non-square image is cut to its
// centred square, resized with Lanczos, and with `rounded` given corners of
// radius 0.22 × side (an anti-aliased cut of the alpha).
winsys::Image icon_from_image(const winsys::Image& decoded, std::int32_t size, bool rounded);

// Why an icon file gave no icon; the text is what the cached load logs.
struct IconError {
    enum class Kind : std::uint8_t {
        Unreadable,    // "Failed to read icon {path}: {system error}": also a path that is not a regular file
        Unrecognized,  // "Failed to load Linux shell icon {path}: unrecognized image"
        BadSvg,        // "SVG icon is not UTF-8: ...", "Failed to parse SVG icon: ...", "SVG icon has an empty
                       // viewport", "Failed to allocate SVG pixmap"
    };
    Kind kind = Kind::Unreadable;
    std::string text;
    friend bool operator==(const IconError&, const IconError&) = default;
};
inline const std::string& to_string(const IconError& error) { return error.text; }

// The uncached build: a raster image (rounded), else an SVG (by extension or
// content) rendered to fit and centred, and tinted with `tint` when given.
std::expected<winsys::Image, IconError> build_file_icon(const std::filesystem::path& path, std::int32_t size,
                                                        std::optional<std::uint32_t> tint);

// The file an icon name stands for: the name itself when something is there;
// for a missing ".png" (any case), the ".svg" of the same name when that is
// there (our assets ship drawings under the PNG names the chrome asks for);
// else the name.
std::filesystem::path icon_file_or_svg(const std::filesystem::path& path);

// The cached load of icon_file_or_svg(path). The tint applies to SVG files
// only. An entry is rebuilt when the file's last-write time or length changes;
// a failure is logged (warning) and cached as no icon until then; a missing
// file caches nothing.
IconImage load_file_icon(const std::filesystem::path& path, std::int32_t size, bool tint_requested,
                         std::uint32_t tint);

// Draws `icon` into `rect` (width and height below 0 read as 0).
bool draw_icon_image(winsys::Canvas& canvas, const winsys::Image& icon, const winsys::Rect& rect);
// Loads the icon tinted with icon_tint(dimmed) and draws it; false when there
// is no icon.
bool draw_file_icon(winsys::Canvas& canvas, const std::filesystem::path& path, const winsys::Rect& rect, std::int32_t size,
                    bool dimmed);

// ---- glyphs -------------------------------------------------------------------

enum class ChromeGlyph : std::uint8_t {
    Back, Forward, BrowserRefresh, BrowserSettings, BrowserTabs, Bookmark, BookmarkFilled, Bookmarks,
    Pin, PinFilled, Unpin, Link, External, Globe, CloseOtherTabs, CloseTabsBelow, History, ClearData,
    PageMenu, MoreVertical, DisclosureDown, DisclosureRight, CloseX, Home, Lock, Warning, Play, Pause,
    VolumeOn, VolumeOff, FullscreenEnter, FullscreenExit, SidebarCollapse, SidebarExpand, AsideCollapse,
    Rotate, AppearanceSystem, AppearanceLight, AppearanceDark, CapsuleMenu, CapsuleClose, CleanCache,
    Restart, Uninstall,
};
inline constexpr std::uint8_t kChromeGlyphCount = 44;

// The kind's file in the design-icon folder, such as "icon_back.png".
std::string_view glyph_file_name(ChromeGlyph kind);
// The built-in drawing of kinds 0 to 22 (an SVG document); none for the rest.
std::optional<std::string_view> builtin_glyph_svg(ChromeGlyph kind);
// The icon-font character of kinds 0, 1, 2 and 23; none for the rest.
std::optional<char32_t> glyph_font_character(ChromeGlyph kind);

// Sets, once, the design-icon folder (the assets' "icons/design"); later calls
// are ignored. Before it is set, glyphs come from the built-in drawings only.
void set_design_icon_directory(std::filesystem::path directory);

// The uncached render behind glyph_bitmap: a side × side image whose alpha is
// the glyph. From the kind's file in `design_directory` when given and usable
// (its PNG, or the SVG of the same name through icon_file_or_svg), else from
// the built-in drawing; none when neither can be made.
std::optional<winsys::Image> render_glyph_mask(ChromeGlyph kind, std::int32_t side,
                                               const std::optional<std::filesystem::path>& design_directory);

// The glyph as a `size` × `size` mask in `rgb` (render_glyph_mask with the
// design-icon folder), cached; none when it cannot be made (nothing is cached).
IconImage glyph_bitmap(ChromeGlyph kind, std::uint32_t size, std::uint32_t rgb);

// Draws the glyph centred in `rect` in a box of at most `size` (a box
// narrower than tall stretches the square mask). Without a mask: the
// replacement text, else the kind's icon-font character, in the whole
// rectangle; other kinds draw nothing.
void draw_chrome_glyph(winsys::Canvas& canvas, const winsys::Rect& rect, ChromeGlyph kind, std::uint32_t rgb,
                       std::uint32_t size, std::optional<std::string_view> replacement = std::nullopt);

// Text in the icon font, centred: the icon-font characters the chrome uses
// (back, forward, refresh, home, add: U+E72B, U+E72A, U+E72C, U+E80F, U+E710)
// are drawn as our own vector glyphs, any other text in the chrome font.
void draw_icon_font_text(winsys::Canvas& canvas, std::string_view utf8, const winsys::Rect& rect, std::uint32_t rgb);

}  // namespace orvane::windows::chrome
