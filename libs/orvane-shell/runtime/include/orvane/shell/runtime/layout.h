#pragma once
// Layout synchronisation: for one mini-app, the ShellWindowRecord of every web
// view the shell decorates on its behalf (its current page, the presented
// browser tab, or the one tab of a browser-only start), published as that
// webtag's surface state object, with the chrome-event handler of the tag
// routing to the app. Also the sidebar record (SidebarModel) of a subject
// mini-app, the aside panel's header and tab bar, and the small queries the
// chrome events share.
//
// Names of the sidebar record: the sidebar model's `group_id` holds the
// subject's app id, `main_tab_id` its focus key ("surface:" + id or "ovapp:"
// + app id), `rows` the pinned entries then the tab strip, `rows_above_group`
// the focus position, `extent` the sidebar width, `tab_more_index` the
// overflow slot, `footer_height` the footer rows, and the twelve flags in
// order `enabled` (tab bar shown), `group_selected` (is main),
// `group_closable` (shown in home), `tab_card` (never set), `immersive`,
// `collapsed` (transient open), `auto_collapsed` (compact sidebar),
// `peek_on_toggle` (sidebar hidden), `disclosure_hidden` (tab bar hidden),
// `group_collapsed`, `show_add` (docked) and `edge` 1 (sidebar enabled).
//
// Failures end a step silently or are logged (target
// "orvane_windows_sdk::shell::runtime"); the synchronisation goes on.
//
// Threads: the requester's (a window thread or a runtime worker). Each slot is
// locked only for its copy; the last publication for a tag wins.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/windows/chrome/shell_window_record.h>
#include <orvane/windows/host_backend.h>

#include "orvane/shell/runtime/services.h"
#include "orvane/shell/sidebar_action.h"

namespace orvane::shell::runtime {

using windows::chrome::BrowserBarRecord;
using windows::chrome::PageBarRecord;
using windows::chrome::ShellWindowRecord;
using windows::chrome::SidebarModel;

// ---- synchronisation (layout of one app) ------------------------------------

void sync_shell_layout(std::string_view app_id);

ShellWindowRecord build_shell_window_record(const RunningOvapp& app, std::string_view page_path);
// For an app without a current page: its initial page, no page bar, no tab
// bar items, selected tab index -1.
ShellWindowRecord build_initial_page_window_record(const RunningOvapp& app);
ShellWindowRecord build_browser_only_window_record(std::string_view tag);

// Installs the chrome-event handler of `tag`, routing to `owner_app_id`.
void register_layout_owner(std::string_view tag, std::string owner_app_id);
// Publishes the record as the tag's surface state object (the host lays the
// tag's window out again).
void publish_shell_window_record(std::string_view tag, ShellWindowRecord record);
// The published record of a tag, or none.
std::optional<ShellWindowRecord> published_shell_window_record(std::string_view tag);

// The native window that shows the app's current (else initial) page, else
// the main window; none with a debug or warning line.
std::optional<windows::WindowHandle> shell_host_window(std::string_view app_id);

std::optional<BrowserBarRecord> browser_bar_record();
PageBarRecord page_bar_record(std::string_view app_id, std::string_view page_path);
std::vector<windows::chrome::SidebarFooterAction> footer_action_entries(std::string_view app_id);

// ---- the sidebar record ----------------------------------------------------

// None when the subject is shown as an aside (or does not run).
// (The footer actions travel beside it in the ShellWindowRecord.)
std::optional<SidebarModel> build_chrome_entry_record(std::string_view subject_app_id);

// The main browser's tabs in tab order, standalone tabs left out.
std::vector<BrowserTabChromeEntry> browser_tab_entries();
std::optional<BrowserTabChromeEntry> browser_tab_entry_by_id(std::string_view tab_id);
std::vector<windows::chrome::SidebarRow> browser_tab_strip_entries(const std::vector<BrowserTabChromeEntry>& tabs);

// Trimmed, ASCII lower-cased, cut at the first "?" or "#", trailing "/"
// removed: "about:blank", "orvane://newtab" or "orvane:".
bool is_blank_or_new_tab_url(std::string_view url);
// The first bookmark pinned in the Pins copy whose normalised URL is the URL's.
std::optional<BookmarkEntry> pinned_bookmark_for_url(std::string_view url);
// The resolved sidebar actions of `placement`, "orvane:static-settings" left out.
std::vector<SidebarAction> placed_sidebar_actions(SidebarPlacement placement);
// The home control mini-app's sidebar mode, else the app's, else 2.
std::uint8_t home_sidebar_mode(std::optional<std::string_view> app_id);

// ---- the aside panel ------------------------------------------------------

// A page of a panel's tab list and the title it gets.
struct PanelPageEntry {
    std::string path;
    std::optional<std::string> url;
    std::optional<std::string> title;
};
struct PanelTitle {
    std::size_t index = 0;
    std::string title;
    friend bool operator==(const PanelTitle&, const PanelTitle&) = default;
};
// From `from` on, the first entry `matches` accepts (every entry without a
// filter), titled by its own title when that is valid UTF-8 and not empty,
// else by the title `url_title` gives for its URL when not blank, else by the
// last non-empty segment of its path; none when no entry is left.
std::optional<PanelTitle> next_panel_title(std::span<const PanelPageEntry> entries, std::size_t from,
                                           const std::function<bool(const PanelPageEntry&)>& matches,
                                           const std::function<std::string(std::string_view)>& url_title);

// Brings the entries of "ov.aside-panel" in the panel header and panel tab
// registries in line with the aside mini-app; when either changed, asks for a
// layout of the main window and a chrome refresh of the panel.
void sync_aside_panel_chrome();

}  // namespace orvane::shell::runtime
