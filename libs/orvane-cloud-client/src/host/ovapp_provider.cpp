#include "ostrel/cloud/ovapp_provider.h"

#include <fmt/format.h>

#include "client/cloud_http.h"
#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "ostrel/cloud/fingerprint.h"
#include "ostrel/cloud/update_check.h"

namespace ostrel::cloud {
namespace {

using orvane::update::ProviderError;

constexpr std::string_view kUpdateTarget = "orvane_cloud_client::update::client";

ProviderError provider_error(ProviderError::Kind kind, std::string message) { return {kind, std::move(message)}; }

ProviderError::Kind kind_of_status(std::uint16_t status) {
    if (status == 400 || status == 422) return ProviderError::Kind::InvalidRequest;
    if (status == 401 || status == 403) return ProviderError::Kind::PermissionDenied;
    if (status == 404) return ProviderError::Kind::NotFound;
    if (status == 408 || status == 504) return ProviderError::Kind::Timeout;
    return ProviderError::Kind::Server;
}

orvane::update::UpdateInfo info_of(UpdateOffer offer) {
    orvane::update::UpdateInfo info;
    info.version = std::move(offer.version);
    info.download_url = std::move(offer.download_url);
    info.sha256 = std::move(offer.sha256);
    info.min_runtime = std::move(offer.min_runtime);
    if (offer.package_size && *offer.package_size >= 0) info.package_size = static_cast<std::uint64_t>(*offer.package_size);
    if (offer.release_notes) {
        std::string notes;
        for (const auto& line : *offer.release_notes) {
            if (!notes.empty()) notes.push_back('\n');
            notes += line;
        }
        if (!orvane::base::trim_white_space(notes).empty())
            info.release_notes = std::string(orvane::base::trim_white_space(notes));
    }
    info.authentication = std::move(offer.authentication);
    return info;
}

// The request of the host's own update check: one GET to the configured
// cloud server; none (logged) without one.
std::expected<std::optional<orvane::transfer::HttpExchangeRequest>, ProviderError> host_check_request() {
    const std::string server = orvane::app_context::default_server_url().value_or(std::string());
    const std::string base = strip_trailing_slashes(orvane::base::trim_white_space(server));
    if (base.empty()) {
        orvane::log::warn(kUpdateTarget, "[orvane-cloud] update orvaneServer is not configured");
        return std::nullopt;
    }
    const std::string id = orvane::app_context::orvane_id().value_or(std::string());
    const std::string_view trimmed_id = orvane::base::trim_white_space(id);
    if (trimmed_id.empty())
        return std::unexpected(provider_error(ProviderError::Kind::InvalidRequest, "orvaneId is not configured in app.json"));
    orvane::transfer::HttpExchangeRequest request;
    request.url = fmt::format("{}/api/v2/orvane/{}/update?platform=linux", base, orvane::base::percent_encode(trimmed_id));
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"User-Agent", cloud_user_agent()}};
    request.request_timeout = std::chrono::seconds(6);
    request.connect_timeout = std::chrono::seconds(2);
    return request;
}

orvane::update::CheckUpdateResult host_check_answer(
    const std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure>& reply) {
    if (!reply) {
        const auto kind = reply.error().kind == orvane::transfer::HttpFailureKind::Timeout
                              ? ProviderError::Kind::Timeout
                              : ProviderError::Kind::Network;
        return std::unexpected(provider_error(kind, "Request failed: " + reply.error().text));
    }
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(provider_error(kind_of_status(reply->status), fmt::format("API error: HTTP {}", reply->status)));
    auto read = read_check_update_response(reply->body);
    if (!read)
        return std::unexpected(provider_error(ProviderError::Kind::Server,
                                              "decode check_update response failed: " + read.error().to_string()));
    if (!read->update_info) return std::nullopt;
    return info_of(std::move(*read->update_info));
}

asio::awaitable<orvane::update::CheckUpdateResult> check_host() {
    auto request = host_check_request();
    if (!request) co_return std::unexpected(request.error());
    if (!*request) co_return std::nullopt;
    auto reply = co_await cloud_exchange(std::move(**request));
    co_return host_check_answer(reply);
}

class CloudOvAppProvider final : public orvane::update::OvAppProvider {
public:
    asio::awaitable<orvane::update::CheckUpdateResult> check_update(orvane::update::UpdateRequest request) override {
        if (request.subject == orvane::update::UpdateSubject::Host) {
            auto answer = co_await check_host();
            co_return answer;
        }
        co_return std::nullopt;
    }
    // One fingerprint serves the draft and the release channel.
    std::expected<std::string, orvane::update::DeviceIdUnavailable> device_fingerprint(bool) override {
        if (auto fingerprint = compute_fingerprint()) return std::move(*fingerprint);
        return std::unexpected(orvane::update::DeviceIdUnavailable{});
    }
};

}  // namespace

std::shared_ptr<orvane::update::OvAppProvider> make_cloud_ovapp_provider() {
    return std::make_shared<CloudOvAppProvider>();
}

}  // namespace ostrel::cloud
