#include "device/scan_code_member.h"

#include "device/pooled_promise.h"
#include "device/script_args.h"
#include "device/status_objects.h"

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/platform/code_scan.h"
#include "orvane/service/app_link.h"

namespace orvane::logic::device {
namespace {

using platform::PlatformError;
using platform::ScanKind;


struct ScanOptions {
    std::optional<bool> only_from_camera;
    std::optional<std::vector<std::string>> scan_type;
};

std::expected<ScanOptions, ApiError> read_options(const vesk::Value& argument) {
    ScanOptions options;
    if (argument.is_undefined()) return options;
    auto object = convert_object(argument);
    if (!object) return std::unexpected(conversion_error(object.error()));
    RecordReader reader(*object);
    reader.optional<bool>("onlyFromCamera", "only_from_camera", options.only_from_camera, convert_bool);
    reader.optional<std::vector<std::string>>("scanType", "scan_type", options.scan_type, convert_text_list);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return options;
}

// The kinds in the order of their first mention; 1002 for an unknown token.
std::expected<std::vector<ScanKind>, ApiError> requested_kinds(const std::vector<std::string>& tokens) {
    static const std::pair<const char*, ScanKind> kTokens[] = {
        {"barCode", ScanKind::BarCode}, {"qrCode", ScanKind::QrCode}, {"datamatrix", ScanKind::DataMatrix},
        {"pdf417", ScanKind::Pdf417}};
    std::vector<ScanKind> kinds;
    for (const auto& token : tokens) {
        const auto* match = std::find_if(std::begin(kTokens), std::end(kTokens),
                                         [&](const auto& entry) { return token == entry.first; });
        if (match == std::end(kTokens)) return std::unexpected(js_error_invalid_arg("invalid scanType token"));
        if (std::find(kinds.begin(), kinds.end(), match->second) == kinds.end()) kinds.push_back(match->second);
    }
    return kinds;
}

// The scan's answer as the worker receives it: the payload, or the error
// (a dismissed dialog as business code 2000).
using Payload = std::expected<std::string, PlatformError>;

Payload scan_payload(const std::vector<ScanKind>& kinds) {
    auto scanned = platform::scan_code_from_image(kinds);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    if (!*scanned) return std::unexpected(PlatformError::business_error(kDismissedBusinessCode));
    return platform::scanned_code_json(**scanned);
}

vesk::Result<vesk::Value> scan_result(const vesk::Context& context, Payload payload) {
    if (!payload) {
        if (payload.error().kind == PlatformError::Kind::BusinessError && payload.error().code == kDismissedBusinessCode)
            return make_status_canceled_object(context);
        return std::unexpected(platform_error_to_js_error(payload.error()));
    }
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(*payload);
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(js_error_internal(std::string("scanCode invalid payload: ") + e.what()));
    }
    std::string fields[2];
    const char* names[2] = {"scanResult", "scanType"};
    for (int i = 0; i < 2; ++i) {
        const auto member = json.find(names[i]);
        if (member == json.end() || !member->is_string())
            return std::unexpected(js_error_internal(std::string("scanCode payload missing string `") + names[i] + "`"));
        fields[i] = member->get<std::string>();
    }
    // An App Link in the code opens its app too; the answer stays the code.
    (void)service::handle_app_link(fields[0], true);
    auto object = make_status_ok_object(context);
    if (!object) return object;
    for (int i = 0; i < 2; ++i)
        if (auto done = object->set(names[i], context.string(fields[i])); !done)
            return std::unexpected(std::move(done.error()));
    return object;
}

vesk::Result<vesk::Value> scan_code(const vesk::CallInfo& call) {
    auto options = read_options(call.arg(0));
    if (!options) return std::unexpected(std::move(options.error()));
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    const vesk::Value promise = capability->promise;
    if (auto app = ovapp::appservice::ovapp_from_js_context(call.context); !app) {
        (void)capability->reject(app.error());
        return promise;
    }
    auto kinds = requested_kinds(options->scan_type.value_or(std::vector<std::string>()));
    if (!kinds) {
        (void)capability->reject(kinds.error());
        return promise;
    }
    run_pooled<Payload>(
        call.context, *capability, [kinds = std::move(*kinds)] { return scan_payload(kinds); }, scan_result);
    return promise;
}

}  // namespace

void register_scan_code_operation() {
    register_ov_operation("scanCode", scan_code);
}

}  // namespace orvane::logic::device
