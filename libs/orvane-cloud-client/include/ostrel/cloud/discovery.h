#pragma once
// The cloud service's discovery document: where its OAuth, identity and
// cloud-function endpoints live. fetch_discovery asks the configured server
// once; the runtime keeps the last good copy for one orvane id, and every
// successful discovery records the sign-in mode it implies ("interactive"
// with an authorization endpoint, else "device") in the secure store.
//
// Threads: any thread; fetch_discovery runs its request on the blocking pool
// and resumes on the caller's executor.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/client_error.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/host_adapter.h"
#include "ostrel/cloud/tenant_list.h"

namespace ostrel::cloud {

// Strict reading: object or positional array, null as absent, a repeated
// member refused, only white space after the value. The error text carries
// " at line L column C"; the error is Malformed.
std::expected<DiscoveryConfig, CloudClientError> parse_discovery_config(std::string_view body);

// The server URL trimmed, every trailing "/" removed; "" when absent.
std::string normalized_server_url(const std::optional<std::string>& server_url);

// One POST of {"orvaneId":…} to <server>/api/v1/discovery, no authorization,
// no redirects followed. E_NOT_FOUND "Cloud service is unavailable." without a
// server; every other failure E_NETWORK: "Cannot reach the cloud service.",
// "Cloud service is unavailable during discovery." (5xx), "Cloud service
// rejected the discovery request." (other non-2xx).
asio::awaitable<CloudResult<DiscoveryConfig>> fetch_discovery(CloudAppContext context);

// A copy of the cached configuration when it belongs to `orvane_id`.
std::optional<DiscoveryConfig> cached_discovery(const CloudRuntime& runtime, std::string_view orvane_id);
// Records the sign-in mode (failures only logged), then replaces the cache.
// Blocks on the secure store.
void store_discovery(const CloudRuntime& runtime, const CloudAppContext& context, const DiscoveryConfig& config);

inline bool is_network_error(const ApiError& error) { return error.code == "E_NETWORK"; }

// Sign-in mode entries.
enum class AuthMode : std::uint8_t { Undetermined, Interactive, Device };
// "orvane.cloud.auth.mode.v1.<scope digest of orvane id and normalized server>".
std::string auth_mode_key(const CloudAppContext& context);
void persist_auth_mode(const CloudAppContext& context, const DiscoveryConfig& config);
AuthMode read_auth_mode(CloudHostAdapter& host, std::string_view key);
// Whether discovery failures are retried without end: the switch is on and
// the expected mode is device or not known. Blocks on the secure store.
bool discovery_retry_persistent(const CloudRuntime& runtime, const CloudAppContext& context);

// A background fetch for a starting logic context when nothing is cached for
// its orvane id; a failure is dropped.
void prefetch_discovery(std::shared_ptr<const CloudRuntime> runtime, CloudAppContext context);

}  // namespace ostrel::cloud
