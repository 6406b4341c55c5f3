#pragma once
// A second start of the host hands over to this one: its control request
// ("host.activate", params {"targets": [text, ...]}) shows, raises and
// focuses the main window, and opens each target: an App Link as the
// activations open one, a web address in a browser tab.
//
// Threads: registered on the main thread after the bootstrap; the handler runs
// on a control thread and posts its window work to the window's thread.
namespace orvane::windows {

void register_host_activation();

}  // namespace orvane::windows
