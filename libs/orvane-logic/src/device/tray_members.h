#pragma once
// ov.tray.setTitle(title) and ov.tray.setIcon(icon): Control-app members
// (their routes are checked before the call, as for every guarded member)
// that convert their argument and change nothing: the Linux tray shows
// neither a title nor an icon of the app's choosing.
//
// Threads: the worker of the calling context.

namespace orvane::logic::device {

// Registers both; once.
void register_tray_operations();

}  // namespace orvane::logic::device
