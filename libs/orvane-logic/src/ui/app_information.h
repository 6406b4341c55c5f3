#pragma once
// The running mini-app about itself: `ov.getAppInfo` (id, name, version and
// channel) and the update manager's `applyUpdate`, which restarts the app in
// place so that a downloaded update takes effect.
//
// Threads: the worker thread of the calling context.
namespace orvane::logic::ui {

void register_app_information_operations();

}  // namespace orvane::logic::ui
