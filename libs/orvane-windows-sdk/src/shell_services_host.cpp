#include "shell_services_host.h"

#include <filesystem>
#include <system_error>

#include <asio/post.hpp>
#include <fmt/format.h>

#include <ostrel/winsys/window_system.h>

#include "compact_tab_switcher.h"
#include "group_main.h"
#include "host_window.h"
#include "launch.h"
#include "orvane/base/text.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tabs.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/host_hooks.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/webview/ui_thread.h"
#include "orvane/windows/webtag.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/shell/runtime/sidebar_app_menu.h"
#include "orvane/shell/shell_runtime.h"
#include "presentation.h"
#include "pull_refresh.h"
#include "shell_notice.h"
#include "sidebar_width.h"
#include "tabbar_overflow.h"
#include "window_groups.h"

namespace orvane::windows {
namespace {

using shell::runtime::SurfaceTarget;

constexpr std::string_view kNoAuthority = "native browser control authority is not initialized";

std::expected<std::string, std::string> tab_or_text(std::expected<std::string, browser::BrowserError> opened) {
    if (!opened) return std::unexpected(opened.error().to_string());
    return std::move(*opened);
}

// Opens through the native browser control authority, which internal pages need.
std::expected<std::string, std::string> open_with_authority(std::string_view url, browser::TabOptions options) {
    const auto authority = browser::browser_native_control_authority();
    if (!authority) return std::unexpected(std::string(kNoAuthority));
    if (auto held = browser::require_native_host_authority(*authority); !held)
        return std::unexpected(held.error().to_string());
    return tab_or_text(browser::open_tab(url, std::move(options)));
}

// The declared aside's edge byte (0 leading, 1 top, 2 trailing, 3 bottom) as
// the shell numbers edges (0 left, 1 right, 2 top, 3 bottom).
std::uint8_t shell_edge(std::uint8_t declared) {
    switch (declared) {
        case 0: return 0;
        case 1: return 2;
        case 2: return 1;
        default: return 3;
    }
}

SurfaceTarget native_target(const NativeAside& aside) {
    SurfaceTarget target;
    target.kind = SurfaceTarget::Kind::Native;
    target.id = aside.id;
    target.title = aside.name;
    target.edge = shell_edge(aside.edge);
    return target;
}

}  // namespace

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

std::optional<shell::runtime::RunningOvapp> HostShellServices::find_running_ovapp(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    shell::runtime::RunningOvapp running;
    running.app_id = app->app_id();
    running.session_id = app->session_id();
    running.status = base::ascii_lower(ovapp::session_state_name(app->session_state()));
    {
        auto state = app->lock_instance_state();
        running.placement = state->role_lock == ovapp::SurfaceRole::Aside ? 1 : 0;
    }
    if (auto page = ovapp::current_page_instance(*app); page && *page) running.current_page_path = (*page)->path;
    return running;
}

std::expected<std::string, std::string> HostShellServices::open_owned_browser_tab(std::string_view url,
                                                                                  std::string_view owner,
                                                                                  std::uint64_t session) {
    auto opened = browser::open_owned_browser_tab(url, owner, session);
    if (!opened) return std::unexpected(opened.error().to_string());
    // An address with a registered route opens without an owner and gives no id.
    if (!*opened) return std::unexpected(std::string("browser tab opened without an id"));
    return std::move(**opened);
}

std::expected<std::string, std::string> HostShellServices::open_owned_standalone_browser_tab(std::string_view url,
                                                                                             std::string_view owner,
                                                                                             std::uint64_t session) {
    browser::TabOptions options;
    options.owner = browser::TabOwner{std::string(owner), session};
    options.standalone = true;
    return tab_or_text(browser::open_tab(url, std::move(options)));
}

std::expected<std::string, std::string> HostShellServices::open_new_tab_for_owner(std::string_view owner,
                                                                                  std::uint64_t session,
                                                                                  std::string_view url) {
    browser::TabOptions options;
    options.owner = browser::TabOwner{std::string(owner), session};
    return open_with_authority(url, std::move(options));
}

std::expected<std::string, std::string> HostShellServices::open_browser_url_in_tab(
    std::string_view url, std::optional<std::string_view> tab) {
    browser::TabOptions options;
    if (tab) options.tab_id = std::string(*tab);
    return open_with_authority(url, std::move(options));
}

std::optional<SurfaceTarget> HostShellServices::declared_surface(std::string_view id) {
    for (const auto& aside : declared_native_asides())
        if (aside.id == id) return native_target(aside);
    return std::nullopt;
}

std::vector<SurfaceTarget> HostShellServices::declared_terminal_panels() {
    std::vector<SurfaceTarget> out;
    for (const auto& aside : declared_native_asides()) out.push_back(native_target(aside));
    return out;
}

std::optional<std::string> HostShellServices::active_ovapp_id() {
    auto active = ovapp::active_page_location();
    if (active.app_id.empty()) return std::nullopt;
    return std::move(active.app_id);
}

bool HostShellServices::set_pull_to_refresh(std::string_view webtag, bool start) {
    return set_pull_down_refresh(webtag, start);
}

void HostShellServices::close_tab_switcher_after_layout(WindowHandle window) {
    (void)post_window_task(window, [window] { remove_compact_tab_switcher(window); });
}

bool HostShellServices::post_compact_tab_switcher(WindowHandle window,
                                                  std::vector<shell::runtime::CompactSwitcherItem> items) {
    return post_window_task(window, [window, items = std::move(items)]() mutable {
        toggle_compact_tab_switcher(std::move(items), window);
    });
}

void HostShellServices::open_tabbar_overflow_sheet(WindowHandle window, chrome::SidebarModel model) {
    open_overflow_sheet(to_hwnd(window), std::move(model));
}

void HostShellServices::dismiss_tabbar_overflow(std::string_view owner_key) {
    const auto window = window_for_key(owner_key);
    if (!window) return;
    // The sheet is the window thread's; from elsewhere the close goes there.
    if (ostrel::winsys::window_thread(to_hwnd(*window)) == ostrel::winsys::current_thread_id())
        close_overflow_sheet(to_hwnd(*window));
    else
        post_window_task(*window, [window = *window] { close_overflow_sheet(to_hwnd(window)); });
}

void HostShellServices::show_sidebar_full_notice(WindowHandle window, std::string_view title,
                                                 std::string_view message) {
    windows::post_shell_notice(window, std::string(title), std::string(message));
}

std::optional<double> HostShellServices::live_sidebar_width() {
    const auto drag = sidebar_drag_state();
    if (!drag.dragging) return std::nullopt;
    return drag.width;
}

void HostShellServices::relayout_app_surface(std::string_view app_id) { windows::relayout_app_surface(app_id); }

std::expected<void, shell::ShellError> HostShellServices::mutate_pins(const shell::ShellPinTarget& target,
                                                                     bool pinned) {
    // The shell state can only remove a Pin so far.
    if (pinned) return std::unexpected(shell::ShellError::host_operation("adding a Pin is not available"));
    auto runtime = shell::active_shell_runtime();
    if (!runtime) return std::unexpected(runtime.error());
    auto removed = shell::remove_pin_target(**runtime, target);
    if (!removed) return std::unexpected(removed.error());
    if (removed->first == shell::PinsOutcome::Unchanged) return {};
    return shell::push_shell_state_to_host();
}

std::expected<void, std::string> HostShellServices::clear_ovapp_cache_dir(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(fmt::format("ovapp '{}' is not running", app_id));
    const auto& dir = app->user_cache_dir();
    // Never clear a path that is not the app's own cache folder.
    if (dir.empty() || !dir.is_absolute())
        return std::unexpected(fmt::format("ovapp '{}' has no cache folder", app_id));
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        if (ec) return std::unexpected(fmt::format("failed to clear {}: {}", dir.string(), ec.message()));
        return {};
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code removing;
        std::filesystem::remove_all(entry.path(), removing);
        if (removing)
            return std::unexpected(fmt::format("failed to clear {}: {}", entry.path().string(), removing.message()));
    }
    if (ec) return std::unexpected(fmt::format("failed to clear {}: {}", dir.string(), ec.message()));
    return {};
}

std::expected<void, std::string> HostShellServices::restart_ovapp(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(fmt::format("ovapp '{}' is not running", app_id));
    if (auto begun = ovapp::begin_restart_transition(app); !begun) return std::unexpected(to_string(begun.error()));
    return {};
}

void refresh_shell_group_registration(WindowHandle window) {
    const auto key = window_owner_key(window);
    if (!key) return;
    std::string app_id(webtag_app_id(*key));
    if (app_id.empty() || app_id == *key) return;
    asio::post(ovapp::shared_runtime(), [app_id = std::move(app_id)] {
        if (shell::runtime::shell_services()->find_running_ovapp(app_id))
            shell::runtime::sync_shell_layout_for(app_id);
    });
}

void install_host_shell_services() {
    shell::runtime::install_shell_services(std::make_shared<HostShellServices>());
    shell::runtime::install_shell_url_handler();
    install_presentation_hooks({refresh_shell_group_registration, hide_duplicate_workspace_windows});
    // No platform router stands before the shell yet: every aside panel event reaches it.
    shell::runtime::install_aside_panel_handler(std::make_shared<const shell::runtime::AsidePanelHandler>(
        [](shell::runtime::AsidePanelEvent event) { shell::runtime::handle_aside_panel_event(event); }));
    shell::runtime::install_runtime_menu_handlers();
}

}  // namespace orvane::windows
