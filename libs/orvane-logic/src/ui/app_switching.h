#pragma once
// Moving between mini-apps from logic: `ov.navigateToApp` opens another app
// as the main app (at a configured page, on a channel, optionally at an
// exact version) and `ov.navigateBackApp` closes the caller's main windows.
//
// Threads: the worker thread of the calling context.
namespace orvane::logic::ui {

void register_app_switching_operations();

}  // namespace orvane::logic::ui
