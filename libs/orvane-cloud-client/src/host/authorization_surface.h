#pragma once
// The authorization surface: the identity provider's page shown in a
// URL-callback surface of the calling mini-app until it navigates to the
// sign-in's callback URL, which the web-view host hands over instead of
// loading. The surface is closed and the callback unregistered on every way
// out, the caller dropping the wait included.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/cloud_runtime.h"

namespace orvane::ovapp {
class OvApp;
}

namespace ostrel::cloud {

// E_INVALID_ARG: "a URL callback surface cannot load file URLs", "… requires
// an absolute HTTPS URL", "… requires HTTPS or a loopback HTTP URL outside dev
// mode".
CloudResult<void> check_authorization_url(std::string_view url);

// "cloud-auth-" and the 32 hex digits of a fresh version-4 UUID.
std::string make_authorization_surface_id();

// What the wait needs of the mini-app's surfaces.
struct AuthorizationSurfaces {
    // Opens the URL-callback surface (awaited off the script worker).
    std::function<asio::awaitable<CloudResult<void>>(std::string id, std::string url, double value)> open;
    // Whether the mini-app shows a surface with this id now.
    std::function<bool(const std::string& id)> shows;
    // Closes it with the reason "programmatic"; not awaited, its result ignored.
    std::function<void(const std::string& id)> close;
};

// Steps after the mini-app check: id, URL check, id free, callback
// registered, surface opened, then the callback's URL; a surface missing for
// 500 ms on `clock` is E_ABORT "Authorization surface dismissed before
// completing.".
asio::awaitable<CloudResult<std::string>> await_authorization_callback(AuthorizationSurfaces surfaces,
                                                                       std::shared_ptr<CloudClock> clock,
                                                                       std::string url, std::string callback_url,
                                                                       double value);

// The same over the mini-app's surfaces in the primary window.
AuthorizationSurfaces app_authorization_surfaces(std::shared_ptr<orvane::ovapp::OvApp> app);

}  // namespace ostrel::cloud
