// The request runtime under a fake clock: discovery back-off and budgets, the
// repair of 401 answers under the session lock, the memo of rejected
// refreshed tokens, and the tenant switch's order.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "cloud_fakes.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/messaging/async_lock.h"
#include "ostrel/cloud/oauth.h"
#include "ostrel/cloud/request_runtime.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/run_awaitable.h"

namespace ostrel::cloud {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::run_awaitable;
using testing::FakeClock;
using testing::FakeHost;
using testing::http_answer;
using testing::with_bodies;

// One authenticated request in the runtime's order: at most two sends.
asio::awaitable<CloudResult<std::string>> authenticated_call(std::shared_ptr<CloudRuntime> runtime,
                                                             CloudAppContext context) {
    // Every step hands its error back unchanged, so a call that fails in discovery or finds no
    // functions endpoint ends before it touches a token.
    auto discovery = co_await resolve_discovery(runtime, context);
    if (!discovery) co_return std::unexpected(discovery.error());
    auto endpoint = require_functions_endpoint(*discovery);
    if (!endpoint) co_return std::unexpected(endpoint.error());
    const std::string scope = functions_scope_text(context.scope_key, *endpoint);
    // Precondition: a tenant is signed in, because both dereferences rely on it. The result is a
    // copy, so the token compared and recorded below stays the one that was sent, even if another
    // call changes the store meanwhile.
    StoredTenant used = *active_tenant(*auth_store_with_lock(*runtime, context));
    // The header sets no bound, but the second pass returns on each path: a 401 with attempt == 1
    // ends the call, and so does any other status. One call therefore makes at most one repair.
    for (int attempt = 0;; ++attempt) {
        // Named first: g++ 12 destroys braced temporaries of a co_await twice.
        OAuthForm form{*endpoint + "invoke", {}, used.access_token};
        auto sent = co_await post_oauth_form(std::move(form));
        if (!sent) co_return std::unexpected(sent.error());
        // Any status other than 401 counts as an accepted token, a 500 included, and its body is
        // returned as a success. The memo for this tenant is dropped so that a later 401 may
        // refresh again.
        if (sent->status != 401) {
            forget_rejected_refresh(*runtime, scope, used.id);
            co_return sent->body;
        }
        // The token sent on the second pass came out of the repair, so another refresh would not
        // help. Recording it is what lets the next calls skip their refresh for a while.
        if (attempt == 1) {
            record_rejected_refresh(*runtime, scope, used);
            co_return std::unexpected(refreshed_token_rejected_error("Quennet", sent->body));
        }
        // The first 401 of a later call ends here if the memo still covers this tenant's token.
        // This must come before the repair, which would otherwise spend another token request on a
        // session just found rejected.
        if (is_refresh_rejected(*runtime, scope, used))
            co_return std::unexpected(refreshed_token_rejected_error("Quennet", sent->body));
        // The repair is given the tenant whose token failed, not just the context. That is how it
        // can tell a store still holding the rejected token from one that a concurrent call has
        // already renewed.
        auto refreshed = co_await refresh_after_unauthorized(runtime, context, used);
        if (!refreshed) co_return std::unexpected(refreshed.error());
        used = std::move(*refreshed);
    }
}

// GoogleTest builds a new fixture for each test, so the clock, the host's secrets and the
// runtime's caches start fresh. Tests reach the runtime through the same context_ and change its
// server or the host's stored values before they make a call.
class RequestRuntime : public ::testing::Test {
protected:
    RequestRuntime() {
        context_.scope_key = "ostrel.test";
        context_.server = "https://cloud.example";
        context_.adapter = host_;
    }
    // The saved access token is "stale", which no test server here accepts, so the first
    // authenticated send gets a 401. Passing nullopt gives a session that cannot be refreshed. A
    // failing ASSERT_TRUE leaves only this helper; the calling test goes on.
    void sign_in(std::optional<std::string> refresh = "refresh-1") {
        StoredTenant t;
        t.id = "t1";
        t.client_id = "client";
        t.access_token = "stale";
        t.refresh_token = std::move(refresh);
        ASSERT_TRUE(save_auth_store(*runtime_, context_, AuthStoreData{{t}, "t1"}));
        // Saving the store does not by itself say which tenant the scope belongs to. Settling it
        // on t1 gives the switch tests a finished starting state to move away from.
        settle_tenant_scope(*runtime_, tenant_digest("t1"));
    }
    // Puts the configuration straight into the cache, so call() goes to the functions endpoint
    // without a discovery request. The slash at the end of "/fn/" matters because
    // authenticated_call appends "invoke" with no separator.
    void discover(const std::string& origin) {
        DiscoveryConfig config;
        config.token_endpoint = origin + "/oauth/token";
        config.quennet_endpoint = origin + "/fn/";
        store_discovery(*runtime_, context_, config);
    }
    // Reads the store again each time and returns a copy, so a check made after a repair sees the
    // new tokens. It needs an active tenant.
    StoredTenant active() { return *active_tenant(*auth_store_with_lock(*runtime_, context_)); }

    // The coroutine takes its runtime and context by value. Two calls can thus run side by side,
    // and a later change to context_ does not reach a call already created.
    asio::awaitable<CloudResult<std::string>> call() { return authenticated_call(runtime_, context_); }

    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    // Members are initialised in the order of their declaration, so clock_ has to stand above this
    // line. The runtime and the test share that one clock, which lets a test advance time and read
    // the waits.
    std::shared_ptr<CloudRuntime> runtime_ = std::make_shared<CloudRuntime>(CloudRuntimeConfig{}, clock_);
    CloudAppContext context_;
};

// The wait doubles from 5 s and is capped: 5, 10, 20, then 30 in place of 40, and 30 again. Five
// failures give five waits, and the sixth request succeeds.
TEST_F(RequestRuntime, DiscoveryBacksOffFiveTenTwentyThenThirtySeconds) {
    std::atomic<int> asked = 0;
    // The count goes up before the comparison, so requests 1 to 5 get 503 and request 6 gets 200.
    // An empty JSON object is enough for discovery to succeed.
    LoopbackHttpServer server([&](const std::string&) { return http_answer(++asked <= 5 ? 503 : 200, "{}"); });
    context_.server = server.origin();
    orvane::log::testing::LogCapture logs;
    auto resolved = run_awaitable(resolve_discovery(runtime_, context_));
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(clock_->sleeps(), (std::vector<std::chrono::seconds>{5s, 10s, 20s, 30s, 30s}));
    EXPECT_EQ(logs.count("[orvane-cloud] Network error: Cloud service is unavailable during discovery.. Retrying in 5s "
                         "(attempt 1)..."),
              1u);
    EXPECT_EQ(logs.count_containing("Retrying in 30s (attempt 5)"), 1u);
    EXPECT_TRUE(cached_discovery(*runtime_, "ostrel.test"));
    // The answer "{}" names no authorization endpoint, and the mode kept with the host is
    // "device". The stored mode matters later, since it decides whether network failures are
    // retried.
    EXPECT_EQ(host_->secrets.at(auth_mode_key(context_)), "device");
    auto again = run_awaitable(resolve_discovery(runtime_, context_));
    EXPECT_TRUE(again);
    EXPECT_EQ(asked.load(), 6) << "a cached configuration answers without a request";
}

TEST_F(RequestRuntime, TheRetryCallbackHearsEachCountBeforeItsWaitAndOtherFailuresStopAtOnce) {
    std::vector<std::uint64_t> told;
    std::vector<std::size_t> sleeps_when_told;
    int attempts = 0;
    std::function<asio::awaitable<CloudResult<void>>()> attempt = [&]() -> asio::awaitable<CloudResult<void>> {
        // Calls 1 to 3 fail and call 4 succeeds, so the callback must be heard exactly three
        // times.
        if (++attempts <= 3) co_return std::unexpected(ApiError::make("E_NETWORK", "offline"));
        co_return CloudResult<void>{};
    };
    auto done = run_awaitable(retry_network_failures(runtime_, true, nullptr, std::nullopt, attempt,
                                                     [&](std::uint64_t n) {
                                                         told.push_back(n);
                                                         // Notes how many waits were already over when the
                                                         // callback ran. For count n that must be n - 1; a
                                                         // callback made after its wait would give 1, 2, 3.
                                                         sleeps_when_told.push_back(clock_->sleeps().size());
                                                     }));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(told, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(sleeps_when_told, (std::vector<std::size_t>{0, 1, 2})) << "told before each wait";

    orvane::log::testing::LogCapture logs;
    attempts = 0;
    // This error is not a network failure, so it ends the loop after one attempt although the loop
    // is persistent.
    std::function<asio::awaitable<CloudResult<void>>()> denied = [&]() -> asio::awaitable<CloudResult<void>> {
        ++attempts;
        co_return std::unexpected(ApiError::make("E_PERMISSION_DENIED", "no"));
    };
    auto stopped = run_awaitable(retry_network_failures(runtime_, true, nullptr, std::nullopt, denied));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(logs.count("[orvane-cloud] retry stop: persistent=true is_network=false err=no"), 1u);
    std::function<asio::awaitable<CloudResult<void>>()> offline = [&]() -> asio::awaitable<CloudResult<void>> {
        co_return std::unexpected(ApiError::make("E_NETWORK", "offline"));
    };
    // The opposite case: the failure is a network one, but persistence is off. A retry needs both
    // conditions, and the log line shows which of them was missing.
    auto not_persistent = run_awaitable(retry_network_failures(runtime_, false, nullptr, std::nullopt, offline));
    ASSERT_FALSE(not_persistent);
    EXPECT_EQ(logs.count("[orvane-cloud] retry stop: persistent=false is_network=true err=offline"), 1u);
}

TEST_F(RequestRuntime, ACallWithABudgetStopsRetryingWhileSignInRetriesOn) {
    LoopbackHttpServer server([](const std::string&) { return http_answer(503, "{}"); });
    context_.server = server.origin();
    // The budget counts from the clock's present time. The waits of 5 s and 10 s add up to 15 s
    // and fit into 16 s; after the third failure the next wait would bring the sum to 35 s, so the
    // call ends without starting it.
    auto budget = run_awaitable(
        resolve_discovery(runtime_, context_, nullptr, CloudCallContext{std::chrono::milliseconds(16'000), clock_->now()}));
    ASSERT_FALSE(budget);
    // The caller gets the deadline error and not the last 503. Its data says that the request was
    // not run and may be repeated.
    EXPECT_EQ(budget.error(), call_deadline_error());
    EXPECT_EQ(budget.error().message, "The call's deadline passed before its request could be sent.");
    EXPECT_EQ(budget.error().data, std::optional<std::string>(R"({"retryable":true,"outcome":"notRun"})"));
    EXPECT_EQ(clock_->sleeps(), (std::vector<std::chrono::seconds>{5s, 10s})) << "20 s more would pass the 16 s";

    // Without a budget (sign-in) it keeps going until the user aborts.
    auto abort = std::make_shared<AbortSignal>();
    // The clock keeps the two waits of the call above, so count 8 is the sixth wait of this
    // sign-in. Without the abort the loop would go on for good, as the server answers nothing but
    // 503.
    clock_->on_sleep = [&](std::size_t count) {
        if (count == 8) abort->fire();
    };
    auto signing_in = run_awaitable(resolve_discovery(runtime_, context_, abort));
    ASSERT_FALSE(signing_in);
    EXPECT_EQ(signing_in.error(), login_aborted_error());
    EXPECT_EQ(clock_->sleeps().size(), 8u);
    // The same signal, already fired, is passed in again. It has to be looked at before the first
    // attempt, not only around a wait.
    auto aborted_first = run_awaitable(resolve_discovery(runtime_, context_, abort));
    EXPECT_EQ(aborted_first.error(), login_aborted_error());
    EXPECT_EQ(clock_->sleeps().size(), 8u) << "an aborted sign-in sends nothing";
}

TEST_F(RequestRuntime, OtherFailuresAndInteractiveModeStopAtOnce) {
    orvane::log::testing::LogCapture logs;
    // A server made of blanks counts as no server. That is not a network failure, so even a
    // persistent session stops at once.
    context_.server = "  ";
    auto missing = run_awaitable(resolve_discovery(runtime_, context_));
    EXPECT_EQ(missing.error().code, "E_NOT_FOUND");
    EXPECT_EQ(logs.count("[orvane-cloud] retry stop: persistent=true is_network=false err=Cloud service is "
                         "unavailable."),
              1u);
    // Nothing is expected to listen on this loopback port, so the connection fails as a network
    // error without leaving the machine.
    context_.server = "http://127.0.0.1:9";
    // The stored mode alone turns persistence off here: the same kind of failure is retried in
    // device mode. It must be set before the call, which reads it.
    host_->secrets[auth_mode_key(context_)] = "interactive";
    auto interactive = run_awaitable(resolve_discovery(runtime_, context_));
    EXPECT_EQ(interactive.error().code, "E_NETWORK");
    EXPECT_EQ(logs.count("[orvane-cloud] retry stop: persistent=false is_network=true err=Cannot reach the cloud "
                         "service."),
              1u);
    EXPECT_TRUE(clock_->sleeps().empty());
}

TEST_F(RequestRuntime, TwoConcurrentUnauthorizedCallsMakeOneTokenRequest) {
    std::atomic<int> token_requests = 0;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.starts_with("POST /oauth/token")) {
                ++token_requests;
                return http_answer(200, R"({"access_token":"fresh","refresh_token":"refresh-2","expires_in":60})");
            }
            // Only the renewed token is accepted, so both calls are turned away on their first
            // send and both ask for a repair.
            return http_answer(request.find("Bearer fresh") != std::string::npos ? 200 : 401, R"({"ok":true})");
        },
        with_bodies());
    sign_in();
    discover(server.origin());
    asio::io_context io;
    auto first = asio::co_spawn(io, call(), asio::use_future);
    auto second = asio::co_spawn(io, call(), asio::use_future);
    // Both coroutines run on this one thread and co_spawn only queues them. Calling get() on a
    // future before run() would block for good, since nothing would drive the loop.
    io.run();
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    // The call that gets the session lock second finds "fresh" in the store in place of the token
    // it had sent, and repeats its request with that instead of spending refresh-1 again.
    EXPECT_EQ(token_requests.load(), 1);
    EXPECT_EQ(active().access_token, "fresh");
    EXPECT_EQ(active().refresh_token, std::optional<std::string>("refresh-2"));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // Dereferencing the result relies on the count checked above: one token request was made, so
    // the search finds it.
    const auto& refresh = *std::ranges::find_if(requests, [](const auto& r) { return r.head.target == "/oauth/token"; });
    EXPECT_EQ(refresh.body, "grant_type=refresh_token&client_id=client&refresh_token=refresh-1");
}

TEST_F(RequestRuntime, ARefreshedTokenRejectedAgainIsRememberedForThirtySeconds) {
    std::atomic<int> token_requests = 0;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.starts_with("POST /oauth/token")) {
                ++token_requests;
                // Each refresh hands out a new token, fresh-1 and then fresh-2. The answer carries
                // no refresh_token, and the second refresh still works, so the stored one must
                // survive such an answer.
                return http_answer(200, R"({"access_token":"fresh-)" + std::to_string(token_requests) + R"("})");
            }
            return http_answer(401, "  \x01\x02  ");
        },
        with_bodies());
    sign_in();
    discover(server.origin());
    orvane::log::testing::LogCapture logs;
    const ApiError rejected =
        ApiError::make("E_PERMISSION_DENIED", "Cloud service could not verify the refreshed session. Try again later.");
    // The call sends "stale", gets a 401, refreshes to fresh-1, gets a second 401 and records that
    // token.
    EXPECT_EQ(run_awaitable(call()).error(), rejected);
    EXPECT_EQ(token_requests.load(), 1);
    EXPECT_EQ(logs.count("[orvane-cloud] Quennet rejected the refreshed access token: \\x01\\x02"), 1u)
        << "control characters are escaped";

    // At 29 s the call sends fresh-1, gets a 401 and finds it in the memo. It returns from the
    // memo check and records nothing, so the 30 s keep running from the first rejection.
    clock_->advance(29s);
    EXPECT_EQ(run_awaitable(call()).error(), rejected);
    EXPECT_EQ(token_requests.load(), 1) << "no refresh within 30 s";
    // The clock now stands 31 s after the rejection was recorded, so the memo no longer holds and
    // the repair runs once more.
    clock_->advance(2s);
    EXPECT_EQ(run_awaitable(call()).error(), rejected);
    EXPECT_EQ(token_requests.load(), 2) << "after 30 s it refreshes again";
}

TEST_F(RequestRuntime, ARepairWithoutARefreshTokenDropsTheSessionAndTheSwitchStaysBlockedWhenAppsDoNotStop) {
    sign_in(std::nullopt);
    host_->shutdown_error = ApiError::make("E_INTERNAL", "Timed out shutting down OvApps; admission remains blocked");
    orvane::log::testing::LogCapture logs;
    // Three results are checked separately: the answer to the caller, the scope left switching,
    // and the store without its tenant. A failed app shutdown must not keep the expired session
    // alive.
    auto repaired = run_awaitable(refresh_after_unauthorized(runtime_, context_, active()));
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error(), session_expired_error("access token was rejected and no refresh token is available"));
    EXPECT_EQ(repaired.error().data, std::optional<std::string>(R"({"code":"NO_SESSION"})"));
    // The test waits for this line instead of counting it at once, because the shutdown may report
    // after the repair has already answered.
    EXPECT_TRUE(logs.wait_for("[orvane-cloud] expired identity shutdown remains blocked: Timed out shutting down "
                              "OvApps; admission remains blocked"));
    EXPECT_TRUE(tenant_scope_is_switching(*runtime_));
    EXPECT_TRUE(auth_store_with_lock(*runtime_, context_)->tenants.empty()) << "the tenant was signed out";

    // With no active tenant the repair asks for a sign-in.
    StoredTenant none;
    // The store was emptied above, so this asks for a repair with nobody signed in. The error then
    // differs: a session is required, not expired.
    none.id = "t1";
    EXPECT_EQ(run_awaitable(refresh_after_unauthorized(runtime_, context_, none)).error(), session_required_error());
}

TEST_F(RequestRuntime, ATenantSwitchRunsInItsOrder) {
    sign_in();
    // The cache needs an entry before the switch, or its emptying could not be observed.
    store_functions_manifest(*runtime_, ManifestCacheEntry{});
    const auto before = tenant_watch(*runtime_);
    const std::string manifest_key = environment_service_name(context_) + ".manifest";
    // The fault hook serves as a probe: returning nullopt lets the write go ahead. It looks at the
    // lock and the cache at the moment of the save, so the two events before "save" show that both
    // steps were done by then, not which of them came first.
    host_->fault = [&](FakeHost::Op op, std::string_view key) -> std::optional<ApiError> {
        if (op != FakeHost::Op::Set || key != manifest_key) return std::nullopt;
        if (!session_lock(*runtime_).locked()) host_->record("session lock released");
        if (!cached_functions_manifest(*runtime_)) host_->record("manifest cache emptied");
        host_->record("save");
        return std::nullopt;
    };
    host_->on_event = [&](const std::string& what) {
        // The expected list has "settled" ahead of "finish shutdown": the hook runs before the
        // event itself is listed, and the scope must already be settled at that point.
        if (what == "finish shutdown" && !tenant_scope_is_switching(*runtime_)) host_->events.push_back("settled");
    };
    // The coroutine reaches its captures through the lambda object, a temporary that lives to the
    // end of this statement. run_awaitable finishes the work within it; keeping the awaitable for
    // later would leave the captures dangling.
    auto switched = run_awaitable([&]() -> asio::awaitable<CloudResult<void>> {
        auto locked = co_await load_auth_state_locked(runtime_, context_);
        if (!locked) co_return std::unexpected(locked.error());
        remove_tenant(locked->data, "t1");  // logging out the only tenant
        // The loaded state is moved in together with its session lock, so apply_auth_change can
        // release the lock before it saves. Nothing may use locked after this.
        co_return co_await apply_auth_change(runtime_, context_, std::move(*locked));
    }());
    ASSERT_TRUE(switched) << switched.error().message;
    EXPECT_EQ(host_->events, (std::vector<std::string>{"begin shutdown", "shut down apps", "session lock released",
                                                       "manifest cache emptied", "save", "settled", "finish shutdown"}));
    EXPECT_EQ(tenant_watch(*runtime_).version, before.version + 2) << "switching on, then settled";
    EXPECT_FALSE(session_lock(*runtime_).locked());

    // The same tenant staying active only saves.
    sign_in();
    // The switch above emptied the cache, so it is filled again to show that an unchanged tenant
    // leaves it alone.
    store_functions_manifest(*runtime_, ManifestCacheEntry{});
    // Cleared after sign_in, whose own save goes through the same hook and would be listed too.
    host_->events.clear();
    auto same = run_awaitable([&]() -> asio::awaitable<CloudResult<void>> {
        auto locked = co_await load_auth_state_locked(runtime_, context_);
        if (!locked) co_return std::unexpected(locked.error());
        co_return co_await apply_auth_change(runtime_, context_, std::move(*locked));
    }());
    ASSERT_TRUE(same);
    // The hooks are still in place, so a lone "save" says more than it seems: the session lock was
    // still held during the write and the manifest was still cached.
    EXPECT_EQ(host_->events, (std::vector<std::string>{"save"}));
    EXPECT_TRUE(cached_functions_manifest(*runtime_));
}

TEST_F(RequestRuntime, AFailedFinishLeavesTheScopeSwitchingAfterTheSave) {
    sign_in();
    host_->end_error = ApiError::make("E_INTERNAL", "OvApp shutdown has not completed");
    auto switched = run_awaitable([&]() -> asio::awaitable<CloudResult<void>> {
        auto locked = co_await load_auth_state_locked(runtime_, context_);
        if (!locked) co_return std::unexpected(locked.error());
        // Only the choice of the active tenant is cleared and t1 stays in the list. That is enough
        // to count as a switch.
        locked->data.active_tenant_id.reset();
        co_return co_await apply_auth_change(runtime_, context_, std::move(*locked));
    }());
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().message, "OvApp shutdown has not completed");
    EXPECT_TRUE(tenant_scope_is_switching(*runtime_));
    EXPECT_FALSE(auth_store_with_lock(*runtime_, context_)->active_tenant_id) << "the data was saved";
    // The failure comes after the save, so the data is not rolled back. The host is told to begin
    // a shutdown a second time, and that is the last event.
    EXPECT_EQ(host_->events.back(), "begin shutdown") << "admission is blocked again";
}

TEST(RequestRuntimeTexts, ScopeTextsAndEndpoints) {
    // Slashes at the end of the endpoint are cut, while the one in the scope key "a/" stays.
    // Endpoints that differ only in final slashes thus share one scope text.
    EXPECT_EQ(functions_scope_text("a/", "https://fn.example///"), "quennet:a/:https://fn.example");
    DiscoveryConfig config;
    config.quennet_endpoint = "  ";
    EXPECT_EQ(require_functions_endpoint(config).error(), ApiError::make("E_NOT_FOUND", "Cloud functions are unavailable."));
    orvane::log::testing::LogCapture logs;
    (void)refreshed_token_rejected_error("IdInfo", " \n ");
    // Building the error is what writes the log line, which is why its result is discarded above.
    // A body of nothing but white space is replaced by the default text.
    EXPECT_EQ(logs.count("[orvane-cloud] IdInfo rejected the refreshed access token: access token rejected"), 1u);
}

}  // namespace
}  // namespace ostrel::cloud
