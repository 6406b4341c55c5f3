#include "start/host_backend_impl.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "host/chrome_frame.h"
#include "surfaces/group_main.h"
#include "host/group_registry.h"
#include "host/host_window.h"
#include "host/launch.h"
#include "host/layout_pass.h"
#include "orvane/log/logging.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"
#include "orvane/windows/chrome/focus.h"
#include "orvane/windows/chrome/native_panel_items.h"
#include "orvane/windows/chrome/support.h"
#include "host/placement.h"
#include "surfaces/presentation.h"
#include "surfaces/surface_buttons.h"
#include "host/surface_registries.h"
#include "tray/tray_activation.h"
#include "host/visibility_worker.h"
#include "surfaces/window_groups.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// The host window that operations naming none act on.
std::optional<WindowHandle> current_host_window() { return choose_host_window(false, WindowHandle::Null); }

// The window's DPI scale, 96 DPI and below counting as 1.

}  // namespace

std::uint8_t surface_edge_for(std::string_view surface_id) {
    if (auto recorded = panel_edge_override(surface_id)) return *recorded;
    for (const auto& aside : declared_native_asides())
        if (aside.id == surface_id) return aside.edge;
    return 1;
}

BackendResult WindowsHostBackendImpl::present_declared_surface(std::string_view webtag, std::string_view title,
                                                               std::string_view surface_id) {
    return present_surface(webtag, title, surface_id, surface_edge_for(surface_id), 0, 0, false);
}

BackendResult WindowsHostBackendImpl::present_surface_with_edge(std::string_view webtag, std::string_view title,
                                                                std::string_view surface_id, std::uint8_t edge,
                                                                std::uint32_t preferred_width,
                                                                std::uint32_t preferred_height) {
    return present_surface(webtag, title, surface_id, edge, preferred_width, preferred_height, false);
}

BackendResult WindowsHostBackendImpl::present_aside_surface(std::string_view webtag, std::string_view title,
                                                            std::string_view surface_id, std::uint8_t edge) {
    return present_surface(webtag, title, surface_id, edge, 0, 0, true);
}

BackendResult WindowsHostBackendImpl::present_group_main(std::string_view webtag) {
    // Not a restore: the covered main is not remembered.
    return windows::present_group_main(webtag, GroupMainPolicy::Replace);
}

bool WindowsHostBackendImpl::group_main_preferred() { return false; }

std::optional<std::string> WindowsHostBackendImpl::main_window_owner_key() {
    auto window = current_host_window();
    return window ? window_owner_key(*window) : std::nullopt;
}

BackendResult WindowsHostBackendImpl::present_group_main_for(std::string_view webtag, std::string) {
    return present_group_main(webtag);
}

BackendResult WindowsHostBackendImpl::present_float_surface(std::string_view webtag, double width, double height,
                                                            double width_fraction, double height_fraction,
                                                            FloatPlacement placement) {
    return present_float({std::string(webtag), std::nullopt, width, height, width_fraction, height_fraction, placement});
}

BackendResult WindowsHostBackendImpl::present_anchored_float_surface(std::string_view webtag, double width,
                                                                     double height, double width_fraction,
                                                                     double height_fraction, FloatPlacement placement,
                                                                     std::optional<std::string_view> anchor_item_id) {
    std::optional<std::string> anchor;
    if (anchor_item_id) anchor = std::string(*anchor_item_id);
    return present_float({std::string(webtag), std::move(anchor), width, height, width_fraction, height_fraction,
                          placement});
}

void WindowsHostBackendImpl::focus_surface_webview(std::string_view webtag) {
    auto window = window_for_key(webtag);
    if (!window) return;
    (void)post_window_task(*window, [tag = std::string(webtag)] {
        if (!surface_visibility_recorded(tag).value_or(false) || is_covered(tag)) return;
        auto view = webview::find_webview(tag);
        if (!view || view->webtag() != tag) return;
        if (auto focused = webview::webview_focus(view->address()); !focused)
            log::debug(kWindowHostTarget, "failed to focus Windows WebView {}: {}", tag, to_string(focused.error()));
    });
}

void WindowsHostBackendImpl::focus_main_window_webview() {
    if (auto key = main_window_owner_key()) focus_surface_webview(*key);
}

BackendResult WindowsHostBackendImpl::configure_surface_interaction(std::string_view webtag, bool close_button,
                                                                    bool dismiss_on_outside, bool modal) {
    return windows::configure_surface_interaction(webtag, close_button, dismiss_on_outside, modal);
}

BackendResult WindowsHostBackendImpl::resize_surface_content(std::string_view webtag, std::int32_t width,
                                                             std::int32_t height) {
    return windows::resize_surface_content(webtag, width, height);
}

BackendResult WindowsHostBackendImpl::restore_main_group() {
    auto window = current_host_window();
    if (!window) return {};
    if (auto restored = restore_group_main(*window); !restored) return std::unexpected(restored.error());
    return {};
}

BackendResult WindowsHostBackendImpl::register_native_surface(std::string_view surface_id, std::string_view title,
                                                              std::string_view message, std::uint8_t kind) {
    PresentedNativeSurface surface;
    surface.label = std::string(title);
    surface.message = std::string(message);
    surface.flag = kind;
    surface.flag_c = kind >= 2;
    surface.overlay = false;
    surface.edge = kind;
    write_presented_native_surface(surface_id, std::move(surface));
    attach_surface_key(surface_id);
    chrome::remember_keyboard_focus_key(surface_id);
    // Both wait for the end of a layout batch open on this thread.
    request_host_window_focus();
    chrome::request_main_window_layout();
    return {};
}

BackendResult WindowsHostBackendImpl::close_surface(std::string_view surface_id) {
    detach_surface_key(surface_id);
    chrome::forget_keyboard_focus_key(surface_id);
    chrome::request_main_window_layout();
    return {};
}

bool WindowsHostBackendImpl::forget_surface_placement(std::string_view webtag) {
    std::string tag(webtag);
    if (auto view = webview::find_webview(webtag)) tag = view->webtag();
    auto id = surface_id_for_webtag(tag);
    if (!id) return false;
    chrome::forget_keyboard_focus_key(*id);
    forget_presented_surface(*id);
    detach_surface_key(*id);
    chrome::drop_native_panel_items(*id);
    return true;
}

bool WindowsHostBackendImpl::hide_tray_popup() { return hide_tray_float_window(); }

bool WindowsHostBackendImpl::show_tray_popup() { return windows::show_tray_popup(); }

BackendResult WindowsHostBackendImpl::set_native_surface_text(std::string_view surface_id, std::string_view text) {
    if (auto surface = presented_native_surface(surface_id)) {
        surface->message = std::string(text);
        write_presented_native_surface(surface_id, std::move(*surface));
    }
    if (auto window = current_host_window()) (void)ws::invalidate_rect(to_hwnd(*window), std::nullopt, true);
    return {};
}

bool WindowsHostBackendImpl::set_native_panel_items(std::string_view surface_id, std::vector<NativePanelItem> items) {
    const bool stored = chrome::set_native_panel_items(surface_id, std::move(items));
    if (auto window = current_host_window()) (void)ws::invalidate_rect(to_hwnd(*window), std::nullopt, true);
    return stored;
}

bool WindowsHostBackendImpl::set_surface_keeps_below_visible(std::string_view surface_id, bool keeps_below_visible) {
    // A native surface's `overlay` is what the layout pass reads as its keeps-below flag.
    if (auto native = presented_native_surface(surface_id)) {
        native->overlay = keeps_below_visible;
        write_presented_native_surface(surface_id, std::move(*native));
    } else if (auto surface = presented_surface(surface_id)) {
        surface->keeps_below_visible = keeps_below_visible;
        write_presented_surface(surface_id, std::move(*surface));
    } else {
        return false;
    }
    chrome::request_main_window_layout();
    return true;
}

bool WindowsHostBackendImpl::repaint_chrome_item(std::string_view item_id) {
    auto window = current_host_window();
    if (!window) return false;
    auto key = window_owner_key(*window);
    if (!key) return false;
    const ws::Hwnd hwnd = to_hwnd(*window);
    if (auto layout = build_window_layout(*key, ws::client_rect(hwnd))) {
        for (const auto& placement : layout->placements)
            if (placement.id == item_id) return ws::invalidate_rect(hwnd, placement.rect, false);
    }
    (void)ws::invalidate_rect(hwnd, std::nullopt, false);
    return true;
}

bool WindowsHostBackendImpl::is_surface_open(std::string_view surface_id) { return is_surface_attached(surface_id); }

std::optional<SurfaceGeometry> WindowsHostBackendImpl::surface_geometry(std::string_view webtag) {
    auto window = window_for_key(webtag);
    if (!window) return std::nullopt;
    const ws::Rect r = surface_rect_in_window(*window, webtag);
    return SurfaceGeometry{*window, window_scale(to_hwnd(*window)), r.left, r.top, std::max(0, r.width()),
                           std::max(0, r.height())};
}

std::expected<SurfaceWindowInfo, WebViewError> WindowsHostBackendImpl::surface_window_info(std::string_view webtag) {
    return windows::surface_window_info(webtag);
}

BackendResult WindowsHostBackendImpl::present_in_host_window(std::string_view webtag, std::string_view title,
                                                             bool activate) {
    return windows::present_in_host_window(webtag, title, activate, {});
}

BackendResult WindowsHostBackendImpl::present_standalone_window(std::string_view webtag, std::string_view title,
                                                                bool activate, std::optional<std::int32_t> width,
                                                                std::optional<std::int32_t> height) {
    return present_standalone(webtag, title, activate, width, height, false);
}

BackendResult WindowsHostBackendImpl::present_standalone_window_styled(std::string_view webtag,
                                                                       std::string_view title, bool activate,
                                                                       std::optional<std::int32_t> width,
                                                                       std::optional<std::int32_t> height,
                                                                       bool frameless) {
    return present_standalone(webtag, title, activate, width, height, frameless);
}

BackendResult WindowsHostBackendImpl::navigate_with_slide(std::string_view webtag, std::string_view title,
                                                          bool activate, std::uint8_t slide_direction) {
    return windows::navigate_with_slide(webtag, title, activate, slide_direction);
}

BackendResult WindowsHostBackendImpl::hide_surface_window(std::string_view webtag) {
    return windows::hide_surface_window(webtag);
}

bool WindowsHostBackendImpl::relayout_window(std::optional<WindowHandle> window) {
    if (!window || *window == WindowHandle::Null) return false;
    request_relayout(*window, false);
    return true;
}

std::optional<ScreenSurfaceGeometry> WindowsHostBackendImpl::current_surface_screen_geometry() {
    auto key = current_group_key();
    if (!key) return std::nullopt;
    auto geometry = surface_geometry(*key);
    if (!geometry) return std::nullopt;
    const ws::Hwnd hwnd = to_hwnd(geometry->window);
    const ws::Point origin = ws::client_to_screen(hwnd, {geometry->x, geometry->y});
    return ScreenSurfaceGeometry{geometry->window, origin.x, origin.y, geometry->width, geometry->height,
                                 ws::dpi_for_window(hwnd)};
}

bool WindowsHostBackendImpl::post_to_window_thread(WindowHandle window, WindowTask task) {
    return post_window_task(window, std::move(task));
}

void WindowsHostBackendImpl::layout_surface_window(std::string_view webtag) {
    auto window = window_for_key(webtag);
    if (!window) return;
    // With the chrome laid out, only the current host window is laid out this way.
    if (installed_chrome_panel_ops()) {
        if (auto current = current_host_window(); current && *current != *window) return;
    }
    if (ws::window_thread(to_hwnd(*window)) != ws::current_thread_id()) {
        request_relayout(*window, false);
        return;
    }
    run_window_layout_pass(*window);
    layout_host_window(*window);
}

bool WindowsHostBackendImpl::repaint_surface_header(std::string_view item_id) {
    auto window = current_host_window();
    if (!window) return false;
    const ws::Hwnd hwnd = to_hwnd(*window);
    ws::Rect band = ws::client_rect(hwnd);
    band.bottom = std::min(band.bottom, band.top + std::int32_t(std::lround(32 * window_scale(hwnd))));
    (void)ws::invalidate_rect(hwnd, band, false);
    return repaint_chrome_item(item_id);
}

}  // namespace orvane::windows
