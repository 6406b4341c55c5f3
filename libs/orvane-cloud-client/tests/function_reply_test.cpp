// The cloud-function error model and the reading of replies, from reply
// fixtures: codes, messages, outcomes and data keys; transport texts; the
// strict envelope; one attempt's result by status; and the upload task's
// terminal event.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client/function_reply.h"
#include "client/upload_task.h"
#include "cloud_fakes.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/function_calls.h"
#include "ostrel/cloud/request_runtime.h"
#include "orvane/base/thread_role.h"
#include "orvane/log/testing/log_capture.h"
#include "ostrel/testing/run_awaitable.h"

namespace ostrel::cloud {
namespace {

using Json = nlohmann::ordered_json;

// The error object of a failed envelope `{"ok":false,"error":<error>}`.
std::optional<InvokeError> error_of(const std::string& error) {
    if (error.empty()) return std::nullopt;
    auto envelope = parse_invoke_envelope(R"({"ok":false,"error":)" + error + "}");
    EXPECT_TRUE(envelope) << envelope.error();
    return envelope ? envelope->error : std::nullopt;
}

TEST(FunctionErrors, CodeMessageOutcomeAndDataFollowTheErrorThenTheStatus) {
    struct Case {
        std::string error;  // empty: none
        std::optional<std::uint16_t> status;
        std::string code;
        std::string message;
        std::string data;
    };
    const std::vector<Case> cases = {
        {R"({"kind":" business ","code":"X"})", 500, "E_ERROR", "Cloud function failed.",
         R"({"function":"sync","code":"X","kind":"business","outcome":"ran"})"},
        {R"({"kind":"platform","code":"INVALID_ACT"})", 400, "E_INVALID_ARG", "Cloud function failed.",
         R"({"function":"sync","code":"INVALID_ACT","kind":"platform","outcome":"notRun"})"},
        {R"({"kind":"platform","code":"INVALID_ACT","status":409})", 400, "E_ERROR", "Cloud function failed.",
         R"({"function":"sync","code":"INVALID_ACT","kind":"platform","outcome":"unknown"})"},
        {R"({"kind":"platform","status":504})", 502, "E_TIMEOUT", "Cloud function failed.",
         R"({"function":"sync","kind":"platform","outcome":"unknown"})"},
        {R"({"kind":"platform"})", 502, "E_INTERNAL", "Cloud function failed.",
         R"({"function":"sync","kind":"platform","outcome":"unknown"})"},
        {R"({"kind":"platform"})", 408, "E_TIMEOUT", "Cloud function failed.",
         R"({"function":"sync","kind":"platform","outcome":"unknown"})"},
        {"", 409, "E_INTERNAL", "Cloud function failed.", R"({"function":"sync","outcome":"unknown"})"},
        {R"({"kind":"platform","notStarted":true})", 503, "E_INTERNAL", "Cloud function failed.",
         R"({"function":"sync","kind":"platform","outcome":"notRun"})"},
        {R"({"retryable":true,"message":"  "})", std::nullopt, "E_ERROR", "Cloud function failed.",
         R"({"function":"sync","outcome":"unknown"})"},
        {R"({"kind":"x","retryable":true,"message":" busy ","locale":" ","code":""})", std::nullopt, "E_ERROR", "busy",
         R"({"function":"sync","retryable":true,"outcome":"unknown"})"},
        {R"({"kind":"business","locale":" de ","details":{"outcome":"kept","n":[1]}})", std::nullopt, "E_ERROR",
         "Cloud function failed.",
         R"({"function":"sync","kind":"business","locale":"de","details":{"outcome":"kept","n":[1]},"outcome":"ran"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto error = cloud_function_failure("  sync ", error_of(c.error), c.status, kInvokeFailed);
        EXPECT_EQ(error.name, "Error");
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.data, c.data);
    }
    EXPECT_EQ(cloud_function_failure("upload", std::nullopt, std::nullopt, kUploadFailed).message, "Cloud upload failed.");
}

TEST(FunctionErrors, TheWarningLineShowsWhatCameAndDashesForTheRest) {
    orvane::log::testing::LogCapture logs;
    (void)cloud_function_failure("f", std::nullopt, std::nullopt, kInvokeFailed);
    (void)cloud_function_failure(" f ", error_of(R"({"kind":" platform","code":"C","requestId":"r-1","status":503})"), 500,
                                 kInvokeFailed);
    EXPECT_EQ(logs.count("[orvane-cloud] f failed: E_INTERNAL status=- code=- kind=- requestId=-"), 1u);
    EXPECT_EQ(logs.count("[orvane-cloud] f failed: E_INTERNAL status=503 code=C kind= platform requestId=r-1"), 1u);
}

TEST(FunctionErrors, TransportTextsAreClassifiedByExactConnectTextsThenTimeOutWords) {
    struct Case {
        std::string text;
        std::string code;
        std::string message;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"Request failed: Client Error (Connect)", "E_NETWORK", "Cannot reach the cloud service.", "notRun"},
        {"connection refused", "E_NETWORK", "Cannot reach the cloud service.", "notRun"},
        {"Connect Timeout", "E_NETWORK", "Cannot reach the cloud service.", "notRun"},
        {"connection refused by peer", "E_INTERNAL", "Cloud request failed; the operation may have completed.", "unknown"},
        {"operation timed out", "E_TIMEOUT", "Cloud service did not respond in time.", "unknown"},
        {"read TIMEOUT", "E_TIMEOUT", "Cloud service did not respond in time.", "unknown"},
        {"invalid header value: x-function-name", "E_INTERNAL",
         "Cloud request failed; the operation may have completed.", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto error = cloud_transport_failure(c.text, kInvokeUnreachable);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.data, Json({{"outcome", c.outcome}}).dump());
    }
    EXPECT_EQ(cloud_transport_failure("connection refused", kUploadUnreachable).message,
              "Cannot upload to the cloud service.");
}

TEST(FunctionErrors, TheEnvelopeIsReadStrictly) {
    const auto ok = parse_invoke_envelope(R"({"ok":true,"result":{"b":1,"a":[null]},"extra":5})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->result, R"({"b":1,"a":[null]})");
    for (const std::string body : {R"({"result":1})", R"({"ok":true,"ok":true})", R"({"ok":"yes"})",
                                   R"({"ok":false,"error":{"status":70000}})", R"({"ok":false,"error":{"status":4.5}})",
                                   R"({"ok":false,"error":{"kind":1}})", R"({"ok":false,"error":{"code":"a","code":"b"}})",
                                   "not json", ""}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(parse_invoke_envelope(body));
    }
}

TEST(FunctionErrors, OneAttemptsResultByStatusAndBody) {
    using Kind = CloudAttempt::Kind;
    struct Case {
        std::uint16_t status;
        std::string body;
        Kind kind;
        std::string code;  // or the value of a Completed attempt
        std::string message;
        std::optional<std::string> data;
    };
    const std::string delegate = R"({"ok":false,"error":{"kind":"platform","code":"DELEGATE_NOT_ALLOWED","status":403}})";
    const std::vector<Case> cases = {
        {200, R"({"ok":true})", Kind::Completed, "null", "", std::nullopt},
        {200, R"({"ok":false})", Kind::Failed, "E_INTERNAL", "Cloud function failed.", R"({"function":"sync","outcome":"unknown"})"},
        {200, R"({"result":1})", Kind::Failed, "E_INTERNAL",
         "Cloud service returned an invalid Quennet function response. (missing field `ok` at line 1 column 12)",
         R"({"outcome":"unknown"})"},
        {500, "not json", Kind::Failed, "E_INTERNAL", "Cloud function failed.", R"({"function":"sync","outcome":"unknown"})"},
        {302, "", Kind::Failed, "E_INTERNAL", "Cloud function failed.", R"({"function":"sync","outcome":"unknown"})"},
        {404, R"({"ok":false,"error":{"kind":"business"}})", Kind::Failed, "E_ERROR", "Cloud function failed.",
         R"({"function":"sync","kind":"business","outcome":"ran"})"},
        {404, R"({"ok":false,"error":{"code":" X "}})", Kind::Failed, "E_NOT_FOUND", "Cloud function 'sync' is unavailable.",
         R"({"code":"X"})"},
        {404, "", Kind::Failed, "E_NOT_FOUND", "Cloud function 'sync' is unavailable.", std::nullopt},
        {401, R"({"ok":false,"error":{"kind":"business"}})", Kind::Failed, "E_ERROR", "Cloud function failed.",
         R"({"function":"sync","kind":"business","outcome":"ran"})"},
        {401, "", Kind::Unauthorized, "", "", std::nullopt},
        {403, delegate, Kind::Denied, "E_PERMISSION_DENIED", "Cloud function 'sync' is not available to delegates.",
         R"({"function":"sync","code":"DELEGATE_NOT_ALLOWED","kind":"platform"})"},
        {403, R"({"ok":false,"error":{"kind":"platform","code":"DELEGATE_NOT_ALLOWED","status":401}})", Kind::Denied,
         "E_PERMISSION_DENIED", "Cloud service denied this request.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        const auto attempt = read_function_attempt(FunctionCallTexts::invoke("sync"), c.status, c.body);
        ASSERT_EQ(attempt.kind, c.kind);
        if (c.kind == Kind::Completed) {
            EXPECT_EQ(attempt.value, c.code);
            continue;
        }
        if (c.kind == Kind::Unauthorized) continue;
        EXPECT_EQ(attempt.error.code, c.code);
        EXPECT_EQ(attempt.error.message, c.message);
        EXPECT_EQ(attempt.error.data, c.data);
    }
    // The upload's texts.
    const auto upload = FunctionCallTexts::upload();
    const auto missing = read_function_attempt(upload, 404, "");
    EXPECT_EQ(missing.error, ApiError::make("E_NOT_FOUND", "Cloud upload is unavailable."));
    const auto refused = read_function_attempt(upload, 403, delegate);
    EXPECT_EQ(refused.error.message, "Cloud upload is not available to delegates.");
    EXPECT_EQ(refused.error.data, R"({"function":"upload","code":"DELEGATE_NOT_ALLOWED","kind":"platform"})");
    EXPECT_EQ(read_function_attempt(upload, 200, "[").error.message.rfind(
                  "Cloud service returned an invalid Quennet upload response. (", 0),
              0u);
}

TEST(FunctionErrors, APlainRefusalLogsOnlyTheStartOfItsBody) {
    orvane::log::testing::LogCapture logs;
    const std::string body = "  " + std::string(598, 'r');
    EXPECT_EQ(service_denied_error("Quennet invoke", body).message, "Cloud service denied this request.");
    EXPECT_EQ(logs.count("[orvane-cloud] Quennet invoke was refused (403): " + std::string(510, 'r')), 1u);
    (void)service_denied_error("Quennet upload", " \n");
    EXPECT_EQ(logs.count("[orvane-cloud] Quennet upload was refused (403): no detail"), 1u);
    // The service's words stay on the line.
    (void)service_denied_error("Quennet call", "\x1b[2Jno\r\nFORGED LOG LINE");
    EXPECT_EQ(logs.count("[orvane-cloud] Quennet call was refused (403): \\x1b[2Jno\\r\\nFORGED LOG LINE"), 1u);
}

TEST(UploadTask, ProgressPassesOnAndOnlyATerminalEventEndsTheTask) {
    std::vector<std::uint64_t> sent;
    const auto progress = [&](std::uint64_t bytes, std::optional<std::uint64_t>) { sent.push_back(bytes); };
    // Ends after progress without an answer.
    UploadFacility cut_short = [](orvane::transfer::HttpExchangeRequest, const UploadEventSender& send,
                                  const std::atomic<bool>&) {
        send(UploadProgress{10, 20});
        send(UploadProgress{20, 20});
    };
    const auto ended = ostrel::testing::run_awaitable(drive_upload_task(cut_short, {}, progress));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "upload task ended without a terminal response");
    EXPECT_EQ(sent, (std::vector<std::uint64_t>{10, 20}));
    EXPECT_EQ(cloud_transport_failure(ended.error(), kUploadUnreachable).message,
              "Cloud request failed; the operation may have completed.");
    // The first terminal event is the answer; later ones are dropped.
    UploadFacility answered = [](orvane::transfer::HttpExchangeRequest, const UploadEventSender& send,
                                 const std::atomic<bool>&) {
        send(UploadResponse{201, "{}"});
        send(std::string("late failure"));
    };
    const auto reply = ostrel::testing::run_awaitable(drive_upload_task(answered, {}, nullptr));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 201);
    UploadFacility failing = [](orvane::transfer::HttpExchangeRequest, const UploadEventSender& send,
                                const std::atomic<bool>&) { send(std::string("connection refused")); };
    EXPECT_EQ(ostrel::testing::run_awaitable(drive_upload_task(failing, {}, nullptr)).error(), "connection refused");
}

TEST(FunctionCalls, ACallRunsOnTheCallersThreadUnlessItDrivesARuntimeAndEndsByItsOperationOrTheTenant) {
    auto runtime = std::make_shared<CloudRuntime>(CloudRuntimeConfig{}, std::make_shared<testing::FakeClock>());
    settle_tenant_scope(*runtime, std::string("tenant-a"));
    using Operation = std::function<asio::awaitable<CloudResult<std::string>>()>;
    const auto worker_fault = ApiError::make("E_INTERNAL", "Cloud function worker terminated unexpectedly.");
    int switches = 0;
    const auto switch_tenant = [&] { settle_tenant_scope(*runtime, "tenant-" + std::to_string(++switches)); };
    struct Case {
        std::string name;
        Operation operation;
        CloudResult<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"value", []() -> asio::awaitable<CloudResult<std::string>> { co_return std::string("1"); }, std::string("1")},
        {"own error",
         []() -> asio::awaitable<CloudResult<std::string>> {
             co_return std::unexpected(ApiError::make("E_ERROR", "own"));
         },
         std::unexpected(ApiError::make("E_ERROR", "own"))},
        {"throws",
         []() -> asio::awaitable<CloudResult<std::string>> {
             throw std::runtime_error("broken");
             co_return std::string();
         },
         std::unexpected(worker_fault)},
        {"tenant switched before the value returned",
         [&]() -> asio::awaitable<CloudResult<std::string>> {
             switch_tenant();
             co_return std::string("dropped");
         },
         std::unexpected(tenant_changed_error())},
        // Both end in the same step: the tenant is looked at first.
        {"tenant switched, then its own error",
         [&]() -> asio::awaitable<CloudResult<std::string>> {
             switch_tenant();
             co_return std::unexpected(ApiError::make("E_ERROR", "own"));
         },
         std::unexpected(tenant_changed_error())},
    };
    for (const bool inside_runtime : {false, true}) {
        for (const auto& c : cases) {
            std::thread::id caller;
            std::thread::id ran_on;
            std::optional<CloudResult<std::string>> result;
            std::thread([&] {
                if (inside_runtime) orvane::base::mark_async_runtime_thread();
                caller = std::this_thread::get_id();
                result = run_function_call(runtime, [&]() {
                    ran_on = std::this_thread::get_id();
                    return c.operation();
                });
            }).join();
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(*result, c.expected) << c.name << (inside_runtime ? " (inside a runtime)" : "");
            // Inside a runtime the call has a worker thread; elsewhere it runs where it was made.
            EXPECT_EQ(ran_on != caller, inside_runtime) << c.name;
        }
    }

    // The tenant switches while the call waits for its reply: dropped.
    std::promise<void> waiting;
    auto call = std::async(std::launch::async, [&] {
        return run_function_call(runtime, [&]() -> asio::awaitable<CloudResult<std::string>> {
            asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            waiting.set_value();
            co_await never.async_wait(asio::use_awaitable);
            co_return std::string("late");
        });
    });
    waiting.get_future().wait();
    settle_tenant_scope(*runtime, std::string("tenant-b"));
    EXPECT_EQ(call.get().error(), tenant_changed_error());
}

}  // namespace
}  // namespace ostrel::cloud
