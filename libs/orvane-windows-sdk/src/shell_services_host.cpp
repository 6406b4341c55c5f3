#include "shell_services_host.h"

#include <ostrel/winsys/window_system.h>

#include "group_main.h"
#include "host_window.h"
#include "orvane/webview/ui_thread.h"
#include "presentation.h"
#include "window_groups.h"

namespace orvane::windows {

BackendResult HostShellServices::present_group_main_cover(std::string_view webtag) {
    return present_group_main(webtag, GroupMainPolicy::Cover);
}

BackendResult HostShellServices::restore_covered_main_webview() { return backend_restore_main_group(); }

std::expected<bool, std::string> HostShellServices::restore_shell_main_group() {
    const auto main = main_window_handle();
    if (!main) return false;
    auto restore = [window = *main] { return restore_group_main(window); };
    auto restored = webview::on_webview_ui_thread() ? restore() : on_ui_thread(restore);
    if (!restored) return std::unexpected(to_string(restored.error()));
    return *restored;
}

std::optional<WindowHandle> HostShellServices::main_window_if_usable() {
    const auto main = main_window_handle();
    if (main && window_usable(*main)) return main;
    return std::nullopt;
}

bool HostShellServices::is_window(WindowHandle handle) { return ostrel::winsys::is_window(to_hwnd(handle)); }

bool HostShellServices::is_visible_not_minimised(WindowHandle handle) {
    return ostrel::winsys::is_window_visible(to_hwnd(handle)) && !ostrel::winsys::is_iconic(to_hwnd(handle));
}

std::optional<WindowHandle> HostShellServices::capture_target_window(std::string_view webtag) {
    auto shown = surface_window_info(webtag);
    if (!shown) return std::nullopt;
    return shown->window;
}

bool HostShellServices::is_aside_panel_surface(std::string_view key) { return windows::is_aside_panel_surface(key); }

void install_host_shell_services() { shell::runtime::install_shell_services(std::make_shared<HostShellServices>()); }

}  // namespace orvane::windows
