/*
 * Gives tests one object that stands in for the app, browser, window and host services as well as
 * the main-area steps. Methods returning std::expected answer with an error, except
 * restore_shell_main_group and close_surface_windows_for, which report success. Several defaults
 * call other virtual methods, so replacing one lookup in a derived class also changes the answers
 * built on it. Some window methods and the main-area steps forward to other code instead of
 * answering themselves, so a test that reaches them needs that code in a usable state or has to
 * override them.
 */
#pragma once
// A double of every shell service that answers "not there" (no app, no page,
// no tab, not handled), except the operations the host answers from the
// contract's backend and the web-view registry, and the runtime's own
// main-area steps. Tests derive from it and replace what they exercise.
#include <memory>
#include <utility>

#include "orvane/shell/runtime/services.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::shell::runtime::testing {

// The runtime's own main-area steps, as a base that a double can override.
class OwnMainArea : public ShellMainAreaOps {
public:
    // The forwarders call through `own_` without a null check, so own_main_area_ops must have
    // returned an object. A derived double that overrides one step can still run the forwarded one
    // by calling the OwnMainArea version explicitly, as `own_` is private.
    void focus_main_ovapp(std::string_view app_id) override { own_->focus_main_ovapp(app_id); }
    void start_open_pinned_ovapp(std::string_view app_id) override { own_->start_open_pinned_ovapp(app_id); }
    bool promote_aside_to_main(std::string_view app_id, std::string_view surface_key) override {
        return own_->promote_aside_to_main(app_id, surface_key);
    }
    void close_aside(std::string_view surface_key) override { own_->close_aside(surface_key); }

private:
    // Obtained while the double is being constructed and not reassigned here, so each double holds
    // the pointer it got at that moment for its whole life.
    std::shared_ptr<ShellMainAreaOps> own_ = own_main_area_ops();
};

// One object implements five interfaces, so state that a derived test class adds is shared
// between, say, its browser and window answers. Unnamed parameters mark arguments that have no
// influence on the answer.
class NotThereServices : public ShellOvappServices,
                         public ShellBrowserServices,
                         public ShellWindowServices,
                         public ShellHostServices,
                         public OwnMainArea {
public:
    // With this answer current_main_id finds no main surface for an owner, and the manage choice
    // of the pinned bookmark menu opens no page. Tests of those paths need a running app from here
    // first.
    std::optional<RunningOvapp> find_running_ovapp(std::string_view) override { return std::nullopt; }
    // An empty list means there is no configured home app either, so docking a listed tab into the
    // side panel stops before dock_browser_tab is called. A test that wants to go further returns
    // an app with is_configured_home set.
    std::vector<RunningOvapp> collect_running_ovapps() override { return {}; }
    std::optional<PageView> page_view(std::string_view, std::string_view) override { return std::nullopt; }
    std::optional<TabBarInfo> current_tab_bar(std::string_view) override { return std::nullopt; }
    std::string page_title(std::string_view, std::string_view) override { return {}; }
    // Replacing this alone is not enough to give an owner a current main: current_main_id asks
    // find_running_ovapp first. The entry returned must then have both main_area and current set.
    std::vector<SurfaceEntryInfo> app_surface_entries(std::string_view) override { return {}; }
    std::optional<SurfacePresentation> app_surface_presentation(std::string_view) override { return std::nullopt; }
    std::optional<windows::chrome::HostSurfaceContent> find_app_surface(std::string_view, std::string_view) override {
        return std::nullopt;
    }
    // Derived from other answers rather than fixed: it needs a home id, that app running and a
    // presentation for it. A test that overrides find_running_ovapp and app_surface_presentation
    // gets its aside_app_id from here without replacing this method, as long as a home control app
    // id is set.
    std::optional<std::string> home_surface_app() override {
        const auto home = windows::chrome::home_control_app_id();
        if (!home || !find_running_ovapp(*home)) return std::nullopt;
        const auto presentation = app_surface_presentation(*home);
        if (!presentation) return std::nullopt;
        return presentation->aside_app_id;
    }
    std::optional<windows::chrome::SidebarRowTarget> app_tab_group(std::string_view) override { return std::nullopt; }
    std::optional<std::string> current_main_ovapp_id() override { return std::nullopt; }
    bool run_capsule_action(std::string_view, std::uint8_t, std::string_view) override { return false; }
    void bring_ovapp_forward(std::string_view) override {}
    void clear_app_surface_focus(std::string_view) override {}
    std::optional<std::string> pinned_ovapp_surface_id(std::string_view) override { return std::nullopt; }
    std::optional<std::string> lookup_app_display_name(std::string_view) override { return std::nullopt; }
    std::optional<OvappInfo> ovapp_info(std::string_view) override { return std::nullopt; }
    std::optional<OvappMenuEntries> ovapp_menu_entries(std::string_view) override { return std::nullopt; }
    std::string app_icon_path(std::string_view) override { return {}; }
    std::string resolve_action_icon(std::string_view, std::string_view) override { return {}; }
    // Reports failure by calling `done` before returning, so the callback runs inside the caller's
    // own stack frame. State that the callback touches must be ready before the call, and `done`
    // must not be empty, because calling an empty std::function throws.
    void open_main_ovapp(std::string_view, std::string_view, std::string_view, std::string_view,
                                 std::function<void(OpenOutcome)> done) override {
        done({false, "mini-app opening is not available"});
    }
    std::optional<SurfaceGraphInfo> surface_graph_snapshot(std::string_view) override { return std::nullopt; }
    bool set_surface_title(std::string_view, std::string_view, std::optional<std::string>) override { return false; }
    // An error and not an empty list, so the caller can tell a refusal from a close that succeeded
    // and returned no ids.
    std::expected<std::vector<std::string>, ShellError> close_main_surface(std::string_view,
                                                                                    std::string_view) override {
        return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
    }
    void mark_surface_main_changed(std::string_view) override {}
    bool dispatch_more_action(std::string_view, std::uint64_t, std::size_t) override { return false; }
    void surface_closed(std::string_view, std::string_view) override {}
    bool activate_app_main_surface(std::string_view, std::string_view) override { return false; }
    // Gives the same error as close_main_surface whatever the reason argument says. A test that
    // cares about the reason has to override this and record it.
    std::expected<std::vector<std::string>, ShellError> close_app_surface_for_reason(std::string_view,
                                                                                             std::string_view,
                                                                                             std::string_view) override {
        return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
    }
    std::expected<void, ShellError> close_ovapp(std::string_view) override {
        return std::unexpected(ShellError::unavailable("mini-app manager is not available"));
    }
    bool ovapp_shown_in_home_main(std::string_view) override { return false; }
    bool set_surface_record_text(std::string_view, std::string_view, std::string_view) override { return false; }
    void publish_app_surfaces(std::string_view) override {}
    std::expected<void, ShellError> promote_ovapp_aside(std::string_view) override {
        return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
    }
    void place_aside_surface(std::string_view, std::string_view, std::string_view, bool) override {}
    void focus_app_surface(std::string_view, std::string_view) override {}
    void raise_app_in_stack(std::string_view) override {}
    std::vector<std::string> visible_aside_surfaces(std::string_view) override { return {}; }
    bool is_home_native_panel(std::string_view) override { return false; }
    void notify_page_surface_closed(std::string_view, std::uint8_t) override {}
    // The message names the page instance, unlike the surface and manager messages around it,
    // which helps to tell from the text which call refused.
    std::expected<void, ShellError> notify_page_visibility(std::string_view, bool) override {
        return std::unexpected(ShellError::unavailable("page instance is not available"));
    }
    std::optional<std::string> active_ovapp_id() override { return std::nullopt; }
    void dispatch_surface_closed_event(std::string_view, std::string_view) override {}
    void set_layer_collapsed(std::string_view, std::string_view, bool) override {}
    bool layer_maximized(std::string_view, std::string_view) override { return false; }
    void set_layer_maximized(std::string_view, std::string_view, bool) override {}
    bool release_hidden_presentation(std::string_view, std::uint64_t) override { return false; }
    void fire_app_hidden(std::string_view) override {}
    std::expected<void, ShellError> demote_app_main_to_aside(std::string_view,
                                                                      std::optional<std::string_view>) override {
        return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
    }
    std::expected<void, ShellError> clear_ovapp_cache_dir(std::string_view) override {
        return std::unexpected(ShellError::unavailable("mini-app manager is not available"));
    }
    std::expected<void, ShellError> restart_ovapp(std::string_view) override {
        return std::unexpected(ShellError::unavailable("mini-app manager is not available"));
    }
    // Refusing here exercises the undo path of dock_into_side_panel: with the tab, the home app
    // and a successful dock supplied by a test, this error triggers the move back. The default
    // move_tab_to_main_browser refuses too, so a warning is logged and this method's text is the
    // one returned.
    std::expected<void, ShellError> open_browser_side_panel_surface(std::string_view, std::string_view,
                                                                             std::string_view, std::string_view) override {
        return std::unexpected(ShellError::unavailable("mini-app surfaces are not available"));
    }
    void invoke_surface_session_hook(std::string_view, std::string_view) override {}
    std::vector<BrowserTabChromeEntry> list_browser_tabs() override { return {}; }
    bool is_standalone_tab(std::string_view) override { return false; }
    std::optional<std::string> surface_browser_tab_id(std::string_view) override { return std::nullopt; }
    bool tab_bound_to_its_opener(std::string_view) override { return false; }
    std::optional<std::string> main_browser_current_tab() override { return std::nullopt; }
    // Answers not found, where discarding and closing a tab answer unavailable. Code that branches
    // on the kind of error therefore takes a different path here.
    std::expected<void, ShellError> restore_browser_tab(std::string_view) override {
        return std::unexpected(ShellError::not_found("browser tab not found"));
    }
    void set_active_browser_tab(std::string_view) override {}
    std::expected<void, ShellError> discard_browser_tab(std::string_view) override {
        return std::unexpected(ShellError::unavailable("browser is not available"));
    }
    std::expected<void, ShellError> close_browser_tab(std::string_view) override {
        return std::unexpected(ShellError::unavailable("browser is not available"));
    }
    bool browser_has_tab(std::string_view) override { return false; }
    void activate_tab_silently(std::string_view) override {}
    std::expected<std::string, ShellError> open_owned_browser_tab(std::string_view, std::string_view,
                                                                           std::uint64_t) override {
        return std::unexpected(ShellError::unavailable("browser is not available"));
    }
    std::expected<std::string, ShellError> open_owned_standalone_browser_tab(std::string_view,
                                                                                      std::string_view,
                                                                                      std::uint64_t) override {
        return std::unexpected(ShellError::unavailable("browser is not available"));
    }
    // This and open_browser_url_in_tab blame the missing control authority, while the owned-tab
    // variants above say that the browser is not available.
    std::expected<std::string, ShellError> open_new_tab_for_owner(std::string_view, std::uint64_t,
                                                                           std::string_view) override {
        return std::unexpected(ShellError::unavailable("native browser control authority is not initialized"));
    }
    std::expected<std::string, ShellError> open_browser_url_in_tab(std::string_view,
                                                                            std::optional<std::string_view>) override {
        return std::unexpected(ShellError::unavailable("native browser control authority is not initialized"));
    }
    std::expected<void, ShellError> run_tab_command(std::string_view, TabCommand) override {
        return std::unexpected(ShellError::unavailable("browser is not available"));
    }
    std::expected<void, ShellError> navigate_tab(std::string_view, std::string_view) override {
        return std::unexpected(ShellError::unavailable("browser is not available"));
    }
    std::vector<BookmarkEntry> bookmarks_snapshot() override { return {}; }
    // Echoes the input, so nothing is normalised: a URL with and without its trailing slash stays
    // two different strings. Tests that match pages or bookmarks by URL must use identical
    // spelling or override this.
    std::string normalised_url(std::string_view url) override { return std::string(url); }
    bool is_bookmarked(std::string_view) override { return false; }
    // Fails instead of returning false, because the bool in a successful result would be an answer
    // about the bookmark.
    std::expected<bool, ShellError> toggle_bookmark(std::string_view, std::string_view) override {
        return std::unexpected(ShellError::unavailable("bookmarks are not available"));
    }
    // Swallows the command, so unpinning from the bookmark menu has no effect here. An override
    // receives the JSON text, for example an `op` of `setPinned` with `pinned` false and the
    // bookmark id.
    void handle_bookmarks_command(std::string_view) override {}
    std::expected<std::string, ShellError> bookmark_page(std::string_view, std::optional<std::string>) override {
        return std::unexpected(ShellError::unavailable("bookmarks are not available"));
    }
    std::expected<void, ShellError> set_bookmark_pinned(std::string_view, bool) override {
        return std::unexpected(ShellError::unavailable("bookmarks are not available"));
    }
    bool cache_favicon(std::string_view, const std::vector<std::uint8_t>&) override { return false; }
    void notify_bookmarks_changed() override {}
    std::string cached_favicon(std::string_view) override { return {}; }
    // Uses PlatformError where the neighbouring methods use ShellError, so overrides must keep
    // that type. The text is built like the missing-tab refusal in dock_into_side_panel, from the
    // same words and the tab id, so a test cannot tell from the text which of the two steps
    // refused.
    std::expected<void, platform::PlatformError> dock_browser_tab(std::string_view tab_id, std::string_view,
                                                                          std::uint64_t) override {
        return std::unexpected(platform::PlatformError::asset_not_found("browser tab " + std::string(tab_id)));
    }
    std::expected<void, ShellError> move_tab_to_main_browser(std::string_view) override {
        return std::unexpected(ShellError::unavailable("browser is not available"));
    }
    // The last step of move_browser_tab_to_side_panel whether the move worked or not, so an
    // override that counts calls sees one from that function in either case.
    void relayout_app_surface(std::string_view) override {}
    std::optional<windows::WindowHandle> main_window_if_usable() override { return std::nullopt; }
    void close_tab_switcher_after_layout(windows::WindowHandle) override {}
    // The items are taken by value and dropped with the call; false tells the caller that nothing
    // was posted.
    bool post_compact_tab_switcher(windows::WindowHandle, std::vector<CompactSwitcherItem>) override { return false; }
    // An empty optional says that there is no live sidebar, which differs from a sidebar of width
    // 0.
    std::optional<double> live_sidebar_width() override { return std::nullopt; }
    std::int32_t footer_row_count(std::int32_t) override { return 0; }
    // The return type has no way to say that there is no palette, so this and palette_accent
    // answer fixed colours.
    std::uint32_t palette_text() override { return 0x1F1F1F; }
    std::uint32_t palette_accent() override { return 0x1677FF; }
    windows::BackendResult restore_covered_main_webview() override { return {}; }
    void show_sidebar_full_notice(windows::WindowHandle, std::string_view, std::string_view) override {}
    void dismiss_tabbar_overflow(std::string_view) override {}
    void open_tabbar_overflow_sheet(windows::WindowHandle, windows::chrome::SidebarModel) override {}
    // The commit handler is discarded without being called, so a test waiting for an edited
    // address would wait forever unless it overrides this and invokes the handler.
    void open_address_editor(std::string_view, std::string_view, AddressCommitHandler) override {}
    void run_chrome_action(const ChromeAction&) override {}
    bool is_window(windows::WindowHandle) override { return false; }
    bool is_visible_not_minimised(windows::WindowHandle) override { return false; }
    // Answered by the backend and not with an empty optional, so the result depends on what the
    // backend holds for this webtag.
    std::optional<windows::WindowHandle> capture_target_window(std::string_view webtag) override {
        return backend_ops::capture_target_window(webtag);
    }
    bool is_aside_panel_surface(std::string_view) override { return false; }
    // False says that no rename began, and the handler is dropped uncalled. The caller has to take
    // the return value as the final answer.
    bool start_inline_surface_rename(windows::WindowHandle, std::string_view, std::string_view,
                                             AddressCommitHandler) override {
        return false;
    }
    bool end_sidebar_peek(windows::WindowHandle) override { return false; }
    // Calls the same backend function as present_group_main_cover, but directly, so overriding the
    // cover method does not affect this one.
    windows::BackendResult present_surface(std::string_view webtag) override {
        return windows::backend_present_group_main(webtag);
    }
    windows::BackendResult present_group_main_cover(std::string_view webtag) override {
        return windows::backend_present_group_main(webtag);
    }
    // Applies no guard of its own and goes through the virtual present_group_main_cover. A test
    // that replaces the plain version thus catches guarded calls as well; one that must tell them
    // apart overrides both.
    windows::BackendResult present_group_main_cover_guarded(std::string_view webtag) override {
        return present_group_main_cover(webtag);
    }
    // A successful result holding false. Testing the std::expected itself gives true, so callers
    // must read the contained value to learn that nothing was restored.
    std::expected<bool, windows::WebViewError> restore_shell_main_group() override { return false; }
    bool has_webview(std::string_view webtag) override { return backend_ops::has_webview(webtag); }
    // Passes the script and callback on by move and does not call `done` itself; whether and when
    // it runs is up to backend_ops.
    void evaluate_readiness(std::string_view webtag, std::string script, std::function<void(bool)> done) override {
        backend_ops::evaluate_readiness(webtag, std::move(script), std::move(done));
    }
    bool withdraw_aside_panel_page(std::string_view) override { return false; }
    void restore_aside_panel_page(std::string_view) override {}
    void update_aside_panel_edge(std::string_view, std::uint8_t) override {}
    // Succeeds, unlike the other close operations: with no surface windows around, there is
    // nothing left to close. Tests of the failure path must return an error themselves.
    std::expected<void, ShellError> close_surface_windows_for(std::string_view) override { return {}; }
    void show_host_window(windows::WindowHandle) override {}
    // Forwards its arguments unchanged, as do the surface lookup and close below. The three ask
    // the same backend_ops, so overriding just one can make a panel seem shown but absent, or
    // closed but still present.
    windows::BackendResult show_native_panel(std::string_view surface_id, std::string_view title,
                                                       std::string_view message, std::uint8_t edge) override {
        return backend_ops::show_native_panel(surface_id, title, message, edge);
    }
    bool backend_has_surface(std::string_view surface_id) override { return backend_ops::has_surface(surface_id); }
    windows::BackendResult backend_close_surface(std::string_view surface_id) override {
        return backend_ops::close_surface(surface_id);
    }
    bool set_pull_to_refresh(std::string_view, bool) override { return false; }
    std::vector<std::string> list_webview_keys() override { return {}; }
    void set_webview_color_scheme(std::string_view, std::uint8_t) override {}
    void reapply_window_appearance() override {}
    // Routed through the virtual show_sidebar_full_notice, so one override there records both
    // kinds of notice. Overriding this method as well separates them.
    void post_shell_notice(windows::WindowHandle window, std::string_view title, std::string_view message) override {
        show_sidebar_full_notice(window, title, message);
    }
    std::optional<std::string> current_main_webtag() override { return backend_ops::main_webtag(); }
    void register_aside_panel_page(std::string_view, std::string_view, std::string_view) override {}
    // False makes copy_text_to_clipboard wait 10 milliseconds and try again, so a recording
    // override that still returns false sees the same text twice for one copy. Returning true on
    // the first call avoids both the wait and the repeat.
    bool write_clipboard_text(std::string_view) override { return false; }
    bool forget_surface_browser_panel(std::string_view) override { return false; }
    void remove_aside_surface(std::string_view) override {}
    void sync_aside_panel() override {}
    std::string assets_dir() override { return {}; }
    // True, in contrast to the other capability answers, so the bookmark row menu offers
    // ManageBookmarks as its second text. Return false to get ManagePinnedSites; the page opened
    // by that choice is the same.
    bool bookmarks_enabled() override { return true; }
    bool platform_installed() override { return false; }
    std::optional<SurfaceTarget> declared_surface(std::string_view) override { return std::nullopt; }
    std::vector<SurfaceTarget> declared_terminal_panels() override { return {}; }
    bool terminal_capability() override { return false; }
    std::uint8_t current_host_appearance() override { return 0; }
    // Refuses both pinning and unpinning, with a not-initialized error where the bookmark methods
    // answer unavailable.
    std::expected<void, ShellError> mutate_pins(const ShellPinTarget&, bool) override {
        return std::unexpected(ShellError::not_initialized());
    }
};

// Puts a double that has nothing in place of a test's services: late tasks
// of the shared runtime still find services to ask.
inline void install_not_there_shell_services() {
    (void)install_shell_services(shell_services_of(std::make_shared<NotThereServices>()));
}

}  // namespace orvane::shell::runtime::testing
