#include "chrome_ui/chrome_overlays.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_input.h"
#include "chrome_ui/drag_ghost.h"
#include "host/host_window.h"
#include "host/window_host.h"
#include "host/layout_pass.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"
#include "chrome_ui/overlay_registries.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using ws::Hwnd;

// ---- caption button state

// A host's caption button state is a record of its HostWindow, gone with the window.
void update_buttons(Hwnd host, const std::function<void(CaptionButtonState&)>& change) {
    window_host()->window(host)->with<CaptionButtonState>([&](CaptionButtonState& state) { change(state); });
}

Hwnd overlay_host(Hwnd overlay) {
    const Hwnd host = ws::get_window(overlay, ws::GW_OWNER);
    return host != Hwnd::Null && ws::is_window(host) ? host : Hwnd::Null;
}

// The caption button under an overlay client point; 3 for none.
std::uint8_t button_at(Hwnd overlay, ws::Point p) {
    const auto rects = caption_button_rects(ws::client_rect(overlay));
    for (std::uint8_t k = 0; k < 3; ++k)
        if (rects.buttons[k].contains(p)) return k;
    return kCaptionNone;
}

// ---- class registration: once per process, a failure never retried

bool register_once(std::atomic<bool>& failed, std::string_view name, ws::WindowProc proc, std::string_view target,
                   std::string_view message) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (failed) return false;
    if (ws::class_registered(name)) return true;
    auto registered = ws::register_class({std::string(name), ws::CS_DBLCLKS, std::move(proc), std::nullopt,
                                          ws::CursorId::Arrow});
    if (!registered) {
        failed = true;
        log::error(target, "{}{}", message, ws::to_string(registered.error()));
        return false;
    }
    return true;
}

// ---- caption glyphs in a 28-unit space centred on the button

struct GlyphSpace {
    double cx = 0, cy = 0, s = 1;
    std::pair<double, double> at(double x, double y) const { return {cx + x * s, cy + y * s}; }
};

ws::Path polyline(const GlyphSpace& g, std::initializer_list<std::pair<double, double>> points, bool closed) {
    ws::Path path;
    bool first = true;
    for (const auto& [x, y] : points) {
        const auto [px, py] = g.at(x, y);
        if (first) path.move_to(px, py);
        else path.line_to(px, py);
        first = false;
    }
    if (closed) path.close();
    return path;
}

void draw_glyph(ws::Canvas& canvas, std::uint8_t button, const ws::Rect& r, double height, bool maximized,
                ws::Color color) {
    const GlyphSpace g{(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0, height / 28.0};
    const double width = g.s;
    switch (button) {
    case kCaptionMinimize: canvas.stroke_path(polyline(g, {{-5, 0}, {5, 0}}, false), color, width); break;
    case kCaptionMaximize:
        if (!maximized) {
            canvas.stroke_path(polyline(g, {{-4.5, -4.5}, {4.5, -4.5}, {4.5, 4.5}, {-4.5, 4.5}}, true), color, width);
        } else {
            canvas.stroke_path(polyline(g, {{-5, -2.5}, {2.5, -2.5}, {2.5, 5}, {-5, 5}}, true), color, width);
            canvas.stroke_path(polyline(g, {{-2.5, -2.5}, {-2.5, -5}, {5, -5}, {5, 2.5}, {2.5, 2.5}}, false), color,
                               width);
        }
        break;
    case kCaptionClose:
        canvas.stroke_path(polyline(g, {{-4.5, -4.5}, {4.5, 4.5}}, false), color, width);
        canvas.stroke_path(polyline(g, {{4.5, -4.5}, {-4.5, 4.5}}, false), color, width);
        break;
    default: break;
    }
}

// ---- the tab-bar painter slot

struct PainterSlot {
    std::mutex lock;
    std::shared_ptr<const TabBarOverlayPainter> painter;
};
std::shared_ptr<PainterSlot> painter_slot() { return window_host()->own<PainterSlot>(); }
std::shared_ptr<const TabBarOverlayPainter> tab_bar_painter() {
    const auto s = painter_slot();
    std::lock_guard lock(s->lock);
    return s->painter;
}

std::int32_t at_least_one(std::int32_t v) { return std::max(v, 1); }

}  // namespace

CaptionButtonState caption_button_state(Hwnd host) {
    return window_host()->copy<CaptionButtonState>(host).value_or(CaptionButtonState{});
}

bool register_caption_overlay_class() {
    static std::atomic<bool> failed{false};
    return register_once(failed, kCaptionOverlayClass, caption_overlay_proc, kCaptionOverlayTarget,
                         "full-chrome caption overlay class registration failed: ");
}

bool register_tab_bar_overlay_class() {
    static std::atomic<bool> failed{false};
    return register_once(failed, kTabBarOverlayClass, tab_bar_overlay_proc, kWindowHostTarget,
                         "transparent tabbar overlay class registration failed: ");
}

// ---- the caption overlay ---------------------------------------------------------

std::intptr_t caption_overlay_proc(Hwnd overlay, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    const Hwnd host = overlay_host(overlay);
    const ws::Point p{ws::lparam_x(lparam), ws::lparam_y(lparam)};
    const auto set_pressed_none = [&] {
        if (host != Hwnd::Null) update_buttons(host, [](CaptionButtonState& s) { s.pressed_button = kCaptionNone; });
        paint_caption_overlay(overlay);
    };
    switch (msg) {
    case ws::WM_PAINT: {
        { auto paint = ws::begin_paint(overlay); }
        paint_caption_overlay(overlay);
        return 0;
    }
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_CANCELMODE:
    case ws::WM_CAPTURECHANGED: set_pressed_none(); return 0;
    case ws::WM_NCHITTEST: {
        if (host == Hwnd::Null) return ws::HTCLIENT;
        const chrome::WindowDpiScope scale(host);
        const ws::Point c = ws::screen_to_client(host, p);
        return resize_border_hit(host, c.x, c.y).value_or(ws::HTCLIENT);
    }
    case ws::WM_NCLBUTTONDOWN:
        // Border presses resize the host.
        if (host != Hwnd::Null) ws::send_message(host, msg, wparam, lparam);
        return 0;
    case ws::WM_MOUSEMOVE: {
        if (host != Hwnd::Null) {
            const std::uint8_t under = button_at(overlay, p);
            bool changed = false;
            update_buttons(host, [&](CaptionButtonState& s) {
                changed = s.hover_button != under;
                s.hover_button = under;
            });
            if (changed) paint_caption_overlay(overlay);
        }
        (void)ws::track_mouse_event(overlay, ws::TME_LEAVE);
        return 0;
    }
    case ws::WM_LBUTTONDOWN:
    case ws::WM_LBUTTONDBLCLK: {
        if (host == Hwnd::Null) return 0;
        const std::uint8_t under = button_at(overlay, p);
        if (under == kCaptionNone) {
            if (msg == ws::WM_LBUTTONDBLCLK) {
                perform_caption_action(host, kCaptionMaximize);
            } else {
                const ws::Point screen = ws::client_to_screen(overlay, p);
                ws::release_capture();
                ws::send_message(host, ws::WM_NCLBUTTONDOWN, ws::HTCAPTION, ws::make_lparam(screen.x, screen.y));
            }
            return 0;
        }
        update_buttons(host, [&](CaptionButtonState& s) { s.hover_button = s.pressed_button = under; });
        paint_caption_overlay(overlay);
        ws::set_capture(overlay);
        return 0;
    }
    case ws::WM_LBUTTONUP: {
        if (host == Hwnd::Null) return 0;
        const std::uint8_t pressed = caption_button_state(host).pressed_button;
        ws::release_capture();
        set_pressed_none();
        if (pressed != kCaptionNone && button_at(overlay, p) == pressed) perform_caption_action(host, pressed);
        return 0;
    }
    case ws::WM_MOUSELEAVE:
        if (host != Hwnd::Null) update_buttons(host, [](CaptionButtonState& s) { s.hover_button = kCaptionNone; });
        paint_caption_overlay(overlay);
        return 0;
    default: return ws::def_window_proc(overlay, msg, wparam, lparam);
    }
}

ws::Image render_caption_overlay(std::int32_t width, std::int32_t height, const CaptionLook& look) {
    width = at_least_one(width);
    height = at_least_one(height);
    ws::Image image = ws::Image::blank(width, height);
    ws::Canvas canvas(image);
    canvas.clear(ws::Color{0, 0, 0, 1});  // takes pointer input everywhere
    const auto rects = caption_button_rects({0, 0, width, height});
    const auto [hover, pressed] = look.buttons;
    for (std::uint8_t k = 0; k < 3; ++k) {
        const ws::Rect& r = rects.buttons[k];
        const bool is_pressed = pressed == k;
        const bool highlighted = hover == k && (pressed == kCaptionNone || is_pressed);
        ws::Color glyph = ws::Color::rgb(look.text_color);
        if (highlighted && k == kCaptionClose) {
            canvas.fill_rect(ws::RectF::from(r), ws::Color::rgb(is_pressed ? 0xC42B2B : 0xE82B2B));
            glyph = ws::Color::rgb(0xFFFFFF);
        } else if (highlighted) {
            canvas.fill_rect(ws::RectF::from(r), ws::Color::rgb(look.dark ? 0xFFFFFF : 0x000000, is_pressed ? 32 : 18));
        }
        draw_glyph(canvas, k, r, height, look.host_maximized, glyph);
    }
    return image;
}

void paint_caption_overlay(Hwnd overlay) {
    const Hwnd host = overlay_host(overlay);
    if (host == Hwnd::Null) return;
    const ws::Rect client = ws::client_rect(overlay);
    CaptionLook look;
    look.buttons = caption_button_state(host);
    look.host_maximized = ws::is_zoomed(host);
    look.dark = chrome::chrome_is_dark();
    look.text_color = chrome::chrome_palette().icon_foreground;
    (void)ws::update_layered_window(overlay, render_caption_overlay(client.width(), client.height(), look),
                                    std::nullopt);
}

void place_overlay(Hwnd overlay, Hwnd host, std::optional<ws::Size> size) {
    if (!ws::is_window_visible(host) || ws::is_iconic(host)) {
        ws::show_window(overlay, ws::SW_HIDE);
        return;
    }
    const ws::Point origin = ws::client_to_screen(host, {0, 0});
    std::uint32_t flags = ws::SWP_NOACTIVATE | ws::SWP_SHOWWINDOW;
    if (!size) flags |= ws::SWP_NOSIZE;
    (void)ws::set_window_pos(overlay, ws::HWND_TOP, origin.x, origin.y, size ? size->width : 0,
                             size ? size->height : 0, flags);
}

// ---- the tab-bar overlay ---------------------------------------------------------

std::intptr_t tab_bar_overlay_proc(Hwnd overlay, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    switch (msg) {
    case ws::WM_PAINT: {
        std::optional<SurfaceStateObject> state;
        std::optional<std::string> key;
        if (const auto entry = tab_bar_overlay_of(overlay)) key = window_owner_key(to_handle(entry->first));
        if (key) state = lookup_surface_state_object(*key);
        { auto paint = ws::begin_paint(overlay); }
        if (key) paint_tab_bar_overlay(overlay, state);
        return 0;
    }
    case ws::WM_ERASEBKGND:
    case ws::WM_NCHITTEST: return 1;  // HTCLIENT: the whole overlay takes input
    case ws::WM_MOUSEMOVE:
    case ws::WM_LBUTTONDOWN:
    case ws::WM_LBUTTONUP:
    case ws::WM_LBUTTONDBLCLK:
    case ws::WM_RBUTTONUP: {
        const auto entry = tab_bar_overlay_of(overlay);
        if (!entry) return 0;
        const Hwnd host = entry->first;
        // The overlay's input is its host window's: that window is found here, once.
        const auto host_window = window_host()->find(host);
        if (!host_window) return 0;
        const chrome::WindowDpiScope scale(host);
        const std::int32_t x = entry->second.rect.left + ws::lparam_x(lparam);
        const std::int32_t y = entry->second.rect.top + ws::lparam_y(lparam);
        if (msg == ws::WM_LBUTTONDOWN) (void)ws::set_focus(host);
        const auto message = message_window(*host_window);
        switch (msg) {
        case ws::WM_MOUSEMOVE: on_pointer_move(message, x, y, false); break;
        case ws::WM_LBUTTONDOWN: on_left_button_down(message, x, y); break;
        case ws::WM_LBUTTONUP: on_left_button_up(message, x, y); break;
        case ws::WM_LBUTTONDBLCLK: on_double_click(message, x, y); break;
        default: on_right_button_up(message, x, y); break;
        }
        return 0;
    }
    default: return ws::def_window_proc(overlay, msg, wparam, lparam);
    }
}

void install_tab_bar_overlay_painter(TabBarOverlayPainter painter) {
    auto shared = painter ? std::make_shared<const TabBarOverlayPainter>(std::move(painter)) : nullptr;
    const auto s = painter_slot();
    std::lock_guard lock(s->lock);
    s->painter = std::move(shared);
}

void fix_up_overlay_alpha(std::vector<std::uint32_t>& pixels) {
    for (auto& p : pixels) {
        if (p == 0) {
            p = kInputOnlyPixel;
        } else if (ws::pixel_a(p) == 0) {
            const std::uint32_t a = std::max({ws::pixel_r(p), ws::pixel_g(p), ws::pixel_b(p)});
            p |= a << 24;
        }
    }
}

ws::Image render_tab_bar_overlay(std::int32_t width, std::int32_t height,
                                 const std::optional<SurfaceStateObject>& state) {
    width = at_least_one(width);
    height = at_least_one(height);
    ws::Image image = ws::Image::blank(width, height);
    const auto painter = tab_bar_painter();
    if (state && painter && *painter) {
        // The bar is drawn as opaque colours on black and keeps only its colour,
        // as a GDI drawing leaves alpha at 0; the fix-up derives the alpha.
        ws::Image drawn = ws::Image::blank(width, height);
        std::optional<std::vector<OverlayText>> texts;
        {
            ws::Canvas canvas(drawn);
            canvas.clear(ws::Color::rgb(0x000000));
            texts = (*painter)(canvas, {0, 0, width, height}, *state);
        }
        if (texts) {
            for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = drawn.pixels[i] & 0x00FFFFFFu;
            for (const auto& t : *texts)
                draw_layered_text(image.pixels, width, height, t.text, t.rect, t.color, t.font_height, t.weight,
                                  ws::TEXT_CENTER, LayeredBlend::FillOnly);
        }
    }
    fix_up_overlay_alpha(image.pixels);
    return image;
}

void paint_tab_bar_overlay(Hwnd overlay, const std::optional<SurfaceStateObject>& state) {
    if (!ws::is_window(overlay)) return;
    const ws::Rect client = ws::client_rect(overlay);
    (void)ws::update_layered_window(overlay, render_tab_bar_overlay(client.width(), client.height(), state),
                                    std::nullopt);
}

}  // namespace orvane::windows
