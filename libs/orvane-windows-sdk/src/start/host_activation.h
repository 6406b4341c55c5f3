#pragma once
// A second start of the host hands over to this one: its control request
// ("host.activate", params {"targets": [text, ...]}) shows, raises and
// focuses the main window, and opens each target: an App Link as the
// activations open one, a web address in a browser tab.
//
//
// The desktop reaches it the same way by its application id on the session
// bus (the desktop-file id of `app_id`, when that is a bus name): Activate
// shows the window as a second start does, Open opens its URIs as a second
// start's targets, and ActivateAction("default", [<launch text>]) is a tap of
// one of its notifications (orvane/platform/application_bus.h). A host the bus
// started for such a call takes it here, once the bootstrap has installed the
// notification-tap handler.
//
// Threads: registered on the main thread after the bootstrap; the handlers run
// on a control thread or the activator thread and post their window work to
// the window's thread.
#include <string_view>

namespace orvane::windows {

void register_host_activation(std::string_view app_id);

}  // namespace orvane::windows
