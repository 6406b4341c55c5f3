#pragma once
// The page router of mini-app logic: `ov.navigateTo`, `ov.navigateBack`,
// `ov.redirectTo`, `ov.switchTab` and `ov.reLaunch`. Targets are configured
// page names with an optional query; navigateTo links the new page with its
// caller through a pair of message ports (the page's `opener`).
//
// Threads: the worker thread of the calling context; the page host is asked
// on the blocking pool, never on the worker.
namespace orvane::logic::ui {

void register_router_operations();

}  // namespace orvane::logic::ui
