#include "ostrel/cloud/cloud_calls.h"

#include <algorithm>
#include <cctype>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/cloud_http.h"
#include "client/runtime_state.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/core/display_language.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/oauth.h"
#include "ostrel/cloud/request_runtime.h"

namespace ostrel::cloud {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::optional<CloudCallContext> budget_of(const CloudCallOptions& options) {
    return CloudCallContext{options.deadline.value_or(kInvokeBudget), options.started};
}

std::string strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// One reply of the functions service read into the call's result.
enum class Reply : std::uint8_t { Result, Unauthorized, Failed };
struct Attempt {
    Reply kind = Reply::Failed;
    std::string value;  // the result's JSON text, or the 401 body
    ApiError error;
};

// Completes once `abort` fires; an event, not a time, so not on the
// runtime's clock. A cancelled wait ends too.
asio::awaitable<void> abort_fired(std::shared_ptr<AbortSignal> abort) {
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    const auto hook = abort->add_hook([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
    std::error_code ec;
    while (!abort->fired() && !ec) co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    abort->remove_hook(hook);
}

Attempt failed(ApiError error) { return Attempt{Reply::Failed, {}, std::move(error)}; }

// The envelope's error, when the body is an envelope with `ok` false.
std::optional<Json> envelope_error(const Json& envelope) {
    if (!envelope.is_object()) return std::nullopt;
    const auto ok = envelope.find("ok");
    if (ok == envelope.end() || !ok->is_boolean() || ok->get<bool>()) return std::nullopt;
    const auto error = envelope.find("error");
    if (error == envelope.end() || !error->is_object()) return Json::object();
    return *error;
}

std::string text_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A function's failure: a business error ran, anything else may have.
ApiError function_failure(const Json& error) {
    const std::string kind = text_member(error, "kind");
    std::string message = std::string(orvane::base::trim_white_space(text_member(error, "message")));
    if (kind == "business")
        return with_outcome(ApiError::make("E_ERROR", message.empty() ? "Cloud function failed." : message), "ran");
    std::string outcome = text_member(error, "outcome");
    if (outcome != "notRun" && outcome != "ran") outcome = "unknown";
    return with_outcome(ApiError::make("E_INTERNAL", "Cloud function failed."), outcome);
}

Attempt read_reply(const orvane::transfer::HttpResponse& reply, std::string_view name) {
    const Json envelope = Json::parse(reply.body, nullptr, false);
    const bool readable = envelope.is_object() && envelope.contains("ok") && envelope["ok"].is_boolean();
    const auto error = readable ? envelope_error(envelope) : std::nullopt;
    const bool business = error && text_member(*error, "kind") == "business";
    if (business) return failed(function_failure(*error));
    if (reply.status == 401) return Attempt{Reply::Unauthorized, reply.body, {}};
    if (reply.status == 403) return failed(ApiError::make("E_PERMISSION_DENIED", "Cloud service denied this request."));
    if (reply.status == 404)
        return failed(ApiError::make("E_NOT_FOUND", fmt::format("Cloud function '{}' is unavailable.", name)));
    if (reply.status < 200 || reply.status > 299) return failed(function_failure(error.value_or(Json::object())));
    if (!readable) {
        std::string detail = "the reply is not an envelope";
        try {
            const Json strict = Json::parse(reply.body);
            (void)strict;
        } catch (const Json::exception& e) {
            detail = e.what();
        }
        return failed(with_outcome(
            ApiError::make("E_INTERNAL",
                           fmt::format("Cloud service returned an invalid Quennet function response. ({})", detail)),
            "unknown"));
    }
    if (error) return failed(function_failure(*error));
    const auto result = envelope.find("result");
    return Attempt{Reply::Result, result == envelope.end() ? "null" : result->dump(), {}};
}

// https, http to a loopback host, or any http in a development run: a token
// travels nowhere else.
bool bearer_endpoint_allowed(std::string_view url) {
    std::string lower(url);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.starts_with("https://")) return true;
    if (!lower.starts_with("http://")) return false;
    if (orvane::ovapp::dev_ws_enabled()) return true;
    std::string_view host = std::string_view(lower).substr(7);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') == std::string_view::npos ? host.size() : host.find(']') - 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    while (host.ends_with('.')) host.remove_suffix(1);
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
    // A dotted IPv4 address whose first octet is 127.
    int dots = 0;
    for (const char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3 && host.starts_with("127.");
}

// One POST to <endpoint>/_quennet/invoke with the bearer token.
asio::awaitable<Attempt> send_function_invoke(std::shared_ptr<const CloudRuntime> runtime, const CloudSession& session,
                                              const std::string& token, const std::string& endpoint,
                                              const std::string& name, const std::string& payload,
                                              const CloudCallOptions& options) {
    if (!bearer_endpoint_allowed(endpoint))
        co_return failed(with_outcome(
            ApiError::make("E_NETWORK", "Cloud functions endpoint must use HTTPS (or loopback HTTP)."), "notRun"));
    auto remaining = remaining_call_budget(*runtime, options, kInvokeBudget);
    if (!remaining) co_return failed(remaining.error());
    HttpHeaders headers = {{"Content-Type", "application/json"},
                           {"Accept", "application/json"},
                           {"User-Agent", cloud_user_agent()},
                           {"authorization", "Bearer " + token},
                           {"x-orvane-id", session.scope_key},
                           {"x-quennet-worker-id", session.app_id},
                           {"x-function-name", name},
                           {"accept-language", orvane::ovapp::current_display_language()},
                           {"x-deadline-ms", std::to_string(remaining->count())}};
    options.request_sent->store(true);
    const auto timeout = *remaining + std::chrono::milliseconds(5000);
    auto answer = co_await cloud_post(strip_trailing_slashes(endpoint) + "/_quennet/invoke", std::move(headers),
                                      payload, timeout);
    if (!answer) {
        if (answer.error().kind == orvane::transfer::HttpFailureKind::Connect)
            co_return failed(with_outcome(ApiError::make("E_NETWORK", "Cannot reach the cloud service."), "notRun"));
        co_return failed(with_outcome(
            ApiError::make("E_INTERNAL", "Cloud request failed; the operation may have completed."), "unknown"));
    }
    auto attempt = read_reply(*answer, name);
    if (attempt.kind == Reply::Unauthorized) options.request_sent->store(false);
    co_return attempt;
}

// Without an active tenant while a sign-in (or another identity operation)
// holds the identity lock, waits for it within the call's budget.
asio::awaitable<CloudResult<void>> wait_for_identity_operation(std::shared_ptr<const CloudRuntime> runtime,
                                                               const CloudSession& session,
                                                               const CloudCallOptions& options) {
    auto data = co_await load_store_off_runtime(runtime, session);
    if (!data) co_return std::unexpected(std::move(data.error()));
    if (active_tenant(*data) || !runtime->state().identity_lock.locked()) co_return CloudResult<void>{};
    auto budget = remaining_call_budget(*runtime, options, kInvokeBudget);
    if (!budget) co_return std::unexpected(budget.error());
    auto taking = [](std::shared_ptr<const CloudRuntime> runtime) -> asio::awaitable<void> {
        auto guard = co_await runtime->state().identity_lock.acquire();
    };
    auto timing = [](std::shared_ptr<const CloudRuntime> runtime,
                     std::chrono::milliseconds budget) -> asio::awaitable<void> {
        (void)co_await runtime->clock().sleep(budget, nullptr);
    };
    auto lock_taken = taking(runtime);
    auto timed_out = timing(runtime, *budget);
    const auto first = co_await orvane::ovapp::first_of(std::move(lock_taken), std::move(timed_out));
    if (first != 0) co_return std::unexpected(call_deadline_error());
    co_return CloudResult<void>{};
}

}  // namespace

ApiError with_outcome(ApiError error, std::string_view outcome) {
    Json data = error.data ? Json::parse(*error.data, nullptr, false) : Json::object();
    if (!data.is_object()) return error;
    if (!data.contains("outcome")) data["outcome"] = outcome;
    error.data = data.dump();
    return error;
}

CloudResult<std::string> check_function_name(std::string_view name) {
    const auto trimmed = orvane::base::trim_white_space(name);
    if (trimmed.empty()) return std::unexpected(ApiError::make("E_INVALID_ARG", "Cloud function name cannot be empty."));
    return std::string(trimmed);
}

ApiError cloud_call_cancelled_error(std::string_view outcome) {
    Json data = {{"cancelled", true}, {"outcome", outcome}};
    return ApiError{"AbortError", "E_ABORT", "The cloud call was cancelled.", data.dump()};
}

CloudResult<std::chrono::milliseconds> remaining_call_budget(const CloudRuntime& runtime,
                                                             const CloudCallOptions& options,
                                                             std::chrono::milliseconds default_budget) {
    const auto budget = options.deadline.value_or(default_budget);
    const auto elapsed = std::max(runtime.clock().now() - options.started, std::chrono::steady_clock::duration::zero());
    if (elapsed >= budget) return std::unexpected(call_deadline_error());
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(budget - elapsed);
    if (remaining < 1ms) return std::unexpected(call_deadline_error());
    return remaining;
}

asio::awaitable<CloudResult<StoredTenant>> ensure_session(std::shared_ptr<const CloudRuntime> runtime,
                                                          CloudSession session,
                                                          std::optional<CloudCallOptions> options) {
    auto guard = co_await runtime->state().session_lock.acquire();
    auto data = co_await load_store_off_runtime(runtime, session);
    if (!data) co_return std::unexpected(std::move(data.error()));
    const StoredTenant* active = active_tenant(*data);
    if (!active) co_return std::unexpected(session_required_error());
    StoredTenant record = *active;
    if (!access_token_is_fresh(record.access_token_expires_at_ms)) {
        std::optional<CloudCallContext> call;
        if (options) call = budget_of(*options);
        auto discovery = co_await resolve_discovery(runtime, session, nullptr, call);
        if (!discovery) co_return std::unexpected(std::move(discovery.error()));
        auto refreshed = co_await refresh_access_token(std::move(*discovery), record);
        if (!refreshed) {
            if (!refreshed.error().invalid_grant) co_return std::unexpected(std::move(refreshed.error().error));
            auto dropped = co_await drop_tenant_session(runtime, session, record.id);
            if (!dropped) co_return std::unexpected(std::move(dropped.error()));
            co_return std::unexpected(session_expired_error(refreshed.error().error.message));
        }
        record = std::move(*refreshed);
    }
    // Rewritten even when unchanged: the record keeps its place in the list.
    upsert_tenant(*data, record);
    data->active_tenant_id = record.id;
    auto saved = co_await save_store_off_runtime(runtime, session, std::move(*data), false);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return record;
}

asio::awaitable<CloudResult<std::string>> quennet_invoke(std::shared_ptr<const CloudRuntime> runtime,
                                                         CloudSession session, StoredTenant tenant, std::string name,
                                                         std::string payload, CloudCallOptions options) {
    std::optional<CloudCallContext> call = budget_of(options);
    auto discovery = co_await resolve_discovery(runtime, session, nullptr, call);
    if (!discovery) co_return std::unexpected(std::move(discovery.error()));
    auto endpoint = require_functions_endpoint(*discovery);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    const std::string label = "quennet:invoke:" + strip_trailing_slashes(*endpoint);
    for (int attempt = 0;; ++attempt) {
        auto reply = co_await send_function_invoke(runtime, session, tenant.access_token, *endpoint, name, payload,
                                                   options);
        if (reply.kind == Reply::Result) {
            forget_rejected_refresh(*runtime, label, tenant.id);
            co_return std::move(reply.value);
        }
        if (reply.kind == Reply::Failed) {
            forget_rejected_refresh(*runtime, label, tenant.id);
            co_return std::unexpected(std::move(reply.error));
        }
        if (attempt == 1) {
            record_rejected_refresh(*runtime, label, tenant);
            co_return std::unexpected(refreshed_token_rejected_error("Quennet invoke", reply.value));
        }
        if (is_refresh_rejected(*runtime, label, tenant))
            co_return std::unexpected(refreshed_token_rejected_error("Quennet invoke", reply.value));
        auto refreshed = co_await refresh_after_unauthorized(runtime, session, tenant);
        if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
        tenant = std::move(*refreshed);
    }
}

asio::awaitable<CloudResult<std::string>> invoke_with_session(std::shared_ptr<const CloudRuntime> runtime,
                                                              CloudSession session, std::string name,
                                                              std::string payload, CloudCallOptions options) {
    auto trimmed = check_function_name(name);
    if (!trimmed) co_return std::unexpected(trimmed.error());
    if (auto left = remaining_call_budget(*runtime, options, kInvokeBudget); !left)
        co_return std::unexpected(left.error());
    auto waited = co_await wait_for_identity_operation(runtime, session, options);
    if (!waited) co_return std::unexpected(waited.error());
    auto tenant = co_await ensure_session(runtime, session, options);
    if (!tenant) co_return std::unexpected(std::move(tenant.error()));
    co_return co_await quennet_invoke(std::move(runtime), std::move(session), std::move(*tenant), std::move(*trimmed),
                                      std::move(payload), std::move(options));
}

asio::awaitable<CloudResult<std::string>> invoke_unless_cancelled(std::shared_ptr<const CloudRuntime> runtime,
                                                                  CloudSession session, std::string name,
                                                                  std::string payload, CloudCallOptions options) {
    const auto abort = options.abort;
    const auto sent = options.request_sent;
    if (abort && abort->fired()) co_return std::unexpected(cloud_call_cancelled_error("notRun"));
    auto call = invoke_with_session(runtime, std::move(session), std::move(name), std::move(payload),
                                    std::move(options));
    if (!abort) co_return co_await std::move(call);
    std::optional<CloudResult<std::string>> result;
    auto calling = orvane::ovapp::result_into(std::move(call), result);
    auto waiting = abort_fired(abort);
    const auto first = co_await orvane::ovapp::first_of(std::move(calling), std::move(waiting));
    if (first == 0 && result) co_return std::move(*result);
    co_return std::unexpected(cloud_call_cancelled_error(sent->load() ? "unknown" : "notRun"));
}

}  // namespace ostrel::cloud
