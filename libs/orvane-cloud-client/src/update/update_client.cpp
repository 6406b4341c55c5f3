#include "ostrel/cloud/update_client.h"

#include <fmt/format.h>

#include "client/cloud_http.h"
#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_request.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "ostrel/cloud/request_runtime.h"
#include "ostrel/cloud/update_check.h"

namespace ostrel::cloud {
namespace {
namespace update_client_detail {

using orvane::update::ProviderError;
using Kind = ProviderError::Kind;

constexpr std::string_view kUpdateTarget = "orvane_cloud_client::update::client";

std::string trimmed(std::string_view text) { return std::string(orvane::base::trim_white_space(text)); }

std::string base_of(const std::optional<std::string>& server) {
    return server ? strip_trailing_slashes(orvane::base::trim_white_space(*server)) : std::string();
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
        if (!orvane::base::is_blank(notes)) info.release_notes = trimmed(notes);
    }
    info.authentication = std::move(offer.authentication);
    return info;
}

// What restoring the home mini-app's tenant came to.
struct Restored {
    CloudResult<void> result;
    bool store_failed = false;  // the auth store could not be read (no keyring, a locked one)
};

// The home mini-app's active tenant and user made the published request
// identity, checked against the subscription before and after the load.
Restored restore_identity(const std::shared_ptr<const CloudRuntime>& runtime, const CloudSession& session,
                          const TenantScopeSubscription& subscription) {
    std::lock_guard lock(auth_store_lock(*runtime));
    if (auto current = check_tenant_scope_current(subscription); !current) return {current};
    auto data = load_auth_store(*runtime, session);
    if (!data) return {std::unexpected(data.error()), true};
    if (auto current = check_tenant_scope_current(subscription); !current) return {current};
    publish_request_identity(session, *data);
    return {CloudResult<void>{}};
}

// The tenant step: none when there is no runtime, orvaneId, home mini-app or
// platform; else the subscription taken before the identity was restored.
asio::awaitable<std::expected<std::optional<TenantScopeSubscription>, ProviderError>> capture_tenant() {
    using Out = std::expected<std::optional<TenantScopeSubscription>, ProviderError>;
    auto runtime = installed_cloud_runtime();
    const auto orvane_id = orvane::app_context::orvane_id();
    const auto home = orvane::app_context::home_app_id();
    if (!runtime || !orvane_id || orvane::base::is_blank(*orvane_id) || !home || orvane::base::is_blank(*home) ||
        !orvane::ovapp::current_platform())
        co_return Out(std::nullopt);
    auto subscription = tenant_scope_subscribe(runtime);
    auto session = build_host_cloud_session(*orvane_id);
    if (!session)
        co_return std::unexpected(
            ProviderError{Kind::Internal, "resolve update tenant context failed: " + session.error().message});
    session->app_id = trimmed(*home);
    auto job = [runtime, session = *session, subscription]() { return restore_identity(runtime, session, subscription); };
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    Restored if_dropped{std::unexpected(pool_stopping())};
    auto restored = co_await off_runtime(std::move(job), std::move(if_dropped));
    if (restored.store_failed) {
        // Nobody can be signed in without a readable store: the check goes
        // out as for a host without a tenant context.
        orvane::log::warn(kUpdateTarget, "[orvane-cloud] update check without a tenant: the auth store is unreadable: {}",
                          restored.result.error().message);
        co_return Out(std::nullopt);
    }
    if (!restored.result)
        co_return std::unexpected(
            ProviderError{Kind::Internal, "restore update tenant failed: " + restored.result.error().message});
    co_return Out(std::move(subscription));
}

}  // namespace update_client_detail
}  // namespace

orvane::update::CheckUpdateResult update_check_answer(
    const orvane::update::UpdateRequest& request,
    const std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure>& reply) {
    using namespace update_client_detail;
    if (!reply) return std::unexpected(cloud_transport_error("Request failed: " + reply.error().text));
    if (reply->status < 200 || reply->status > 299) {
        auto message = cloud_error_message(reply->status, reply->body)
                           .value_or(fmt::format("API error: HTTP {}", reply->status));
        return std::unexpected(cloud_http_error(reply->status, std::move(message)));
    }
    auto read = read_check_update_response(reply->body);
    if (!read)
        return std::unexpected(ProviderError{Kind::Server, "decode check_update response failed: " + read.error().to_string()});
    if (!read->update_info) return std::nullopt;
    auto info = info_of(std::move(*read->update_info));
    if (request.subject != orvane::update::UpdateSubject::Host) {
        if (orvane::base::is_blank(info.download_url))
            return std::unexpected(ProviderError{Kind::Server, "check_update response requires downloadUrl for ovapp updates"});
        if (orvane::base::is_blank(info.sha256))
            return std::unexpected(
                ProviderError{Kind::Server, "check_update response requires sha256 for downloadable updates"});
    }
    return info;
}

std::expected<std::string, orvane::update::ProviderError> update_check_path(const orvane::update::UpdateRequest& request) {
    using namespace update_client_detail;
    using orvane::base::percent_encode;
    const std::string channel(orvane::update::channel_text(request.channel));
    const auto* target = std::get_if<orvane::update::TargetVersion>(&request.target);
    switch (request.subject) {
        case orvane::update::UpdateSubject::Host: {
            const std::string id = trimmed(orvane::app_context::orvane_id().value_or(std::string()));
            if (id.empty()) return std::unexpected(ProviderError{Kind::InvalidRequest, "orvaneId is not configured in app.json"});
            // This build installs Linux packages only.
            return fmt::format("/api/v2/orvane/{}/update?platform=linux", percent_encode(id));
        }
        case orvane::update::UpdateSubject::OvApp: {
            const std::string id = trimmed(request.app_id);
            if (id.empty()) return std::unexpected(ProviderError{Kind::InvalidRequest, "ovapp id is required"});
            std::string path = fmt::format("/api/v2/ovapp/{}/update?channel={}", percent_encode(id), percent_encode(channel));
            if (target) {
                const std::string version = trimmed(target->version);
                if (version.empty()) return std::unexpected(ProviderError{Kind::InvalidRequest, "targetVersion is required"});
                path += "&targetVersion=" + percent_encode(version);
            }
            return path;
        }
        case orvane::update::UpdateSubject::Plugin: {
            const std::string id = trimmed(request.app_id);
            std::string version;
            if (target) version = trimmed(target->version);
            else if (const auto* latest = std::get_if<orvane::update::LatestVersion>(&request.target))
                version = trimmed(latest->current_version.value_or(std::string()));
            if (id.empty() || version.empty())
                return std::unexpected(ProviderError{Kind::InvalidRequest, "plugin id and version are required"});
            return fmt::format("/api/v2/ovapp/{}/update?channel={}&targetVersion={}", percent_encode(id),
                               percent_encode(channel), percent_encode(version));
        }
    }
    return std::unexpected(ProviderError{Kind::InvalidRequest, "unknown update target"});
}

asio::awaitable<orvane::update::CheckUpdateResult> cloud_check_update(orvane::update::UpdateRequest request) {
    using namespace update_client_detail;
    const bool host = request.subject == orvane::update::UpdateSubject::Host;
    auto server = orvane::app_context::service_server_url();
    if (host && !server) server = orvane::app_context::default_server_url();
    const std::string base = base_of(server);
    if (base.empty()) {
        orvane::log::warn(kUpdateTarget, "[orvane-cloud] update orvaneServer is not configured");
        co_return std::nullopt;
    }
    auto path = update_check_path(request);
    if (!path) co_return std::unexpected(path.error());
    auto tenant = co_await capture_tenant();
    if (!tenant) co_return std::unexpected(tenant.error());

    orvane::transfer::HttpExchangeRequest http;
    http.url = base + *path;
    http.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"User-Agent", cloud_user_agent()}};
    for (auto& header : build_cloud_request_headers(base)) http.headers.push_back(std::move(header));
    http.request_timeout = std::chrono::seconds(6);
    http.connect_timeout = std::chrono::seconds(2);
    http.use_proxy = false;
    auto reply = co_await cloud_exchange(std::move(http));
    if (*tenant) {
        if (auto current = check_tenant_scope_current(**tenant); !current)
            co_return std::unexpected(ProviderError{Kind::Internal, "update tenant changed: " + current.error().message});
    }
    co_return update_check_answer(request, reply);
}

}  // namespace ostrel::cloud
