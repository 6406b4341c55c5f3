#include "ostrel/cloud/oauth.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "client/cloud_http.h"
#include "client/json_fields.h"
#include "client/service_text.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"

namespace ostrel::cloud {

namespace json = orvane::json;

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void append_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
}

std::uint64_t saturating_expiry(std::uint64_t now_ms, std::uint64_t expires_in) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t span = expires_in > kMax / 1000 ? kMax : expires_in * 1000;
    return span > kMax - now_ms ? kMax : now_ms + span;
}

}  // namespace

std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out.push_back('&');
        append_encoded(out, name);
        out.push_back('=');
        append_encoded(out, value);
    }
    return out;
}

asio::awaitable<CloudResult<FormAnswer>> post_oauth_form(OAuthForm form) {
    const std::string agent = cloud_user_agent();
    if (has_control_character(agent))
        co_return std::unexpected(ApiError::make("E_INTERNAL", "invalid user agent: control character"));
    HttpHeaders headers = {{"content-type", "application/x-www-form-urlencoded"},
                           {"accept", "application/json"},
                           {"user-agent", agent}};
    if (form.bearer_token) {
        if (has_control_character(*form.bearer_token))
            co_return std::unexpected(
                ApiError::make("E_INTERNAL", "invalid authorization header: failed to parse header value"));
        headers.emplace_back("authorization", "Bearer " + *form.bearer_token);
    }
    const auto scheme_end = form.endpoint.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0)
        co_return std::unexpected(ApiError::make("E_INTERNAL", "request builder headers unavailable"));
    auto answer =
        co_await cloud_post(std::move(form.endpoint), std::move(headers), encode_form(form.fields), form.timeout);
    if (!answer) co_return std::unexpected(ApiError::make("E_NETWORK", "Cannot reach the cloud service."));
    co_return FormAnswer{answer->status, std::move(answer->body)};
}

CloudResult<TokenResponse> parse_token_response(std::string_view body, std::string_view context) {
    static constexpr json::Field kFields[] = {
        {"access_token", true}, {"refresh_token"}, {"token_type"}, {"expires_in"}};
    static constexpr json::RecordSpec kSpec{"TokenResponse", kFields};
    auto parsed = json::parse_document(body, [](json::Reader& r) -> json::Result<TokenResponse> {
        if (r.peek() != json::Token::Object) return std::unexpected(r.invalid_type("struct TokenResponse"));
        TokenResponse tokens;
        std::optional<std::string> access;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: return read_optional_text(r, access);
                case 1: return read_optional_text(r, tokens.refresh_token);
                case 2: return read_optional_text(r, tokens.token_type);
                default: return json::read_optional(r, tokens.expires_in, [&] { return r.read_unsigned(); });
            }
        });
        if (!st) return std::unexpected(st.error());
        if (!access) return std::unexpected(r.error("missing field `access_token`"));
        tokens.access_token = std::move(*access);
        return tokens;
    });
    if (!parsed)
        return std::unexpected(ApiError::make("E_NETWORK", fmt::format("Cloud service returned an invalid {}. ({})",
                                                                       context, service_text(parsed.error().to_string()))));
    return std::move(*parsed);
}

std::optional<OAuthErrorResponse> parse_oauth_error(std::string_view body) {
    static constexpr json::Field kFields[] = {{"error", true}, {"error_description"}};
    static constexpr json::RecordSpec kSpec{"OAuthErrorResponse", kFields};
    auto parsed = json::parse_document(body, [](json::Reader& r) -> json::Result<OAuthErrorResponse> {
        if (r.peek() != json::Token::Object) return std::unexpected(r.invalid_type("struct OAuthErrorResponse"));
        OAuthErrorResponse error;
        std::optional<std::string> code;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            if (i == 0) return read_optional_text(r, code);
            return read_optional_text(r, error.error_description);
        });
        if (!st) return std::unexpected(st.error());
        if (!code) return std::unexpected(r.error("missing field `error`"));
        error.error = std::move(*code);
        return error;
    });
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::string oauth_error_message(const OAuthErrorResponse& error) {
    if (error.error_description && !error.error_description->empty())
        return service_text(fmt::format("{}: {}", error.error, *error.error_description));
    return service_text(error.error);
}

CloudResult<StoredTenant> tenant_record_from_tokens(const TokenResponse& tokens, const std::string& client_id,
                                                    const StoredTenant* previous, const StoredTenant& base,
                                                    std::uint64_t now_ms) {
    if (tokens.token_type) {
        std::string folded = *tokens.token_type;
        for (auto& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (folded != "bearer")
            return std::unexpected(
                ApiError::make("E_NOT_SUPPORTED", fmt::format("Unsupported token type '{}'", service_text(*tokens.token_type))));
    }
    StoredTenant record;
    record.id = base.id;
    const auto name = orvane::base::trim_white_space(base.tenant_name);
    record.tenant_name = name.empty() ? base.id : std::string(name);
    record.tenant_short_name = base.tenant_short_name;
    record.tenant_logo_url = base.tenant_logo_url;
    record.client_id = client_id;
    record.access_token = tokens.access_token;
    record.user_id = base.user_id;
    record.user_name = base.user_name;
    record.user_avatar = base.user_avatar;
    if (tokens.refresh_token)
        record.refresh_token = tokens.refresh_token;
    else if (previous)
        record.refresh_token = previous->refresh_token;
    if (record.refresh_token && tokens.expires_in && *tokens.expires_in != 0)
        record.access_token_expires_at_ms = saturating_expiry(now_ms, *tokens.expires_in);
    record.extra_data = base.extra_data;
    return record;
}

CloudResult<std::string> require_auth_endpoint(const std::optional<std::string>& endpoint) {
    auto text = non_blank_text(endpoint);
    if (!text) return std::unexpected(ApiError::make("E_NOT_FOUND", "Cloud authentication is unavailable."));
    return std::move(*text);
}

asio::awaitable<std::expected<StoredTenant, RefreshFailure>> refresh_access_token(DiscoveryConfig discovery,
                                                                                  StoredTenant tenant,
                                                                                  std::chrono::milliseconds timeout) {
    auto endpoint = require_auth_endpoint(discovery.token_endpoint);
    if (!endpoint) co_return std::unexpected(RefreshFailure{std::move(endpoint.error()), false});
    const auto refresh = tenant.refresh_token ? orvane::base::trim_white_space(*tenant.refresh_token) : "";
    if (refresh.empty())
        co_return std::unexpected(RefreshFailure{
            ApiError::make("E_PERMISSION_DENIED", "Cannot refresh access token without a refresh_token."), false});
    const auto client_id = orvane::base::trim_white_space(tenant.client_id);
    if (client_id.empty())
        co_return std::unexpected(RefreshFailure{
            ApiError::make("E_PERMISSION_DENIED", "Cannot refresh access token without an OAuth client_id."), false});
    if (!bearer_endpoint_allowed(*endpoint))
        co_return std::unexpected(RefreshFailure{
            refused_endpoint_error("token"), false});
    OAuthForm form{std::move(*endpoint),
                   {{"grant_type", "refresh_token"},
                    {"client_id", std::string(client_id)},
                    {"refresh_token", std::string(refresh)}},
                   std::nullopt,
                   timeout};
    auto answer = co_await post_oauth_form(std::move(form));
    if (!answer) co_return std::unexpected(RefreshFailure{std::move(answer.error()), false});
    if (answer->status != 200) {
        auto error = parse_oauth_error(answer->body);
        if (!error)
            error = OAuthErrorResponse{fmt::format("http_{}", answer->status),
                                       std::string("Unexpected refresh response")};
        co_return std::unexpected(RefreshFailure{ApiError::make("E_PERMISSION_DENIED", oauth_error_message(*error)),
                                                 error->error == "invalid_grant"});
    }
    auto tokens = parse_token_response(answer->body, "refresh token response");
    if (!tokens) co_return std::unexpected(RefreshFailure{std::move(tokens.error()), false});
    auto record = tenant_record_from_tokens(*tokens, tenant.client_id, &tenant, tenant, now_unix_millis());
    if (!record) co_return std::unexpected(RefreshFailure{std::move(record.error()), false});
    co_return std::move(*record);
}

}  // namespace ostrel::cloud
