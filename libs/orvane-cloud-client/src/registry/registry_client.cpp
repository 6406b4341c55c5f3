#include "ostrel/cloud/registry_client.h"

#include "client/service_text.h"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/service_env.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/transfer/http_client.h"

namespace ostrel::cloud {
namespace {

using orvane::json::Field;
using orvane::json::Reader;
using orvane::json::RecordSpec;
using orvane::json::Result;
using orvane::json::Status;
using orvane::update::ProviderError;
using Kind = orvane::update::ProviderError::Kind;

constexpr std::string_view kTarget = "orvane_cloud_client::registry";
// A registry entry is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxRegistryReplyBytes = 1024 * 1024;

struct RegistryItem {
    std::string app_id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> icon_url;
    std::optional<std::string> status;
    std::optional<orvane::ovapp::RegistryPermissions> permissions;
};

constexpr Field kPermissionFields[] = {{"trustedDomains"}, {"privileges"}};
constexpr RecordSpec kPermissionSpec{"RegistryPermissions", kPermissionFields};
constexpr Field kItemFields[] = {{"appId"}, {"name"}, {"description"}, {"iconUrl"}, {"status"}, {"permissions"}};
constexpr RecordSpec kItemSpec{"RegistryItem", kItemFields};

Result<orvane::ovapp::RegistryPermissions> read_permissions(Reader& r) {
    orvane::ovapp::RegistryPermissions out;
    auto read = orvane::json::read_record(r, kPermissionSpec, [&](std::size_t i) -> Status {
        auto& list = i == 0 ? out.trusted_domains : out.privileges;
        return orvane::json::read_optional(r, list, [&] { return orvane::json::read_string_list(r); });
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

Result<RegistryItem> read_item(std::string_view body) {
    return orvane::json::parse_document(body, [](Reader& r) -> Result<RegistryItem> {
        RegistryItem item;
        auto text = [&](std::optional<std::string>& out) {
            return orvane::json::read_optional(r, out, [&] { return r.read_string(); });
        };
        auto read = orvane::json::read_record(r, kItemSpec, [&](std::size_t i) -> Status {
            switch (i) {
                case 0: return orvane::json::read_into(item.app_id, r.read_string());
                case 1: return text(item.name);
                case 2: return text(item.description);
                case 3: return text(item.icon_url);
                case 4: return text(item.status);
                default: return orvane::json::read_optional(r, item.permissions, [&] { return read_permissions(r); });
            }
        });
        if (!read) return std::unexpected(read.error());
        return item;
    });
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = orvane::base::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The message of an error reply.
std::string error_message(int status, const std::string& body) {
    const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (json.is_discarded()) return fmt::format("API error: HTTP {}", status);
    if (json.is_object()) {
        std::optional<std::string> message;
        if (const auto it = json.find("message"); it != json.end()) {
            if (it->is_string()) message = it->get<std::string>();
        } else if (const auto error = json.find("error"); error != json.end() && error->is_string()) {
            message = error->get<std::string>();
        }
        if (auto text = trimmed_text(message)) return service_text(*text);
    }
    return service_text(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

orvane::ovapp::RegistryEntry to_entry(RegistryItem item) {
    orvane::ovapp::RegistryEntry entry;
    entry.name = trimmed_text(item.name);
    entry.description = trimmed_text(item.description);
    entry.icon_url = trimmed_text(item.icon_url);
    if (auto status = trimmed_text(item.status)) {
        entry.status = orvane::ovapp::parse_app_listing_status(*status);
        if (entry.status == orvane::ovapp::RegistryStatus::Unknown)
            orvane::log::warn(kTarget, "[orvane-cloud] Unrecognized registry status '{}'", *status);
    }
    entry.permissions = std::move(item.permissions);
    return entry;
}

}  // namespace

std::string registry_url(std::string_view base, std::string_view app_id, bool draft) {
    return fmt::format("{}/api/v2/ovapp/{}?channel={}", base, orvane::base::percent_encode(app_id),
                       orvane::base::percent_encode(draft ? "draft" : "release"));
}

Kind registry_error_kind(int status) {
    if (status == 401 || status == 403) return Kind::PermissionDenied;
    if (status == 404) return Kind::NotFound;
    if (status == 408 || status == 504) return Kind::Timeout;
    if (status >= 400 && status <= 499) return Kind::InvalidRequest;
    if (status >= 500 && status <= 599) return Kind::Server;
    return Kind::Internal;
}

CloudRegistryProvider::CloudRegistryProvider() : CloudRegistryProvider(&orvane::app_context::service_server_url) {}

CloudRegistryProvider::CloudRegistryProvider(ServerSource server) : server_(std::move(server)) {}

CloudRegistryProvider::FetchResult CloudRegistryProvider::fetch_blocking(std::string_view app_id, bool draft) const {
    using Entry = std::optional<orvane::ovapp::RegistryEntry>;
    const auto id = orvane::base::trim_white_space(app_id);
    if (id.empty()) return Entry();
    const auto server = server_();
    std::string_view base = server ? orvane::base::trim_white_space(*server) : std::string_view{};
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty()) {
        orvane::log::warn(kTarget, "[orvane-cloud] orvaneServer is not configured");
        return Entry();
    }

    orvane::transfer::HttpGetRequest request;
    request.url = registry_url(base, id, draft);
    request.max_bytes = kMaxRegistryReplyBytes;
    auto reply = orvane::transfer::http_get(request);
    if (!reply) {
        const auto lowered = orvane::base::ascii_lower(reply.error().text);
        const auto kind = lowered.find("timeout") != std::string::npos || lowered.find("timed out") != std::string::npos
                              ? Kind::Timeout
                              : Kind::Network;
        return std::unexpected(ProviderError{kind, "Request failed: " + reply.error().text});
    }
    const int status = reply->status;
    if (status == 404) return Entry();
    if (status < 200 || status > 299)
        return std::unexpected(ProviderError{registry_error_kind(status), error_message(status, reply->body)});
    auto item = read_item(reply->body);
    if (!item)
        return std::unexpected(
            ProviderError{Kind::Server, "decode registry response failed: " + item.error().to_string()});
    if (orvane::base::is_blank(item->app_id)) return Entry();
    return Entry(to_entry(std::move(*item)));
}

asio::awaitable<CloudRegistryProvider::FetchResult> CloudRegistryProvider::fetch(std::string app_id, bool draft) {
    // Named before the co_await: g++ 12 mishandles capturing temporaries there.
    std::move_only_function<FetchResult()> job = [server = server_, app_id = std::move(app_id), draft]() {
        return CloudRegistryProvider(server).fetch_blocking(app_id, draft);
    };
    auto done = co_await orvane::messaging::on_blocking_pool<FetchResult>(std::move(job));
    if (!done) co_return std::unexpected(ProviderError{Kind::Internal, "registry request was dropped"});
    co_return std::move(*done);
}

}  // namespace ostrel::cloud
