#pragma once
// Pull-down refresh of a mini-app page from the host: starting it shows the
// page's refresh bar and hands the refresh to the page; stopping it lets the
// bar complete and fade out.
//
// Threads: any thread; the bar changes on its window's thread.
#include <functional>
#include <string_view>

namespace orvane::windows {

struct ShortcutActions;

inline constexpr std::string_view kPullToRefreshTarget = "orvane_windows_sdk::pull_to_refresh";

// The pages layer's pull-down refresh action for the page shown in the web
// view `webtag` of app `app_id`: true when the page took the refresh event.
using PullDownRefreshAction = std::function<bool(std::string_view app_id, std::string_view webtag)>;
// Replaces the action; empty removes it.
void install_pull_down_refresh_action(PullDownRefreshAction action);

// Start: the app must run and the key must be a page of it with a web view
// ("pull-to-refresh ignored: …" otherwise); the bar starts and the page's
// action runs, its answer returned. Without an action, or when the action
// finds no page to refresh, the bar is stopped again and false returned.
// Stop: the bar completes; false.
bool set_pull_down_refresh(std::string_view webview_key, bool start);

// Whether the page that the web view `webview_key` shows enables pull-down
// refresh in its configuration; false when no running page has that web view.
bool page_refresh_enabled(std::string_view webview_key);

// The pages layer's action: when the page of `webtag` (a page of app
// `app_id`) enables pull-down refresh, its logic gets "onPullDownRefresh"
// (held, like every page event, until its document started loading) and the
// answer is true; otherwise false (no page to refresh).
bool run_page_pull_down_refresh(std::string_view app_id, std::string_view webtag);

// App start: the platform's pull-down refresh presenter, the pages layer's
// action above, and the web-view context menu's refresh item.
void install_pull_down_refresh_hooks();

// The keyboard's refresh (F5 / Ctrl+R in a page that enables it).
void add_refresh_shortcuts(ShortcutActions& actions);

}  // namespace orvane::windows
