#include "ostrel/cloud/function_calls.h"

#include <exception>
#include <optional>
#include <thread>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/cloud_http.h"
#include "client/function_reply.h"
#include "client/service_text.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/base/thread_role.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/first_of.h"
#include "ostrel/cloud/cloud_calls.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/delegate_manifest.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "ostrel/cloud/request_runtime.h"

namespace ostrel::cloud {

namespace {

constexpr std::string_view kManifestLogTarget = "orvane_cloud_client::functions";
constexpr std::string_view kManifestOperation = "Quennet manifest";

struct ManifestReply {
    std::optional<std::uint16_t> status;  // none: no reply
    std::string body;
    std::string failure;
    std::optional<std::string> etag;  // plain visible ASCII only
};

std::optional<std::string> visible_etag(const orvane::transfer::HttpResponse& reply) {
    auto tag = reply_header(reply, "etag");
    if (!tag || tag->empty()) return std::nullopt;
    for (const char c : *tag)
        if (c < 0x21 || c > 0x7E) return std::nullopt;
    return tag;
}

asio::awaitable<ManifestReply> get_manifest(const CloudTarget& target, const std::string& url,
                                            const std::string& token, const std::string& if_none_match) {
    orvane::transfer::HttpExchangeRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"User-Agent", cloud_user_agent()},
                       {"authorization", "Bearer " + token},
                       {"x-orvane-id", target.orvane_id},
                       {"x-quennet-worker-id", target.target_app_id}};
    if (!if_none_match.empty()) request.headers.emplace_back("if-none-match", if_none_match);
    request.request_timeout = std::chrono::seconds(10);
    auto reply = co_await cloud_exchange(std::move(request));
    if (!reply) co_return ManifestReply{std::nullopt, {}, transport_failure_text(reply.error()), std::nullopt};
    auto etag = visible_etag(*reply);
    co_return ManifestReply{reply->status, std::move(reply->body), {}, std::move(etag)};
}

// A 304 answers with the cached copy when its tag was sent: the body and the
// tag to keep (the reply's, else the cached one).
// What a reply gives, in the order of its tests.
ManifestFetchOutcome manifest_outcome(ManifestReply reply, const std::optional<ManifestCacheEntry>& cached) {
    if (!reply.status) {
        const std::string lower = orvane::base::ascii_lower(reply.failure);
        const bool timed_out = lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos;
        return ManifestFailed{ApiError::make("E_NETWORK", timed_out ? "Cloud service did not respond."
                                                                    : "Cannot reach the cloud service.")};
    }
    if (*reply.status == 401) return ManifestUnauthorized{std::move(reply.body)};
    if (*reply.status == 403) return ManifestForbidden{service_denied_error(kManifestOperation, reply.body)};
    if (*reply.status == 304) {
        // Usable only when the cached copy's tag was sent.
        if (!cached || !cached->entity_tag)
            return ManifestFailed{
                ApiError::make("E_NETWORK", "Cloud service returned 304 without a cached manifest validator.")};
        return ManifestFetched{cached->manifest, reply.etag ? reply.etag : cached->entity_tag};
    }
    if (*reply.status < 200 || *reply.status > 299) {
        std::string detail(orvane::base::trim_white_space(reply.body));
        if (detail.empty() || !orvane::base::is_valid_utf8(detail)) detail = "request failed";
        return ManifestFailed{ApiError::make(
            "E_NETWORK",
            fmt::format("Cloud service rejected the {} request. ({})", kManifestOperation, service_text(detail)))};
    }
    auto manifest = parse_delegate_manifest(reply.body);
    if (!manifest)
        return ManifestFailed{ApiError::make(
            "E_NETWORK", fmt::format("Cloud service returned an invalid Quennet manifest. ({})",
                                     service_text(manifest.error().text)))};
    for (const auto& message : manifest->left_out())
        orvane::log::warn(kManifestLogTarget, "[orvane-cloud] delegate manifest entry left out: {}", service_text(message));
    return ManifestFetched{std::move(*manifest), std::move(reply.etag)};
}

std::shared_ptr<const CloudRuntime> required_runtime() { return installed_cloud_runtime(); }

ApiError worker_fault() { return ApiError::make("E_INTERNAL", "Cloud function worker terminated unexpectedly."); }

ApiError not_initialized() { return ApiError::make("E_NOT_SUPPORTED", "Cloud is not initialized."); }

// The target and the runtime, then the operation on its own runtime.
CloudResult<std::string> run_for_target(
    std::string_view target_app_id,
    std::function<asio::awaitable<CloudResult<std::string>>(std::shared_ptr<const CloudRuntime>, CloudTarget)> body) {
    auto runtime = required_runtime();
    if (!runtime) return std::unexpected(not_initialized());
    auto target = resolve_cloud_target(target_app_id);
    if (!target) return std::unexpected(std::move(target.error()));
    return run_function_call(runtime, [runtime, target = std::move(*target), body = std::move(body)]() {
        return body(runtime, target);
    });
}

// A fresh runtime on this thread, running the call until it ends.
CloudResult<void> run_here(TenantScopeSubscription& subscription,
                           const std::function<asio::awaitable<CloudResult<void>>()>& operation) {
    std::optional<CloudResult<void>> result;
    try {
        asio::io_context io(1);
        auto guarded_call = [&]() -> asio::awaitable<void> {
            // A fault inside the operation ends only the operation, as a
            // failure, so the tenant watch racing it is cancelled as for any
            // ending and the race always completes.
            auto wrapped = [&]() -> asio::awaitable<CloudResult<void>> {
                std::optional<CloudResult<void>> value;
                bool faulted = false;
                try {
                    auto pending = operation();
                    value.emplace(co_await std::move(pending));
                } catch (...) {
                    faulted = true;
                }
                if (faulted || !value) co_return std::unexpected(worker_fault());
                co_return std::move(*value);
            };
            auto pending = wrapped();
            result.emplace(co_await run_in_tenant_scope(subscription, std::move(pending)));
        };
        asio::co_spawn(io, guarded_call(), asio::detached);
        io.run();
    } catch (const std::exception& error) {
        return std::unexpected(ApiError::make("E_INTERNAL", error.what()));
    }
    if (!result) return std::unexpected(worker_fault());
    return std::move(*result);
}

}  // namespace

CloudSession CloudTarget::session() const {
    CloudSession session;
    session.scope_key = orvane_id;
    session.app_id = target_app_id;
    session.server = cloud_server;
    session.adapter = platform;
    session.production = production;
    return session;
}

CloudTarget cloud_target_of(const CloudSession& session) {
    return CloudTarget{session.scope_key, std::string(orvane::base::trim_white_space(session.app_id)), session.server,
                       session.adapter, session.production};
}

CloudResult<CloudTarget> resolve_cloud_target(std::string_view target_app_id) {
    const auto trimmed = orvane::base::trim_white_space(target_app_id);
    if (trimmed.empty()) return std::unexpected(ApiError::make("E_INVALID_ARG", "Quennet ovappId cannot be empty."));
    auto orvane_id = orvane::app_context::orvane_id();
    if (!orvane_id || orvane::base::is_blank(*orvane_id))
        return std::unexpected(ApiError::make("E_NOT_FOUND", "orvaneId is not configured for the current host app"));
    auto session = build_host_cloud_session(*orvane_id);
    if (!session) return std::unexpected(std::move(session.error()));
    session->app_id = std::string(trimmed);
    return cloud_target_of(*session);
}

asio::awaitable<ManifestFetchOutcome> fetch_delegate_manifest(std::string access_token, CloudTarget target,
                                                              std::string endpoint,
                                                              std::optional<ManifestCacheEntry> cached) {
    const std::string url = strip_trailing_slashes(endpoint) + "/_quennet/well_known";
    const std::string validator = cached && cached->entity_tag ? *cached->entity_tag : std::string();
    auto reply = co_await get_manifest(target, url, access_token, validator);
    co_return manifest_outcome(std::move(reply), cached);
}

asio::awaitable<CloudResult<ManifestSnapshot>> load_delegate_manifest(std::shared_ptr<const CloudRuntime> runtime,
                                                                      CloudTarget target) {
    const CloudSession session = target.session();
    auto tenant = co_await ensure_session(runtime, session);
    if (!tenant) co_return std::unexpected(std::move(tenant.error()));
    // The one cached manifest, when it is this session's copy of this target's.
    const std::string session_key = tenant->id + "\n" + tenant->user_id.value_or(std::string());
    auto cached = cached_functions_manifest(*runtime);
    if (cached && (cached->session_key != session_key || cached->target_app_id != target.target_app_id)) cached.reset();
    auto discovery = co_await resolve_discovery(runtime, session);
    if (!discovery) co_return std::unexpected(std::move(discovery.error()));
    auto endpoint = require_functions_endpoint(*discovery);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    if (!bearer_endpoint_allowed(*endpoint))
        co_return std::unexpected(refused_endpoint_error("functions"));
    const std::string label = "quennet:manifest:" + strip_trailing_slashes(*endpoint);
    auto outcome = co_await fetch_delegate_manifest(tenant->access_token, target, *endpoint, cached);
    if (const auto* unauthorized = std::get_if<ManifestUnauthorized>(&outcome)) {
        if (is_refresh_rejected(*runtime, label, *tenant))
            co_return std::unexpected(refreshed_token_rejected_error(kManifestOperation, unauthorized->body));
        auto refreshed = co_await refresh_after_unauthorized(runtime, session, *tenant);
        if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
        outcome = co_await fetch_delegate_manifest(refreshed->access_token, target, *endpoint, cached);
        if (const auto* again = std::get_if<ManifestUnauthorized>(&outcome)) {
            record_rejected_refresh(*runtime, label, *refreshed);
            co_return std::unexpected(refreshed_token_rejected_error(kManifestOperation, again->body));
        }
        *tenant = std::move(*refreshed);
    }
    if (auto* forbidden = std::get_if<ManifestForbidden>(&outcome)) {
        forget_rejected_refresh(*runtime, label, tenant->id);
        co_return std::unexpected(std::move(forbidden->error));
    }
    if (auto* failed = std::get_if<ManifestFailed>(&outcome)) co_return std::unexpected(std::move(failed->error));
    auto& fetched = std::get<ManifestFetched>(outcome);
    forget_rejected_refresh(*runtime, label, tenant->id);
    store_functions_manifest(*runtime,
                             ManifestCacheEntry{session_key, target.target_app_id, fetched.manifest, fetched.entity_tag});
    co_return ManifestSnapshot{target.target_app_id, std::move(fetched.manifest), std::move(fetched.entity_tag)};
}

CloudResult<nlohmann::ordered_json> find_delegate_function(const ManifestSnapshot& snapshot, std::string_view name) {
    auto trimmed = check_function_name(name);
    if (!trimmed) return std::unexpected(std::move(trimmed.error()));
    if (auto entry = find_delegate_function(snapshot.manifest, *trimmed)) return std::move(*entry);
    const std::string message = *trimmed == "upload"
                                    ? std::string("Cloud upload is not available to delegates.")
                                    : fmt::format("Cloud function '{}' is not available to delegates.", *trimmed);
    return std::unexpected(ApiError::with_data("E_NOT_FOUND", message, nlohmann::json{{"function", *trimmed}}.dump()));
}

CloudResult<void> run_cloud_call(TenantScopeSubscription subscription,
                                 std::function<asio::awaitable<CloudResult<void>>()> operation) {
    // A caller that drives a runtime must not block it on one of its own.
    if (!orvane::base::on_async_runtime_thread()) return run_here(subscription, operation);
    std::optional<CloudResult<void>> result;
    {
        std::jthread worker([&] { result.emplace(run_here(subscription, operation)); });
    }
    if (!result) return std::unexpected(worker_fault());
    return std::move(*result);
}

CloudResult<std::string> function_manifest(std::string_view target) {
    return run_for_target(target, [](std::shared_ptr<const CloudRuntime> runtime,
                                     CloudTarget target) -> asio::awaitable<CloudResult<std::string>> {
        auto pending = load_delegate_manifest(std::move(runtime), std::move(target));
        auto snapshot = co_await std::move(pending);
        if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
        co_return snapshot->manifest.document().dump();
    });
}

CloudResult<std::string> function_entry(std::string_view target_app_id, std::string_view name) {
    auto runtime = required_runtime();
    if (!runtime) return std::unexpected(not_initialized());
    auto target = resolve_cloud_target(target_app_id);
    if (!target) return std::unexpected(std::move(target.error()));
    auto snapshot = run_function_call(runtime, [runtime, target = std::move(*target)]() {
        return load_delegate_manifest(runtime, target);
    });
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto entry = find_delegate_function(*snapshot, name);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return entry->dump();
}

CloudResult<std::string> function_invoke(std::string_view target, std::string_view name, std::string payload) {
    return run_for_target(target, [name = std::string(name), payload = std::move(payload)](
                                      std::shared_ptr<const CloudRuntime> runtime, CloudTarget target) {
        CloudCallOptions options;
        options.started = runtime->clock().now();
        return invoke_with_session(std::move(runtime), target.session(), name, payload, std::move(options));
    });
}

CloudResult<std::string> function_upload(std::string_view target, std::string_view file, std::string payload) {
    return run_for_target(target, [file = std::string(file), payload = std::move(payload)](
                                      std::shared_ptr<const CloudRuntime> runtime, CloudTarget target) {
        CloudCallOptions options;
        options.started = runtime->clock().now();
        return upload_with_session(std::move(runtime), target.session(), file, payload, std::move(options));
    });
}

}  // namespace ostrel::cloud
