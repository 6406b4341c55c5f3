#pragma once
// The auth store's records as the cloud client edits them in memory, the four
// tenant-list operations, the access-token freshness rule and a few small
// utilities shared by the sign-in and cloud-call code.
//
// Reading and saving the auth store is the store's own business; here only
// its data is edited. Pure functions over values; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cloud {

// One stored identity of a scope.
struct StoredTenant {
    std::string id;  // compared byte for byte everywhere
    std::string tenant_name;
    std::string tenant_short_name;
    std::string tenant_logo_url;
    std::string client_id;
    std::string access_token;
    std::optional<std::uint64_t> access_token_expires_at_ms;  // Unix milliseconds
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> user_avatar;
    std::optional<std::string> refresh_token;
    std::string extra_data = "null";  // a JSON value, as compact text

    friend bool operator==(const StoredTenant&, const StoredTenant&) = default;
};

// The auth store's data: the tenants in stored order and the active one.
struct AuthStoreData {
    std::vector<StoredTenant> tenants;
    std::optional<std::string> active_tenant_id;

    friend bool operator==(const AuthStoreData&, const AuthStoreData&) = default;
};

// The message-broker settings of the discovery reply: kept, never read.
struct DiscoveryMqttConfig {
    std::vector<std::string> urls;
    std::optional<std::string> server_name;
    std::optional<std::string> ca_cert_pem;
    friend bool operator==(const DiscoveryMqttConfig&, const DiscoveryMqttConfig&) = default;
};

// The service's discovery reply; endpoint texts as received (read them with
// non_blank_text).
struct DiscoveryConfig {
    std::optional<std::string> authorization_endpoint;
    std::optional<std::string> token_endpoint;
    std::optional<std::string> revocation_endpoint;
    std::optional<std::string> idinfo_endpoint;
    std::optional<std::string> quennet_endpoint;  // base address of the cloud functions service
    std::optional<DiscoveryMqttConfig> mqtt;
    friend bool operator==(const DiscoveryConfig&, const DiscoveryConfig&) = default;
};

// The first tenant whose id equals the active id; null without an active id
// or when none matches.
const StoredTenant* active_tenant(const AuthStoreData& data);

// Replaces the first tenant with the same id in place, else appends.
void upsert_tenant(AuthStoreData& data, StoredTenant tenant);

// Removes every tenant with the id, keeping the others' order. When the
// active id was this id, the first remaining tenant becomes active (none when
// the list is empty); any other active id stays.
void remove_tenant(AuthStoreData& data, std::string_view tenant_id);

// Sets or clears the active id without looking at the list.
void set_active_tenant(AuthStoreData& data, std::optional<std::string> tenant_id);

// A token is fresh without an expiry, or when it expires more than five
// minutes from now.
inline constexpr std::uint64_t kTokenFreshnessMarginMs = 300000;
bool access_token_is_fresh(std::optional<std::uint64_t> expires_at_ms);
// The same against a given clock reading.
bool access_token_is_fresh_at(std::optional<std::uint64_t> expires_at_ms, std::uint64_t now_ms);

// The wall clock in whole milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_unix_millis();

// The text trimmed of Unicode white space, when anything is left.
std::optional<std::string> non_blank_text(const std::optional<std::string>& text);
std::optional<std::string> non_blank_owned(std::string_view text);

// The discovery's cloud-function base address, when it is not blank. Callers
// that get none fail with E_NOT_FOUND kCloudFunctionsUnavailable.
inline constexpr std::string_view kCloudFunctionsUnavailable = "Cloud functions are unavailable.";
std::optional<std::string> non_blank_quennet_endpoint(const DiscoveryConfig& discovery);

}  // namespace ostrel::cloud
