#pragma once
// What the end of a page record and of an app instance leave behind. They run
// when the last holder lets go, on whichever thread that is:
//   - a page tells the native-component host that its webtag is gone, then
//     takes its web view out of its binding, logs "WebView destroyed for page"
//     (info, with the app id and page path) and releases its reference; the web
//     view itself ends with its last holder;
//   - an app logs "Dropping OvApp" (info, with the app id) unless it is
//     gate-exempt.
// Registrations in the bridge tables remove themselves only while they are
// still the entry of their key (bridge/host_calls.h, bridge/host_channels.h).
//
// Threads: any thread; the owner's lock is let go before the host is called.
#include <memory>
#include <string_view>


namespace orvane::ovapp {

// The native-component host's release of a page's components; the window host
// installs it once, into the registered MiniApps (mini_apps.h); null empties
// it. Without one the step is skipped.
class PageComponentRelease {
public:
    virtual ~PageComponentRelease() = default;
    virtual void release_page_components(std::string_view webtag) = 0;
};
void install_page_component_release(std::shared_ptr<PageComponentRelease> release);

}  // namespace orvane::ovapp
