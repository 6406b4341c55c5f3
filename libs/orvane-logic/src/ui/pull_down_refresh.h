#pragma once
// `ov.startPullDownRefresh()`: starts the refresh indicator of the calling
// mini-app's current page, which must enable pull-down refresh;
// `ov.stopPullDownRefresh()` ends it.
//
// Threads: the worker thread of the calling context.
namespace orvane::logic::ui {

// Errors: the app lookup's own; 4000 "No current page found."; 4004
// "ov.startPullDownRefresh requires enablePullDownRefresh: true in the
// current page config"; the platform's failure (logged first, tag Native).
// Stopping: the app lookup's own; 4000 "No current page found"; the
// platform's failure, logged as "stop_pull_down_refresh failed: {error}"
// (1005 "Failed to stop pull down refresh" when nothing takes it).
void register_pull_down_refresh_operations();

}  // namespace orvane::logic::ui
