#include "surfaces/group_main.h"

#include <algorithm>
#include <string>

#include <ostrel/winsys/window_system.h>

#include "host/chrome_frame.h"
#include "host/group_registry.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "host/native_view_host.h"
#include "orvane/log/logging.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"
#include "host/placement.h"
#include "host/surface_registries.h"
#include "host/visibility_worker.h"
#include "surfaces/window_groups.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

std::uintptr_t handle_number(WindowHandle w) { return static_cast<std::uintptr_t>(w); }

}  // namespace

bool window_usable(WindowHandle window) {
    const auto h = to_hwnd(window);
    return window != WindowHandle::Null && ws::is_window(h) && HostNativeViewHost().is_parent_usable(window) &&
           !ws::is_iconic(h);
}

bool is_shell_host_window(WindowHandle window) {
    const auto h = to_hwnd(window);
    return ws::is_window(h) && ws::class_name(h) == kHostWindowClass;
}

std::expected<bool, WebViewError> restore_group_main(WindowHandle host) {
    const auto record = take_covered_main(host);
    if (!record) {
        log::debug(kWindowHostTarget, "Windows group-main restore host={} skipped: no covered main", handle_number(host));
        return false;
    }
    const auto owner = window_owner_key(host);
    if (owner && *owner != record->covering && *owner != record->target) {
        log::debug(kWindowHostTarget, "Windows group-main restore host={} skipped: covering={} was replaced by current={}",
                   handle_number(host), record->covering, *owner);
        return false;
    }
    log::debug(kWindowHostTarget, "Windows group-main restore host={} target={} current={}", handle_number(host),
               record->target, owner.value_or("none"));
    const auto keys = webview::list_webview_keys();
    if (std::ranges::find(keys, record->target) == keys.end()) return false;
    const auto target = webview::find_webview(record->target);
    if (!target) return false;

    // A covering surface laid out as an attached panel stays.
    if (record->covering != record->target && !is_attached_panel_key(record->covering)) {
        if (auto covering = webview::find_webview(record->covering))
            (void)webview::set_webview_visible(covering->address(), false);
        set_surface_visibility(record->covering, false);
    }
    if (surface_visibility_recorded(record->target).value_or(false)) {
        if (auto hidden = webview::set_webview_visible(target->address(), false); !hidden)
            return std::unexpected(hidden.error());
    }
    register_group_main_host(record->target, host);
    register_host_group_key(host, record->target);
    run_window_layout_pass(host);
    if (auto shown = webview::set_webview_visible(target->address(), true); !shown)
        return std::unexpected(shown.error());
    set_current_group_key(record->target);
    set_surface_visibility(record->target, true);
    invalidate_and_update_window(host);
    return true;
}

std::optional<WindowHandle> choose_host_window(bool exclude, WindowHandle given) {
    auto allowed = [&](WindowHandle w) { return !(exclude && w == given) && window_usable(w); };
    if (const auto key = current_group_key()) {
        std::optional<WindowHandle> candidate;
        if (const auto owner = float_owner(*key); owner && window_usable(*owner)) candidate = owner;
        else candidate = window_for_key(*key);
        if (candidate && allowed(*candidate) && is_shell_host_window(*candidate)) return candidate;
    }
    if (const auto main = main_window_handle(); main && allowed(*main)) return main;
    const auto foreground = to_handle(ws::foreground_window());
    if (foreground != WindowHandle::Null && !(exclude && foreground == given) && is_shell_host_window(foreground)) {
        const auto listed = host_windows();
        if (std::ranges::find(listed, foreground) != listed.end()) return foreground;
    }
    return fallback_host_window(exclude, given);
}

void request_relayout(WindowHandle window, bool reset) {
    auto relayout = [window, reset] {
        if (reset) forget_window_placements(window);
        run_window_layout_pass(window);
        layout_host_window(window);
    };
    auto shared = std::make_shared<decltype(relayout)>(relayout);
    if (!post_window_task(window, [shared] { (*shared)(); })) (*shared)();
}

}  // namespace orvane::windows
