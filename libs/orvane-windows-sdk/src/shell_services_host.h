#pragma once
// The window host's side of the shell runtime's services: the operations of
// ShellServices that stand for the window host (group-main presentation with
// Cover, the restore of the covered main, the main window, window state), the
// running mini-apps as the manager holds them, and the browser's tab opens
// (the internal pages only through the native browser control authority).
// The entry menus' Pin removal (the shell state's Pins), restart in place and
// the app's user cache. The owner's primary surface graph (its entries,
// presentation and contents, closes, titles, the menu entries a mini-app
// adds) and the inline rename over a painted sidebar row. The rest keep the runtime's defaults ("not there")
// until their operations exist: adding a Pin, the side-panel page and demotion,
// docking and undocking browser tabs, the side-panel browser surface, and
// forgetting a browser panel with its aside steps.
//
// Threads: any thread; window work runs on the web-view UI thread.
#include <memory>

#include "orvane/shell/runtime/services.h"

namespace orvane::windows {

class HostShellServices : public shell::runtime::ShellServices {
public:
    BackendResult present_group_main_cover(std::string_view webtag) override;
    BackendResult present_group_main_cover_guarded(std::string_view webtag) override;
    void run_chrome_action(const shell::runtime::ChromeAction& action) override;
    BackendResult restore_covered_main_webview() override;
    std::expected<bool, std::string> restore_shell_main_group() override;
    std::optional<WindowHandle> main_window_if_usable() override;
    bool is_window(WindowHandle handle) override;
    bool is_visible_not_minimised(WindowHandle handle) override;
    std::optional<WindowHandle> capture_target_window(std::string_view webtag) override;
    bool is_aside_panel_surface(std::string_view key) override;

    std::optional<shell::runtime::RunningOvapp> find_running_ovapp(std::string_view app_id) override;
    std::expected<std::string, std::string> open_owned_browser_tab(std::string_view url, std::string_view owner,
                                                                   std::uint64_t session) override;
    std::expected<std::string, std::string> open_owned_standalone_browser_tab(std::string_view url,
                                                                              std::string_view owner,
                                                                              std::uint64_t session) override;
    std::expected<std::string, std::string> open_new_tab_for_owner(std::string_view owner, std::uint64_t session,
                                                                   std::string_view url) override;
    std::expected<std::string, std::string> open_browser_url_in_tab(std::string_view url,
                                                                    std::optional<std::string_view> tab) override;
    std::optional<shell::runtime::SurfaceTarget> declared_surface(std::string_view id) override;
    std::vector<shell::runtime::SurfaceTarget> declared_terminal_panels() override;
    std::optional<std::string> active_ovapp_id() override;
    bool set_pull_to_refresh(std::string_view webtag, bool start) override;
    // The compact tab switcher on the window's thread.
    void close_tab_switcher_after_layout(WindowHandle window) override;
    bool post_compact_tab_switcher(WindowHandle window, std::vector<shell::runtime::CompactSwitcherItem> items) override;
    void open_tabbar_overflow_sheet(WindowHandle window, chrome::SidebarModel model) override;
    void dismiss_tabbar_overflow(std::string_view owner_key) override;
    // The shell notice over the window (post_shell_notice's default comes here too).
    void show_sidebar_full_notice(WindowHandle window, std::string_view title, std::string_view message) override;
    // The sidebar's live width during an edge drag, and the relayout after a change.
    std::optional<double> live_sidebar_width() override;
    void relayout_app_surface(std::string_view app_id) override;
    // The aside panel's app and its tab titles (a page's title in the display language).
    std::optional<std::string> home_surface_app() override;
    std::string page_title(std::string_view app_id, std::string_view path) override;

    // The owner's primary surface graph: its entries, presentation and
    // contents, the commands of the sidebar's surface menu and the rename
    // editor over a row (the rows the chrome last painted).
    std::vector<shell::runtime::SurfaceEntryInfo> app_surface_entries(std::string_view owner) override;
    std::optional<shell::runtime::SurfacePresentation> app_surface_presentation(std::string_view owner) override;
    std::optional<chrome::HostSurfaceContent> find_app_surface(std::string_view owner,
                                                               std::string_view surface_id) override;
    std::expected<std::vector<std::string>, std::string> close_app_surface_for_reason(std::string_view owner,
                                                                                     std::string_view surface_id,
                                                                                     std::string_view reason) override;
    bool activate_app_main_surface(std::string_view owner, std::string_view surface_id) override;
    // A closed surface's mini-app provider closes with it.
    std::expected<void, std::string> close_ovapp(std::string_view app_id) override;
    void publish_app_surfaces(std::string_view owner) override;
    std::optional<shell::runtime::SurfaceGraphInfo> surface_graph_snapshot(std::string_view owner) override;
    bool set_surface_title(std::string_view owner, std::string_view surface_id,
                           std::optional<std::string> title) override;
    std::expected<std::vector<std::string>, std::string> close_main_surface(std::string_view owner,
                                                                            std::string_view surface_id) override;
    void mark_surface_main_changed(std::string_view owner) override;
    std::optional<shell::runtime::OvappMenuEntries> ovapp_menu_entries(std::string_view app_id) override;
    bool dispatch_more_action(std::string_view app_id, std::uint64_t revision, std::size_t index) override;
    void surface_closed(std::string_view surface_id, std::string_view reason) override;
    bool start_inline_surface_rename(WindowHandle window, std::string_view key, std::string_view initial,
                                     shell::runtime::AddressCommitHandler commit) override;
    bool end_sidebar_peek(WindowHandle window) override;
    // The window system's clipboard (the display's CLIPBOARD selection when
    // there is a display).
    bool write_clipboard_text(std::string_view text) override;

    std::expected<void, shell::ShellError> mutate_pins(const shell::ShellPinTarget& target, bool pinned) override;
    std::expected<void, std::string> clear_ovapp_cache_dir(std::string_view app_id) override;
    std::expected<void, std::string> restart_ovapp(std::string_view app_id) override;
};

// Installs HostShellServices for the shell runtime, the shell as the pages'
// URL handler (web addresses open in an in-app tab, the rest go to the system
// opener), the shell's steps around a host-window presentation and its aside
// panel event handler, and the runtime's handlers of the sidebar and aside
// panel menus.
void install_host_shell_services();

// The shell's step after a host window changed its primary web view: the
// layout of the mini-app the window now shows is synchronised in the
// background (posted, as the presentation runs on the web-view UI thread).
void refresh_shell_group_registration(WindowHandle window);

}  // namespace orvane::windows
