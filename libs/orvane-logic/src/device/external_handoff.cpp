#include "device/external_handoff.h"

#include "calling_app.h"
#include "device/script_args.h"

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/platform/phone_call.h"
#include "ostrel/pal/open_external.h"
#include "surface/surface_url.h"

namespace orvane::logic::device {
namespace {

// A mailto or tel URL as written by hand ("tel:+49 30 1234") is handed over
// in its URI form: blanks and control bytes percent-encoded, the rest as is.
std::string escape_blanks(std::string_view url) {
    std::string out;
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) out += fmt::format("%{:02X}", byte);
        else out.push_back(c);
    }
    return out;
}

vesk::Result<vesk::Value> open_external(const vesk::CallInfo& call) {
    auto raw = string_arg(call.arg(0));
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto app = calling_app(call.context);
    if (!app) return std::unexpected(std::move(app.error()));

    std::string url(base::trim_white_space(*raw));
    if (url.empty()) return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, "openExternal requires a url"));
    const auto scheme = ostrel::pal::url_scheme(url);
    if (scheme.empty())
        return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, "openExternal requires an absolute URL"));
    if (scheme == "https") {
        if (auto checked = surface::validate_surface_url(**app, url); !checked)
            return std::unexpected(std::move(checked.error()));
    } else if (scheme == "mailto" || scheme == "tel") {
        url = escape_blanks(url);
    } else {
        return std::unexpected(surface_error_to_js(
            SurfaceErrorKind::Denied, fmt::format("URL scheme '{}' is not allowed for external hand-off", scheme)));
    }
    ovapp::OpenUrlRequest request;
    request.app_id = (*app)->app_id();
    request.url = url;
    if (auto opened = ovapp::open_url_for_app(request); !opened)
        return std::unexpected(surface_error_to_js_display(SurfaceErrorKind::Failed, opened.error()));
    return call.context.undefined();
}

vesk::Result<vesk::Value> make_phone_call(const vesk::CallInfo& call) {
    const auto params = call.arg(0);
    if (!params.is_object()) return std::unexpected(conversion_error(detail::not_object_error()));
    std::string number;
    RecordReader reader(params);
    reader.required<std::string>("phoneNumber", "phone_number", number, convert_text);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    auto app = calling_app(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    return std::unexpected(platform_error_to_js_error(platform::make_phone_call_unsupported()));
}

}  // namespace

void register_external_handoff_operations() {
    register_ov_operation("openExternal", open_external);
    register_ov_operation("makePhoneCall", make_phone_call);
}

}  // namespace orvane::logic::device
