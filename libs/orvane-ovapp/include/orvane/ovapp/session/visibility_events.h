#pragma once
// What the window host's visibility reports need of the pages subsystem:
// finding the page instance a page webtag names exactly, and telling an app's
// logic that the app came to the foreground or went to the background.
//
// Threads: any thread but a script worker. No lock is held across a dispatch.
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// A running app and one page instance of its current page session.
struct WebtagPage {
    std::shared_ptr<OvApp> app;
    std::shared_ptr<PageInstance> page;
};

// The running app of the webtag's app id and the page instance of its page
// table whose webtag equals the given one (compared whole); failing that, the
// instance whose id windows::parse_webtag reads from the key (the form
// "app:path#id#N"). None when the app is not running or no page matches.
std::optional<WebtagPage> ovapp_for_webtag(std::string_view webtag);

// Sends the app onShow (visible) or onHide (hidden) with the arguments
// {"source": "host", "reason": "foreground" | "background"}; does nothing
// and succeeds while the app's session is Closed or Closing.
// Errors: those of dispatch_app_service_event (ChannelError when the app's
// logic cannot be reached).
std::expected<void, OvAppError> notify_app_visibility(const std::shared_ptr<OvApp>& app, bool visible);

}  // namespace orvane::ovapp
