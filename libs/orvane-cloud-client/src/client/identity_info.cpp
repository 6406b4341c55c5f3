// The identity request and its records.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/cloud_http.h"
#include "client/json_fields.h"
#include "client/service_text.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "ostrel/cloud/identity.h"

namespace ostrel::cloud {

namespace json = orvane::json;

namespace {

json::Status read_text(json::Reader& r, std::string& out) { return json::read_into(out, r.read_string()); }

json::Result<IdInfoTenant> read_tenant(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"id", true}, {"name"}, {"short_name"}, {"logo_url"}};
    static constexpr json::RecordSpec kSpec{"IdInfoTenant", kFields};
    IdInfoTenant tenant;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return read_text(r, tenant.id);
            case 1: return read_text(r, tenant.name);
            case 2: return read_text(r, tenant.short_name);
            default: return read_text(r, tenant.logo_url);
        }
    });
    if (!st) return std::unexpected(st.error());
    return tenant;
}

json::Result<IdInfoUser> read_user(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"id", true}, {"name", true}, {"avatar", true}};
    static constexpr json::RecordSpec kSpec{"IdInfoUser", kFields};
    IdInfoUser user;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return read_text(r, user.id);
            case 1: return read_text(r, user.name);
            default: return read_text(r, user.avatar);
        }
    });
    if (!st) return std::unexpected(st.error());
    return user;
}

}  // namespace

std::expected<IdInfoResponse, CloudClientError> parse_idinfo_response(std::string_view body) {
    static constexpr json::Field kFields[] = {{"tenant", true}, {"user"}, {"extra"}};
    static constexpr json::RecordSpec kSpec{"IdInfoResponse", kFields};
    auto parsed = json::parse_document(body, [](json::Reader& r) -> json::Result<IdInfoResponse> {
        IdInfoResponse info;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: return json::read_into(info.tenant, read_tenant(r));
                case 1: return json::read_optional(r, info.user, [&] { return read_user(r); });
                default: {
                    auto value = r.read_any();
                    if (!value) return std::unexpected(value.error());
                    info.extra = value->dump();
                    return {};
                }
            }
        });
        if (!st) return std::unexpected(st.error());
        return info;
    });
    if (!parsed) return std::unexpected(malformed(parsed.error().to_string()));
    return std::move(*parsed);
}

std::expected<CloudErrorResponse, CloudClientError> parse_cloud_error_response(std::string_view body) {
    static constexpr json::Field kFields[] = {{"error", true}, {"message"}};
    static constexpr json::RecordSpec kSpec{"CloudErrorResponse", kFields};
    auto parsed = json::parse_document(body, [](json::Reader& r) -> json::Result<CloudErrorResponse> {
        CloudErrorResponse error;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            if (i == 0) return read_text(r, error.error);
            return read_optional_text(r, error.message);
        });
        if (!st) return std::unexpected(st.error());
        return error;
    });
    if (!parsed) return std::unexpected(malformed(parsed.error().to_string()));
    return std::move(*parsed);
}

CloudResult<std::string> resolve_idinfo_endpoint(const DiscoveryConfig& discovery) {
    const auto trimmed =
        discovery.idinfo_endpoint ? orvane::base::trim_white_space(*discovery.idinfo_endpoint) : std::string_view();
    if (trimmed.empty()) return std::unexpected(ApiError::make("E_NOT_FOUND", "Cloud authentication is unavailable."));
    return std::string(trimmed);
}

CloudResult<std::string> idinfo_endpoint_label(const DiscoveryConfig& discovery) {
    auto endpoint = resolve_idinfo_endpoint(discovery);
    if (!endpoint) return std::unexpected(endpoint.error());
    return "idinfo:" + strip_trailing_slashes(*endpoint);
}

ApiError idinfo_error_from_response(std::uint16_t status, std::string_view body) {
    std::string detail;
    if (auto error = parse_cloud_error_response(body)) {
        detail = error->message && !error->message->empty() ? error->error + ": " + *error->message : error->error;
    } else {
        detail = fmt::format("HTTP {}", status);
    }
    std::string code = "E_NETWORK";
    if (status == 401 || status == 403) code = "E_PERMISSION_DENIED";
    else if (status == 404) code = "E_NOT_FOUND";
    else if (status >= 400 && status <= 499) code = "E_INVALID_ARG";
    return ApiError::make(std::move(code), fmt::format("Cloud IdInfo failed. ({})", service_text(detail)));
}

asio::awaitable<CloudResult<IdInfoOutcome>> fetch_idinfo(CloudSession session, DiscoveryConfig discovery,
                                                         std::string access_token, std::chrono::milliseconds timeout) {
    auto endpoint = resolve_idinfo_endpoint(discovery);
    if (!endpoint) co_return std::unexpected(endpoint.error());
    const std::string token(orvane::base::trim_white_space(access_token));
    if (token.empty())
        co_return std::unexpected(ApiError::make("E_PERMISSION_DENIED", "IdInfo requires a bearer access token."));
    const auto scheme_end = endpoint->find("://");
    if (scheme_end == std::string::npos || scheme_end == 0)
        co_return std::unexpected(ApiError::make("E_INTERNAL", "request builder headers unavailable"));
    if (!bearer_endpoint_allowed(*endpoint))
        co_return std::unexpected(
            refused_endpoint_error("identity"));
    const std::string agent = cloud_user_agent();
    if (has_control_character(agent))
        co_return std::unexpected(ApiError::make("E_INTERNAL", "invalid user agent: control character"));
    if (has_control_character(token))
        co_return std::unexpected(
            ApiError::make("E_INTERNAL", "invalid authorization header: failed to parse header value"));
    orvane::transfer::HttpExchangeRequest request;
    request.method = "GET";
    request.url = *endpoint;
    request.headers = {{"accept", "application/json"}, {"user-agent", agent}, {"authorization", "Bearer " + token}};
    // The device id is a hint: without one the request still goes.
    if (session.adapter)
        if (auto device = session.adapter->device_fingerprint(); device && !has_control_character(*device))
            request.headers.emplace_back("x-ov-device-id", *device);
    request.request_timeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(60000);
    auto reply = co_await cloud_exchange(std::move(request));
    if (!reply) co_return std::unexpected(ApiError::make("E_NETWORK", "Cannot reach the cloud service."));
    if (reply->status >= 200 && reply->status <= 299) {
        auto info = parse_idinfo_response(reply->body);
        if (!info)
            co_return std::unexpected(ApiError::make(
                "E_NETWORK",
                fmt::format("Cloud service returned an invalid idinfo response. ({})", service_text(info.error().text))));
        co_return IdInfoOutcome{IdInfoOutcome::Kind::Identity, std::move(*info), {}};
    }
    if (reply->status == 401) co_return IdInfoOutcome{IdInfoOutcome::Kind::Unauthorized, {}, std::move(reply->body)};
    if (reply->status == 404) co_return IdInfoOutcome{IdInfoOutcome::Kind::NotFound, {}, {}};
    co_return std::unexpected(idinfo_error_from_response(reply->status, reply->body));
}

}  // namespace ostrel::cloud
