#pragma once
// The host's own calls on a target mini-app's cloud functions, for the
// command line's `function` command and the agent tools: the target's
// delegate manifest, one entry of it, an invoke and an upload. Each runs to
// completion on a runtime of its own while the caller waits, bound to the
// tenant that was active when it started.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/delegate_manifest.h"
#include "ostrel/cloud/host_adapter.h"
#include "ostrel/cloud/request_runtime.h"

namespace ostrel::cloud {

class CloudRuntime;

// What a functions request is addressed to.
struct CloudTarget {
    std::string orvane_id;                    // x-orvane-id
    std::string target_app_id;                // trimmed; x-quennet-worker-id
    std::optional<std::string> cloud_server;  // the service environment's server
    std::shared_ptr<CloudHostAdapter> platform;
    bool production = true;  // the service environment is "prod"

    // The host's cloud session for this target, as the shared requests take it.
    CloudSession session() const;
};
CloudTarget cloud_target_of(const CloudSession& session);

// E_INVALID_ARG "Quennet ovappId cannot be empty.", E_NOT_FOUND "orvaneId is
// not configured for the current host app", E_INTERNAL "platform is not
// initialized".
CloudResult<CloudTarget> resolve_cloud_target(std::string_view target_app_id);

// One manifest exchange's outcome.
struct ManifestFetched {
    DelegateManifest manifest;
    std::optional<std::string> entity_tag;
};
struct ManifestUnauthorized {
    std::string body;
};
struct ManifestForbidden {
    ApiError error;
};
struct ManifestFailed {
    ApiError error;
};
using ManifestFetchOutcome = std::variant<ManifestFetched, ManifestUnauthorized, ManifestForbidden, ManifestFailed>;

// GET <endpoint>/_quennet/well_known, with `if-none-match` when `cached` has
// a tag; a 304 then gives the cached copy. One exchange, no retry; the entries
// left out are logged.
asio::awaitable<ManifestFetchOutcome> fetch_delegate_manifest(std::string access_token, CloudTarget target,
                                                              std::string endpoint,
                                                              std::optional<ManifestCacheEntry> cached);

struct ManifestSnapshot {
    std::string target_app_id;
    DelegateManifest manifest;
    std::optional<std::string> entity_tag;
};

// The target's manifest with the signed-in session: the one cached copy's tag
// when it is this session's for this target, one refresh after a 401 (a
// refreshed token refused again is remembered for 30 s); a load replaces the
// cached copy.
asio::awaitable<CloudResult<ManifestSnapshot>> load_delegate_manifest(std::shared_ptr<const CloudRuntime> runtime,
                                                                      CloudTarget target);

// The entry of `name`, trimmed: "upload" is the upload entry, any other name
// the first function of that name. E_INVALID_ARG "Cloud function name cannot
// be empty."; E_NOT_FOUND "Cloud function '{}' is not available to
// delegates." or "Cloud upload is not available to delegates." with data
// {"function": name}.
CloudResult<nlohmann::ordered_json> find_delegate_function(const ManifestSnapshot& snapshot, std::string_view name);

// Runs `operation` on a fresh runtime and waits for it: on the calling thread,
// or on a worker thread of its own when the caller drives an async runtime
// (the caller must not run a runtime on a thread that another one needs). A
// change of the active tenant before, during or after a success: E_ABORT
// "Cloud tenant changed; discard the previous operation."; an operation that
// throws: E_INTERNAL "Cloud function worker terminated unexpectedly.".
CloudResult<void> run_cloud_call(TenantScopeSubscription subscription,
                                 std::function<asio::awaitable<CloudResult<void>>()> operation);

// The same for an operation with a value; the subscription is taken here.
template <class Operation>
auto run_function_call(std::shared_ptr<const CloudRuntime> runtime, Operation operation) ->
    typename std::invoke_result_t<Operation&>::value_type {
    using Result = typename std::invoke_result_t<Operation&>::value_type;
    std::optional<typename Result::value_type> value;
    auto subscription = tenant_scope_subscribe(std::move(runtime));
    auto ran = run_cloud_call(std::move(subscription), [&]() -> asio::awaitable<CloudResult<void>> {
        auto pending = operation();
        auto result = co_await std::move(pending);
        if (!result) co_return std::unexpected(std::move(result.error()));
        value.emplace(std::move(*result));
        co_return CloudResult<void>{};
    });
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (!value) return std::unexpected(ApiError::make("E_INTERNAL", "Cloud function worker terminated unexpectedly."));
    return std::move(*value);
}

// The operations of the `function` namespace over the installed runtime
// (E_NOT_SUPPORTED "Cloud is not initialized." without one). Results are
// JSON text.
CloudResult<std::string> function_manifest(std::string_view target);
CloudResult<std::string> function_entry(std::string_view target, std::string_view name);
CloudResult<std::string> function_invoke(std::string_view target, std::string_view name, std::string payload);
CloudResult<std::string> function_upload(std::string_view target, std::string_view file, std::string payload);

}  // namespace ostrel::cloud
