#pragma once
// The native-component host in the running host: its services over the window
// host's registries and the running mini-apps, and the page layer's
// native-component slot, which hands each page's component messages to it.
//
// Threads: any thread.
#include <memory>

#include <orvane/windows/components/host.h>
#include <orvane/windows/components/page_hooks.h>

#include "orvane/ovapp/bridge/page_messages.h"
#include "orvane/ovapp/core/teardown.h"

namespace orvane::windows {

// Where a page's web view sits (the key-to-window map and the surface's
// rectangle in that window), whether the page is its app's current page, and
// posting to the page's web view.
std::shared_ptr<components::ComponentServices> make_host_component_services();

// What the page layer is handed: component messages in, a page's components
// released at its teardown.
class ComponentForwarding : public ovapp::bridge::NativeComponentHost, public ovapp::PageComponentRelease {};

// The page layer's slot entry: finds the page of the delegate that got the
// message and hands the payload to `host`.
std::shared_ptr<ovapp::bridge::NativeComponentHost> make_component_forwarder(
    std::shared_ptr<components::NativeComponentHost> host);

// The first-frame hook's view of the window host: the main window while it is
// a window and not minimized, window owner keys, the surface visibility map.
std::shared_ptr<components::FirstFrameWindowHost> make_first_frame_window_host();

// The page web-view hook's view of the running mini-apps: a page of a running
// app whose session is the webtag's instance, found by its exact webtag, with
// its web-view readiness channel; tasks go to the shared async runtime.
std::shared_ptr<components::PageWebViewSource> make_page_webview_source();

// The video bar's rate and quality menus as the host's popup menu windows,
// opening upward from the bar.
void install_video_menu_picker();

// Start-up: installs the video menu picker, the page web-view source and the
// host (once per process; a later start reuses the installed host). Gives the
// forwarder through which the page layer reaches it, for the mini-app
// runtime's services.
std::shared_ptr<ComponentForwarding> install_native_components();

}  // namespace orvane::windows
