#pragma once
// The auth store: the signed-in cloud tenants with their tokens, one store per
// orvane id and service environment, kept only through the host adapter.
//
// Layout: a manifest entry ("<service>.manifest", the commit point) lists each
// tenant by its digest and current generation; the tenant's access token,
// refresh token and metadata live under "<service>.tenant.<digest>.g<1|2>".
// A save writes the other generation, verifies every entry by reading it
// back, then replaces the manifest and removes what it superseded, so a save
// that fails part-way leaves the previous content readable.
//
// Every error the store makes itself is E_INTERNAL; adapter errors pass
// unchanged. A normal load signs out a tenant whose entries vanished (and
// repairs the manifest); a storage error, such as a locked keyring, fails the
// load and changes nothing.
//
// Threads: any thread, but the operations block on the secure store. They
// serialise on one process-wide lock (auth_store_lock); functions marked
// "lock held" expect the caller to hold it.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/host_adapter.h"
#include "ostrel/cloud/tenant_list.h"

namespace ostrel::cloud {

class CloudRuntime;

// The published identity behind the tenant and user request headers.
struct RequestIdentity {
    std::string orvane_id;
    std::string server_url;
    std::optional<std::string> tenant_id;
    std::optional<std::string> user_id;
    friend bool operator==(const RequestIdentity&, const RequestIdentity&) = default;
};

inline constexpr std::size_t kCredentialBudget = 1024;   // manifest, access token, refresh token
inline constexpr std::size_t kTenantMetaLimit = 16384;

// SHA-256 over each part's u64 big-endian length and bytes, base64url
// without padding (43 characters).
std::string scope_digest(std::span<const std::string_view> parts);
std::string environment_service_name(const CloudAppContext& context);
std::string tenant_digest(std::string_view tenant_id);

// Logs the size (debug up to 818 bytes, a warning from 819) and refuses more
// than 1024 bytes with "Cloud credential {name} exceeds the secure-storage
// limit ({length} > 1024 bytes)."; `name` is "manifest", "access token" or
// "refresh token".
CloudResult<void> check_secret_budget(std::string_view name, std::size_t length);

struct AuthManifestTenant {
    std::string s;
    std::uint8_t g = 1;
    friend bool operator==(const AuthManifestTenant&, const AuthManifestTenant&) = default;
};
struct AuthManifest {
    std::uint8_t v = 2;
    std::vector<AuthManifestTenant> t;
    std::optional<std::string> a;
    friend bool operator==(const AuthManifest&, const AuthManifest&) = default;
};

CloudResult<std::optional<AuthManifest>> read_auth_manifest(CloudHostAdapter& host, std::string_view key);
CloudResult<std::string> encode_auth_manifest(const AuthManifest& manifest);

// The lock of `runtime`'s auth store.
std::mutex& auth_store_lock(const CloudRuntime& runtime);

// Lock held. With a legacy id configured: migrate_and_load_auth_store.
CloudResult<AuthStoreData> load_auth_store(const CloudRuntime& runtime, const CloudAppContext& context);
// Takes the lock around load_auth_store.
CloudResult<AuthStoreData> auth_store_with_lock(const CloudRuntime& runtime, const CloudAppContext& context);
// Takes the lock; writes everything, then publishes the request identity.
CloudResult<void> save_auth_store(const CloudRuntime& runtime, const CloudAppContext& context,
                                  const AuthStoreData& data);
// save_auth_store while tenants remain; with none the logout wipe.
CloudResult<void> save_auth_store_after_logout(const CloudRuntime& runtime, const CloudAppContext& context,
                                               const AuthStoreData& data);

// Lock held. The identity is the registered cloud client's (cloud_client.h):
// while none is registered nothing is published and none is read.
void publish_request_identity(const CloudAppContext& context, const AuthStoreData& data);
void reset_request_identity();
// The published identity when it is for this orvane id and (normalised)
// server, else the empty identity.
RequestIdentity read_request_identity(std::string_view orvane_id, const std::optional<std::string>& server_url);

// Tenant entries (lock held).
CloudResult<void> write_auth_store(const CloudAppContext& context, const AuthStoreData& data);
CloudResult<void> write_auth_store_into(CloudHostAdapter& host, std::string_view service, const AuthStoreData& data);
CloudResult<AuthStoreData> load_tenants(CloudHostAdapter& host, std::string_view service, const AuthManifest& manifest,
                                        bool tolerant);
CloudResult<void> delete_tenant_generation(CloudHostAdapter& host, std::string_view service,
                                           std::string_view digest, std::uint8_t generation);
CloudResult<void> delete_tenant_credentials(CloudHostAdapter& host, std::string_view service,
                                            std::string_view digest);
// Empties the store: an empty manifest, then every listed tenant's entries
// (and the V1 entry with a legacy id) deleted; the first error is returned
// after all deletions ran.
CloudResult<void> wipe_auth_store(const CloudRuntime& runtime, const CloudAppContext& context);

// Migrations from older layouts (lock held; only with a legacy id).
CloudResult<AuthStoreData> migrate_and_load_auth_store(const CloudRuntime& runtime, const CloudAppContext& context);
void delete_legacy_v1_store(CloudHostAdapter& host, std::string_view legacy_id);
bool matches_build_environment(const CloudRuntime& runtime, const CloudAppContext& context);
std::string legacy_v1_key(std::string_view legacy_id);
std::string server_service_name(std::string_view legacy_id, const std::optional<std::string>& server_url);

}  // namespace ostrel::cloud
