// The page bridge's device routes: openUrl and makePhoneCall.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/ovapp/bridge/navigation_routes.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "bridge/pooled_method.h"

namespace orvane::ovapp {
namespace {

std::uint8_t target_byte(bridge::OpenUrlTarget target) {
    switch (target) {
        case bridge::OpenUrlTarget::Self: return 1;
        case bridge::OpenUrlTarget::NewBrowserTab: return 2;
        case bridge::OpenUrlTarget::Aside: return 3;
        case bridge::OpenUrlTarget::External: return 0;
    }
    // Reached only by a value outside the enumerators; it is treated like External.
    return 0;
}

// The body is the JSON text null, not an empty body, so the page has a value to parse.
HostResponse null_response() { return HostResponse(std::string("null")); }

class OpenUrlMethod final : public detail::PooledMethod {
protected:
    // Each path calls done once and then leaves. The options are read and checked before the
    // request is built, so a refused URL never reaches open_url_for_app.
    void run(const bridge::HostCall& call, const std::optional<std::string>& params, const bridge::CancelReceiver&,
             HostCallDone done) override {
        auto options = bridge::read_open_url_options(params);
        if (!options) return done(std::unexpected(options.error()));
        if (auto checked = bridge::check_open_url(*options); !checked) return done(std::unexpected(checked.error()));
        OpenUrlRequest request;
        request.app_id = call.app->app_id();
        request.url = options->url;  // as the page sent it
        request.session_id = call.app->session_id();
        // The target goes through two steps, from the page's option to the enumerator to the byte:
        // an option that resolves to Aside is sent as 3.
        request.target = target_byte(bridge::open_url_target(options->target));
        if (auto opened = open_url_for_app(request); !opened)
            return done(std::unexpected(host_error_from_platform("openUrl", opened.error())));
        done(null_response());
    }
};

class MakePhoneCallMethod final : public detail::PooledMethod {
protected:
    void run(const bridge::HostCall&, const std::optional<std::string>& params, const bridge::CancelReceiver&,
             HostCallDone done) override {
        // Parameters are read first, so a malformed call gets its own parameter error and only a
        // well-formed one is told that the method is not supported.
        auto options = bridge::read_make_phone_call_params(params);
        if (!options) return done(std::unexpected(options.error()));
        // The desktop has no dialler to hand the number to.
        done(std::unexpected(host_error_from_platform(
            "makePhoneCall", platform::PlatformError::not_supported("makePhoneCall is not supported on Linux"))));
    }
};

}  // namespace

namespace detail {
std::shared_ptr<HostMethod> make_open_url_method() { return std::make_shared<OpenUrlMethod>(); }
std::shared_ptr<HostMethod> make_phone_call_method() { return std::make_shared<MakePhoneCallMethod>(); }
}  // namespace detail

// Maps a platform error to the code and text the page sees. Most kinds pass the platform's text
// on, while the dropped callback and the missing presenter use fixed texts.
OvAppError host_error_from_platform(std::string_view method, const platform::PlatformError& error) {
    using Kind = platform::PlatformError::Kind;
    switch (error.kind) {
        case Kind::NotSupported: return OvAppError::vesk_js_host("E_NOT_SUPPORTED", error.text);
        case Kind::AssetNotFound: return OvAppError::vesk_js_host("E_NOT_FOUND", error.text);
        case Kind::InvalidParameter: return OvAppError::vesk_js_host("E_INVALID_PARAMETER", error.text);
        case Kind::BusinessError:
            // The numeric code becomes the error code itself, and the platform's text is not
            // passed on. For openUrl with code 1001 the page gets code "1001", text "openUrl
            // failed" and data {"bizCode": 1001}.
            return OvAppError::vesk_js_host(std::to_string(error.code), fmt::format("{} failed", method),
                                            nlohmann::json{{"bizCode", error.code}});
        case Kind::CallbackDropped: return OvAppError::vesk_js_host("E_CALLBACK_DROPPED", "Callback dropped");
        case Kind::PresenterUnavailable:
            return OvAppError::vesk_js_host("E_PLATFORM", "Page chrome presenter not mounted");
        case Kind::Platform: return OvAppError::vesk_js_host("E_PLATFORM", error.text);
    }
    // Keeps a kind outside the enumerators from leaving the function without a result; it is
    // reported like a general platform error.
    return OvAppError::vesk_js_host("E_PLATFORM", error.text);
}

}  // namespace orvane::ovapp
