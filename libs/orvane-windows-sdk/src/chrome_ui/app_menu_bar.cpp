/*
 * Draws a host window's menu titles into a small layered window that the host owns, and runs the
 * menus that open below them. A sync creates, places or destroys this bar; its window procedure
 * turns pointer messages into a highlight, or into a posted task that runs a menu until an entry
 * is chosen or the bar is left. The bar's handle is a record of the host, while the highlighted
 * titles are a record of the bar, changed through set_state so that pixels and accessible items
 * follow. Layout is computed afresh from the model for painting, hit testing and menu placement,
 * which agree only under the same DPI scope.
 */
#include "chrome_ui/app_menu_bar.h"
#include "chrome_ui/chrome_accessible_items.h"

#include <algorithm>
#include <cmath>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_parts.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_overlays.h"
#include "chrome_ui/native_popup_menu.h"
#include "host/host_window.h"
#include "host/window_host.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/contract_registries.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
namespace rt = shell::runtime;
using chrome::scale_by_dpi;
using ws::Hwnd;

// Logical pixels, scaled before each use: at 150 % the height becomes 48.
constexpr std::int32_t kBarHeight = 32;
constexpr std::int32_t kTitlePadding = 10;
// Free space before the first title; the last title ends exactly at the bar's right edge.
constexpr std::int32_t kBarLeft = 6;

// A host's bar, a record of the host's HostWindow.
struct MenuBarWindow {
    // The handle can outlast its window, so readers test it with bar_live before using it.
    Hwnd bar = Hwnd::Null;
};
// What the bar shows highlighted, a record of the bar's own HostWindow.
struct MenuBarState {
    // Both are indexes into the model's menus. When both are set, the open title is the one
    // painted as highlighted.
    std::optional<std::size_t> hovered;
    std::optional<std::size_t> open;
};

bool bar_live(Hwnd window) { return window != Hwnd::Null && ws::is_window(window); }

// A bar without a record yet reads as nothing hovered and nothing open.
MenuBarState state_of(Hwnd bar) { return window_host()->copy<MenuBarState>(bar).value_or(MenuBarState{}); }

// The titles as the menus of a menu bar for assistive programs, kept only
// while one listens; pressing one opens its menu as a click on it does.
void sync_bar_items(Hwnd bar, const std::vector<AppMenu>& menus, const MenuBarState& state) {
    if (!ws::accessibility_clients_listening()) return;
    const auto layout = app_menu_bar_layout(menus);
    std::vector<ws::AccessibleItem> items;
    for (std::size_t k = 0; k < layout.titles.size() && k < menus.size(); ++k) {
        ws::AccessibleItem item;
        // Ids start at 1 and the press callback subtracts 1 again: the third title has id 3 and
        // opens menu index 2.
        item.id = std::uint32_t(k + 1);
        item.role = ws::AccessibleItemRole::Menu;
        item.name = mnemonic_label(menus[k].title).text;
        item.rect = layout.titles[k];
        // With no menu open the empty optional equals no index, so no title is selected.
        item.selected = state.open == k;
        items.push_back(std::move(item));
    }
    // The source is made once per bar and then only updated, which lets it compare old and new
    // items and notify only on a difference.
    auto source = std::dynamic_pointer_cast<DrawnItems>(ws::accessible_items(bar));
    if (!source) {
        source = std::make_shared<DrawnItems>([](Hwnd pressed_bar, const ws::AccessibleItem& item) {
            // The host is looked up when the press runs, not captured. DrawnItems posts the press
            // to the bar's thread, so the menu's loop does not run inside the bridge's call.
            const Hwnd host = ws::owner(pressed_bar);
            if (bar_live(host)) run_app_menu_bar(host, item.id - 1);
        });
        (void)ws::set_accessible_items(bar, source);
    }
    source->update(bar, std::move(items));
}

void repaint_bar(Hwnd bar) {
    if (!bar_live(bar)) return;
    // Callers such as the window procedure open no scope of their own; without this one the titles
    // could be measured at another window's scale.
    const chrome::WindowDpiScope scale(bar);
    const auto state = state_of(bar);
    const auto menus = app_menu_model();
    const auto image = render_app_menu_bar(menus, state.open ? state.open : state.hovered);
    // The bar's present position is handed back with the image, so a repaint changes pixels and
    // not the place.
    const ws::Rect at = ws::window_rect(bar);
    (void)ws::update_layered_window(bar, image, ws::Point{at.left, at.top});
    sync_bar_items(bar, menus, state);
}

void set_state(Hwnd bar, MenuBarState state) {
    // Pointer moves within one title end here, without a repaint.
    if (state_of(bar).hovered == state.hovered && state_of(bar).open == state.open) return;
    // Stored before repainting, because repaint_bar reads the state back from the record.
    window_host()->put(bar, state);
    repaint_bar(bar);
}

// Gives no title for the margin left of the first one. The index belongs to the model as it is
// now; run_app_menu_bar checks it again, since the model may change before the posted task runs.
std::optional<std::size_t> title_at(Hwnd bar, std::int32_t x, std::int32_t y) {
    const chrome::WindowDpiScope scale(bar);
    const auto layout = app_menu_bar_layout(app_menu_model());
    for (std::size_t k = 0; k < layout.titles.size(); ++k)
        if (chrome::rect_contains_point(layout.titles[k], x, y)) return k;
    return std::nullopt;
}

ws::LResult app_menu_bar_proc(Hwnd bar, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
    // The paint is opened and closed without drawing; the pixels go out through the layered update
    // in repaint_bar.
    case ws::WM_PAINT: {
        { auto paint = ws::begin_paint(bar); }
        repaint_bar(bar);
        return 0;
    }
    case ws::WM_ERASEBKGND:
    case ws::WM_NCHITTEST: return 1;  // HTCLIENT: the whole bar takes input
    // Leave tracking ends once it has reported, so each move asks for it again; otherwise the
    // highlight could stay after the pointer has gone.
    case ws::WM_MOUSEMOVE: {
        (void)ws::track_mouse_event(bar, ws::TME_LEAVE);
        auto state = state_of(bar);
        state.hovered = title_at(bar, ws::lparam_x(l), ws::lparam_y(l));
        set_state(bar, state);
        return 0;
    }
    case ws::WM_MOUSELEAVE: {
        // Only the hover is cleared: a title whose menu is open stays highlighted while the
        // pointer is in the menu.
        auto state = state_of(bar);
        state.hovered.reset();
        set_state(bar, state);
        return 0;
    }
    case ws::WM_LBUTTONDOWN: {
        const auto title = title_at(bar, ws::lparam_x(l), ws::lparam_y(l));
        const Hwnd host = ws::owner(bar);
        // The menu runs its own loop: from a task, not inside this message.
        if (title && bar_live(host))
            (void)post_window_task(to_handle(host), [host, index = *title] { run_app_menu_bar(host, index); });
        return 0;
    }
    case ws::WM_NCDESTROY:
        window_host()->forget(bar);
        return ws::def_window_proc(bar, msg, w, l);
    default: return ws::def_window_proc(bar, msg, w, l);
    }
}

// Finding the class already there counts as success, also when that shows only on registering.
// Other errors are logged and leave the host without a bar.
bool register_bar_class() {
    if (ws::class_registered(kAppMenuBarClass)) return true;
    // The bar is the window's menu, drawn in a window of its own above it.
    auto registered =
        ws::register_class({std::string(kAppMenuBarClass), ws::CS_PARTOFOWNER, &app_menu_bar_proc, std::nullopt,
                            ws::CursorId::Arrow});
    if (!registered && registered.error() != ws::Error::ClassExists) {
        log::warn(kAppMenuLog, "Windows app menu construction failed: {}", ws::to_string(registered.error()));
        return false;
    }
    return true;
}

// A pop-up without caption and sizing frame gets no menu bar. A host window
// whose chrome draws its caption is a pop-up with a system menu (its frame
// is the chrome's): it counts as captioned.
bool takes_menu_bar(Hwnd host) {
    const auto style = ws::style(host);
    // A bare WS_POPUP is refused, WS_POPUP with WS_SYSMENU is accepted, and a window without
    // WS_POPUP is accepted whatever its other bits.
    return (style & ws::WS_POPUP) == 0 || (style & (ws::WS_CAPTION | ws::WS_THICKFRAME | ws::WS_SYSMENU)) != 0;
}

// Null when the window has no owner key or no surface state is registered under it; the callers
// then take it as no caption strip and a left offset of 0.
std::shared_ptr<const chrome::ChromeModel> model_of(Hwnd host) {
    const auto key = window_owner_key(to_handle(host));
    const auto sink = key ? lookup_surface_state_object(*key) : std::nullopt;
    return sink ? chrome::chrome_model_in(*sink) : nullptr;
}

// The window's chrome draws its caption strip (no page colour band in its place).
bool has_caption_strip(Hwnd host) {
    const auto model = model_of(host);
    return model && model->top_inset < 1;
}

std::int32_t caption_left(Hwnd host) {
    const auto model = model_of(host);
    return model ? chrome::caption_leading_left(ws::client_rect(host), *model) : 0;
}

// The bar at the window's own left edge leaves out its round top-left
// corner, where the desktop shows.
std::optional<ws::Region> clear_of_round_corner(Hwnd host, std::int32_t left, ws::Size size) {
    // Only a bar at offset 0 can cover the corner; further right it keeps its full rectangle.
    const double radius = left > 0 ? 0.0 : ws::frame_corner_radius(host);
    if (radius <= 0) return std::nullopt;
    ws::Region region;
    const std::int32_t rows = std::min(std::int32_t(std::ceil(radius)), size.height);
    // One strip, a pixel high, for each row of the curve, then one rectangle for the rest. With
    // radius 8 and height 32 that is eight strips and a rectangle from row 8 to 32.
    for (std::int32_t y = 0; y < rows; ++y) region.push_back({ws::round_corner_inset(radius, y), y, size.width, y + 1});
    region.push_back({0, rows, size.width, size.height});
    return region;
}

void destroy_bar(HostWindow& host) {
    // The record is taken out before the window is destroyed, so a lookup made during the
    // destruction finds no bar.
    if (const auto record = host.take<MenuBarWindow>(); record && bar_live(record->bar)) (void)ws::destroy_window(record->bar);
}

}  // namespace

AppMenuBarLayout app_menu_bar_layout(const std::vector<AppMenu>& menus) {
    AppMenuBarLayout out;
    const auto font = chrome::chrome_font();
    const std::int32_t height = scale_by_dpi(kBarHeight);
    std::int32_t x = scale_by_dpi(kBarLeft);
    for (const auto& menu : menus) {
        // Measured without the "&" mark. At 100 %, texts 30 and 40 pixels wide give cells 6 to 56
        // and 56 to 116, and a bar 116 wide.
        const std::int32_t width = ws::measure_text(mnemonic_label(menu.title).text, font).width + 2 * scale_by_dpi(kTitlePadding);
        out.titles.push_back({x, 0, x + width, height});
        x += width;
    }
    out.size = {std::max(x, 1), height};
    return out;
}

ws::Image render_app_menu_bar(const std::vector<AppMenu>& menus, std::optional<std::size_t> hot) {
    const auto layout = app_menu_bar_layout(menus);
    const auto palette = chrome::chrome_palette();
    ws::Image image = chrome::create_chrome_bitmap(layout.size.width, layout.size.height);
    ws::Canvas canvas(image);
    // Nearly clear: the caption strip shows through and the whole bar takes the pointer.
    canvas.clear(ws::Color::rgb(kInputOnlyPixel & 0xFFFFFF, std::uint8_t(kInputOnlyPixel >> 24)));
    for (std::size_t k = 0; k < menus.size(); ++k) {
        ws::Rect cell = layout.titles[k];
        // Only the highlight is inset; the label is centred in the full cell, so it does not shift
        // when the title becomes hot.
        cell.top += scale_by_dpi(4);
        cell.bottom -= scale_by_dpi(4);
        if (hot == k) chrome::fill_rounded_rect(canvas, cell, scale_by_dpi(4), 0xFF000000u | palette.control_background);
        draw_mnemonic_label(canvas, menus[k].title, layout.titles[k], palette.foreground, ws::TEXT_CENTER);
    }
    return image;
}

void sync_app_menu_bar(HostWindow& host_window) {
    const Hwnd host = host_window.handle();
    const auto menus = app_menu_model();
    const bool showing = ws::is_window_visible(host) && !ws::is_iconic(host);
    // All conditions are judged anew on each call, so a minimised host or an emptied model loses
    // its bar here and gets a new one at a later sync.
    const bool wanted = showing && has_caption_strip(host) && !menus.empty() && takes_menu_bar(host);
    if (!wanted) {
            destroy_bar(host_window);
        return;
    }
    Hwnd bar = host_window.copy<MenuBarWindow>().value_or(MenuBarWindow{}).bar;
    // This overload opens no DPI scope; its caller must already be in the host's, as the one
    // taking a handle is.
    const auto layout = app_menu_bar_layout(menus);
    if (!bar_live(bar)) {
        if (!register_bar_class()) return;
        ws::CreateParams p;
        p.class_name = std::string(kAppMenuBarClass);
        p.style = kOverlayStyle;
        p.ex_style = kOverlayExStyle;
        p.width = layout.size.width;
        p.height = layout.size.height;
        // Ownership is also the way back: clicks and accessible presses find the host through the
        // bar's owner.
        p.owner = host;
        auto made = ws::create_window(p);
        if (!made) {
            log::warn(kAppMenuLog, "Windows app menu construction failed: {}", ws::to_string(made.error()));
            return;
        }
        bar = *made;
        host_window.with<MenuBarWindow>([&](MenuBarWindow& r) { r.bar = bar; });
    }
    // At the caption strip's start, or right of a collapsed sidebar rail.
    const std::int32_t left = caption_left(host);
    const ws::Point at = ws::client_to_screen(host, {left, 0});
    (void)ws::set_window_region(bar, clear_of_round_corner(host, left, layout.size));
    (void)ws::set_window_pos(bar, ws::HWND_TOP, at.x, at.y, layout.size.width, layout.size.height,
                             ws::SWP_NOACTIVATE | ws::SWP_SHOWWINDOW);
    // Repainted even when the bar was already there, since the titles, palette or scale may have
    // changed since the last sync.
    repaint_bar(bar);
}

void sync_app_menu_bar(Hwnd host) {
    const chrome::WindowDpiScope scale(host);
    if (const auto window = window_host()->find(host)) sync_app_menu_bar(*window);
}

std::optional<Hwnd> app_menu_bar_of(Hwnd host) {
    const auto record = window_host()->copy<MenuBarWindow>(host);
    if (!record || !bar_live(record->bar)) return std::nullopt;
    return record->bar;
}

void run_app_menu_bar(Hwnd host, std::size_t index) {
    const auto bar = app_menu_bar_of(host);
    // One copy serves the whole run, so the indexes stay valid if another thread replaces the
    // model while the menu pumps messages.
    const auto menus = app_menu_model();
    // A pop-up menu already showing makes this a no-op, so menus do not nest.
    if (!bar || index >= menus.size() || shown_popup_menu()) return;
    MenuBarContext context;
    context.open = index;
    for (;;) {
        set_state(*bar, {std::nullopt, context.open});
        // Read again on each pass, because the host may have moved while the previous menu was
        // open.
        const ws::Rect at = ws::window_rect(*bar);
        std::vector<ws::Rect> titles;
        {
            const chrome::WindowDpiScope scale(*bar);
            titles = app_menu_bar_layout(menus).titles;
        }
        for (auto& t : titles) t = ws::Rect{t.left + at.left, t.top + at.top, t.right + at.left, t.bottom + at.top};
        context.titles = titles;
        const auto& menu = menus[context.open];
        rt::PopupMenuRequest request;
        request.window = to_handle(host);
        request.screen_x = titles[context.open].left;
        request.screen_y = titles[context.open].bottom;
        // Separators are passed on too, so positions match and the chosen index can be used on
        // menu.items directly.
        for (const auto& item : menu.items)
            request.items.push_back(item.label ? rt::PopupMenuItem{*item.label, true, item.checked, false, rt::kNoChromeIcon}
                                               : rt::popup_separator());
        if (request.items.empty()) break;
        log::info(kAppMenuLog, "app menu opened: {}", mnemonic_label(menu.title).text);
        const auto track = track_menu_bar_popup(request, context);
        // The command is posted to the host and not run here, so this loop has ended before the
        // host handles it.
        if (track.chosen) {
            set_state(*bar, {});
            log::info(kAppMenuLog, "app menu chose: {}", mnemonic_label(menu.items[*track.chosen].label.value_or("")).text);
            (void)ws::post_message(host, kMenuCommandMessage, menu.items[*track.chosen].command, 0);
            return;
        }
        // Without a neighbour to switch to, the bar was left. The windows are tested as well,
        // since either may have been destroyed while the menu pumped.
        if (!track.switch_to || !bar_live(*bar) || !bar_live(host)) break;
        context.open = *track.switch_to;
    }
    if (bar_live(*bar)) set_state(*bar, {});
    log::info(kAppMenuLog, "app menu closed");
}

// When two titles mark the same letter, the first one wins.
std::optional<std::size_t> app_menu_for_mnemonic(const std::vector<AppMenu>& menus, std::uint32_t vk) {
    for (std::size_t k = 0; k < menus.size(); ++k)
        if (mnemonic_label(menus[k].title).key == vk) return k;
    return std::nullopt;
}

}  // namespace orvane::windows
