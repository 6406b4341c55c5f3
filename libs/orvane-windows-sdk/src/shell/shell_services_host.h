/*
 * Connects the shell runtime to the Windows host through four classes that override the runtime's
 * virtual service interfaces, plus free functions that build, install and use them.
 * make_host_shell_services creates one object of each class, and install_host_shell_services hands
 * the set to the runtime, which reaches the objects through their base interfaces. Installation
 * has to come before refresh_shell_group_registration does its background work, because that work
 * dereferences the installed services. The classes declare no data members of their own, so a
 * method gets what it reports from the subsystems behind it and not from the object.
 */
#pragma once
// The host's implementations of the shell runtime's services, one class per
// neighbour: the mini-app manager with its pages and surface graphs, the
// in-app browser with its bookmarks, the window host with its chrome pieces
// and web views, and the host configuration with the shell state. An
// operation whose subsystem is not built answers its designed refusal, which
// names the issue that fills it (README).
//
// Threads: any thread; window work runs on the window's thread.
#include <memory>

#include "orvane/ovapp/instance/ui_events.h"
#include "orvane/shell/runtime/services.h"

namespace orvane::windows {

using shell::ShellError;
using shell::runtime::AddressCommitHandler;
using shell::runtime::BookmarkEntry;
using shell::runtime::BrowserTabChromeEntry;
using shell::runtime::ChromeAction;
using shell::runtime::CompactSwitcherItem;
using shell::runtime::OpenOutcome;
using shell::runtime::OvappInfo;
using shell::runtime::OvappMenuEntries;
using shell::runtime::PageView;
using shell::runtime::PlatformCompletion;
using shell::runtime::RunningOvapp;
using shell::runtime::SurfaceEntryInfo;
using shell::runtime::SurfaceGraphInfo;
using shell::runtime::SurfacePresentation;
using shell::runtime::SurfaceTarget;
using shell::runtime::TabBarInfo;

// One default-constructed instance is shared by all callers, so a constructor that needs arguments
// would break make_host_shell_services, and a data member added here would need its own
// synchronisation. The string_view parameters borrow the caller's text: an implementation that
// posts work must copy them into owned strings first, as refresh_shell_group_registration does
// with its app id. Many methods take several views in a row, so swapped arguments still compile.
class HostShellOvapps : public shell::runtime::ShellOvappServices {
public:
    // Called from the shared background runtime by refresh_shell_group_registration, which tests
    // just whether a value is present. An empty result there means that the app's layout is not
    // synchronised.
    std::optional<RunningOvapp> find_running_ovapp(std::string_view) override;
    // The vector belongs to the caller, so apps that start or stop later do not change a list
    // already being walked.
    std::vector<RunningOvapp> collect_running_ovapps() override;
    // An empty optional says there is no view to report, which a caller can tell apart from a view
    // whose fields hold defaults.
    std::optional<PageView> page_view(std::string_view, std::string_view) override;
    std::optional<TabBarInfo> current_tab_bar(std::string_view) override;
    std::string page_title(std::string_view, std::string_view) override;
    std::vector<SurfaceEntryInfo> app_surface_entries(std::string_view) override;
    std::optional<SurfacePresentation> app_surface_presentation(std::string_view) override;
    std::optional<windows::chrome::HostSurfaceContent> find_app_surface(std::string_view, std::string_view) override;
    std::optional<std::string> home_surface_app() override;
    std::optional<windows::chrome::SidebarRowTarget> app_tab_group(std::string_view) override;
    std::optional<std::string> current_main_ovapp_id() override;
    bool run_capsule_action(std::string_view, std::uint8_t, std::string_view) override;
    void bring_ovapp_forward(std::string_view) override;
    void clear_app_surface_focus(std::string_view) override;
    std::optional<std::string> pinned_ovapp_surface_id(std::string_view) override;
    std::optional<std::string> lookup_app_display_name(std::string_view) override;
    std::optional<OvappInfo> ovapp_info(std::string_view) override;
    std::optional<OvappMenuEntries> ovapp_menu_entries(std::string_view) override;
    std::string app_icon_path(std::string_view) override;
    std::string resolve_action_icon(std::string_view, std::string_view) override;
    // The call returns nothing, so the outcome reaches the caller through done. The signature does
    // not promise that done runs before the call returns, so its captures should own what they use
    // and not refer to the caller's locals.
    void open_main_ovapp(std::string_view, std::string_view, std::string_view, std::string_view,
                                 std::function<void(OpenOutcome)> done) override;
    std::optional<SurfaceGraphInfo> surface_graph_snapshot(std::string_view) override;
    // The title is optional, so an absent title and an empty one are different arguments and must
    // not be folded into each other.
    bool set_surface_title(std::string_view, std::string_view, std::optional<std::string>) override;
    // Success carries a list of strings, and an empty list is still a success. Test the expected
    // itself for failure, not the size of the list.
    std::expected<std::vector<std::string>, ShellError> close_main_surface(std::string_view,
                                                                                    std::string_view) override;
    void mark_surface_main_changed(std::string_view) override;
    // The two trailing arguments are both unsigned integers and convert to each other silently, so
    // their order has to be checked by hand at each call.
    bool dispatch_more_action(std::string_view, std::uint64_t, std::size_t) override;
    void surface_closed(std::string_view, std::string_view) override;
    bool activate_app_main_surface(std::string_view, std::string_view) override;
    // Takes one more text than close_main_surface but reports in the same form, so both results
    // can be handled by the same code.
    std::expected<std::vector<std::string>, ShellError> close_app_surface_for_reason(std::string_view,
                                                                                             std::string_view,
                                                                                             std::string_view) override;
    std::expected<void, ShellError> close_ovapp(std::string_view) override;
    bool ovapp_shown_in_home_main(std::string_view) override;
    bool set_surface_record_text(std::string_view, std::string_view, std::string_view) override;
    void publish_app_surfaces(std::string_view) override;
    std::expected<void, ShellError> promote_ovapp_aside(std::string_view) override;
    void place_aside_surface(std::string_view, std::string_view, std::string_view, bool) override;
    void focus_app_surface(std::string_view, std::string_view) override;
    void raise_app_in_stack(std::string_view) override;
    std::vector<std::string> visible_aside_surfaces(std::string_view) override;
    bool is_home_native_panel(std::string_view) override;
    void notify_page_surface_closed(std::string_view, std::uint8_t) override;
    // This notification can fail and says so in its result, unlike notify_page_surface_closed,
    // which returns nothing a caller could check.
    std::expected<void, ShellError> notify_page_visibility(std::string_view, bool) override;
    std::optional<std::string> active_ovapp_id() override;
    void dispatch_surface_closed_event(std::string_view, std::string_view) override;
    void set_layer_collapsed(std::string_view, std::string_view, bool) override;
    bool layer_maximized(std::string_view, std::string_view) override;
    // The setter returns nothing, so a caller that needs to know the resulting state has to ask
    // layer_maximized with the same pair of texts.
    void set_layer_maximized(std::string_view, std::string_view, bool) override;
    bool release_hidden_presentation(std::string_view, std::uint64_t) override;
    void fire_app_hidden(std::string_view) override;
    // The second argument is an optional view: absent and empty are distinct, and a present view
    // still borrows text that must stay alive for the call.
    std::expected<void, ShellError> demote_app_main_to_aside(std::string_view,
                                                                      std::optional<std::string_view>) override;
    std::expected<void, ShellError> clear_ovapp_cache_dir(std::string_view) override;
    std::expected<void, ShellError> restart_ovapp(std::string_view) override;
    std::expected<void, ShellError> open_browser_side_panel_surface(std::string_view, std::string_view,
                                                                             std::string_view, std::string_view) override;
    void invoke_surface_session_hook(std::string_view, std::string_view) override;
};

// The methods that open a tab return a string on success, while those that act on an existing tab
// return an empty success or an error. As in the other service classes, the object holds nothing
// itself, so two calls in a row, such as browser_has_tab and then close_browser_tab, are not one
// atomic step. The second call's error has to be handled even when the first answered true.
class HostShellBrowser : public shell::runtime::ShellBrowserServices {
public:
    std::vector<BrowserTabChromeEntry> list_browser_tabs() override;
    bool is_standalone_tab(std::string_view) override;
    std::optional<std::string> surface_browser_tab_id(std::string_view) override;
    bool tab_bound_to_its_opener(std::string_view) override;
    std::optional<std::string> main_browser_current_tab() override;
    std::expected<void, ShellError> restore_browser_tab(std::string_view) override;
    void set_active_browser_tab(std::string_view) override;
    std::expected<void, ShellError> discard_browser_tab(std::string_view) override;
    std::expected<void, ShellError> close_browser_tab(std::string_view) override;
    bool browser_has_tab(std::string_view) override;
    void activate_tab_silently(std::string_view) override;
    std::expected<std::string, ShellError> open_owned_browser_tab(std::string_view, std::string_view,
                                                                           std::uint64_t) override;
    // The parameter and return types match open_owned_browser_tab exactly, so calling one in place
    // of the other compiles without a warning. The method name alone keeps the two apart.
    std::expected<std::string, ShellError> open_owned_standalone_browser_tab(std::string_view,
                                                                                      std::string_view,
                                                                                      std::uint64_t) override;
    // The number sits between the two texts here, while the two owned-tab methods above take it
    // last.
    std::expected<std::string, ShellError> open_new_tab_for_owner(std::string_view, std::uint64_t,
                                                                           std::string_view) override;
    std::expected<std::string, ShellError> open_browser_url_in_tab(std::string_view,
                                                                            std::optional<std::string_view>) override;
    std::expected<void, ShellError> run_tab_command(std::string_view, TabCommand) override;
    std::expected<void, ShellError> navigate_tab(std::string_view, std::string_view) override;
    std::vector<BookmarkEntry> bookmarks_snapshot() override;
    std::string normalised_url(std::string_view url) override;
    bool is_bookmarked(std::string_view) override;
    // There are two layers of result. An expected that holds false still tests as true, so `if
    // (toggle_bookmark(a, b))` asks whether the call succeeded. Dereference the result to read the
    // bool.
    std::expected<bool, ShellError> toggle_bookmark(std::string_view, std::string_view) override;
    void handle_bookmarks_command(std::string_view) override;
    std::expected<std::string, ShellError> bookmark_page(std::string_view, std::optional<std::string>) override;
    std::expected<void, ShellError> set_bookmark_pinned(std::string_view, bool) override;
    // The bytes are passed by const reference and stay the caller's, so an implementation that
    // keeps them past the call needs its own copy.
    bool cache_favicon(std::string_view, const std::vector<std::uint8_t>&) override;
    void notify_bookmarks_changed() override;
    std::string cached_favicon(std::string_view) override;
    // Fails with a PlatformError, whereas the other fallible methods of this class that return an
    // expected use ShellError. Code that forwards both kinds has to convert one of them.
    std::expected<void, platform::PlatformError> dock_browser_tab(std::string_view tab_id, std::string_view,
                                                                          std::uint64_t) override;
    std::expected<void, ShellError> move_tab_to_main_browser(std::string_view) override;
};

// Several failure styles meet here: BackendResult, a WebViewError, a ShellError and plain bools.
// They do not convert to each other by themselves, so a caller that chains these steps has to
// translate each one. A WindowHandle passed in gives no guarantee that its window still exists
// when the work runs, and is_window is there to ask.
class HostShellWindows : public shell::runtime::ShellWindowServices {
public:
    void relayout_app_surface(std::string_view) override;
    // The result has to be tested before use, because the optional is empty when there is no
    // usable window to give.
    std::optional<windows::WindowHandle> main_window_if_usable() override;
    void close_tab_switcher_after_layout(windows::WindowHandle) override;
    // The items are taken by value, so a caller that is done with its list can move it in and
    // avoid a copy.
    bool post_compact_tab_switcher(windows::WindowHandle, std::vector<CompactSwitcherItem>) override;
    std::optional<double> live_sidebar_width() override;
    std::int32_t footer_row_count(std::int32_t) override;
    std::uint32_t palette_text() override;
    std::uint32_t palette_accent() override;
    windows::BackendResult restore_covered_main_webview() override;
    void show_sidebar_full_notice(windows::WindowHandle, std::string_view, std::string_view) override;
    void dismiss_tabbar_overflow(std::string_view) override;
    void open_tabbar_overflow_sheet(windows::WindowHandle, windows::chrome::SidebarModel) override;
    void open_address_editor(std::string_view, std::string_view, AddressCommitHandler) override;
    void run_chrome_action(const ChromeAction&) override;
    bool is_window(windows::WindowHandle) override;
    bool is_visible_not_minimised(windows::WindowHandle) override;
    std::optional<windows::WindowHandle> capture_target_window(std::string_view webtag) override;
    bool is_aside_panel_surface(std::string_view) override;
    // Uses the same handler type as open_address_editor, but reports through its bool whether the
    // call was accepted, which open_address_editor cannot do because it returns nothing.
    bool start_inline_surface_rename(windows::WindowHandle, std::string_view, std::string_view,
                                             AddressCommitHandler) override;
    bool end_sidebar_peek(windows::WindowHandle) override;
    windows::BackendResult present_surface(std::string_view webtag) override;
    windows::BackendResult present_group_main_cover(std::string_view webtag) override;
    // Laying a cover may yield none. A caller that receives one has to pass it on, either to
    // lift_first_frame_cover or to present_group_main_cover_guarded.
    std::optional<windows::FirstFrameCover> lay_first_frame_cover() override;
    // Takes a cover and not an optional, so an empty result of lay_first_frame_cover must be
    // filtered out before this call.
    void lift_first_frame_cover(windows::FirstFrameCover cover) override;
    // Accepts the optional just as lay_first_frame_cover returns it, so the no-cover case needs no
    // branch in the caller.
    windows::BackendResult present_group_main_cover_guarded(std::string_view webtag,
                                                            std::optional<windows::FirstFrameCover> cover) override;
    // A held false is a successful answer and differs from a WebViewError. Check the expected
    // first, then read the bool.
    std::expected<bool, windows::WebViewError> restore_shell_main_group() override;
    bool has_webview(std::string_view webtag) override;
    // The script is owned by the call, unlike the borrowed webtag, which must be copied if it is
    // needed once the call has returned. The answer comes through done as a bool, so there is no
    // error value to inspect.
    void evaluate_readiness(std::string_view webtag, std::string script, std::function<void(bool)> done) override;
    bool withdraw_aside_panel_page(std::string_view) override;
    void restore_aside_panel_page(std::string_view) override;
    void update_aside_panel_edge(std::string_view, std::uint8_t) override;
    std::expected<void, ShellError> close_surface_windows_for(std::string_view) override;
    void show_host_window(windows::WindowHandle) override;
    windows::BackendResult show_native_panel(std::string_view surface_id, std::string_view title,
                                                               std::string_view message, std::uint8_t edge) override;
    bool backend_has_surface(std::string_view surface_id) override;
    windows::BackendResult backend_close_surface(std::string_view surface_id) override;
    bool set_pull_to_refresh(std::string_view, bool) override;
    std::vector<std::string> list_webview_keys() override;
    void set_webview_color_scheme(std::string_view, std::uint8_t) override;
    void reapply_window_appearance() override;
    void post_shell_notice(windows::WindowHandle window, std::string_view title, std::string_view message) override;
    std::optional<std::string> current_main_webtag() override;
    void register_aside_panel_page(std::string_view, std::string_view, std::string_view) override;
    bool write_clipboard_text(std::string_view) override;
    bool forget_surface_browser_panel(std::string_view) override;
    void remove_aside_surface(std::string_view) override;
    void sync_aside_panel() override;
};

// Mostly plain queries without an error channel. mutate_pins is the one method here that changes
// something, and the one that can report a failure.
class HostShellState : public shell::runtime::ShellHostServices {
public:
    std::string assets_dir() override;
    bool bookmarks_enabled() override;
    bool platform_installed() override;
    // Looks for one target and may find none, whereas declared_terminal_panels returns a list, in
    // which having none is simply an empty vector.
    std::optional<SurfaceTarget> declared_surface(std::string_view) override;
    std::vector<SurfaceTarget> declared_terminal_panels() override;
    bool terminal_capability() override;
    std::uint8_t current_host_appearance() override;
    // The target is borrowed by const reference for the call. The result holds no value on
    // success, so a caller that shows pins has to read them again from their source.
    std::expected<void, shell::ShellError> mutate_pins(const shell::ShellPinTarget&, bool) override;
};

// The four host implementations and the runtime's own main-area steps.
shell::runtime::ShellServices make_host_shell_services();

// Installs the services for the shell runtime (a member missing fails with its
// name), the shell's steps around a host-window presentation and its aside
// panel event handler, and the runtime's handlers of the sidebar and aside
// panel menus.
std::expected<void, std::string> install_host_shell_services(
    shell::runtime::ShellServices services = make_host_shell_services());

// A page's pull-down refresh, started from its navigation bar or its script,
// runs through the shell; the mini-app runtime is handed this indicator.
ovapp::PullDownIndicator shell_pull_down_indicator();

// The shell's step after a host window changed its primary web view: the
// layout of the mini-app the window now shows is synchronised in the
// background (posted, as the presentation runs on the web-view UI thread).
void refresh_shell_group_registration(WindowHandle window);

}  // namespace orvane::windows
