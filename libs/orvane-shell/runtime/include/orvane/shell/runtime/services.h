#pragma once
// ShellServices: what the shell runtime asks of its neighbours, one interface
// per neighbour (the mini-app manager with its pages and surfaces, the in-app
// browser and its bookmarks, the window host, the host configuration and shell
// state) plus the runtime's own main-area steps. Every operation is pure: the
// host that composes the runtime fills each one, with the designed refusal
// where the subsystem behind it is not built yet. The host installs the bundle
// once at start-up, before the first chrome event or layout request; the
// runtime reaches it through shell_services(). Every query answers with copies.
//
// Each operation names the service it stands for.
//
// Errors are ShellError values with the neighbour's text: NotRunning for a
// mini-app that does not run, Refused when the neighbour refuses the request
// as asked, NotFound for a tab or record that is not there, Unavailable when
// what it needs is not installed, Failed for the neighbour's own failure;
// the window host's web-view answers stay WebViewError.
//
// Threads: called from the thread of the chrome event or layout request; an
// implementation takes its own locks and calls nothing of the runtime back
// while it holds them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/base/platform_error.h>
#include <orvane/shell/shell_error.h>
#include <orvane/shell/shell_files.h>
#include <orvane/windows/chrome/host_surfaces.h>
#include <orvane/windows/chrome/sidebar_model.h>
#include <orvane/windows/host_backend.h>

namespace orvane::shell::runtime {

// A running mini-app as the shell reads it (find_running_ovapp,
// collect_running_ovapps, lookup_app_display_name, app_icon_path).
struct RunningOvapp {
    std::string app_id;
    std::string status;          // "opening", "opened", ...
    std::uint8_t placement = 0;  // ovapp_placement: 0 main, 1 aside
    std::optional<std::string> display_name;
    std::string runtime_name;
    std::string icon_path;  // empty when it has none
    bool is_configured_home = false;
    std::optional<std::string> current_page_path;
    std::string initial_page_path;
    std::optional<std::string> current_surface_id;
    std::uint64_t session_id = 0;  // its current session: the owner handle of the tabs it opens
    // session_role: 0 an ordinary app, 1 the control app, 2 a control surface;
    // only ordinary apps own a sidebar.
    std::uint8_t session_role = 0;
    friend bool operator==(const RunningOvapp&, const RunningOvapp&) = default;
};

// A running mini-app's name, version and channel (ovapp_info).
struct OvappInfo {
    std::string name;
    std::string version;
    std::string channel;
    friend bool operator==(const OvappInfo&, const OvappInfo&) = default;
};

// The menu entries a mini-app publishes: their labels in order and the list's revision.
struct OvappMenuEntries {
    std::uint64_t revision = 0;
    std::vector<std::string> labels;
    friend bool operator==(const OvappMenuEntries&, const OvappMenuEntries&) = default;
};

// A page's view state and chrome as its navigation bar needs them.
struct PageView {
    std::string webtag;
    std::string title{};  // the navigation-bar title in the display language
    std::uint32_t background = 0xFFFFFF;
    std::uint32_t foreground = 0x000000;
    bool bar_shown = false;
    bool home = false;
    bool back = false;
    bool back_suppressed = false;
    bool refresh_enabled = false;  // page_pull_down_refresh_enabled
    friend bool operator==(const PageView&, const PageView&) = default;
};

// One item of a mini-app's tab bar (the full list, hidden items included).
struct TabBarItemInfo {
    std::string page_path;
    std::optional<std::string> text{};
    std::optional<std::string> icon_path{};
    std::optional<std::string> badge{};
    bool red_dot = false;
    bool shown_on_desktop = true;  // tab_item_shown_on with platform 1
    friend bool operator==(const TabBarItemInfo&, const TabBarItemInfo&) = default;
};

// current_tab_bar with tab_bar_colours and tab_bar_colour_flags resolved.
struct TabBarInfo {
    std::vector<TabBarItemInfo> items;
    bool immersive = false;       // presentation "immersive"
    std::uint8_t visibility = 0;  // 0 the tab bar's default flag, 1 shown, 2 hidden
    bool default_shown = true;
    std::uint32_t text_colour = 0x666666;
    std::uint32_t selected_colour = 0x1677FF;
    std::uint32_t background = 0xFFFFFF;
    std::uint32_t divider = 0xF0F0F0;
    std::uint8_t colour_flags = 0;  // bit 0 text, bit 1 selected, bit 3 divider given by the style
    bool has_colours = true;
    friend bool operator==(const TabBarInfo&, const TabBarInfo&) = default;
};

// One surface entry of the home control mini-app (app_surface_entries).
struct SurfaceEntryInfo {
    std::string surface_id;
    std::uint8_t kind = 0;  // content: 0 mini-app, 1 mini-app page, 2 browser, 3 native, 4 other
    std::string app_id{};   // kinds 0 and 1
    bool named = false;
    std::string name{};
    std::string capability{};                   // kind 3
    std::optional<std::string> content_icon{};  // the content's icon text
    bool current = false;
    bool main_area = false;
    friend bool operator==(const SurfaceEntryInfo&, const SurfaceEntryInfo&) = default;
};

// A mini-app's surface presentation (app_surface_presentation).
struct SurfacePresentation {
    std::uint8_t sidebar_mode = 2;  // 0 none, 1 on demand, 2 docked
    std::optional<std::string> focused_surface{};
    std::vector<std::string> visible_slots{};
    std::optional<std::string> aside_app_id{};  // aside_panel_ovapp
    friend bool operator==(const SurfacePresentation&, const SurfacePresentation&) = default;
};

// One tab of the main browser, as the chrome lists it.
struct BrowserTabChromeEntry {
    std::string tab_id;
    std::string page_path;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::uint64_t instance = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> tab_handle;  // the favicon the browser holds
    bool can_go_back = false;
    bool can_go_forward = false;
    bool compact_group = false;  // tab_compact_group_flag
    friend bool operator==(const BrowserTabChromeEntry&, const BrowserTabChromeEntry&) = default;
};

// A bookmark of the browser shell's store.
struct BookmarkEntry {
    std::string id;
    std::string url;
    std::string title;
    std::optional<std::string> group_id;
    std::int64_t created_at_ms = 0;
    friend bool operator==(const BookmarkEntry&, const BookmarkEntry&) = default;
};

// A surface beside the home mini-app's main (find_ovapp_surface): a declared
// native panel, a declared mini-app surface, or a running mini-app shown as
// an aside (key: its current surface id, else its app id).
struct SurfaceTarget {
    enum class Kind : std::uint8_t { Native, DeclaredOvapp, RunningAside };
    Kind kind = Kind::Native;
    std::string id;
    std::string title{};                     // Native: may be blank
    std::string app_id{};                    // the mini-app kinds
    std::string page_path{};                 // the content's page, possibly with "?" and a query
    std::optional<std::string> page_name{};  // a configured page name
    std::optional<std::string> query{};      // a JSON text
    std::uint8_t edge = 1;                   // declared edge: 0 left, 1 right, 2 top, 3 bottom
    friend bool operator==(const SurfaceTarget&, const SurfaceTarget&) = default;
};

// One row of the compact tab switcher: a browser tab, its display title and
// whether it is the presented tab.
struct CompactSwitcherItem {
    std::string tab_id;
    std::string title;
    bool presented = false;
    friend bool operator==(const CompactSwitcherItem&, const CompactSwitcherItem&) = default;
};

// A node of a mini-app's primary surface graph as the surface commands read it.
struct SurfaceGraphNodeInfo {
    std::string surface_id;
    bool closable = false;
    bool renamable = false;
    bool custom_title = false;
    friend bool operator==(const SurfaceGraphNodeInfo&, const SurfaceGraphNodeInfo&) = default;
};

// A copy of a mini-app's primary surface graph (surface_graph_snapshot).
struct SurfaceGraphInfo {
    std::uint64_t generation = 0;
    std::optional<std::string> current_main;
    std::vector<SurfaceGraphNodeInfo> nodes;  // graph order
    friend bool operator==(const SurfaceGraphInfo&, const SurfaceGraphInfo&) = default;
};

// A platform call's completion: called once with success or the error.
using PlatformCompletion = std::function<void(std::expected<void, platform::PlatformError>)>;

// What an open of a mini-app main surface came to.
struct OpenOutcome {
    bool opened = false;
    std::string error;  // the open's message when not opened (blocked, not installable, ...)
};

// The chrome-event rows another component carries out: the owner and the
// payload fields as the dispatcher read them.
struct ChromeAction {
    std::string name;
    std::string owner;
    std::optional<std::string> text;     // panel_id, tab_id or action_id
    std::optional<std::string> second;   // surface_id
    std::optional<std::int64_t> number;  // generation
    std::vector<std::string> list;       // surface_ids
    std::vector<std::string> titles;     // titles
    std::int32_t screen_x = 0;
    std::int32_t screen_y = 0;
    bool compact_group = false;
    windows::WindowHandle source_window = windows::WindowHandle::Null;  // Null when absent or unknown
    friend bool operator==(const ChromeAction&, const ChromeAction&) = default;
};

// The commit handler the inline address editor keeps and calls with the text.
using AddressCommitHandler = std::shared_ptr<const std::function<void(std::string)>>;

// What the shell asks of the mini-app manager, its pages and their surfaces.
class ShellOvappServices {
public:
    virtual ~ShellOvappServices() = default;
    virtual std::optional<RunningOvapp> find_running_ovapp(std::string_view) = 0;
    // The running apps, the host-surface owner first.
    virtual std::vector<RunningOvapp> collect_running_ovapps() = 0;
    // The page view of the app's page at `path`; none when no such page instance.
    virtual std::optional<PageView> page_view(std::string_view, std::string_view) = 0;
    virtual std::optional<TabBarInfo> current_tab_bar(std::string_view) = 0;
    // The navigation-bar title of a configured page, for tab labels.
    virtual std::string page_title(std::string_view, std::string_view) = 0;
    virtual std::vector<SurfaceEntryInfo> app_surface_entries(std::string_view) = 0;
    virtual std::optional<SurfacePresentation> app_surface_presentation(std::string_view) = 0;
    // The content of a main surface of the owner (find_app_surface); none when unknown or hidden.
    virtual std::optional<windows::chrome::HostSurfaceContent> find_app_surface(std::string_view, std::string_view) = 0;
    // home_surface_app (aside_panel_ovapp): the running mini-app that the home
    // control app's first shown surface declares, which the aside panel shows.
    virtual std::optional<std::string> home_surface_app() = 0;
    // app_tab_group: the app's tab bar items and its current item.
    virtual std::optional<windows::chrome::SidebarRowTarget> app_tab_group(std::string_view) = 0;
    virtual std::optional<std::string> current_main_ovapp_id() = 0;
    // run_capsule_action: whether the app handled it.
    virtual bool run_capsule_action(std::string_view, std::uint8_t, std::string_view) = 0;
    virtual void bring_ovapp_forward(std::string_view) = 0;
    virtual void clear_app_surface_focus(std::string_view) = 0;
    // pinned_ovapp_chrome_entry: the surface id of the app's pinned chrome
    // entry; none when it has none.
    virtual std::optional<std::string> pinned_ovapp_surface_id(std::string_view) = 0;
    // lookup_app_display_name and app_icon_path, also for apps that do not run.
    virtual std::optional<std::string> lookup_app_display_name(std::string_view) = 0;
    // ovapp_info: a running mini-app's name, version and channel ("draft", ...).
    virtual std::optional<OvappInfo> ovapp_info(std::string_view) = 0;
    // ovapp_menu_entries: the menu entries a running mini-app publishes, with their revision.
    virtual std::optional<OvappMenuEntries> ovapp_menu_entries(std::string_view) = 0;
    virtual std::string app_icon_path(std::string_view) = 0;
    // resolve_action_icon: the icon file in the app's resources; empty when it does not resolve.
    virtual std::string resolve_action_icon(std::string_view, std::string_view) = 0;
    // open_main_ovapp_task: opens the app in the background and reports the outcome once known.
    virtual void open_main_ovapp(std::string_view, std::string_view, std::string_view, std::string_view,
                                 std::function<void(OpenOutcome)> done) = 0;
    virtual std::optional<SurfaceGraphInfo> surface_graph_snapshot(std::string_view) = 0;
    // set_surface_title (owner, surface id, title; none clears it): true when the graph took it.
    virtual bool set_surface_title(std::string_view, std::string_view, std::optional<std::string>) = 0;
    // close_main_surface: the removed surface ids; Refused by the graph.
    virtual std::expected<std::vector<std::string>, ShellError> close_main_surface(std::string_view,
                                                                                    std::string_view) = 0;
    // Sets the main-changed flag of the owner's primary surface state.
    virtual void mark_surface_main_changed(std::string_view) = 0;
    // dispatch_more_action (app id, revision, index): true when "ov.moreActions:" was published.
    virtual bool dispatch_more_action(std::string_view, std::uint64_t, std::size_t) = 0;
    // The surface-closed callback of the host bootstrap (surface id, reason).
    virtual void surface_closed(std::string_view, std::string_view) = 0;
    // activate_app_main_surface: false when the graph refuses the id.
    virtual bool activate_app_main_surface(std::string_view, std::string_view) = 0;
    // close_app_surface_for_reason: the removed surface ids; Refused by the graph.
    virtual std::expected<std::vector<std::string>, ShellError> close_app_surface_for_reason(std::string_view,
                                                                                             std::string_view,
                                                                                             std::string_view) = 0;
    virtual std::expected<void, ShellError> close_ovapp(std::string_view) = 0;
    // ovapp_shown_in_home_main: the app is the content of a main surface of the home control mini-app.
    virtual bool ovapp_shown_in_home_main(std::string_view) = 0;
    // set_surface_record_string on the owner's primary surface graph; true when the text changed.
    virtual bool set_surface_record_text(std::string_view, std::string_view, std::string_view) = 0;
    virtual void publish_app_surfaces(std::string_view) = 0;
    // try_lock_ovapp_surfaces, then promote_ovapp_aside under it. Busy: Refused
    // "Surface conflict: ovapp '{id}' is being opened or moved".
    virtual std::expected<void, ShellError> promote_ovapp_aside(std::string_view) = 0;
    // Places the surface as an aside at the edge ("left", "right", "top",
    // "bottom") in the app's primary surface graph and publishes its surfaces:
    // a native panel's entry (a native content request of kind 3 named
    // "terminal", place_surface_entry) or a mini-app's (place_app_aside).
    virtual void place_aside_surface(std::string_view, std::string_view, std::string_view, bool) = 0;
    // focus_app_surface in the app's primary surface graph.
    virtual void focus_app_surface(std::string_view, std::string_view) = 0;
    // raise_app_in_stack: the app to the top of the app navigation stack.
    virtual void raise_app_in_stack(std::string_view) = 0;
    // The surface presentation's visible aside surface ids of the app.
    virtual std::vector<std::string> visible_aside_surfaces(std::string_view) = 0;
    // is_home_native_panel: an entry of kind 1 whose id and list name the panel.
    virtual bool is_home_native_panel(std::string_view) = 0;
    // notify_page_surface_closed with the close-reason code.
    virtual void notify_page_surface_closed(std::string_view, std::uint8_t) = 0;
    // notify_page_instance_by_id with Visible, or Hidden with reason 5.
    virtual std::expected<void, ShellError> notify_page_visibility(std::string_view, bool) = 0;
    // active_page_location's app id; none when it is empty.
    virtual std::optional<std::string> active_ovapp_id() = 0;
    // dispatch_surface_closed_event to the surface's script listeners.
    virtual void dispatch_surface_closed_event(std::string_view, std::string_view) = 0;
    // The layer ("panel" or "native") flags of the app's surface graph.
    virtual void set_layer_collapsed(std::string_view, std::string_view, bool) = 0;
    virtual bool layer_maximized(std::string_view, std::string_view) = 0;
    virtual void set_layer_maximized(std::string_view, std::string_view, bool) = 0;
    // release_hidden_presentation for the owner token (the session the
    // windows belonged to); whether it released a shown presentation.
    virtual bool release_hidden_presentation(std::string_view, std::uint64_t) = 0;
    // fire_app_hidden (source host, reason background), then the page
    // revision bump and its task.
    virtual void fire_app_hidden(std::string_view) = 0;
    // demote_app_main_to_aside (app id, target surface id); the OvAppError as a ShellError.
    virtual std::expected<void, ShellError> demote_app_main_to_aside(std::string_view,
                                                                      std::optional<std::string_view>) = 0;
    // clear_ovapp_cache_dir and restart_ovapp of a running app.
    // Called on the blocking pool.
    virtual std::expected<void, ShellError> clear_ovapp_cache_dir(std::string_view) = 0;
    virtual std::expected<void, ShellError> restart_ovapp(std::string_view) = 0;
    // open_app_surface in the app: the side-panel surface `surface_id` showing
    // the browser tab's page at `url`, placed by the app's surface layout.
    virtual std::expected<void, ShellError> open_browser_side_panel_surface(std::string_view, std::string_view,
                                                                             std::string_view, std::string_view) = 0;
    virtual void invoke_surface_session_hook(std::string_view, std::string_view) = 0;
};

// What the shell asks of the in-app browser and its bookmarks.
class ShellBrowserServices {
public:
    virtual ~ShellBrowserServices() = default;
    // tab_go_back, tab_go_forward and reload_tab: the BrowserError's text on failure.
    enum class TabCommand : std::uint8_t { Back, Forward, Reload };
    virtual std::vector<BrowserTabChromeEntry> list_browser_tabs() = 0;
    virtual bool is_standalone_tab(std::string_view) = 0;
    // surface_browser_tab_id: the browser tab a surface shows, read from its id.
    virtual std::optional<std::string> surface_browser_tab_id(std::string_view) = 0;
    // Whether a browser tab is ephemeral or has a URL callback (either keeps it out of the main area).
    virtual bool tab_bound_to_its_opener(std::string_view) = 0;
    // main_browser_current_tab: the active tab when not standalone, else the
    // first non-standalone tab.
    virtual std::optional<std::string> main_browser_current_tab() = 0;
    // Looks the tab up and, when it is discarded, restores its page (a fresh
    // generation, the web view pending); a failed restore leaves it discarded.
    // Errors: NotFound "browser tab not found", or the restore's.
    virtual std::expected<void, ShellError> restore_browser_tab(std::string_view) = 0;
    // set_active_browser_tab; tells the browser's listener when the active tab changed.
    virtual void set_active_browser_tab(std::string_view) = 0;
    // Releases a background tab's page and web view and marks it discarded
    // with its URL pending. Errors: Refused "cannot discard the active browser tab".
    virtual std::expected<void, ShellError> discard_browser_tab(std::string_view) = 0;
    // close_tab with the reason "user".
    virtual std::expected<void, ShellError> close_browser_tab(std::string_view) = 0;
    virtual bool browser_has_tab(std::string_view) = 0;
    virtual void activate_tab_silently(std::string_view) = 0;
    // open_owned_browser_tab (URL, owner app id, owner session id): the new
    // tab id, or the browser's error.
    virtual std::expected<std::string, ShellError> open_owned_browser_tab(std::string_view, std::string_view,
                                                                           std::uint64_t) = 0;
    // open_owned_standalone_browser_tab: a standalone tab (the kind the side panel shows).
    virtual std::expected<std::string, ShellError> open_owned_standalone_browser_tab(std::string_view,
                                                                                      std::string_view,
                                                                                      std::uint64_t) = 0;
    // The opens through the native browser control authority, which the host
    // bootstrap holds: open_new_tab_for_owner (owner app id, owner session id,
    // URL) and open_browser_url_in_tab (URL, the tab to load it in, else a new
    // browser-only tab). The tab id, or the error.
    virtual std::expected<std::string, ShellError> open_new_tab_for_owner(std::string_view, std::uint64_t,
                                                                           std::string_view) = 0;
    virtual std::expected<std::string, ShellError> open_browser_url_in_tab(std::string_view,
                                                                            std::optional<std::string_view>) = 0;
    virtual std::expected<void, ShellError> run_tab_command(std::string_view, TabCommand) = 0;
    // navigate_tab: the browser's error, its display text kept.
    virtual std::expected<void, ShellError> navigate_tab(std::string_view, std::string_view) = 0;
    virtual std::vector<BookmarkEntry> bookmarks_snapshot() = 0;
    virtual std::string normalised_url(std::string_view url) = 0;
    virtual bool is_bookmarked(std::string_view) = 0;
    // toggle_bookmark: adds the URL with the title, or removes its bookmark; true when added.
    virtual std::expected<bool, ShellError> toggle_bookmark(std::string_view, std::string_view) = 0;
    // handle_bookmarks_command with a JSON text; logs its own failures.
    virtual void handle_bookmarks_command(std::string_view) = 0;
    // load, add_or_reuse_bookmark, save and broadcast under the bookmarks lock,
    // then the bookmarks-changed callback: the bookmark id, or the error.
    virtual std::expected<std::string, ShellError> bookmark_page(std::string_view, std::optional<std::string>) = 0;
    // set_bookmark_pinned: adds or removes the Pin of a bookmark.
    virtual std::expected<void, ShellError> set_bookmark_pinned(std::string_view, bool) = 0;
    // cache_favicon for the page URL; whether the cache took the bytes.
    virtual bool cache_favicon(std::string_view, const std::vector<std::uint8_t>&) = 0;
    virtual void notify_bookmarks_changed() = 0;
    virtual std::string cached_favicon(std::string_view) = 0;
    // Under the browser state lock: parse_tab_id ("invalid tab id: {id}",
    // InvalidParameter), the record ("browser tab {id}", AssetNotFound), already
    // standalone ("browser tab {id} is already docked", InvalidParameter), a
    // URL-callback or ephemeral tab (NotSupported "a URL-callback or ephemeral
    // tab cannot move into the side panel"); else marks it standalone, owned by
    // the app's session. Then clears the active-tab slot when it holds the tab
    // and calls notify_browser_tabs_changed.
    virtual std::expected<void, platform::PlatformError> dock_browser_tab(std::string_view tab_id, std::string_view,
                                                                          std::uint64_t) = 0;
    // move_tab_to_main_browser: the browser's error, its display text kept.
    virtual std::expected<void, ShellError> move_tab_to_main_browser(std::string_view) = 0;
};

// What the shell asks of the window host: its windows, chrome pieces and web views.
class ShellWindowServices {
public:
    virtual ~ShellWindowServices() = default;
    // relayout_app_surface: resizes the home app's primary surface, then sync_shell_layout_for.
    virtual void relayout_app_surface(std::string_view) = 0;
    // main_window_if_usable: the shell's main host window when usable.
    virtual std::optional<windows::WindowHandle> main_window_if_usable() = 0;
    // close_tab_switcher_after_layout: closes the window's compact tab switcher made stale.
    virtual void close_tab_switcher_after_layout(windows::WindowHandle) = 0;
    // Posts the items to the window's thread, where the compact tab switcher
    // opens, or closes when it is open; false when the post failed.
    virtual bool post_compact_tab_switcher(windows::WindowHandle, std::vector<CompactSwitcherItem>) = 0;
    // The saved sidebar width while the chrome resizes (the live width), if any.
    virtual std::optional<double> live_sidebar_width() = 0;
    // footer_row_count: the height of the footer band (device pixels) that the
    // footer actions take at a sidebar width in device pixels, as the chrome reads it.
    virtual std::int32_t footer_row_count(std::int32_t) = 0;
    // chrome_palette text and accent colours.
    virtual std::uint32_t palette_text() = 0;
    virtual std::uint32_t palette_accent() = 0;
    // restore_covered_main_webview of the window-host backend.
    virtual windows::BackendResult restore_covered_main_webview() = 0;
    // show_sidebar_full_notice in the owner's shell host window.
    virtual void show_sidebar_full_notice(windows::WindowHandle, std::string_view, std::string_view) = 0;
    // dismiss_tabbar_overflow: closes the owner window's tab-bar overflow sheet.
    virtual void dismiss_tabbar_overflow(std::string_view) = 0;
    // open_tabbar_overflow_sheet, on the window's thread.
    virtual void open_tabbar_overflow_sheet(windows::WindowHandle, windows::chrome::SidebarModel) = 0;
    // Opens the inline address editor over the address bar, pre-filled.
    virtual void open_address_editor(std::string_view, std::string_view, AddressCommitHandler) = 0;
    // The chrome-event rows that other chrome components carry out.
    virtual void run_chrome_action(const ChromeAction&) = 0;
    // Whether `handle` names a live window of the window system.
    virtual bool is_window(windows::WindowHandle) = 0;
    // is_visible_not_minimised: the window is visible and not minimised.
    virtual bool is_visible_not_minimised(windows::WindowHandle) = 0;
    // backend_capture_target: the window that shows the webtag's web view;
    // none when no window is registered for it. The host asks its backend (backend_ops).
    virtual std::optional<windows::WindowHandle> capture_target_window(std::string_view webtag) = 0;
    // is_aside_panel_surface: whether the key is the surface of one of the
    // window host's aside panel records.
    virtual bool is_aside_panel_surface(std::string_view) = 0;
    // Opens the inline editor over the sidebar row of the chrome key on the
    // window's thread; false when the row is not on screen or the post failed.
    virtual bool start_inline_surface_rename(windows::WindowHandle, std::string_view, std::string_view,
                                             AddressCommitHandler) = 0;
    // end_sidebar_peek: closes the window's sidebar peek; true when one was open.
    virtual bool end_sidebar_peek(windows::WindowHandle) = 0;
    // backend_present_surface: shows the tag's web view in the window's main area.
    virtual windows::BackendResult present_surface(std::string_view webtag) = 0;
    // present_group_main with the policy Cover: the window host's group-main
    // presentation, which remembers the covered main for its restore.
    virtual windows::BackendResult present_group_main_cover(std::string_view webtag) = 0;
    // For a web view that has no surface record yet, before anything of it is
    // recorded: the host may lay the window's background over what its main
    // window shows, so that the old page never shows under the new one's bar.
    virtual std::optional<windows::FirstFrameCover> lay_first_frame_cover() = 0;
    // Lifts a cover that no presentation followed.
    virtual void lift_first_frame_cover(windows::FirstFrameCover cover) = 0;
    // present_group_main_cover behind a cover laid before, which the host
    // lifts once the new page has drawn (at once when the presentation failed).
    virtual windows::BackendResult present_group_main_cover_guarded(std::string_view webtag,
                                                                    std::optional<windows::FirstFrameCover> cover) = 0;
    // restore_shell_main_group: the group-main restore of the shell's main
    // window; whether it restored, false without a main window.
    virtual std::expected<bool, windows::WebViewError> restore_shell_main_group() = 0;
    // Whether a live web view has the tag (find_webview).
    virtual bool has_webview(std::string_view webtag) = 0;
    // Evaluates `script` in the tag's web view on the shared runtime; `done`
    // gets true only when the result is the JSON value true (an error, no web
    // view or another value gives false).
    virtual void evaluate_readiness(std::string_view webtag, std::string script, std::function<void(bool)> done) = 0;
    // withdraw_aside_panel_page: takes the key's side-panel page record out of
    // the platform surface layer and keeps it; whether there was one.
    virtual bool withdraw_aside_panel_page(std::string_view) = 0;
    // register_aside_panel_page with the kept record, then show_panel_surface_again.
    virtual void restore_aside_panel_page(std::string_view) = 0;
    // The key's edge (0-3) in the window host's two aside panel tables, where
    // the key is there.
    virtual void update_aside_panel_edge(std::string_view, std::uint8_t) = 0;
    // close_surface_windows_for: closes the app's surface windows.
    virtual std::expected<void, ShellError> close_surface_windows_for(std::string_view) = 0;
    // schedule_window_layout and post_show_window for the window.
    virtual void show_host_window(windows::WindowHandle) = 0;
    // The host backend's native panel (show_native_panel: register_native_surface
    // with the edge), open-surface query and surface close; the backend's error,
    // also when none is installed. The host asks its backend (backend_ops).
    virtual windows::BackendResult show_native_panel(std::string_view surface_id, std::string_view title,
                                                     std::string_view message, std::uint8_t edge) = 0;
    virtual bool backend_has_surface(std::string_view surface_id) = 0;
    virtual windows::BackendResult backend_close_surface(std::string_view surface_id) = 0;
    // set_pull_to_refresh of the window host on the webtag's web view; its answer.
    virtual bool set_pull_to_refresh(std::string_view, bool) = 0;
    virtual std::vector<std::string> list_webview_keys() = 0;
    virtual void set_webview_color_scheme(std::string_view, std::uint8_t) = 0;
    virtual void reapply_window_appearance() = 0;
    // post_shell_notice to the window.
    virtual void post_shell_notice(windows::WindowHandle window, std::string_view title, std::string_view message) = 0;
    // current_main_webtag: the webtag of the web view in the main window's main
    // surface.
    virtual std::optional<std::string> current_main_webtag() = 0;
    // register_aside_panel_page: the page and title the app's side panel shows.
    virtual void register_aside_panel_page(std::string_view, std::string_view, std::string_view) = 0;
    // Puts the text on the clipboard as Unicode text; false when the clipboard
    // could not be opened (a failure after that counts as written).
    virtual bool write_clipboard_text(std::string_view) = 0;
    // Copies the surface's window record out of the surface window registry and
    // hands it to backend_forget_panel; false when there is no record.
    virtual bool forget_surface_browser_panel(std::string_view) = 0;
    // The aside registry: every entry of the surface id leaves the ordered list;
    // a current entry of that id gives way to the last remaining one
    // (remove_aside_entry, aside_panel_menus.h).
    virtual void remove_aside_surface(std::string_view) = 0;
    virtual void sync_aside_panel() = 0;
};

// What the shell asks of the host configuration, the shell state and the host services.
class ShellHostServices {
public:
    virtual ~ShellHostServices() = default;
    // The host's assets directory.
    virtual std::string assets_dir() = 0;
    // The bookmarks setting of the host configuration; true without one.
    virtual bool bookmarks_enabled() = 0;
    // Whether the platform handle is installed (current_platform).
    virtual bool platform_installed() = 0;
    // The surface the host configuration declares under the id (any role but
    // main); none when it declares none.
    virtual std::optional<SurfaceTarget> declared_surface(std::string_view) = 0;
    // The host configuration's side panels whose content kind is "terminal"
    // (Native targets with id, title and edge) and its `capabilities`
    // `terminal` switch.
    virtual std::vector<SurfaceTarget> declared_terminal_panels() = 0;
    virtual bool terminal_capability() = 0;
    // current_host_appearance (the stored preference), the live web views'
    // keys, posting a preferred colour scheme to one, and the window host's
    // reapply_window_appearance.
    virtual std::uint8_t current_host_appearance() = 0;
    // mutate_pins: adds (pinned) or removes the Pin; PinLimit when the collection is full.
    virtual std::expected<void, ShellError> mutate_pins(const ShellPinTarget&, bool) = 0;
};

// The runtime's own main-area steps, a seam so that callers can be observed; the
// host passes own_main_area_ops().
class ShellMainAreaOps {
public:
    virtual ~ShellMainAreaOps() = default;
    // The mini-app focus and aside operations of the main area.
    // The host passes the runtime's own (own_main_area_ops, main_focus.h).
    virtual void focus_main_ovapp(std::string_view app_id) = 0;
    virtual void start_open_pinned_ovapp(std::string_view app_id) = 0;
    // promote_aside_to_main (app id, surface key) and close_aside (key).
    virtual bool promote_aside_to_main(std::string_view app_id, std::string_view surface_key) = 0;
    virtual void close_aside(std::string_view surface_key) = 0;
};
// The runtime's neighbours, one member per interface. A member left empty is
// refused by install_shell_services with its name.
struct ShellServices {
    std::shared_ptr<ShellOvappServices> ovapps;
    std::shared_ptr<ShellBrowserServices> browser;
    std::shared_ptr<ShellWindowServices> windows;
    std::shared_ptr<ShellHostServices> host;
    std::shared_ptr<ShellMainAreaOps> main_area;
};

// One object that implements every interface, as each member.
template <class T>
ShellServices shell_services_of(const std::shared_ptr<T>& all) {
    return ShellServices{all, all, all, all, all};
}

// The runtime's own main-area steps (main_focus.h, asides.h).
std::shared_ptr<ShellMainAreaOps> own_main_area_ops();

// The operations the window host answers from the host backend and the
// web-view registry, shared by its implementation and test doubles.
namespace backend_ops {
bool has_webview(std::string_view webtag);
// Evaluates `script` in the tag's web view on the shared runtime; `done` gets
// true only when the result is the JSON value true.
void evaluate_readiness(std::string_view webtag, std::string script, std::function<void(bool)> done);
std::optional<windows::WindowHandle> capture_target_window(std::string_view webtag);
windows::BackendResult show_native_panel(std::string_view surface_id, std::string_view title,
                                         std::string_view message, std::uint8_t edge);
bool has_surface(std::string_view surface_id);
windows::BackendResult close_surface(std::string_view surface_id);
std::optional<std::string> main_webtag();
}  // namespace backend_ops

// Installs the services, replacing earlier ones; a member left empty refuses
// the install with Unavailable "shell services: <member> is missing".
std::expected<void, ShellError> install_shell_services(ShellServices services);
// The installed services. Using the runtime before the host installed them is
// a programming error: it throws std::logic_error. Nothing removes them: tasks
// of the shared runtime may still ask after their requester went away.
std::shared_ptr<const ShellServices> shell_services();

}  // namespace orvane::shell::runtime
