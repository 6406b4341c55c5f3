#pragma once
// The device and identity headers every request of the update provider
// carries, and how its failures become ProviderErrors: a transport failure
// by its text, a non-2xx reply by its status and its body's message.
//
// Pure functions but build_cloud_request_headers, which reads the device
// fingerprint, the host configuration and the published request identity
// (under its lock); any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/update/provider.h"
#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/auth_store.h"

namespace ostrel::cloud {

using RequestHeader = std::pair<std::string, std::string>;

// Appends (name, trimmed value) unless the trimmed value is blank, "unknown"
// in any ASCII case, or holds a control character (which would split or end
// the header line).
void push_header_if_known(std::vector<RequestHeader>& headers, std::string_view name, std::string value);

// X-Ov-Device-Id, X-Ov-Tenant-Id, X-Ov-User-Id, X-OV-OS, X-OV-OS-Version,
// X-OV-Device-Brand, X-OV-Device-Model, X-OV-Arch in this order, each left out
// when its value is unknown. `server`: the normalised base URL the request
// goes to; the tenant and user are sent only for an identity of that server
// and the host's orvaneId.
std::vector<RequestHeader> build_cloud_request_headers(std::string_view server);

// The published identity when it belongs to this orvaneId and server (both
// normalised), else the empty one.
RequestIdentity current_request_identity(std::string_view orvane_id, std::string_view server);

// Kind Timeout when the lower-cased text holds "timeout" or "timed out",
// else Network; the message is `text` as given.
orvane::update::ProviderError cloud_transport_error(std::string text);

// The "message" member of a JSON body (else "error") when it is a non-blank
// string, trimmed; else the body written back as compact JSON; none for a
// body that is not JSON.
std::optional<std::string> cloud_error_message(std::uint16_t status, std::string_view body);

// 401/403 PermissionDenied, 404 NotFound, 408/504 Timeout, other 4xx
// InvalidRequest, other 5xx Server, anything else Internal.
orvane::update::ProviderError cloud_http_error(std::uint16_t status, std::string message);

// E_INVALID_ARG with `message` and no data.
ApiError invalid_argument_error(std::string message);

// The member's text trimmed when `object` is an object with a non-blank
// string at `key`.
std::optional<std::string> optional_trimmed_member(const std::optional<nlohmann::json>& object, std::string_view key);

}  // namespace ostrel::cloud
