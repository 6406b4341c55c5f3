#pragma once
// The banner window: layout, painting and the window thread behind the banner
// queue's presenter. Internal to the library; the tests reach it from src.
#include <memory>
#include <optional>
#include <vector>

#include "orvane/platform/desktop_banner.h"
#include "ostrel/winsys/canvas.h"
#include "ostrel/winsys/image.h"
#include "ostrel/winsys/types.h"

namespace orvane::platform::banner {

namespace ws = ostrel::winsys;

struct Palette {
    ws::Color card, text, secondary;
    double opacity = 1.0;
    bool light = true;
};
Palette palette_for(const BannerBackground& background, bool dark_theme);

struct Layout {
    double scale = 1.0;
    std::int32_t width = 0, height = 0;  // the window: card plus the shadow margin
    ws::Rect card, icon, label, title, body;
    std::optional<ws::Rect> close;
    std::vector<ws::Rect> buttons;  // in action order
};
Layout layout_banner(const BannerShowing& showing, double scale);

// What the pointer is on: none, the close button, or action `index`.
struct Target {
    enum class Kind : std::uint8_t { None, Close, Action } kind = Kind::None;
    std::size_t index = 0;
    friend bool operator==(const Target&, const Target&) = default;
};
Target hit_test(const Layout& layout, ws::Point p);

// The owner's icon at `side` pixels, checked from its header against the
// decode cap before any pixel is allocated; none when it cannot be read.
std::optional<ws::Image> load_banner_icon(const std::filesystem::path& path, std::int32_t side);

// The whole banner bitmap: premultiplied, transparent outside the card but for its shadow.
ws::Image paint_banner(const BannerShowing& showing, const Layout& layout, const Palette& palette,
                       const std::optional<ws::Image>& icon, Target hover, Target pressed);

// The window's top-left corner on screen, before the entrance shift.
ws::Point banner_origin(const Layout& layout, const ws::Rect& reference);

// Shared with the other host windows that follow the main window (the
// Control-session indicator): whether a class is one of those windows', the
// main window (the largest visible top-level window that is not one of
// them), its scale, and the rectangle to follow (the work area without it).
bool own_banner_class(std::string_view name);
ws::Hwnd find_host_window();
double scale_for(ws::Hwnd host);
ws::Rect reference_rect(ws::Hwnd host);

}  // namespace orvane::platform::banner

namespace orvane::platform {

// Layered windows on their own threads, one per visible banner.
std::shared_ptr<BannerPresenter> window_banner_presenter();
// Time-outs on the window system's clock, each on a thread of its own.
std::shared_ptr<BannerScheduler> window_banner_scheduler();

}  // namespace orvane::platform
