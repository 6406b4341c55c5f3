#include "host/authorization_surface.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "client/cloud_http.h"
#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/webview/url_callbacks.h"
#include "host/error_mapping.h"

namespace ostrel::cloud {

namespace {

using namespace std::chrono_literals;

constexpr auto kSurfaceDismissGrace = 500ms;
constexpr auto kSurfacePollInterval = 50ms;

ApiError surface_refusal(std::string message) { return ApiError::make("E_INVALID_ARG", std::move(message)); }

// Closes the surface and drops the registration once, however the wait ends.
class SurfaceCleanup {
public:
    SurfaceCleanup(const AuthorizationSurfaces& surfaces, std::string id, std::uint64_t registration)
        : surfaces_(surfaces), id_(std::move(id)), registration_(registration) {}
    SurfaceCleanup(const SurfaceCleanup&) = delete;
    SurfaceCleanup& operator=(const SurfaceCleanup&) = delete;
    ~SurfaceCleanup() {
        if (opened && surfaces_.close) surfaces_.close(id_);
        orvane::webview::unregister_url_callback(registration_);
    }
    bool opened = false;

private:
    const AuthorizationSurfaces& surfaces_;
    std::string id_;
    std::uint64_t registration_;
};

}  // namespace

CloudResult<void> check_authorization_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon != std::string_view::npos && orvane::base::ascii_lower(url.substr(0, colon)) == "file")
        return std::unexpected(surface_refusal("a URL callback surface cannot load file URLs"));
    const ApiError not_https = surface_refusal("a URL callback surface requires an absolute HTTPS URL");
    const auto marker = url.find("://");
    if (marker == std::string_view::npos || marker == 0 || marker != colon) return std::unexpected(not_https);
    const std::string scheme = orvane::base::ascii_lower(url.substr(0, colon));
    const std::string_view rest = url.substr(marker + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || std::ranges::any_of(authority, [](char c) {
            return static_cast<unsigned char>(c) <= ' ';
        }))
        return std::unexpected(not_https);
    if (scheme == "https") return {};
    if (scheme != "http") return std::unexpected(not_https);
    // The loopback and development rule of every token-bearing request.
    if (bearer_endpoint_allowed(url)) return {};
    return std::unexpected(surface_refusal("a URL callback surface requires HTTPS or a loopback HTTP URL outside dev mode"));
}

std::string make_authorization_surface_id() {
    std::string hex = orvane::base::uuid_v4();
    std::erase(hex, '-');
    return "cloud-auth-" + hex;
}

asio::awaitable<CloudResult<std::string>> await_authorization_callback(AuthorizationSurfaces surfaces,
                                                                       std::shared_ptr<CloudClock> clock,
                                                                       std::string url, std::string callback_url,
                                                                       double value) {
    const std::string id = make_authorization_surface_id();
    if (auto checked = check_authorization_url(url); !checked) co_return std::unexpected(checked.error());
    if (orvane::base::trim_white_space(id).empty() || surfaces.shows(id))
        co_return std::unexpected(surface_refusal("a URL callback surface requires a unique surface id: " + id));
    auto watch = orvane::webview::register_url_callback(callback_url);
    if (!watch)
        co_return std::unexpected(surface_refusal("invalid callback URL " + nlohmann::json(callback_url).dump() +
                                          "': must be an absolute URL with a scheme"));
    SurfaceCleanup cleanup(surfaces, id, watch->id);
    if (auto opened = co_await surfaces.open(id, std::move(url), value); !opened)
        co_return std::unexpected(opened.error());
    cleanup.opened = true;
    std::optional<std::chrono::steady_clock::time_point> missing_since;
    for (;;) {
        if (auto reached = watch->urls.try_receive()) co_return std::move(*reached);
        if (surfaces.shows(id)) {
            missing_since.reset();
        } else {
            const auto now = clock->now();
            if (!missing_since) missing_since = now;
            else if (now - *missing_since >= kSurfaceDismissGrace)
                co_return std::unexpected(
                    ApiError::make("E_ABORT", "Authorization surface dismissed before completing."));
        }
        (void)co_await clock->sleep(kSurfacePollInterval, nullptr);
    }
}

AuthorizationSurfaces app_authorization_surfaces(std::shared_ptr<orvane::ovapp::OvApp> app) {
    AuthorizationSurfaces surfaces;
    // The window host shows the page in the surface's own window; the user
    // closing that window closes the surface, which the wait sees as missing.
    surfaces.open = [app](std::string id, std::string url, double value) -> asio::awaitable<CloudResult<void>> {
        orvane::ovapp::SurfaceOpenRequest request;
        request.surface_id = std::move(id);
        request.content.kind = orvane::ovapp::SurfaceContentRequest::Kind::Url;
        request.content.target = std::move(url);
        request.geometry = {std::nullopt, std::nullopt, 1.0, value};
        std::move_only_function<CloudResult<void>()> job = [app, request = std::move(request)]() -> CloudResult<void> {
            auto opened = orvane::ovapp::open_app_surface(app, request, 0, false, true, std::nullopt);
            if (!opened) return std::unexpected(api_error_from_ovapp(opened.error()));
            return {};
        };
        auto done = co_await orvane::messaging::on_blocking_pool<CloudResult<void>>(std::move(job));
        if (!done) co_return std::unexpected(ApiError::make("E_INTERNAL", "the blocking pool is stopping"));
        co_return std::move(*done);
    };
    surfaces.shows = [app](const std::string& id) {
        if (app->lock_instance_state()->opened_surfaces.contains(id)) return true;
        auto state = orvane::ovapp::primary_surface_state(*app);
        if (!state) return false;
        std::lock_guard lock(state->graph_mutex);
        return orvane::ovapp::find_surface_node(state->graph, id) != nullptr;
    };
    surfaces.close = [app](const std::string& id) {
        // The whole close: the app's entry, its graph node and the window go.
        orvane::messaging::post_blocking([app, id] { (void)orvane::ovapp::close_app_surface(*app, id, "programmatic"); });
    };
    return surfaces;
}

}  // namespace ostrel::cloud
