#pragma once
// What the window host's start hands the native components: the component
// host, the video host and the page web-view source. Each is set once (the
// first stays), as a record of the running window host, so it goes with that
// host. One lock for all, held only to copy a pointer: callers call what they
// copied with no lock held.
#include <orvane/base/set_once_members.h>
#include <orvane/windows/chrome/window_host.h>
#include <orvane/windows/components/host.h>
#include <orvane/windows/components/page_hooks.h>
#include <orvane/windows/components/video_host.h>

#include <memory>

namespace orvane::windows::components {

struct InstalledHosts : base::SetOnceMembers<InstalledHosts> {
    std::shared_ptr<NativeComponentHost> native_component_host;  // router.cpp
    std::shared_ptr<VideoHost> video_host;                       // video_component.cpp
    std::shared_ptr<PageWebViewSource> page_webview_source;      // page_hooks.cpp
};

inline std::shared_ptr<InstalledHosts> installed_hosts() { return window_host()->own<InstalledHosts>(); }

}  // namespace orvane::windows::components
