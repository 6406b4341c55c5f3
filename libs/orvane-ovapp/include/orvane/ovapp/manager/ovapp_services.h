#pragma once
// What the mini-app runtime's pages and surfaces ask of the host around them,
// handed over at start as one bundle: presenting and closing an app's
// surfaces, making a page's web view, the shell's URL handler, the web view of
// a URL surface, closing a surface by id, a size-class change reaching an app,
// a page's visibility, the home app's first frame, the published window
// presentation, a page's pull-down refresh indicator and its native components.
//
// An install with a member missing installs nothing and fails with the
// member's name, so a host cannot leave one of them silently empty. The
// single-slot installs beside each type remain for tests that replace one
// neighbour.
#include <expected>
#include <memory>
#include <string>

#include "orvane/ovapp/bridge/page_messages.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/teardown.h"
#include "orvane/ovapp/instance/ui_events.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/ovapp/session/surface_publish.h"

namespace orvane::ovapp {

struct OvappServices {
    std::shared_ptr<SurfaceHost> surface_host;
    PageWebViewFactory page_webviews;
    UrlHandler url_handler;
    UrlSurfaceContentProvider url_surface_content;
    SurfaceCloseHandler surface_close;
    SurfaceContextChangeHook surface_context_change;
    PageVisibilityHandler page_visibility;
    FirstFrameHandler first_frame;
    SurfacePresenter surface_presenter;
    PullDownIndicator pull_down_indicator;
    std::shared_ptr<bridge::NativeComponentHost> native_components;
    std::shared_ptr<PageComponentRelease> component_release;
};

// The first member install_ovapp_services found empty, by its name
// ("surface_host" … "component_release").
struct MissingOvappService {
    std::string member;
    friend bool operator==(const MissingOvappService&, const MissingOvappService&) = default;
};

// "ovapp services: {member} is missing".
inline std::string to_string(const MissingOvappService& error) {
    return "ovapp services: " + error.member + " is missing";
}

// Installs every member, or, with one missing (the first in declaration
// order), none of them.
std::expected<void, MissingOvappService> install_ovapp_services(OvappServices services);

}  // namespace orvane::ovapp
