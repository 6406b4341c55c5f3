#include "shell_services_host.h"

#include <filesystem>
#include <system_error>

#include <asio/post.hpp>
#include <fmt/format.h>

#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_actions_host.h"
#include "compact_tab_switcher.h"
#include "group_main.h"
#include "host_window.h"
#include "launch.h"
#include "nav_slide_overlay.h"
#include "orvane/base/text.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tabs.h"
#include "orvane/ovapp/bridge/session.h"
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
#include "orvane/logic/script_host_callbacks.h"
#include "orvane/ovapp/instance/instance_helpers.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/shell/runtime/inline_editor.h"
#include "orvane/windows/chrome/sidebar_rows.h"
#include "sidebar_peek_window.h"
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

// The owner's primary surface state; null when the owner does not run.
std::shared_ptr<ovapp::SurfaceState> owner_surfaces(std::string_view owner) {
    const auto app = ovapp::lookup_ovapp(owner);
    if (!app) return nullptr;
    return ovapp::primary_surface_state(*app);
}

std::optional<chrome::HostSurfaceContent> host_content(const ovapp::SurfaceContent& content) {
    switch (content.kind) {
        case ovapp::kContentOvapp: return chrome::OvappContent{content.app_id, content.page};
        case ovapp::kContentOvappPage: return chrome::PageContent{content.app_id, content.page.value_or("")};
        case ovapp::kContentUrl: return chrome::BrowserContent{content.url, content.request};
        case ovapp::kContentNative: return chrome::NativeContent{content.url, content.key};
        default: return std::nullopt;
    }
}

const ovapp::SurfaceNode* shown_main(const ovapp::SurfaceGraph& graph, std::string_view id) {
    const auto* node = ovapp::find_surface_node(graph, id);
    if (!node || !node->visible || node->role != ovapp::SurfaceNodeRole::Main) return nullptr;
    return node;
}

std::string root_refusal(std::string_view id) { return fmt::format("root main surface '{}' cannot be closed", id); }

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

BackendResult HostShellServices::present_group_main_cover_guarded(std::string_view webtag) {
    return present_cover_behind_first_frame_guard(webtag);
}

void HostShellServices::run_chrome_action(const shell::runtime::ChromeAction& action) {
    run_host_chrome_action(action);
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
    running.session_role = std::uint8_t(ovapp::bridge::app_session_role(*app));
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

std::optional<std::string> HostShellServices::home_surface_app() { return windows::home_surface_app(); }

std::string HostShellServices::page_title(std::string_view app_id, std::string_view path) {
    return url_page_title(app_id, path);
}

std::vector<shell::runtime::SurfaceEntryInfo> HostShellServices::app_surface_entries(std::string_view owner) {
    const auto state = owner_surfaces(owner);
    if (!state) return {};
    const auto graph = ovapp::surface_snapshot_with_titles(*state);
    std::vector<shell::runtime::SurfaceEntryInfo> entries;
    for (const auto& node : graph.nodes) {
        if (!node.visible || node.role != ovapp::SurfaceNodeRole::Main) continue;
        shell::runtime::SurfaceEntryInfo entry;
        entry.surface_id = node.id;
        entry.kind = node.content.kind;
        if (ovapp::is_ovapp_content(node.content)) entry.app_id = node.content.app_id;
        if (node.content.kind == ovapp::kContentNative) entry.capability = node.content.url;
        entry.named = node.custom_title.has_value();
        entry.name = node.custom_title.value_or(node.content.title);
        entry.current = graph.current_main == node.id;
        entry.main_area = true;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<shell::runtime::SurfacePresentation> HostShellServices::app_surface_presentation(
    std::string_view owner) {
    const auto state = owner_surfaces(owner);
    if (!state) return std::nullopt;
    shell::runtime::SurfacePresentation out;
    std::lock_guard lock(state->graph_mutex);
    const auto presentation = ovapp::build_surface_presentation(state->graph, state->size_class);
    for (const auto& slot : presentation.slots) {
        if (!slot.visible || slot.suppressed || !slot.selected_id) continue;
        out.visible_slots.push_back(*slot.selected_id);
        if (slot.selected && !out.focused_surface) out.focused_surface = slot.selected_id;
        if (slot.role != 1 || out.aside_app_id) continue;
        if (const auto* node = ovapp::find_surface_node(state->graph, *slot.selected_id);
            node && ovapp::is_ovapp_content(node->content))
            out.aside_app_id = node->content.app_id;
    }
    return out;
}

std::optional<chrome::HostSurfaceContent> HostShellServices::find_app_surface(std::string_view owner,
                                                                              std::string_view surface_id) {
    const auto state = owner_surfaces(owner);
    const auto id = base::trim_white_space(surface_id);
    if (!state || id.empty()) return std::nullopt;
    std::lock_guard lock(state->graph_mutex);
    const auto* node = shown_main(state->graph, id);
    if (!node) return std::nullopt;
    return host_content(node->content);
}

std::expected<std::vector<std::string>, std::string> HostShellServices::close_app_surface_for_reason(
    std::string_view owner, std::string_view surface_id, std::string_view reason) {
    const auto state = owner_surfaces(owner);
    if (!state) return std::unexpected(fmt::format("ovapp '{}' is not running", owner));
    const auto id = base::trim_white_space(surface_id);
    if (id.empty()) return std::vector<std::string>{};
    auto outcome = ovapp::finish_surface_close(*state, id, reason);
    if (outcome.tag == ovapp::SurfaceCloseOutcome::Tag::Refused) return std::unexpected(root_refusal(id));
    return std::move(outcome.removed);
}

bool HostShellServices::activate_app_main_surface(std::string_view owner, std::string_view surface_id) {
    const auto app = ovapp::lookup_ovapp(owner);
    if (!app || ovapp::app_surface_role(*app, surface_id) != 0) return false;
    // Already the current main counts as activated.
    (void)ovapp::activate_app_main_surface(*app, surface_id);
    return true;
}

std::expected<void, std::string> HostShellServices::close_ovapp(std::string_view app_id) {
    if (auto closed = ovapp::close_ovapp(app_id); !closed) return std::unexpected(to_string(closed.error()));
    return {};
}

void HostShellServices::publish_app_surfaces(std::string_view owner) {
    if (const auto state = owner_surfaces(owner)) ovapp::publish_app_surfaces(*state);
}

std::optional<shell::runtime::SurfaceGraphInfo> HostShellServices::surface_graph_snapshot(std::string_view owner) {
    const auto state = owner_surfaces(owner);
    if (!state) return std::nullopt;
    std::lock_guard lock(state->graph_mutex);
    const auto& graph = state->graph;
    shell::runtime::SurfaceGraphInfo info;
    info.generation = graph.generation;
    info.current_main = graph.current_main;
    for (const auto& node : graph.nodes) {
        const bool main = node.role == ovapp::SurfaceNodeRole::Main;
        info.nodes.push_back({node.id, main && node.visible && !ovapp::is_stable_root(graph, node.id), main,
                              node.custom_title.has_value()});
    }
    return info;
}

bool HostShellServices::set_surface_title(std::string_view owner, std::string_view surface_id,
                                          std::optional<std::string> title) {
    const auto state = owner_surfaces(owner);
    if (!state) return false;
    std::lock_guard lock(state->graph_mutex);
    return ovapp::set_surface_title(state->graph, surface_id, std::move(title));
}

std::expected<std::vector<std::string>, std::string> HostShellServices::close_main_surface(
    std::string_view owner, std::string_view surface_id) {
    const auto state = owner_surfaces(owner);
    if (!state) return std::unexpected(fmt::format("ovapp '{}' is not running", owner));
    ovapp::SurfaceCloseOutcome outcome;
    {
        std::lock_guard lock(state->graph_mutex);
        const auto* node = ovapp::find_surface_node(state->graph, surface_id);
        if (node && node->role == ovapp::SurfaceNodeRole::Main) outcome = ovapp::close_main_surface(state->graph, surface_id);
    }
    if (outcome.tag == ovapp::SurfaceCloseOutcome::Tag::Refused) return std::unexpected(root_refusal(surface_id));
    if (outcome.tag != ovapp::SurfaceCloseOutcome::Tag::Closed)
        return std::unexpected(fmt::format("surface '{}' is not a main surface", surface_id));
    return std::move(outcome.removed);
}

void HostShellServices::mark_surface_main_changed(std::string_view owner) {
    if (const auto state = owner_surfaces(owner)) ovapp::set_main_changed(*state, true);
}

std::optional<shell::runtime::OvappMenuEntries> HostShellServices::ovapp_menu_entries(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    auto [items, revision] = ovapp::more_actions_snapshot(*app);
    if (items.empty()) return std::nullopt;
    shell::runtime::OvappMenuEntries entries;
    entries.revision = revision;
    for (auto& item : items) entries.labels.push_back(std::move(item.text));
    return entries;
}

bool HostShellServices::dispatch_more_action(std::string_view app_id, std::uint64_t revision, std::size_t index) {
    const auto app = ovapp::lookup_ovapp(app_id);
    return app && ovapp::dispatch_more_action(app, revision, index) != 0;
}

void HostShellServices::surface_closed(std::string_view surface_id, std::string_view reason) {
    if (const auto* closed = logic::script_host_callbacks().surface_closed.get()) (void)(*closed)(surface_id, reason);
}

bool HostShellServices::start_inline_surface_rename(WindowHandle window, std::string_view key,
                                                    std::string_view initial,
                                                    shell::runtime::AddressCommitHandler commit) {
    const auto row = chrome::sidebar_row_rect(to_hwnd(window), key);
    if (!row) return false;
    // The editor sits inside the row's rounded background.
    const ostrel::winsys::Rect rect{row->left, row->top + 7, row->right, row->bottom - 7};
    return post_window_task(window, [window, rect, initial = std::string(initial), commit = std::move(commit)]() mutable {
        shell::runtime::open_inline_editor(to_hwnd(window), rect, std::move(initial), std::move(commit));
    });
}

bool HostShellServices::end_sidebar_peek(WindowHandle window) { return close_sidebar_peek(to_hwnd(window)); }

bool HostShellServices::write_clipboard_text(std::string_view text) {
    return ostrel::winsys::set_clipboard_text(std::string(text)).has_value();
}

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
