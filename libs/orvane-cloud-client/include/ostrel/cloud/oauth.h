#pragma once
// The OAuth endpoints' transport: form-encoded POSTs answered with JSON, the
// token and error answers, the tenant record a token answer makes, and the
// refresh grant. Token-bearing requests follow no redirect (a 3xx is read as
// a status), and a header value with a control character is refused before
// anything is sent.
//
// Threads: any thread; requests run on the blocking pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/discovery.h"

namespace ostrel::cloud {

struct OAuthForm {
    std::string endpoint;
    std::vector<std::pair<std::string, std::string>> fields;  // sent in order
    std::optional<std::string> bearer_token;
    std::chrono::milliseconds timeout{0};  // the whole exchange; 0: the client's default
};

struct FormAnswer {
    std::uint16_t status = 0;
    std::string body;
};

// name=value pairs joined with "&"; letters, digits and "-._~" kept, every
// other byte "%XX" in upper case (a space is "%20").
std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields);

// Any status is an answer. E_INTERNAL for a request that cannot be built
// ("invalid authorization header: …" for a token with a control character);
// E_NETWORK "Cannot reach the cloud service." for transport failures.
asio::awaitable<CloudResult<FormAnswer>> post_oauth_form(OAuthForm form);

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> token_type;
    std::optional<std::uint64_t> expires_in;
};
struct OAuthErrorResponse {
    std::string error;
    std::optional<std::string> error_description;
};

// E_NETWORK "Cloud service returned an invalid {context}. ({parser})".
CloudResult<TokenResponse> parse_token_response(std::string_view body, std::string_view context);
std::optional<OAuthErrorResponse> parse_oauth_error(std::string_view body);
std::string oauth_error_message(const OAuthErrorResponse& error);

// The record kept for a token answer; `now_ms` is the system time in ms.
CloudResult<StoredTenant> tenant_record_from_tokens(const TokenResponse& tokens, const std::string& client_id,
                                                    const StoredTenant* previous, const StoredTenant& base,
                                                    std::uint64_t now_ms);
// E_NOT_FOUND "Cloud authentication is unavailable." for a blank endpoint.
CloudResult<std::string> require_auth_endpoint(const std::optional<std::string>& endpoint);

struct RefreshFailure {
    ApiError error;
    bool invalid_grant = false;  // the endpoint answered "invalid_grant"
};

// One refresh grant for `tenant`; nothing stored.
// `timeout`: the whole exchange's limit, 0 for the client's default.
asio::awaitable<std::expected<StoredTenant, RefreshFailure>> refresh_access_token(
    DiscoveryConfig discovery, StoredTenant tenant, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

}  // namespace ostrel::cloud
