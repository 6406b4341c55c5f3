#pragma once
// Who a token belongs to and how an identity is shown: the identity request
// (its reply and error records), the identity display cache (one compact JSON
// file per identity and a memory copy in the runtime), the avatar cache (one
// image file per identity, fetched in the background under strict limits) and
// the identity snapshot handed to scripts.
//
// Threads: the request runs on the caller's executor (its HTTP exchange on the
// blocking pool); the cache writes block on the disk on the caller's thread;
// the avatar download is a detached task on the blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/client_error.h"
#include "ostrel/cloud/host_adapter.h"
#include "ostrel/cloud/tenant_list.h"

namespace ostrel::cloud {

class CloudRuntime;

struct IdInfoTenant {
    std::string id;
    std::string name;
    std::string short_name;
    std::string logo_url;
    friend bool operator==(const IdInfoTenant&, const IdInfoTenant&) = default;
};
struct IdInfoUser {
    std::string id;
    std::string name;
    std::string avatar;
    friend bool operator==(const IdInfoUser&, const IdInfoUser&) = default;
};
struct IdInfoResponse {
    IdInfoTenant tenant;
    std::optional<IdInfoUser> user;
    std::string extra = "{}";  // compact JSON
    friend bool operator==(const IdInfoResponse&, const IdInfoResponse&) = default;
};
struct CloudErrorResponse {
    std::string error;
    std::optional<std::string> message;
};

// Lenient readers (unknown members skipped, a member twice is an error, the
// array form accepted); Malformed with the reader's positioned message on
// failure.
std::expected<IdInfoResponse, CloudClientError> parse_idinfo_response(std::string_view body);
std::expected<CloudErrorResponse, CloudClientError> parse_cloud_error_response(std::string_view body);

struct IdInfoOutcome {
    enum class Kind : std::uint8_t { Identity, Unauthorized, NotFound };
    Kind kind = Kind::NotFound;
    IdInfoResponse identity;  // Identity
    std::string body;         // Unauthorized
};

// The trimmed idinfo endpoint; E_NOT_FOUND "Cloud authentication is unavailable.".
CloudResult<std::string> resolve_idinfo_endpoint(const DiscoveryConfig& discovery);
// "idinfo:" + the endpoint without trailing "/", or resolve_idinfo_endpoint's error.
CloudResult<std::string> idinfo_endpoint_label(const DiscoveryConfig& discovery);
// One GET of the endpoint with the trimmed token (https or loopback only, no
// redirect followed); 2xx identity, 401 and 404 are outcomes, any other status
// idinfo_error_from_response.
// `timeout` 0: 60 s.
asio::awaitable<CloudResult<IdInfoOutcome>> fetch_idinfo(CloudSession session, DiscoveryConfig discovery,
                                                         std::string access_token,
                                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
// "Cloud IdInfo failed. ({detail})" with the status's code.
ApiError idinfo_error_from_response(std::uint16_t status, std::string_view body);

// The display record of one identity.
struct IdentityDisplay {
    std::string tenant_name;
    std::string tenant_short_name;
    std::string logo_url;
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> user_avatar;
    std::string extra = "{}";  // compact JSON; never written to the file
    friend bool operator==(const IdentityDisplay&, const IdentityDisplay&) = default;
};
IdentityDisplay identity_display_of(const StoredTenant& tenant);

inline constexpr std::size_t kIdentityDisplayLimit = 65536;
inline constexpr std::uint64_t kAvatarLimit = 1048576;

// The digest naming an identity's cache files (43 characters).
std::string identity_scope_digest(const CloudSession& session, std::string_view tenant_id);
// <app_state>/orvane/cloud/identity-display/<digest>.json.
std::expected<std::filesystem::path, CloudClientError> identity_display_path(const CloudSession& session,
                                                                             std::string_view tenant_id);
// <cache>/orvane/cloud/identity-assets/avatar/<digest>.
std::expected<std::filesystem::path, CloudClientError> identity_avatar_dir(const CloudSession& session,
                                                                           std::string_view tenant_id);
// The compact file text: version 1, the display without `extra`.
std::string cached_identity_display_text(const IdentityDisplay& display);
// The file text read back (`extra` empty). Malformed with the reader's text,
// or OtherVersion (no text) for a file of another version, which is dropped
// without a warning.
std::expected<IdentityDisplay, CloudClientError> parse_cached_identity_display(std::string_view text);

// Writes `bytes` through a fresh ".<uuid>.tmp" sibling, flushed, renamed over
// `path`, and the folder flushed; the folders are created. Error texts as
// "write '{path}' failed: {reason}", all of kind Io.
std::expected<void, CloudClientError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Writes the display file (logged, never reported), puts the display in the
// runtime's memory cache and, for an "https://" avatar, starts the avatar task.
void persist_identity_display(const CloudRuntime& runtime, const CloudSession& session, std::string_view tenant_id,
                              IdentityDisplay display);
// Removes the memory entry, the file and the avatar folder (links never
// followed); failures are logged.
void remove_identity_display(const CloudRuntime& runtime, const CloudSession& session, std::string_view tenant_id);
std::optional<IdentityDisplay> cached_identity_display(const CloudRuntime& runtime, const CloudSession& session,
                                                       std::string_view tenant_id);

// The avatar cache's pieces.
std::string avatar_url_digest(std::string_view url);
std::optional<std::string> avatar_extension_from_url(std::string_view url);
std::optional<std::filesystem::path> find_cached_avatar(const std::filesystem::path& dir, std::string_view stem,
                                                        const std::optional<std::string>& url_extension);
void prune_avatar_dir(const std::filesystem::path& dir, const std::filesystem::path& kept);

// One avatar GET as the avatar task sends it, for tests to script: the final
// answer after redirects the guard allowed, with its headers, or a Fetch failure.
struct AvatarReply {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
    std::string body;
    bool oversize = false;  // the body passed 1 MiB (or announced it) and was cut off
};
using AvatarFetch = std::function<std::expected<AvatarReply, CloudClientError>(const std::string& url)>;
// Over the host's HTTP client: 10 s, "accept: image/*", redirects only to the
// same URI (else "Identity asset request left its IdInfo-provided URL"), the
// body cut off past 1 MiB.
AvatarFetch https_avatar_fetch();
// The transport the runtime's avatar tasks use (https_avatar_fetch() unless set).
void set_avatar_fetch(const CloudRuntime& runtime, AvatarFetch fetch);
// The avatar task's body: reuse a cached file, else download, check, write and
// prune. Every failure is logged. Blocks.
void cache_identity_avatar(const CloudSession& session, std::string tenant_id, IdentityDisplay display,
                           const AvatarFetch& fetch);

// The identity as scripts see it.
struct OvIdentitySnapshot {
    std::string tenant_id;
    std::string tenant_name;
    std::string tenant_short_name;
    std::string tenant_logo_url;
    bool active = false;
    struct User {
        std::string id;
        std::string name;
        std::string avatar;
    };
    std::optional<User> user;
    std::string extra = "{}";
};
// The display from memory, else the file (an oversize file deleted), else
// the record; a cached avatar presented through the session's adapter.
OvIdentitySnapshot build_identity_snapshot(const CloudRuntime& runtime, const CloudSession& session,
                                           const StoredTenant& tenant, bool active);
// Compact: tenant, active, user (only when present), extra.
CloudResult<std::string> serialize_identity_snapshot(const OvIdentitySnapshot& snapshot);

}  // namespace ostrel::cloud
