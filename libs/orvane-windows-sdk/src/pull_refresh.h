#pragma once
// Pull-down refresh of a mini-app page from the host: starting it shows the
// page's refresh bar and hands the refresh to the page; stopping it lets the
// bar complete and fade out.
//
// Threads: any thread; the bar changes on its window's thread.
#include <functional>
#include <string_view>

namespace orvane::windows {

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

}  // namespace orvane::windows
