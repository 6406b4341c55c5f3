// The "not there" doubles' bodies, compiled once for every binary that uses them.
#include "orvane/shell/runtime/testing/not_there_services.h"

namespace orvane::shell::runtime::testing {

OwnMainArea::~OwnMainArea() = default;

void OwnMainArea::focus_main_ovapp(std::string_view app_id) { own_->focus_main_ovapp(app_id); }

void OwnMainArea::start_open_pinned_ovapp(std::string_view app_id) { own_->start_open_pinned_ovapp(app_id); }

bool OwnMainArea::promote_aside_to_main(std::string_view app_id, std::string_view surface_key) {
    return own_->promote_aside_to_main(app_id, surface_key);
}

void OwnMainArea::close_aside(std::string_view surface_key) { own_->close_aside(surface_key); }

NotThereServices::~NotThereServices() = default;

std::optional<RunningOvapp> NotThereServices::find_running_ovapp(std::string_view) { return std::nullopt; }

std::vector<RunningOvapp> NotThereServices::collect_running_ovapps() { return {}; }

std::optional<PageView> NotThereServices::page_view(std::string_view, std::string_view) { return std::nullopt; }

std::optional<TabBarInfo> NotThereServices::current_tab_bar(std::string_view) { return std::nullopt; }

std::string NotThereServices::page_title(std::string_view, std::string_view) { return {}; }

std::vector<SurfaceEntryInfo> NotThereServices::app_surface_entries(std::string_view) { return {}; }

std::optional<SurfacePresentation> NotThereServices::app_surface_presentation(std::string_view) { return std::nullopt; }

std::optional<windows::chrome::HostSurfaceContent> NotThereServices::find_app_surface(std::string_view,
                                                                                      std::string_view) {
    return std::nullopt;
}

std::optional<std::string> NotThereServices::home_surface_app() {
    const auto home = windows::chrome::home_control_app_id();
    if (!home || !find_running_ovapp(*home)) return std::nullopt;
    const auto presentation = app_surface_presentation(*home);
    if (!presentation) return std::nullopt;
    return presentation->aside_app_id;
}

std::optional<windows::chrome::SidebarRowTarget> NotThereServices::app_tab_group(std::string_view) {
    return std::nullopt;
}

std::optional<std::string> NotThereServices::current_main_ovapp_id() { return std::nullopt; }

bool NotThereServices::run_capsule_action(std::string_view, std::uint8_t, std::string_view) { return false; }

void NotThereServices::bring_ovapp_forward(std::string_view) {}

void NotThereServices::clear_app_surface_focus(std::string_view) {}

std::optional<std::string> NotThereServices::pinned_ovapp_surface_id(std::string_view) { return std::nullopt; }

std::optional<std::string> NotThereServices::lookup_app_display_name(std::string_view) { return std::nullopt; }

std::optional<OvappInfo> NotThereServices::ovapp_info(std::string_view) { return std::nullopt; }

std::optional<OvappMenuEntries> NotThereServices::ovapp_menu_entries(std::string_view) { return std::nullopt; }

std::string NotThereServices::app_icon_path(std::string_view) { return {}; }

std::string NotThereServices::resolve_action_icon(std::string_view, std::string_view) { return {}; }

void NotThereServices::open_main_ovapp(std::string_view, std::string_view, std::string_view, std::string_view,
                                       std::function<void(OpenOutcome)> done) {
    done({false, "mini-app opening is not available"});
}

std::optional<SurfaceGraphInfo> NotThereServices::surface_graph_snapshot(std::string_view) { return std::nullopt; }

bool NotThereServices::set_surface_title(std::string_view, std::string_view, std::optional<std::string>) {
    return false;
}

std::expected<std::vector<std::string>, ShellError> NotThereServices::close_main_surface(std::string_view,
                                                                                         std::string_view) {
    return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
}

void NotThereServices::mark_surface_main_changed(std::string_view) {}

bool NotThereServices::dispatch_more_action(std::string_view, std::uint64_t, std::size_t) { return false; }

void NotThereServices::surface_closed(std::string_view, std::string_view) {}

bool NotThereServices::activate_app_main_surface(std::string_view, std::string_view) { return false; }

std::expected<std::vector<std::string>, ShellError> NotThereServices::close_app_surface_for_reason(std::string_view,
                                                                                                   std::string_view,
                                                                                                   std::string_view) {
    return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
}

std::expected<void, ShellError> NotThereServices::close_ovapp(std::string_view) {
    return std::unexpected(ShellError::unavailable("mini-app manager is not available"));
}

bool NotThereServices::ovapp_shown_in_home_main(std::string_view) { return false; }

bool NotThereServices::set_surface_record_text(std::string_view, std::string_view, std::string_view) { return false; }

void NotThereServices::publish_app_surfaces(std::string_view) {}

std::expected<void, ShellError> NotThereServices::promote_ovapp_aside(std::string_view) {
    return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
}

void NotThereServices::place_aside_surface(std::string_view, std::string_view, std::string_view, bool) {}

void NotThereServices::focus_app_surface(std::string_view, std::string_view) {}

void NotThereServices::raise_app_in_stack(std::string_view) {}

std::vector<std::string> NotThereServices::visible_aside_surfaces(std::string_view) { return {}; }

bool NotThereServices::is_home_native_panel(std::string_view) { return false; }

void NotThereServices::notify_page_surface_closed(std::string_view, std::uint8_t) {}

std::expected<void, ShellError> NotThereServices::notify_page_visibility(std::string_view, bool) {
    return std::unexpected(ShellError::unavailable("page instance is not available"));
}

std::optional<std::string> NotThereServices::active_ovapp_id() { return std::nullopt; }

void NotThereServices::dispatch_surface_closed_event(std::string_view, std::string_view) {}

void NotThereServices::set_layer_collapsed(std::string_view, std::string_view, bool) {}

bool NotThereServices::layer_maximized(std::string_view, std::string_view) { return false; }

void NotThereServices::set_layer_maximized(std::string_view, std::string_view, bool) {}

bool NotThereServices::release_hidden_presentation(std::string_view, std::uint64_t) { return false; }

void NotThereServices::fire_app_hidden(std::string_view) {}

std::expected<void, ShellError> NotThereServices::demote_app_main_to_aside(std::string_view,
                                                                           std::optional<std::string_view>) {
    return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
}

std::expected<void, ShellError> NotThereServices::clear_ovapp_cache_dir(std::string_view) {
    return std::unexpected(ShellError::unavailable("mini-app manager is not available"));
}

std::expected<void, ShellError> NotThereServices::restart_ovapp(std::string_view) {
    return std::unexpected(ShellError::unavailable("mini-app manager is not available"));
}

std::expected<void, ShellError> NotThereServices::open_browser_side_panel_surface(std::string_view, std::string_view,
                                                                                  std::string_view, std::string_view) {
    return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
}

void NotThereServices::invoke_surface_session_hook(std::string_view, std::string_view) {}

std::vector<BrowserTabChromeEntry> NotThereServices::list_browser_tabs() { return {}; }

bool NotThereServices::is_standalone_tab(std::string_view) { return false; }

std::optional<std::string> NotThereServices::surface_browser_tab_id(std::string_view) { return std::nullopt; }

bool NotThereServices::tab_bound_to_its_opener(std::string_view) { return false; }

std::optional<std::string> NotThereServices::main_browser_current_tab() { return std::nullopt; }

std::expected<void, ShellError> NotThereServices::restore_browser_tab(std::string_view) {
    return std::unexpected(ShellError::not_found("browser tab not found"));
}

void NotThereServices::set_active_browser_tab(std::string_view) {}

std::expected<void, ShellError> NotThereServices::discard_browser_tab(std::string_view) {
    return std::unexpected(ShellError::unavailable("browser is not available"));
}

std::expected<void, ShellError> NotThereServices::close_browser_tab(std::string_view) {
    return std::unexpected(ShellError::unavailable("browser is not available"));
}

bool NotThereServices::browser_has_tab(std::string_view) { return false; }

void NotThereServices::activate_tab_silently(std::string_view) {}

std::expected<std::string, ShellError> NotThereServices::open_owned_browser_tab(std::string_view, std::string_view,
                                                                                std::uint64_t) {
    return std::unexpected(ShellError::unavailable("browser is not available"));
}

std::expected<std::string, ShellError> NotThereServices::open_owned_standalone_browser_tab(std::string_view,
                                                                                           std::string_view,
                                                                                           std::uint64_t) {
    return std::unexpected(ShellError::unavailable("browser is not available"));
}

std::expected<std::string, ShellError> NotThereServices::open_new_tab_for_owner(std::string_view, std::uint64_t,
                                                                                std::string_view) {
    return std::unexpected(ShellError::unavailable("native browser control authority is not initialized"));
}

std::expected<std::string, ShellError> NotThereServices::open_browser_url_in_tab(std::string_view,
                                                                                 std::optional<std::string_view>) {
    return std::unexpected(ShellError::unavailable("native browser control authority is not initialized"));
}

std::expected<void, ShellError> NotThereServices::run_tab_command(std::string_view, TabCommand) {
    return std::unexpected(ShellError::unavailable("browser is not available"));
}

std::expected<void, ShellError> NotThereServices::navigate_tab(std::string_view, std::string_view) {
    return std::unexpected(ShellError::unavailable("browser is not available"));
}

std::vector<BookmarkEntry> NotThereServices::bookmarks_snapshot() { return {}; }

std::string NotThereServices::normalised_url(std::string_view url) { return std::string(url); }

bool NotThereServices::is_bookmarked(std::string_view) { return false; }

std::expected<bool, ShellError> NotThereServices::toggle_bookmark(std::string_view, std::string_view) {
    return std::unexpected(ShellError::unavailable("bookmarks are not available"));
}

void NotThereServices::handle_bookmarks_command(std::string_view) {}

std::expected<std::string, ShellError> NotThereServices::bookmark_page(std::string_view, std::optional<std::string>) {
    return std::unexpected(ShellError::unavailable("bookmarks are not available"));
}

std::expected<void, ShellError> NotThereServices::set_bookmark_pinned(std::string_view, bool) {
    return std::unexpected(ShellError::unavailable("bookmarks are not available"));
}

bool NotThereServices::cache_favicon(std::string_view, const std::vector<std::uint8_t>&) { return false; }

void NotThereServices::notify_bookmarks_changed() {}

std::string NotThereServices::cached_favicon(std::string_view) { return {}; }

std::expected<void, platform::PlatformError> NotThereServices::dock_browser_tab(std::string_view tab_id,
                                                                                std::string_view, std::uint64_t) {
    return std::unexpected(platform::PlatformError::asset_not_found("browser tab " + std::string(tab_id)));
}

std::expected<void, ShellError> NotThereServices::move_tab_to_main_browser(std::string_view) {
    return std::unexpected(ShellError::unavailable("browser is not available"));
}

void NotThereServices::relayout_app_surface(std::string_view) {}

std::optional<windows::WindowHandle> NotThereServices::main_window_if_usable() { return std::nullopt; }

void NotThereServices::close_tab_switcher_after_layout(windows::WindowHandle) {}

bool NotThereServices::post_compact_tab_switcher(windows::WindowHandle, std::vector<CompactSwitcherItem>) {
    return false;
}

std::optional<double> NotThereServices::live_sidebar_width() { return std::nullopt; }

std::int32_t NotThereServices::footer_row_count(std::int32_t) { return 0; }

std::uint32_t NotThereServices::palette_text() { return 0x1F1F1F; }

std::uint32_t NotThereServices::palette_accent() { return 0x1677FF; }

windows::BackendResult NotThereServices::restore_covered_main_webview() { return {}; }

void NotThereServices::show_sidebar_full_notice(windows::WindowHandle, std::string_view, std::string_view) {}

void NotThereServices::dismiss_tabbar_overflow(std::string_view) {}

void NotThereServices::open_tabbar_overflow_sheet(windows::WindowHandle, windows::chrome::SidebarModel) {}

void NotThereServices::open_address_editor(std::string_view, std::string_view, AddressCommitHandler) {}

void NotThereServices::run_chrome_action(const ChromeAction&) {}

bool NotThereServices::is_window(windows::WindowHandle) { return false; }

bool NotThereServices::is_visible_not_minimised(windows::WindowHandle) { return false; }

std::optional<windows::WindowHandle> NotThereServices::capture_target_window(std::string_view webtag) {
    return backend_ops::capture_target_window(webtag);
}

bool NotThereServices::is_aside_panel_surface(std::string_view) { return false; }

bool NotThereServices::start_inline_surface_rename(windows::WindowHandle, std::string_view, std::string_view,
                                                   AddressCommitHandler) {
    return false;
}

bool NotThereServices::end_sidebar_peek(windows::WindowHandle) { return false; }

windows::BackendResult NotThereServices::present_surface(std::string_view webtag) {
    return windows::backend_present_group_main(webtag);
}

windows::BackendResult NotThereServices::present_group_main_cover(std::string_view webtag) {
    return windows::backend_present_group_main(webtag);
}

std::optional<windows::FirstFrameCover> NotThereServices::lay_first_frame_cover() { return std::nullopt; }

void NotThereServices::lift_first_frame_cover(windows::FirstFrameCover) {}

windows::BackendResult NotThereServices::present_group_main_cover_guarded(std::string_view webtag,
                                                                          std::optional<windows::FirstFrameCover>) {
    return present_group_main_cover(webtag);
}

std::expected<bool, windows::WebViewError> NotThereServices::restore_shell_main_group() { return false; }

bool NotThereServices::has_webview(std::string_view webtag) { return backend_ops::has_webview(webtag); }

void NotThereServices::evaluate_readiness(std::string_view webtag, std::string script, std::function<void(bool)> done) {
    backend_ops::evaluate_readiness(webtag, std::move(script), std::move(done));
}

bool NotThereServices::withdraw_aside_panel_page(std::string_view) { return false; }

void NotThereServices::restore_aside_panel_page(std::string_view) {}

void NotThereServices::update_aside_panel_edge(std::string_view, std::uint8_t) {}

std::expected<void, ShellError> NotThereServices::close_surface_windows_for(std::string_view) { return {}; }

void NotThereServices::show_host_window(windows::WindowHandle) {}

windows::BackendResult NotThereServices::show_native_panel(std::string_view surface_id, std::string_view title,
                                                           std::string_view message, std::uint8_t edge) {
    return backend_ops::show_native_panel(surface_id, title, message, edge);
}

bool NotThereServices::backend_has_surface(std::string_view surface_id) { return backend_ops::has_surface(surface_id); }

windows::BackendResult NotThereServices::backend_close_surface(std::string_view surface_id) {
    return backend_ops::close_surface(surface_id);
}

bool NotThereServices::set_pull_to_refresh(std::string_view, bool) { return false; }

std::vector<std::string> NotThereServices::list_webview_keys() { return {}; }

void NotThereServices::set_webview_color_scheme(std::string_view, std::uint8_t) {}

void NotThereServices::reapply_window_appearance() {}

void NotThereServices::post_shell_notice(windows::WindowHandle window, std::string_view title,
                                         std::string_view message) {
    show_sidebar_full_notice(window, title, message);
}

std::optional<std::string> NotThereServices::current_main_webtag() { return backend_ops::main_webtag(); }

void NotThereServices::register_aside_panel_page(std::string_view, std::string_view, std::string_view) {}

bool NotThereServices::write_clipboard_text(std::string_view) { return false; }

bool NotThereServices::forget_surface_browser_panel(std::string_view) { return false; }

void NotThereServices::remove_aside_surface(std::string_view) {}

void NotThereServices::sync_aside_panel() {}

std::string NotThereServices::assets_dir() { return {}; }

bool NotThereServices::bookmarks_enabled() { return true; }

bool NotThereServices::platform_installed() { return false; }

std::optional<SurfaceTarget> NotThereServices::declared_surface(std::string_view) { return std::nullopt; }

std::vector<SurfaceTarget> NotThereServices::declared_terminal_panels() { return {}; }

bool NotThereServices::terminal_capability() { return false; }

std::uint8_t NotThereServices::current_host_appearance() { return 0; }

std::expected<void, ShellError> NotThereServices::mutate_pins(const ShellPinTarget&, bool) {
    return std::unexpected(ShellError::not_initialized());
}

}  // namespace orvane::shell::runtime::testing
