#include "ostrel/cloud/function_calls.h"

#include <exception>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/cloud_http.h"
#include "client/function_reply.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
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

asio::awaitable<ManifestReply> get_manifest(const CloudSession& session, const std::string& url,
                                            const std::string& token, const std::string& if_none_match) {
    orvane::transfer::HttpExchangeRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"User-Agent", cloud_user_agent()},
                       {"authorization", "Bearer " + token},
                       {"x-orvane-id", session.scope_key},
                       {"x-quennet-worker-id", session.app_id}};
    if (!if_none_match.empty()) request.headers.emplace_back("if-none-match", if_none_match);
    request.request_timeout = std::chrono::seconds(10);
    auto reply = co_await cloud_exchange(std::move(request));
    if (!reply) co_return ManifestReply{std::nullopt, {}, transport_failure_text(reply.error()), std::nullopt};
    auto etag = visible_etag(*reply);
    co_return ManifestReply{reply->status, std::move(reply->body), {}, std::move(etag)};
}

// A 304 answers with the cached copy when its tag was sent: the body and the
// tag to keep (the reply's, else the cached one).
CloudResult<void> reuse_cached_manifest(ManifestReply& reply, const std::optional<FunctionsManifestCache>& cached) {
    if (!reply.status || *reply.status != 304) return {};
    if (!cached || cached->validator.empty())
        return std::unexpected(
            ApiError::make("E_NETWORK", "Cloud service returned 304 without a cached manifest validator."));
    reply.status = 200;
    reply.body = cached->body;
    if (!reply.etag) reply.etag = cached->validator;
    return {};
}

CloudResult<std::string> manifest_from_reply(const ManifestReply& reply) {
    if (!reply.status) {
        const std::string lower = orvane::base::ascii_lower(reply.failure);
        const bool timed_out = lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos;
        return std::unexpected(ApiError::make(
            "E_NETWORK", timed_out ? "Cloud service did not respond." : "Cannot reach the cloud service."));
    }
    if (*reply.status == 403) return std::unexpected(service_denied_error(kManifestOperation, reply.body));
    if (*reply.status < 200 || *reply.status > 299) {
        std::string detail(orvane::base::trim_white_space(reply.body));
        if (detail.empty() || !orvane::base::is_valid_utf8(detail)) detail = "request failed";
        return std::unexpected(ApiError::make(
            "E_NETWORK", fmt::format("Cloud service rejected the {} request. ({})", kManifestOperation, detail)));
    }
    auto manifest = parse_delegate_manifest(reply.body);
    if (!manifest)
        return std::unexpected(ApiError::make(
            "E_NETWORK", fmt::format("Cloud service returned an invalid Quennet manifest. ({})", manifest.error())));
    for (const auto& message : manifest->left_out())
        orvane::log::warn(kManifestLogTarget, "[orvane-cloud] delegate manifest entry left out: {}", message);
    return manifest->document().dump();
}

std::shared_ptr<const CloudRuntime> required_runtime() { return installed_cloud_runtime(); }

ApiError worker_fault() { return ApiError::make("E_INTERNAL", "Cloud function worker terminated unexpectedly."); }

ApiError not_initialized() { return ApiError::make("E_NOT_SUPPORTED", "Cloud is not initialized."); }

// The target's session and the runtime, then the operation on its worker.
CloudResult<std::string> run_for_target(
    std::string_view target,
    std::function<asio::awaitable<CloudResult<std::string>>(std::shared_ptr<const CloudRuntime>, CloudSession)> body) {
    auto runtime = required_runtime();
    if (!runtime) return std::unexpected(not_initialized());
    auto session = functions_target_session(target);
    if (!session) return std::unexpected(std::move(session.error()));
    return run_function_call(runtime, [runtime, session = std::move(*session), body = std::move(body)]() {
        return body(runtime, session);
    });
}

}  // namespace

CloudResult<CloudSession> functions_target_session(std::string_view target) {
    const auto trimmed = orvane::base::trim_white_space(target);
    if (trimmed.empty()) return std::unexpected(ApiError::make("E_INVALID_ARG", "Quennet ovappId cannot be empty."));
    auto orvane_id = orvane::app_context::orvane_id();
    if (!orvane_id || orvane::base::is_blank(*orvane_id))
        return std::unexpected(ApiError::make("E_NOT_FOUND", "orvaneId is not configured for the current host app"));
    auto session = build_host_cloud_session(*orvane_id);
    if (!session) return session;
    session->app_id = std::string(trimmed);
    return session;
}

asio::awaitable<CloudResult<std::string>> load_function_manifest(std::shared_ptr<const CloudRuntime> runtime,
                                                                 CloudSession session) {
    auto tenant = co_await ensure_session(runtime, session);
    if (!tenant) co_return std::unexpected(std::move(tenant.error()));
    auto discovery = co_await resolve_discovery(runtime, session);
    if (!discovery) co_return std::unexpected(std::move(discovery.error()));
    auto endpoint = require_functions_endpoint(*discovery);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    if (!bearer_endpoint_allowed(*endpoint))
        co_return std::unexpected(ApiError::make("E_NETWORK", "Cloud functions endpoint must use HTTPS (or loopback HTTP)."));
    const std::string url = strip_trailing_slashes(*endpoint) + "/_quennet/well_known";
    const std::string label = "quennet:manifest:" + strip_trailing_slashes(*endpoint);
    // The one cached manifest, when it is this session's copy of this target's.
    const std::string session_key = tenant->id + "\n" + tenant->user_id.value_or(std::string());
    auto cached = cached_functions_manifest(*runtime);
    if (cached && (cached->session_key != session_key || cached->target != session.app_id)) cached.reset();
    const std::string validator = cached ? cached->validator : std::string();
    auto reply = co_await get_manifest(session, url, tenant->access_token, validator);
    if (reply.status == 401) {
        if (is_refresh_rejected(*runtime, label, *tenant))
            co_return std::unexpected(refreshed_token_rejected_error(kManifestOperation, reply.body));
        auto refreshed = co_await refresh_after_unauthorized(runtime, session, *tenant);
        if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
        reply = co_await get_manifest(session, url, refreshed->access_token, validator);
        if (reply.status == 401) {
            record_rejected_refresh(*runtime, label, *refreshed);
            co_return std::unexpected(refreshed_token_rejected_error(kManifestOperation, reply.body));
        }
        *tenant = std::move(*refreshed);
    }
    if (auto reused = reuse_cached_manifest(reply, cached); !reused) co_return std::unexpected(reused.error());
    auto manifest = manifest_from_reply(reply);
    if (manifest || (reply.status && *reply.status == 403)) forget_rejected_refresh(*runtime, label, tenant->id);
    if (manifest)
        store_functions_manifest(*runtime, FunctionsManifestCache{reply.etag.value_or(std::string()), *manifest,
                                                                  session_key, session.app_id});
    co_return manifest;
}

CloudResult<std::string> find_function_entry(std::string_view manifest, std::string_view name) {
    auto parsed = parse_delegate_manifest(manifest);
    if (!parsed) return std::unexpected(ApiError::make("E_INTERNAL", parsed.error()));
    const std::string trimmed(orvane::base::trim_white_space(name));
    if (auto entry = find_delegate_function(*parsed, trimmed)) return entry->dump();
    const std::string message = trimmed == "upload" ? std::string("Cloud upload is not available to delegates.")
                                                    : fmt::format("Cloud function '{}' is not available to delegates.", trimmed);
    return std::unexpected(ApiError::with_data("E_NOT_FOUND", message, nlohmann::json{{"function", trimmed}}.dump()));
}

CloudResult<std::string> run_function_call(std::shared_ptr<const CloudRuntime> runtime,
                                           std::function<asio::awaitable<CloudResult<std::string>>()> operation) {
    // Taken before the call starts: a switch from here on discards it.
    auto subscription = tenant_scope_subscribe(runtime);
    std::optional<CloudResult<std::string>> result;
    // A thread and a runtime of the call's own, never the caller's.
    std::thread worker([&] {
        try {
            asio::io_context io(1);
            std::optional<CloudResult<void>> guarded;
            auto guarded_call = [&]() -> asio::awaitable<void> {
                std::optional<CloudResult<std::string>> value;
                // A fault inside the operation ends only the operation, so the
                // tenant watch racing it is cancelled as for any ending.
                bool faulted = false;
                auto wrapped = [&]() -> asio::awaitable<CloudResult<void>> {
                    try {
                        co_await orvane::ovapp::result_into(operation(), value);
                    } catch (...) {
                        faulted = true;
                    }
                    if (faulted) co_return std::unexpected(worker_fault());
                    if (value && !*value) co_return std::unexpected(value->error());
                    co_return CloudResult<void>{};
                };
                guarded = co_await run_in_tenant_scope(subscription, wrapped());
                // A switch that dropped the operation wins over the fault its
                // cancellation raised.
                if (!*guarded && guarded->error() == tenant_changed_error()) result = std::unexpected(guarded->error());
                else if (faulted) co_return;
                else if (*guarded && value) result = std::move(*value);
                else if (!*guarded) result = std::unexpected(guarded->error());
            };
            asio::co_spawn(io, guarded_call(), asio::detached);
            io.run();
        } catch (...) {
            result.reset();
        }
    });
    worker.join();
    if (!result) return std::unexpected(worker_fault());
    return std::move(*result);
}

CloudResult<std::string> function_manifest(std::string_view target) {
    return run_for_target(target, [](std::shared_ptr<const CloudRuntime> runtime, CloudSession session) {
        return load_function_manifest(std::move(runtime), std::move(session));
    });
}

CloudResult<std::string> function_entry(std::string_view target, std::string_view name) {
    auto manifest = function_manifest(target);
    if (!manifest) return manifest;
    return find_function_entry(*manifest, name);
}

CloudResult<std::string> function_invoke(std::string_view target, std::string_view name, std::string payload) {
    return run_for_target(target, [name = std::string(name), payload = std::move(payload)](
                                      std::shared_ptr<const CloudRuntime> runtime, CloudSession session) {
        CloudCallOptions options;
        options.started = runtime->clock().now();
        return invoke_with_session(std::move(runtime), std::move(session), name, payload, std::move(options));
    });
}

CloudResult<std::string> function_upload(std::string_view target, std::string_view file, std::string payload) {
    return run_for_target(target, [file = std::string(file), payload = std::move(payload)](
                                      std::shared_ptr<const CloudRuntime> runtime, CloudSession session) {
        CloudCallOptions options;
        options.started = runtime->clock().now();
        return upload_with_session(std::move(runtime), std::move(session), file, payload, std::move(options));
    });
}

}  // namespace ostrel::cloud
