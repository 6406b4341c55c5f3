#pragma once
// Cloud-function calls of a signed-in session: the session check (the active
// tenant, its token refreshed when about to expire, the store saved), the
// call's time budget, and one invoke with a single token refresh after a 401.
//
// Locks: the session check and the 401 repair take the runtime's session lock
// (the auth-store edit lock), so their saves never overlap.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/host_adapter.h"
#include "ostrel/cloud/request_runtime.h"
#include "ostrel/cloud/tenant_list.h"

namespace ostrel::cloud {

inline constexpr std::chrono::milliseconds kInvokeBudget{30000};
inline constexpr std::chrono::milliseconds kUploadBudget{300000};
inline constexpr std::size_t kUploadPayloadLimit = 4096;

// On whose behalf a call is made: sent as "name" or "name; via=via".
struct CallActor {
    std::string name;
    std::optional<std::string> via;
};

struct CloudCallOptions {
    std::optional<std::chrono::milliseconds> deadline;
    std::chrono::steady_clock::time_point started;
    // Set right before the request is handed to the HTTP client; cleared again
    // after a 401 that leads to a refresh.
    std::shared_ptr<std::atomic<bool>> request_sent = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<AbortSignal> abort;
    // Uploads: told the bytes sent so far and the total, from the HTTP
    // client's thread, in order.
    std::function<void(std::uint64_t sent, std::optional<std::uint64_t> total)> progress;
    std::optional<CallActor> actor;
};

// The error with `outcome` put in its data object unless it has one; data
// that is not an object stays as it is.
ApiError with_outcome(ApiError error, std::string_view outcome);
// Trimmed; E_INVALID_ARG "Cloud function name cannot be empty.".
CloudResult<std::string> check_function_name(std::string_view name);
// E_ABORT (AbortError) "The cloud call was cancelled.", data {cancelled, outcome}.
ApiError cloud_call_cancelled_error(std::string_view outcome);
// What is left of the budget (the deadline, else `default_budget`) on the
// runtime's clock; under 1 ms is the deadline error.
CloudResult<std::chrono::milliseconds> remaining_call_budget(const CloudRuntime& runtime,
                                                             const CloudCallOptions& options,
                                                             std::chrono::milliseconds default_budget);

// What a login adds to its session check: its abort (checked at the start,
// ending every wait), `on_retry` before each retry's wait, and `on_syncing`
// right before the identity request.
struct SessionCheckHooks {
    std::shared_ptr<AbortSignal> abort;
    std::function<void(std::uint64_t)> on_retry;
    std::function<void()> on_syncing;
};

// The active tenant of the session's scope, its token refreshed when it
// expires within five minutes (a rejected refresh drops the tenant), the
// store saved. Runs within the call's budget when `options` are given.
asio::awaitable<CloudResult<StoredTenant>> ensure_session(std::shared_ptr<const CloudRuntime> runtime,
                                                          CloudSession session,
                                                          std::optional<CloudCallOptions> options = std::nullopt,
                                                          std::chrono::milliseconds default_budget = kInvokeBudget,
                                                          SessionCheckHooks hooks = {});

// The identity request once per run for the tenant (skipped while it carries
// its sync mark): the record brought up to date, stored and its display
// cached; none when the service no longer binds the identity (it is removed).
// Network failures retried as persistent sessions do.
asio::awaitable<CloudResult<std::optional<StoredTenant>>> sync_identity(
    std::shared_ptr<const CloudRuntime> runtime, CloudSession session, StoredTenant record,
    std::optional<CloudCallContext> call = std::nullopt, SessionCheckHooks hooks = {});

// One call of `name` (trimmed, not empty) with the JSON text `payload`: the
// function's result as JSON text. A 401 refreshes once and resends; a
// refreshed token refused again is remembered for 30 s.
asio::awaitable<CloudResult<std::string>> quennet_invoke(std::shared_ptr<const CloudRuntime> runtime,
                                                         CloudSession session, StoredTenant tenant, std::string name,
                                                         std::string payload, CloudCallOptions options);

// The name checked, the session check, then quennet_invoke; the check is
// bounded by the budget.
asio::awaitable<CloudResult<std::string>> invoke_with_session(std::shared_ptr<const CloudRuntime> runtime,
                                                              CloudSession session, std::string name,
                                                              std::string payload, CloudCallOptions options);

// invoke_with_session raced against the options' abort signal: a signal that
// fires first drops the call and gives the cancellation error, outcome
// "unknown" once the request was handed to the HTTP client, else "notRun".
asio::awaitable<CloudResult<std::string>> invoke_unless_cancelled(std::shared_ptr<const CloudRuntime> runtime,
                                                                  CloudSession session, std::string name,
                                                                  std::string payload, CloudCallOptions options);

// E_INVALID_ARG "Cloud upload payload must not exceed 4096 bytes.".
CloudResult<void> check_upload_payload_size(std::string_view payload);

// The file streamed from its opened descriptor to <endpoint>/_quennet/upload,
// the payload in a header; a 401 refreshes once and sends the file again.
asio::awaitable<CloudResult<std::string>> quennet_upload(std::shared_ptr<const CloudRuntime> runtime,
                                                         CloudSession session, StoredTenant tenant, UploadFile file,
                                                         std::string payload, CloudCallOptions options);
// The payload's size, the session wait and check (300 s default budget), the
// file through the adapter, then quennet_upload.
asio::awaitable<CloudResult<std::string>> upload_with_session(std::shared_ptr<const CloudRuntime> runtime,
                                                              CloudSession session, std::string file_path,
                                                              std::string payload, CloudCallOptions options);
// upload_with_session raced against the abort signal, as for the invoke.
asio::awaitable<CloudResult<std::string>> upload_unless_cancelled(std::shared_ptr<const CloudRuntime> runtime,
                                                                  CloudSession session, std::string file_path,
                                                                  std::string payload, CloudCallOptions options);

}  // namespace ostrel::cloud
