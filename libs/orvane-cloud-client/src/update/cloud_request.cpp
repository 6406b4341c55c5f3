#include "ostrel/cloud/cloud_request.h"

#include <nlohmann/json.hpp>

#include "client/cloud_http.h"
#include "client/service_text.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/fingerprint.h"
#include "ostrel/cloud/otlp_logs.h"

namespace ostrel::cloud {

using orvane::update::ProviderError;

void push_header_if_known(std::vector<RequestHeader>& headers, std::string_view name, std::string value) {
    const std::string_view trimmed = orvane::base::trim_white_space(value);
    if (trimmed.empty() || orvane::base::equals_ignore_ascii_case(trimmed, "unknown")) return;
    // A control character (a tab included) could split or end the header line.
    for (const char c : trimmed)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return;
    headers.emplace_back(std::string(name), std::string(trimmed));
}

RequestIdentity current_request_identity(std::string_view orvane_id, std::string_view server) {
    return read_request_identity(orvane_id, std::string(server));
}

std::vector<RequestHeader> build_cloud_request_headers(std::string_view server) {
    std::vector<RequestHeader> headers;
    if (auto fingerprint = compute_fingerprint()) {
        push_header_if_known(headers, "X-Ov-Device-Id", std::move(*fingerprint));
    } else {
        orvane::log::warn("orvane_cloud_client::cloud_request",
                          "[orvane-cloud] Fingerprint unavailable for request headers: fingerprint is not available");
    }
    if (auto orvane_id = orvane::app_context::orvane_id()) {
        auto identity = current_request_identity(*orvane_id, server);
        if (identity.tenant_id) push_header_if_known(headers, "X-Ov-Tenant-Id", std::move(*identity.tenant_id));
        if (identity.user_id) push_header_if_known(headers, "X-Ov-User-Id", std::move(*identity.user_id));
    }
    if (orvane::ovapp::current_platform()) {
        const auto& device = cached_device_description();
        push_header_if_known(headers, "X-OV-OS", device.os_name);
        push_header_if_known(headers, "X-OV-OS-Version", device.os_version);
        push_header_if_known(headers, "X-OV-Device-Brand", device.brand);
        push_header_if_known(headers, "X-OV-Device-Model", device.model);
    }
    push_header_if_known(headers, "X-OV-Arch", "x86_64");
    return headers;
}

ProviderError cloud_transport_error(std::string text) {
    const std::string lower = orvane::base::ascii_lower(text);
    const bool timeout = lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos;
    return ProviderError{timeout ? ProviderError::Kind::Timeout : ProviderError::Kind::Network, std::move(text)};
}

std::optional<std::string> cloud_error_message(std::uint16_t, std::string_view body) {
    const auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    if (parsed.is_object()) {
        auto taken = parsed.find("message");
        if (taken == parsed.end()) taken = parsed.find("error");
        if (taken != parsed.end() && taken->is_string()) {
            const auto trimmed = orvane::base::trim_white_space(taken->get_ref<const std::string&>());
            if (!trimmed.empty()) return service_text(trimmed);
        }
    }
    std::string compact = parsed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (compact.empty()) return std::nullopt;
    return service_text(compact);
}

ProviderError cloud_http_error(std::uint16_t status, std::string message) {
    using Kind = ProviderError::Kind;
    Kind kind = Kind::Internal;
    if (status == 401 || status == 403) kind = Kind::PermissionDenied;
    else if (status == 404) kind = Kind::NotFound;
    else if (status == 408 || status == 504) kind = Kind::Timeout;
    else if (status >= 400 && status <= 499) kind = Kind::InvalidRequest;
    else if (status >= 500 && status <= 599) kind = Kind::Server;
    return ProviderError{kind, std::move(message)};
}

ApiError invalid_argument_error(std::string message) { return ApiError::make("E_INVALID_ARG", std::move(message)); }

std::optional<std::string> optional_trimmed_member(const std::optional<nlohmann::json>& object, std::string_view key) {
    if (!object || !object->is_object()) return std::nullopt;
    const auto found = object->find(key);
    if (found == object->end() || !found->is_string()) return std::nullopt;
    const auto trimmed = orvane::base::trim_white_space(found->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace ostrel::cloud
