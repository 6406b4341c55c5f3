/*
 * Puts web views on screen in several ways: beside or over a host window's page, covering a narrow
 * host window, in place of the host's current page, as a float, or in a window of their own. It
 * also hides them, measures and resizes their windows and opens the tray popup. The presenting
 * functions first move to the web-view UI thread, look up the live view and settle on a window,
 * then change styles, registrations, layout and visibility. A reported error ends the operation
 * where it stands, and earlier steps are not rolled back. The visibility record is written only
 * after the view was shown, and later calls read it to tell a repeated presentation from a new
 * one.
 */
#include "surfaces/presentation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>
#include <orvane/windows/webtag.h>

#include "host/dev_mark.h"
#include "host/chrome_frame.h"
#include "surfaces/group_main.h"
#include "host/group_registry.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"
#include "orvane/webview/ui_thread.h"
#include "orvane/windows/chrome/support.h"
#include "host/placement.h"
#include "surfaces/surface_buttons.h"
#include "host/visibility_worker.h"
#include "chrome_ui/window_appearance.h"
#include "surfaces/window_groups.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr std::uint32_t kCoverStyleMask = 0x80C70000;  // popup, caption, system menu, frame, min, max
constexpr std::uint32_t kHostStyle = 0x800B0000;       // popup, system menu, min, max
constexpr std::uint32_t kFramelessStyle = 0x800B0000;
constexpr std::uint32_t kHideOwnWindowFlags = 0x97;  // hide, no activate, no z-order, no move, no size
constexpr std::int32_t kAnchorMinimum = 48;
// In logical pixels, and the same 280 × 220 that float_rect uses as a float's least size, so an
// area that is too small for a float is not chosen to hold one.
constexpr std::int32_t kOwnerAreaMinWidth = 280;
constexpr std::int32_t kOwnerAreaMinHeight = 220;
// In screen pixels and not scaled: 8 on each side makes a 16 × 16 square around the pointer.
constexpr std::int32_t kTrayAnchorHalf = 8;
constexpr std::int32_t kTrayGap = 8;
constexpr ws::Rect kNoMonitorArea{0, 0, 1024, 768};

WebViewError failure(std::string text) { return WebViewError::web_view(std::move(text)); }

WebViewError handler_not_found(std::string_view webtag) {
    return failure(fmt::format("WebView handler not found for {}", webtag));
}

// The shared pointer keeps the session object alive for the whole of the caller's operation.
std::expected<std::shared_ptr<webview::WebViewSession>, WebViewError> live_webview(std::string_view webtag) {
    auto view = webview::find_webview(webtag);
    if (!view) return std::unexpected(handler_not_found(webtag));
    return view;
}

BackendResult show_webview(const webview::WebViewSession& view, bool visible) {
    return webview::set_webview_visible(view.address(), visible);
}

void write_style_if_changed(ws::Hwnd h, std::uint32_t style) {
    if (ws::style(h) != style) (void)ws::set_style(h, style);
}

// The clamp comes before the cast because converting a double outside the integer's range is
// undefined: 1e12 gives 2147483647. NaN is handled first since std::clamp would pass it through.
std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// Only the corner is converted and the size is kept, so `r` must be in the client coordinates of
// `h`.
ws::Rect to_screen(ws::Hwnd h, const ws::Rect& r) {
    const auto tl = ws::client_to_screen(h, {r.left, r.top});
    return ws::Rect::from_xywh(tl.x, tl.y, r.width(), r.height());
}

void mark_shown(std::string_view webtag, bool shown) { set_surface_visibility(webtag, shown); }

// The chrome item `anchor` of the host's layout, below its header, in screen
// pixels; none when it is missing or not larger than 48 × 48 logical pixels.
std::optional<ws::Rect> anchor_area(WindowHandle host, std::string_view anchor) {
    const auto h = to_hwnd(host);
    chrome::WindowDpiScope dpi(h);
    const auto owner = window_owner_key(host);
    if (!owner) return std::nullopt;
    const auto layout = build_window_layout(*owner, ws::client_rect(h));
    if (!layout) return std::nullopt;
    const auto it = std::ranges::find_if(layout->placements, [&](const auto& p) { return p.id == anchor; });
    if (it == layout->placements.end()) return std::nullopt;
    // A header inside the item pushes the area's top down to the header's bottom edge; with a top
    // of 0 and a header ending at 40, the area starts at 40. The max keeps a header that ends
    // higher up from extending the area beyond the item.
    const ws::Rect area{it->rect.left, it->header ? std::max(it->rect.top, it->header->bottom) : it->rect.top,
                        it->rect.right, it->rect.bottom};
    // Scaled under the DPI scope opened above. At 150 % the minimum is 72 pixels, and an area
    // exactly 72 wide is still refused.
    const std::int32_t minimum = chrome::scale_by_dpi(kAnchorMinimum);
    if (area.width() <= minimum || area.height() <= minimum) return std::nullopt;
    return to_screen(h, area);
}

// The owner's surface in the host, in screen pixels, when it is large enough.
std::optional<ws::Rect> owner_area(WindowHandle host) {
    const auto h = to_hwnd(host);
    chrome::WindowDpiScope dpi(h);
    const auto owner = window_owner_key(host);
    if (!owner) return std::nullopt;
    const auto area = surface_rect_in_window(host, *owner);
    if (area.width() <= chrome::scale_by_dpi(kOwnerAreaMinWidth) ||
        area.height() <= chrome::scale_by_dpi(kOwnerAreaMinHeight))
        return std::nullopt;
    return to_screen(h, area);
}

// The work area leaves out the taskbar. The fixed rectangle stands in when no monitor is reported,
// so callers always get an area that is not empty.
ws::Rect nearest_work_area(ws::Hwnd h) {
    const auto monitor = ws::monitor_from_window(h, ws::MONITOR_DEFAULTTONEAREST);
    return monitor ? monitor->work : kNoMonitorArea;
}

// Cover mode: the web view's own window becomes a popup over the host's client area.
BackendResult cover_host_window(const webview::WebViewSession& view, std::string_view webtag, WindowHandle host) {
    const auto own = view.host_window();
    const auto oh = to_hwnd(own);
    (void)ws::set_owner(oh, to_hwnd(host));
    // Only the masked frame bits are cleared; others, such as the visible bit, are kept. The
    // SWP_FRAMECHANGED flag below makes Windows work out the frame again, without which the old
    // border could remain after the style change.
    write_style_if_changed(oh, (ws::style(oh) & ~kCoverStyleMask) | ws::WS_POPUP);
    const auto client = ws::client_rect(to_hwnd(host));
    const auto screen = to_screen(to_hwnd(host), client);
    if (auto moved = ws::set_window_pos(oh, ws::HWND_TOP, screen.left, screen.top, screen.width(), screen.height(),
                                        ws::SWP_SHOWWINDOW | ws::SWP_FRAMECHANGED);
        !moved)
        return std::unexpected(set_window_pos_failed(moved.error()));
    (void)ws::bring_window_to_top(oh);
    // The cover has just gone to the top of the window order, so the mark is raised again after
    // it.
    raise_dev_service_mark(to_hwnd(host));
    if (auto shown = show_webview(view, true); !shown) return shown;
    // The key is registered for the web view's own window, not for the host: in this mode the view
    // stays in its window and the window lies over the host.
    register_group_main_host(webtag, own);
    register_host_group_key(own, webtag);
    run_window_layout_pass(own);
    set_current_group_key(std::string(webtag));
    mark_shown(webtag, true);
    // The cover is recorded before the host's layout pass so that the pass already runs with it in
    // place. hide_surface_window removes the record again and lays the host out once more.
    set_cover(host, std::string(webtag));
    run_window_layout_pass(host);
    (void)post_window_task(own, [webtag = std::string(webtag), own]() mutable {
        // Runs later on the window's thread, so it holds its own copy of the webtag instead of the
        // caller's view of it.
        create_drill_back_button(std::move(webtag), own);
    });
    return {};
}

// `app_owns` has to be worked out before the caller registers anything, since registering can
// change the host's key. That there was nothing to restore counts as success.
BackendResult restore_if_owned(bool app_owns, WindowHandle host) {
    if (!app_owns) return {};
    auto restored = restore_group_main(host);
    if (!restored) return std::unexpected(restored.error());
    return {};
}

// Needs both the record and the real state of the window: a view marked as shown in a hidden
// window does not count, nor does one that was never recorded.
bool shown_on_screen(std::string_view webtag, WindowHandle window) {
    return surface_visibility_recorded(webtag).value_or(false) && ws::is_window_visible(to_hwnd(window));
}

// The host window for operation 27, in two stages: a candidate, then the check.
WindowHandle choose_presentation_window(std::string_view webtag, const std::vector<std::string>& companions,
                                        WindowHandle own) {
    // The candidates are tried in order: the window of a companion that is on screen, the window
    // the webtag is registered for, then the main window. Companions count only when both their
    // app and their instance match the webtag's.
    std::optional<WindowHandle> candidate;
    const auto app = webtag_app_id(webtag);
    const auto instance = parse_webtag_instance(webtag);
    for (const auto& c : companions) {
        if (webtag_app_id(c) != app || parse_webtag_instance(c) != instance) continue;
        const auto w = window_for_key(c);
        if (w && shown_on_screen(c, *w) && is_shell_host_window(*w)) {
            candidate = w;
            break;
        }
    }
    if (!candidate) {
        if (const auto w = window_for_key(webtag); w && window_usable(*w) && is_shell_host_window(*w)) candidate = w;
    }
    if (!candidate) {
        if (const auto main = main_window_handle(); main && window_usable(*main)) candidate = main;
    }
    // A visible candidate wins at once. A hidden one is kept in reserve while the fallback host
    // window is tried, and is used only when that fails the checks; the web view's own window is
    // the last resort.
    const bool fits = candidate && window_usable(*candidate) && is_shell_host_window(*candidate);
    if (fits && ws::is_window_visible(to_hwnd(*candidate))) return *candidate;
    if (const auto fallback = fallback_host_window(false, WindowHandle::Null);
        fallback && window_usable(*fallback) && is_shell_host_window(*fallback))
        return *fallback;
    if (fits) return *candidate;  // hidden, but a host window
    return own;
}

// After the webtag's window went away: the window it was registered for (none:
// its own window, so the main window, else the fallback host window, stands
// in) gets the active mini-app's current page back when it showed the webtag.
// Failures are not reported.
void bring_back_active_page(std::string_view webtag, std::optional<WindowHandle> window, WindowHandle own) {
    if (!window) {
        if (const auto main = main_window_handle(); main && *main != own && window_usable(*main)) window = main;
        else window = fallback_host_window(true, own);
        if (!window) return;
    }
    // When another page has already taken the window over, its key differs from the webtag and
    // nothing is brought back.
    if (window_owner_key(*window) != webtag) return;
    const auto active = ovapp::active_page_location();
    if (active.app_id.empty()) return;
    // The active page belongs to the same app and session as the view just hidden, so bringing it
    // back would undo the hiding. A webtag without an instance is compared as session 0.
    if (active.app_id == webtag_app_id(webtag) && active.session_id == parse_webtag_instance(webtag).value_or(0))
        return;
    const auto app = ovapp::lookup_ovapp(active.app_id);
    if (!app) return;
    const auto page = ovapp::current_page_instance(*app);
    if (!page || !*page) return;
    const std::string page_webtag = (*page)->webtag;
    const auto view = webview::find_webview(page_webtag);
    if (!view) return;
    // A page now shown elsewhere is hidden before its registration changes, so that it is not seen
    // moving between windows.
    if (surface_visibility_recorded(page_webtag).value_or(false) && !show_webview(*view, false)) return;
    register_group_main_host(page_webtag, *window);
    register_host_group_key(*window, page_webtag);
    refresh_group_registration(*window);
    run_window_layout_pass(*window);
    // Shown only after registration and layout, so its first visible frame has the right place. A
    // failure here leaves the new registration but no record of the page as shown.
    if (!show_webview(*view, true)) return;
    set_current_group_key(page_webtag);
    mark_shown(page_webtag, true);
    layout_host_window(*window);
}

}  // namespace

WebViewError set_window_pos_failed(ostrel::winsys::Error e) {
    return failure(fmt::format("SetWindowPos failed: {}", ws::to_string(e)));
}

// A width of 0, as a minimised window reports, does not count as narrow. The limit is scaled by
// the DPI in force, so the caller opens a DPI scope for the host window first.
bool cover_mode_applies(std::int32_t client_width) {
    return client_width > 0 && client_width < chrome::scale_by_dpi(kCoverModeWidth);
}

BackendResult present_surface(std::string_view webtag, std::string_view title, std::string_view surface_id,
                              std::uint8_t edge, std::uint32_t preferred_width, std::uint32_t preferred_height,
                              bool overlay) {
    // The lambda captures the arguments by reference, which holds because on_ui_thread hands back
    // the call's result and so must wait for it.
    if (!webview::on_webview_ui_thread())
        return on_ui_thread([&] {
            return present_surface(webtag, title, surface_id, edge, preferred_width, preferred_height, overlay);
        });
    auto view = live_webview(webtag);
    if (!view) return std::unexpected(view.error());
    const auto own = (*view)->host_window();
    // The view's own window is excluded, since a surface cannot be placed beside a page in the
    // window it is itself taken from.
    const auto host = choose_host_window(true, own);
    // With no other host window the view becomes the main page of a window instead, and the
    // surface id is attached only if that worked.
    if (!host) {
        auto presented = present_in_host_window(webtag, title, true, {});
        if (presented) attach_surface_key(surface_id);
        return presented;
    }
    // Read before any registration below. When the host's current main page is this very view, the
    // covered main must come back once the view is turned into a surface, or the host would have
    // no main page.
    const bool app_owns = window_owner_key(*host) == webtag;

    bool covers = false;
    // An overlay already lies above the page, so it keeps its own form even in a narrow window.
    if (!overlay) {
        chrome::WindowDpiScope dpi(to_hwnd(*host));
        covers = cover_mode_applies(ws::client_rect(to_hwnd(*host)).width());
    }
    if (covers) return cover_host_window(**view, webtag, *host);

    const PresentedSurface record{std::string(webtag), std::string(title), preferred_width, preferred_height,
                                  edge >= 2 && !overlay,  overlay,           false,           edge};
    const auto existing = presented_surface(surface_id);
    // The same view is already shown in the same host at the same edge: only the record, with its
    // title and sizes, and the layout are renewed. The view is not hidden and shown again, which
    // would flicker. A changed edge takes the full path below.
    if (surface_visibility_recorded(webtag).value_or(false) && is_surface_attached(surface_id) &&
        window_for_key(webtag) == *host && existing && existing->webtag == webtag && existing->edge == edge) {
        write_presented_surface(surface_id, record);
        if (auto restored = restore_if_owned(app_owns, *host); !restored) return restored;
        run_window_layout_pass(*host);
        layout_host_window(*host);
        return {};
    }

    // The view is hidden while it changes windows and shown again only after the layout pass has
    // placed it, so it is not seen at its old bounds in the new host.
    if (auto hidden = show_webview(**view, false); !hidden) return hidden;
    register_group_main_host(webtag, *host);
    write_presented_surface(surface_id, record);
    attach_surface_key(surface_id);
    if (auto restored = restore_if_owned(app_owns, *host); !restored) return restored;
    run_window_layout_pass(*host);
    // The view has left its own window, which would otherwise remain on screen empty.
    if (own != *host && ws::is_window_visible(to_hwnd(own)))
        (void)ws::set_window_pos(to_hwnd(own), ws::Hwnd::Null, 0, 0, 0, 0, kHideOwnWindowFlags);
    if (auto shown = show_webview(**view, true); !shown) return shown;
    mark_shown(webtag, true);
    layout_host_window(*host);
    return {};
}

// Only the one chosen window is checked; when it fails, no other is tried and the result is empty.
std::optional<WindowHandle> checked_current_host_window() {
    const auto host = choose_host_window(false, WindowHandle::Null);
    if (host && window_usable(*host) && is_shell_host_window(*host) && ws::is_window_visible(to_hwnd(*host)))
        return host;
    return std::nullopt;
}

std::vector<std::string> webtag_companions(std::string_view webtag) {
    const auto app = webtag_app_id(webtag);
    const auto instance = parse_webtag_instance(webtag);
    std::vector<std::string> out;
    for (auto& key : webview::list_webview_keys()) {
        if (key == webtag || webtag_app_id(key) != app || parse_webtag_instance(key) != instance) continue;
        const auto colon = key.find(':');
        const auto page = colon == std::string::npos ? std::string_view(key) : std::string_view(key).substr(colon + 1);
        // The page part follows the first colon, or is the whole key when there is none. A page
        // part `list#a` has one mark and stays, while `list#a#b` has two and is left out, as are
        // views already placed as surfaces.
        if (std::ranges::count(page, '#') > 1 || is_placed_as_surface(key)) continue;
        out.push_back(std::move(key));
    }
    return out;
}

BackendResult present_in_host_window(std::string_view webtag, std::string_view title, bool activate,
                                     std::vector<std::string> companions) {
    if (!webview::on_webview_ui_thread())
        return on_ui_thread([&] { return present_in_host_window(webtag, title, activate, std::move(companions)); });
    auto view = live_webview(webtag);
    if (!view) return std::unexpected(view.error());
    const auto window = choose_presentation_window(webtag, companions, (*view)->host_window());
    const auto h = to_hwnd(window);
    if (installed_chrome_panel_ops()) {
        // The kept bits are carried over from the present style, so that replacing the frame does
        // not lose them.
        write_style_if_changed(h, kHostStyle | (ws::style(h) & kKeptStyleBits));
        if (auto styled = ws::set_window_frame_attributes(
                h, {.corners = ws::CornerPreference::Round, .border = ws::FrameColor::none()});
            !styled)
            return std::unexpected(failure(fmt::format("window frame styling failed: {}", ws::to_string(styled.error()))));
        remove_from_framed_set(window);
    }
    prime_shell_layout(webtag, window);
    (void)ws::set_window_text(h, std::string(title));

    const auto owner = window_owner_key(window);
    // The page being replaced joins the companions for the first retire call. The second call,
    // made once the new view is visible, names none, so the old page is not dropped before there
    // is something to take its place. Pages placed as surfaces are not added.
    if (owner && *owner != webtag && !is_placed_as_surface(*owner) && std::ranges::find(companions, *owner) == companions.end() &&
        webview::find_webview(*owner))
        companions.push_back(*owner);
    // Taken before the registrations below, which would make this webtag the window's key in every
    // case.
    const bool already_active = owner == webtag && surface_visibility_recorded(webtag).value_or(false);
    log::debug(kWindowHostTarget, "Windows replace present host={} target={} previous={} already_active={}",
               std::uintptr_t(window), webtag, owner.value_or(""), already_active);
    const std::uint32_t show_flags =
        ws::SWP_SHOWWINDOW | ws::SWP_NOSIZE | ws::SWP_NOMOVE | (activate ? 0u : std::uint32_t(ws::SWP_NOACTIVATE));
    auto show_window = [&]() -> BackendResult {
        if (auto shown = ws::set_window_pos(h, ws::HWND_TOP, 0, 0, 0, 0, show_flags); !shown)
            return std::unexpected(set_window_pos_failed(shown.error()));
        if (activate) {
            (void)ws::bring_window_to_top(h);
            ws::set_foreground_window(h);
        }
        return {};
    };

    // The window already shows this page, so nothing is registered again and the view is not
    // hidden first.
    if (already_active) {
        retire_competing_group_mains(window, webtag, companions);
        run_window_layout_pass(window);
        if (auto shown = show_webview(**view, true); !shown) return shown;
        set_current_group_key(std::string(webtag));
        mark_shown(webtag, true);
        // A repeated presentation without activation leaves a visible window where it is in the
        // window order; a hidden one is still brought up.
        if (activate || !ws::is_window_visible(h)) {
            if (auto shown = show_window(); !shown) return shown;
        }
        end_presentation(window);
        return {};
    }

    // A view that is visible in another place is hidden before it is registered for this window.
    // One that is not shown needs no command.
    if (surface_visibility_recorded(webtag).value_or(false)) {
        if (auto hidden = show_webview(**view, false); !hidden) return hidden;
    }
    retire_competing_group_mains(window, webtag, companions);
    register_group_main_host(webtag, window);
    register_host_group_key(window, webtag);
    refresh_group_registration(window);
    // A webtag that has no state object of its own takes over that of the page it replaces; an
    // existing one is kept.
    if (!lookup_surface_state_object(webtag) && owner) {
        if (auto sink = lookup_surface_state_object(*owner)) register_surface_state_object(webtag, *sink);
    }
    // Layout and repaint come before the view is shown, so that it appears in its final place with
    // the chrome around it already drawn.
    run_window_layout_pass(window);
    invalidate_and_update_window(window);
    if (auto shown = show_webview(**view, true); !shown) return shown;
    retire_competing_group_mains(window, webtag, {});
    // The window follows the view, so a window that was hidden does not come up without its page.
    // The group key and the visibility record come last, and a failure up to here leaves them
    // unwritten.
    if (auto shown = show_window(); !shown) return shown;
    set_current_group_key(std::string(webtag));
    mark_shown(webtag, true);
    end_presentation(window);
    return {};
}

// A size in logical pixels goes before a share of the area, and that before the default. In an
// area of 1000 × 700 at scale 1.5, a float with no size asked gets min(1000 - 72, 690) = 690 by
// min(700 - 72, 840) = 628. An asked width of 200 becomes 300 and is raised to the minimum of 420;
// one of 900 becomes 1350 and is cut to 1000.
ws::Rect float_rect(const ws::Rect& area, const FloatEntry& e, double scale) {
    auto px = [&](double logical) { return std::round(logical * scale); };
    const double aw = std::max(1, area.width()), ah = std::max(1, area.height());
    auto extent = [&](double size, double fraction, double whole, double fallback, double minimum) {
        double v;
        if (positive_finite(size)) v = size * scale;
        else if (positive_finite(fraction)) v = std::min(fraction, 1.0) * whole;
        else v = std::min(whole - px(48), px(fallback));
        // The minimum is itself limited to the area: in one 300 wide the scaled minimum of 420
        // drops to 300. Otherwise the lower bound would exceed the upper one, which std::clamp
        // does not allow.
        const double lower = std::min(whole, px(minimum));
        return static_cast<std::int32_t>(std::clamp(double(saturate(std::round(v))), lower, whole));
    };
    const std::int32_t w = extent(e.width, e.width_fraction, aw, 460, 280);
    const std::int32_t h = extent(e.height, e.height_fraction, ah, 560, 220);
    const auto margin = static_cast<std::int32_t>(px(24));
    const std::int32_t centred_x = area.left + (static_cast<std::int32_t>(aw) - w) / 2;
    const std::int32_t centred_y = area.top + (static_cast<std::int32_t>(ah) - h) / 2;
    const bool narrower = w < aw, shorter = h < ah;
    std::int32_t x = centred_x, y = centred_y;
    // 1 is the bottom edge, 2 the left, 3 the right and 4 the top; other values stay centred. The
    // margin is left out when the float fills the area along that edge, so that it sits flush. For
    // the 690 × 628 float above with a margin of 36, placement 1 gives x = 155 and y = 700 - 628 -
    // 36 = 36.
    switch (e.placement) {
    case 1:
        x = narrower ? centred_x : area.left;
        y = narrower ? area.bottom - h - margin : area.bottom - h;
        break;
    case 2:
        x = shorter ? area.left + margin : area.left;
        y = shorter ? centred_y : area.top;
        break;
    case 3:
        x = shorter ? area.right - w - margin : area.right - w;
        y = shorter ? centred_y : area.top;
        break;
    case 4:
        x = narrower ? centred_x : area.left;
        y = narrower ? area.top + margin : area.top;
        break;
    default: break;
    }
    // Brings back a float that the margin pushed out: a height of 700 at placement 1 gives y =
    // -36, which becomes 0. The inner max keeps the bounds in order when the float is larger than
    // the area.
    x = std::clamp(x, area.left, std::max(area.left, area.right - w));
    y = std::clamp(y, area.top, std::max(area.top, area.bottom - h));
    return ws::Rect::from_xywh(x, y, w, h);
}

BackendResult present_float(FloatEntry entry) {
    if (!webview::on_webview_ui_thread()) return on_ui_thread([&] { return present_float(std::move(entry)); });
    const std::string webtag = entry.webtag;
    auto view = live_webview(webtag);
    if (!view) return std::unexpected(view.error());
    const auto own = (*view)->host_window();
    const auto oh = to_hwnd(own);
    const auto host = choose_host_window(true, own);
    // The entry is moved into the host's list of floats just below, so the placement further down
    // works from this copy.
    const FloatEntry asked = entry;
    if (host) {
        (void)ws::set_owner(oh, to_hwnd(*host));
        add_float(*host, std::move(entry));
    }
    // Without the thick frame the user cannot resize the float by its border.
    write_style_if_changed(oh, ws::style(oh) & ~ws::WS_THICKFRAME);

    std::optional<ws::Rect> area;
    // The area comes from the named chrome item, else from the owner's surface, else from the
    // monitor's work area. The first two are empty when too small, so a missing or tiny anchor
    // falls through to the next.
    if (host && asked.anchor) area = anchor_area(*host, *asked.anchor);
    if (!area && host) area = owner_area(*host);
    if (!area) area = nearest_work_area(oh);
    const auto placed = float_rect(*area, asked, window_scale(host ? to_hwnd(*host) : oh));
    (void)ws::set_window_frame_attributes(oh, {.corners = ws::CornerPreference::Round, .extended = ws::FrameMargins{0, 0, 0, 1}});
    if (auto moved = ws::set_window_pos(oh, ws::HWND_TOP, placed.left, placed.top, placed.width(), placed.height(),
                                        ws::SWP_SHOWWINDOW | ws::SWP_FRAMECHANGED);
        !moved)
        return std::unexpected(set_window_pos_failed(moved.error()));
    (void)ws::bring_window_to_top(oh);
    ws::set_foreground_window(oh);
    if (host) raise_dev_service_mark(to_hwnd(*host));
    if (auto shown = show_webview(**view, true); !shown) return shown;
    // A float stays in its own window, so the key, the layout pass and the group are those of that
    // window; the host knows the float only through its entry.
    register_group_main_host(webtag, own);
    register_host_group_key(own, webtag);
    run_window_layout_pass(own);
    set_current_group_key(webtag);
    mark_shown(webtag, true);
    return {};
}

BackendResult present_standalone(std::string_view webtag, std::string_view title, bool activate,
                                 std::optional<std::int32_t> width, std::optional<std::int32_t> height,
                                 bool frameless) {
    if (!webview::on_webview_ui_thread())
        return on_ui_thread([&] { return present_standalone(webtag, title, activate, width, height, frameless); });
    auto view = live_webview(webtag);
    if (!view) return std::unexpected(view.error());
    const auto own = (*view)->host_window();
    const auto oh = to_hwnd(own);
    set_window_frame_kind(own, frameless);
    const bool tray_popup = tray_popup_window() == own;
    // The tray popup's bare style goes before `frameless`; for the same window the centring at the
    // end is skipped, since show_tray_popup decides its place.
    const std::uint32_t style = tray_popup ? ws::WS_POPUP : frameless ? kFramelessStyle : ws::WS_OVERLAPPEDWINDOW;
    write_style_if_changed(oh, style | (ws::style(oh) & kKeptStyleBits));
    apply_window_frame_appearance(oh);
    (void)ws::set_window_text(oh, std::string(title));
    const std::uint32_t flags =
        ws::SWP_SHOWWINDOW | ws::SWP_NOSIZE | ws::SWP_NOMOVE | (activate ? 0u : std::uint32_t(ws::SWP_NOACTIVATE));
    (void)ws::set_window_pos(oh, ws::HWND_TOP, 0, 0, 0, 0, flags);
    if (activate) {
        (void)ws::bring_window_to_top(oh);
        ws::set_foreground_window(oh);
    }
    run_window_layout_pass(own);
    if (auto shown = show_webview(**view, true); !shown) return shown;
    register_group_main_host(webtag, own);
    register_host_group_key(own, webtag);
    set_current_group_key(std::string(webtag));
    mark_shown(webtag, true);
    if (!width && !height) return {};

    auto info = surface_window_info(webtag);
    if (!info) return std::unexpected(info.error());
    const double scale = window_scale(oh);
    // When only one side is given, the other keeps its present size, turned back from pixels into
    // logical units: a surface 900 pixels high at scale 1.5 gives 600.
    const auto w = width.value_or(saturate(std::round(info->surface_width / scale)));
    const auto h = height.value_or(saturate(std::round(info->surface_height / scale)));
    if (auto resized = resize_surface_content(webtag, w, h); !resized) return resized;
    run_window_layout_pass(own);
    if (!tray_popup) {
        (void)post_window_task(own, [oh] {
            // Centres the window in the work area and shrinks it to fit. An 800 × 600 window in
            // 1920 × 1040 is offset by (560, 220); one 2000 wide is cut to 1920 and starts at the
            // left edge. The size is read when the task runs, after the resize above.
            const auto work = nearest_work_area(oh);
            const auto r = ws::window_rect(oh);
            const std::int32_t cw = std::max(1, std::min(work.width(), r.width()));
            const std::int32_t ch = std::max(1, std::min(work.height(), r.height()));
            const std::int32_t fx = (work.width() - cw) / 2, fy = (work.height() - ch) / 2;
            (void)ws::set_window_pos(oh, ws::Hwnd::Null, work.left + (fx >= 1 ? fx : 0), work.top + (fy >= 1 ? fy : 0),
                                     cw, ch, ws::SWP_NOACTIVATE | ws::SWP_NOZORDER);
        });
    }
    return {};
}

BackendResult resize_surface_content(std::string_view webtag, std::int32_t width, std::int32_t height) {
    // Checked before the change of thread, so a bad size fails at once without waiting for the UI
    // thread.
    if (width < 1 || height < 1) return std::unexpected(failure(fmt::format("invalid window content size {}x{}", width, height)));
    if (!webview::on_webview_ui_thread())
        return on_ui_thread([&] { return resize_surface_content(webtag, width, height); });
    auto info = surface_window_info(webtag);
    if (!info) return std::unexpected(info.error());
    const auto h = to_hwnd(info->window);
    if (!ws::is_window(h)) return std::unexpected(failure(fmt::format("GetWindowRect failed: {}", ws::to_string(ws::Error::InvalidWindow))));
    const auto window = ws::window_rect(h);
    const double scale = window_scale(h);
    // Adds to the scaled content what the window has around its surface now. A width of 600 at
    // scale 1.5 is 900; with a window 916 wide around a surface 900 wide the new width is 916. The
    // max keeps the window from becoming smaller than the content when the surface is larger than
    // the window. The sum is made in double so that it cannot overflow.
    auto outer = [&](std::int32_t requested, std::int32_t window_extent, std::int32_t surface_extent) {
        const auto scaled = saturate(std::round(requested * scale));
        return std::max(scaled, saturate(double(scaled) + std::max(1, window_extent) - surface_extent));
    };
    const auto new_width = outer(width, window.width(), info->surface_width);
    const auto new_height = outer(height, window.height(), info->surface_height);
    if (auto resized = ws::set_window_pos(h, ws::Hwnd::Null, 0, 0, new_width, new_height,
                                          ws::SWP_NOACTIVATE | ws::SWP_NOZORDER | ws::SWP_NOMOVE);
        !resized)
        return std::unexpected(set_window_pos_failed(resized.error()));
    return {};
}

// The window's position is in screen pixels, the surface's in the window's client area, and no
// size here is scaled back to logical units. Sizes do not go below 0. A covered view can be shown
// without being active.
std::expected<SurfaceWindowInfo, WebViewError> surface_window_info(std::string_view webtag) {
    const auto window = window_for_key(webtag);
    if (!window) return std::unexpected(failure(fmt::format("no window registered for {}", webtag)));
    const auto h = to_hwnd(*window);
    const auto surface = surface_rect_in_window(*window, webtag);
    if (!ws::is_window(h)) return std::unexpected(failure(fmt::format("GetWindowRect failed: {}", ws::to_string(ws::Error::InvalidWindow))));
    const auto r = ws::window_rect(h);
    SurfaceWindowInfo info;
    info.webtag = std::string(webtag);
    info.window = *window;
    info.window_left = r.left;
    info.window_top = r.top;
    info.window_width = std::max(0, r.width());
    info.window_height = std::max(0, r.height());
    info.surface_left = surface.left;
    info.surface_top = surface.top;
    info.surface_width = std::max(0, surface.width());
    info.surface_height = std::max(0, surface.height());
    info.shown = shown_on_screen(webtag, *window);
    info.active = info.shown && !is_covered(webtag);
    return info;
}

BackendResult hide_surface_window(std::string_view webtag) {
    if (!webview::on_webview_ui_thread()) return on_ui_thread([&] { return hide_surface_window(webtag); });
    auto view = live_webview(webtag);
    if (!view) return std::unexpected(view.error());
    const auto own = (*view)->host_window();
    // Kept from before the view is registered for its own window again, since the end of the
    // function needs the window it was shown in.
    const auto registered = window_for_key(webtag);
    // A view placed as a surface goes back to its own window and gives up its surface key, and the
    // main window is laid out without it. It is hidden before the change of parent, so that it is
    // not seen in the other window.
    if (const auto surface_id = surface_id_for_webtag(webtag)) {
        if (auto hidden = show_webview(**view, false); !hidden) return hidden;
        if (auto parented = webview::webview_set_parent((*view)->address(), own); !parented) return parented;
        detach_surface_key(*surface_id);
        register_group_main_host(webtag, own);
        mark_shown(webtag, false);
        chrome::request_main_window_layout();
        return {};
    }
    if (auto hidden = show_webview(**view, false); !hidden) return hidden;
    if (registered && *registered != own) {
        if (auto parented = webview::webview_set_parent((*view)->address(), own); !parented) return parented;
        register_group_main_host(webtag, own);
    }
    if (auto moved = ws::set_window_pos(to_hwnd(own), ws::Hwnd::Null, 0, 0, 0, 0, kHideOwnWindowFlags); !moved)
        return std::unexpected(set_window_pos_failed(moved.error()));
    mark_shown(webtag, false);
    // A host that this view covered is laid out again without the cover; hosts whose window is
    // already gone are skipped.
    for (const auto host : remove_covers_of(webtag))
        if (ws::is_window(to_hwnd(host))) run_window_layout_pass(host);
    remove_float(webtag);
    remove_surface_interaction(webtag);
    // The view's own window is passed as none, which makes bring_back_active_page look for the
    // main or fallback window, as its own is now hidden. A view that was never registered brings
    // nothing back.
    if (registered) bring_back_active_page(webtag, *registered == own ? std::nullopt : registered, own);
    return {};
}

// With an anchor from (1800, 1050) to (1816, 1066) and a work area of 1920 × 1040, a 300 × 400
// popup centres at x = 1658, which is cut to 1620, and goes above at y = 1050 - 400 - 8 = 642, cut
// to 640. It opens below only when it does not fit above and there is more room below.
ws::Rect tray_popup_rect(const ws::Rect& anchor, const ws::Rect& work, std::int32_t width, std::int32_t height) {
    const std::int32_t w = std::max(1, std::min(work.width(), width));
    const std::int32_t h = std::max(1, std::min(work.height(), height));
    const std::int32_t x = std::clamp(anchor.left + (anchor.width() - w) / 2, work.left, std::max(work.left, work.right - w));
    const std::int32_t above = anchor.top - work.top, below = work.bottom - anchor.bottom;
    std::int32_t y = (above < h + kTrayGap && above < below) ? anchor.bottom + kTrayGap : anchor.top - h - kTrayGap;
    y = std::clamp(y, work.top, std::max(work.top, work.bottom - h));
    return ws::Rect::from_xywh(x, y, w, h);
}

bool show_tray_popup() {
    const auto popup = tray_popup_window();
    if (!popup || !window_usable(*popup)) return false;
    const auto ph = to_hwnd(*popup);
    // The status item reports no icon rectangle: the popup opens at the pointer.
    const auto cursor = ws::cursor_pos();
    const ws::Rect anchor{cursor.x - kTrayAnchorHalf, cursor.y - kTrayAnchorHalf, cursor.x + kTrayAnchorHalf,
                          cursor.y + kTrayAnchorHalf};
    (void)post_window_task(*popup, [popup = *popup, ph, anchor] {
        const auto r = ws::window_rect(ph);
        const auto monitor = ws::monitor_from_point({anchor.left, anchor.top}, ws::MONITOR_DEFAULTTONEAREST);
        const auto work = monitor ? monitor->work : kNoMonitorArea;
        const auto placed = tray_popup_rect(anchor, work, r.width(), r.height());
        const bool same_size = placed.width() == r.width() && placed.height() == r.height();
        (void)ws::set_window_pos(ph, ws::HWND_TOPMOST, placed.left, placed.top, placed.width(), placed.height(),
                                 ws::SWP_NOACTIVATE | (same_size ? ws::SWP_NOSIZE : 0u));
        // Only a popup that had to shrink to the work area needs a new layout; a mere move leaves
        // its content as it was.
        if (!same_size) run_window_layout_pass(popup);
    });
    // Posted after the placing task, so that the popup is moved before it is shown. The result
    // says only that this task was posted, not that the popup is on screen.
    return post_window_task(*popup, [ph] {
        // A minimised popup was refused above, but it can still be minimised before this task
        // runs.
        ws::show_window(ph, ws::is_iconic(ph) ? ws::SW_RESTORE : ws::SW_SHOW);
        (void)ws::bring_window_to_top(ph);
        ws::set_foreground_window(ph);
        (void)ws::set_focus(ph);
    });
}

}  // namespace orvane::windows
