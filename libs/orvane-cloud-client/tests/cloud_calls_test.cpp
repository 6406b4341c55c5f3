// Cloud-function calls against a loopback functions service: the request of
// one invoke, the single refresh after a 401, the session check's refresh and
// its errors, the call budget and the reading of replies.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <atomic>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "cloud_fakes.h"
#include "ostrel/cloud/cloud_calls.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/messaging/async_lock.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/request_runtime.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/run_awaitable.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/fifo.h"
#include "host/upload_file.h"
#include "ostrel/cloud/identity.h"
#include "ostrel/cloud/function_calls.h"

namespace ostrel::cloud {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::run_awaitable;
using testing::FakeClock;
using testing::FakeHost;
using testing::http_answer;
using testing::with_bodies;

// Fixture shared by the call tests: a fake host and clock, a runtime built on them and one
// session. A test normally calls sign_in() to store an identity and discover() to cache the
// endpoints of its loopback server, then takes options() and runs invoke(). Leaving out one of the
// first two steps is itself a case: without an identity the call needs a sign-in, and without
// cached endpoints it asks the session's server for discovery.
class CloudCalls : public ::testing::Test {
protected:
    CloudCalls() {
        // The scope key and app id reappear on the wire: the first test expects them in
        // x-orvane-id and x-quennet-worker-id.
        session_.scope_key = "ostrel.test";
        session_.app_id = "app.one";
        session_.server = "https://cloud.example";
        session_.adapter = host_;
        host_->state_dir = temp_.path() / "state";
        host_->cache = temp_.path() / "cache";
    }
    // `synced`: its identity was already asked for in this run.
    void sign_in(std::optional<std::uint64_t> expires_at_ms = std::nullopt, bool synced = true,
                 std::optional<std::string> refresh = "refresh-1") {
        // Stores one active tenant, replacing what an earlier call in the same test left there.
        // Loops and multi-step tests rely on this to get token-1 back after a refresh or a
        // removal.
        StoredTenant t;
        t.id = "t1";
        t.client_id = "client";
        t.access_token = "token-1";
        t.refresh_token = std::move(refresh);
        t.user_id = "u1";
        t.access_token_expires_at_ms = expires_at_ms;
        // ASSERT_TRUE returns from the enclosing function on failure, which is why sign_in()
        // returns void.
        ASSERT_TRUE(save_auth_store(*runtime_, session_, AuthStoreData{{t}, "t1"}));
        // The runtime's tenant scope has to agree with the tenant stored as active. The tenant
        // switch test settles another digest in the middle of a call, and that call's result is
        // discarded.
        settle_tenant_scope(*runtime_, tenant_digest("t1"));
        // With the marker set, the session check skips the identity request, so servers that count
        // requests see just the call. With it forgotten, the next check asks /idinfo first.
        if (synced) mark_tenant(*runtime_, session_, "t1");
        else forget_tenant_marker(*runtime_, session_, "t1");
    }
    // Caches the endpoints under the session, so calls go straight to the loopback server without
    // a discovery request. A test that starts a new server must call it again, because the new
    // server's origin replaces the cached one.
    void discover(const std::string& origin) {
        DiscoveryConfig config;
        config.idinfo_endpoint = origin + "/idinfo";
        config.token_endpoint = origin + "/oauth/token";
        // The trailing slashes are deliberate: requests are expected at /fn/_quennet/invoke, so
        // the client has to strip them before it appends its path.
        config.quennet_endpoint = origin + "/fn//";
        store_discovery(*runtime_, session_, config);
    }
    // The budget starts counting at this call, so a test spends some of it by advancing the clock
    // between options() and invoke(). Without a deadline the default of the operation applies: 30
    // s for an invoke, 300 s for an upload.
    CloudCallOptions options(std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
        CloudCallOptions o;
        o.deadline = deadline;
        o.started = clock_->now();
        return o;
    }
    // Options are passed by value, yet tests read request_sent from their own copy afterwards.
    // That works because the flag sits behind a pointer which the copies share.
    CloudResult<std::string> invoke(std::string name, std::string payload, CloudCallOptions o) {
        return run_awaitable(invoke_with_session(runtime_, session_, std::move(name), std::move(payload), o));
    }
    // Gives nullopt both when the store cannot be read and when it has no active tenant. The
    // tenant is copied out because the loaded data ends with this function.
    std::optional<StoredTenant> active() {
        auto data = auth_store_with_lock(*runtime_, session_);
        if (!data || !active_tenant(*data)) return std::nullopt;
        return *active_tenant(*data);
    }

    // Declared first, so the directory exists when the constructor body derives the state and
    // cache paths from it, and it is destroyed after the members below.
    ostrel::testing::TempDir temp_;
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    // Must stay above runtime_: members are initialised in declaration order, and the runtime is
    // constructed with this clock.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<CloudRuntime> runtime_ = std::make_shared<CloudRuntime>(CloudRuntimeConfig{}, clock_);
    CloudSession session_;
};

TEST_F(CloudCalls, AnInvokeCarriesTheBearerTheNameAndTheRemainingBudget) {
    LoopbackHttpServer server([](const std::string&) { return http_answer(200, R"({"ok":true,"result":{"a":1}})"); },
                              with_bodies());
    sign_in();
    discover(server.origin());
    auto o = options(2000ms);
    // 500 ms of the 2000 ms budget pass before the call, so the deadline header must say 1500 and
    // not the original budget.
    clock_->advance(500ms);
    // The body is compared byte for byte below. A client that parsed and rewrote the JSON could
    // change the spelling of 1.0 or the spacing and would fail here.
    const auto result = invoke("echo", "{\"x\":1.0}", o);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, R"({"a":1})");
    EXPECT_TRUE(o.request_sent->load());
    const auto requests = server.requests();
    // Exactly one request: the cached endpoints and the tenant marker keep discovery and identity
    // requests out of the exchange.
    ASSERT_EQ(requests.size(), 1u);
    const auto& head = requests[0].head;
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/fn/_quennet/invoke");
    EXPECT_EQ(head.headers.at("authorization"), "Bearer token-1");
    EXPECT_EQ(head.headers.at("x-function-name"), "echo");
    EXPECT_EQ(head.headers.at("x-orvane-id"), "ostrel.test");
    EXPECT_EQ(head.headers.at("x-quennet-worker-id"), "app.one");
    EXPECT_EQ(head.headers.at("x-deadline-ms"), "1500");
    EXPECT_EQ(requests[0].body, "{\"x\":1.0}");
}

TEST_F(CloudCalls, UnauthorizedAfterARefreshIsRefusedAndRememberedWithoutAnotherRefresh) {
    // Atomic because handlers run outside the test thread while the test reads the count.
    std::atomic<int> refreshes = 0;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.starts_with("POST /oauth/token")) {
                ++refreshes;
                return http_answer(200, R"({"access_token":"token-2","refresh_token":"refresh-2"})");
            }
            // Refuses token-1 and token-2 alike, so the repair after the first 401 cannot succeed.
            // The call goes 401, refresh, 401, and then gives up.
            return http_answer(401, "{}");
        },
        with_bodies());
    sign_in();
    discover(server.origin());
    const auto first = invoke("f", "null", options());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, "E_PERMISSION_DENIED");
    EXPECT_EQ(first.error().message, "Cloud service could not verify the refreshed session. Try again later.");
    // with_outcome keeps an outcome that the error already carries, so this also shows that the
    // refusal claims no other one.
    EXPECT_EQ(with_outcome(first.error(), "notRun").data, std::optional<std::string>(R"({"outcome":"notRun"})"));
    std::size_t invokes = 0;
    // Adds 1 for a matching target and 0 otherwise. The token request reaches the same server and
    // must not be counted.
    for (const auto& r : server.requests()) invokes += r.head.target == "/fn/_quennet/invoke";
    EXPECT_EQ(invokes, 2u);
    EXPECT_EQ(refreshes.load(), 1);
    // A refused access token does not cost the user the identity: the tenant remains, with the
    // tokens from the refresh. ASSERT is needed because the next line dereferences the optional.
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->refresh_token, std::optional<std::string>("refresh-2"));

    // The clock has not moved since the first refusal, so the 30 s memory still holds. This call
    // ends with the same message but leaves the refresh token alone.
    const auto again = invoke("f", "null", options());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, first.error().message);
    EXPECT_EQ(refreshes.load(), 1) << "the refused token is remembered";
}

TEST_F(CloudCalls, TheSessionCheckRefreshesAnExpiringTokenAndDropsARejectedOne) {
    std::atomic<bool> reject = false;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.starts_with("POST /oauth/token"))
                return reject ? http_answer(400, R"({"error":"invalid_grant","error_description":"gone"})")
                              : http_answer(200, R"({"access_token":"token-2","expires_in":3600})");
            // The result tells which token was used: token-2 yields 1, while another token would
            // yield a reply without a result, which reads as null.
            return http_answer(200, request.find("Bearer token-2") != std::string::npos ? R"({"ok":true,"result":1})"
                                                                                          : R"({"ok":true})");
        },
        with_bodies());
    discover(server.origin());

    // Endpoints are already cached, so the error comes from the missing identity and not from
    // discovery.
    const auto none = invoke("f", "null", options());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), session_required_error());

    // The margin is 300000 ms, so 299000 ms is one second inside it. Time that passes before the
    // check only brings the expiry nearer, so a slow run cannot move the case out of the margin.
    sign_in(now_unix_millis() + 299000);  // inside the five-minute margin
    const auto refreshed = invoke("f", "null", options());
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_EQ(*refreshed, "1");
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->access_token, "token-2");

    // Signing in again is needed here: the refresh above stored a token good for 3600 s, which the
    // check would not try to refresh.
    reject = true;
    sign_in(now_unix_millis() + 1000);
    const auto dropped = invoke("f", "null", options());
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().code, "E_PERMISSION_DENIED");
    EXPECT_EQ(dropped.error().message, "Cloud session expired (invalid_grant: gone). Call ov.auth.login() again.");
    // The error code is the same as for a refused refreshed token. The NO_SESSION in the data is
    // what tells a caller that a new sign-in is needed.
    EXPECT_EQ(dropped.error().data, std::optional<std::string>(R"({"code":"NO_SESSION"})"));
    EXPECT_FALSE(active()) << "the rejected identity is removed";
}

TEST_F(CloudCalls, WithoutAnIdentityARunningSignInIsAwaitedOnlyWithinTheBudget) {
    const auto none = invoke("f", "null", options(2000ms));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), session_required_error()) << "no sign-in running: at once";
    EXPECT_TRUE(clock_->sleeps().empty());

    // Holding the identity lock is how a running sign-in looks to the call. The variable keeps it
    // held across the invoke below, so the wait can end only through the budget.
    auto held = run_awaitable(identity_lock(*runtime_).acquire());
    auto o = options(2000ms);
    // Leaves 2000 - 500 = 1500 ms for the wait.
    clock_->advance(500ms);
    const auto waited = invoke("f", "null", o);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), call_deadline_error());
    // The recorded sleeps are whole seconds, so the 1.5 s wait shows up as 1s.
    EXPECT_EQ(clock_->sleeps(), std::vector<std::chrono::seconds>{1s}) << "the 1.5 s left of the budget";
}

TEST_F(CloudCalls, AnOfflinePersistentSessionRetriesUntilTheCallsBudgetIsGone) {
    // No discover() in this test: each call has to fetch the endpoints itself and gets 503, which
    // counts as being offline and is retried.
    LoopbackHttpServer server([](const std::string&) { return http_answer(503, "{}"); });
    // Set before sign_in(), so the identity is stored with the same session that the calls use
    // later.
    session_.server = server.origin();
    sign_in();
    orvane::log::testing::LogCapture logs;
    // The wait is compared with the remaining budget before it starts. The first one would be 5 s
    // against 2 s, so the call fails at once instead of sleeping for time it cannot use.
    const auto short_call = invoke("f", "null", options(2000ms));
    ASSERT_FALSE(short_call);
    EXPECT_EQ(short_call.error(), call_deadline_error());
    EXPECT_TRUE(clock_->sleeps().empty()) << "a 5 s wait would pass the 2 s deadline";

    // The waits double: 5 s and 10 s make 15 s, and another 20 s would reach 35 s, past the
    // default 30 s. The call therefore stops after two sleeps.
    const auto default_budget = invoke("f", "null", options());
    ASSERT_FALSE(default_budget);
    EXPECT_EQ(default_budget.error(), call_deadline_error());
    EXPECT_EQ(clock_->sleeps(), (std::vector<std::chrono::seconds>{5s, 10s})) << "20 s more would pass 30 s";
    EXPECT_EQ(logs.count_containing("Retrying in 5s (attempt 1)..."), 1u);
    EXPECT_EQ(logs.count_containing("Retrying in 10s (attempt 2)..."), 1u);
    // The function itself must not have been called: without endpoints there is nowhere to send
    // it.
    for (const auto& r : server.requests()) EXPECT_EQ(r.head.target, "/api/v1/discovery");
}

TEST_F(CloudCalls, ASessionCheckAndAConcurrentRepairLeaveTheNewestRefreshTokenStored) {
    std::atomic<int> refreshes = 0;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.starts_with("POST /oauth/token")) {
                // Numbers the tokens by refresh: the first refresh gives n = 1 + 1 = 2, so token-2
                // and refresh-2. A second refresh would leave refresh-3 in the store and show up
                // in the last check.
                const int n = ++refreshes + 1;
                return http_answer(200, R"({"access_token":"token-)" + std::to_string(n) + R"(","refresh_token":"refresh-)" +
                                            std::to_string(n) + R"(","expires_in":3600})");
            }
            // Only the original token is refused, so the repair succeeds with whichever refreshed
            // token it finds.
            return http_answer(request.find("Bearer token-1") != std::string::npos ? 401 : 200, R"({"ok":true})");
        },
        with_bodies());
    // One second to the expiry puts the token inside the refresh margin, so the session check has
    // a reason to refresh as well.
    sign_in(now_unix_millis() + 1000);
    discover(server.origin());
    // Copied before either coroutine runs. The repair thus starts from token-1 even if the check
    // has already replaced it in the store, which is the situation under test.
    const StoredTenant old = *active();
    asio::io_context io;
    // Both coroutines are queued on one io_context and interleave where they suspend, so the check
    // and the repair compete for the same refresh token.
    auto checked = asio::co_spawn(io, ensure_session(runtime_, session_), asio::use_future);
    auto repaired = asio::co_spawn(io, quennet_invoke(runtime_, session_, old, "f", "null", options()), asio::use_future);
    // Returns once both coroutines are finished, so the two get() calls below do not block.
    io.run();
    const auto check = checked.get();
    const auto repair = repaired.get();
    ASSERT_TRUE(check) << check.error().message;
    ASSERT_TRUE(repair) << repair.error().message;
    EXPECT_EQ(refreshes.load(), 1) << "the repair reuses the token the check refreshed";
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->refresh_token, std::optional<std::string>("refresh-2"));
}

TEST_F(CloudCalls, RepliesAreReadIntoResultsOrErrorsWithTheirOutcome) {
    // One reply and what the caller should see of it. An empty text in an error case, or an empty
    // outcome, means that this part is not checked.
    struct Case {
        int status;
        std::string body;
        std::string code;  // empty: a result
        std::string text;  // the result, or the message
        std::string outcome;
    };
    // The status alone does not decide. A 404 without a body means that the function is
    // unavailable, while a 404 with a business error comes from a function that ran. A 200 without
    // ok is an internal error of unknown outcome, because the reply does not say what happened.
    const std::vector<Case> cases = {
        {200, R"({"ok":true})", "", "null", ""},
        {200, R"({"ok":true,"result":"s"})", "", R"("s")", ""},
        {200, R"({"result":1})", "E_INTERNAL", "", "unknown"},
        {500, "not json", "E_INTERNAL", "Cloud function failed.", "unknown"},
        {404, "", "E_NOT_FOUND", "Cloud function 'f' is unavailable.", ""},
        {404, R"({"ok":false,"error":{"kind":"business","message":"no such order"}})", "E_ERROR", "no such order",
         "ran"},
        {403, "", "E_PERMISSION_DENIED", "Cloud service denied this request.", ""},
        {403, R"({"ok":false,"error":{"kind":"platform","code":"DELEGATE_NOT_ALLOWED"}})", "E_PERMISSION_DENIED",
         "Cloud function 'f' is not available to delegates.", ""},
    };
    for (const auto& c : cases) {
        // A new server for each case, so the endpoints have to be stored again below. The handler
        // refers to c, which outlives the server.
        LoopbackHttpServer server([&](const std::string&) { return http_answer(c.status, c.body); }, with_bodies());
        sign_in();
        discover(server.origin());
        // The name is padded on purpose: the expected messages quote 'f', so it must be trimmed
        // before it is used.
        const auto result = invoke("  f  ", "null", options());
        SCOPED_TRACE(c.body);
        if (c.code.empty()) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, c.text);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        if (!c.text.empty()) {
            EXPECT_EQ(result.error().message, c.text);
        }
        if (!c.outcome.empty()) {
            // Missing data is read as an empty object and gives an empty outcome. The case then
            // fails on the comparison instead of throwing from the parser.
            EXPECT_EQ(nlohmann::json::parse(result.error().data.value_or("{}")).value("outcome", ""), c.outcome);
        }
    }
}

TEST_F(CloudCalls, AnActorALineBreakAClosedPortAndASilentServiceAsTheCallerSeesThem) {
    // Declared before the server, because its handler uses the mutex, the condition variable and
    // the flag and must not outlive them.
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.find("x-function-name: silent") != std::string::npos) {
                std::unique_lock lock(mutex);
                // The predicate covers a release that happens before this wait begins, as well as
                // spurious wake-ups.
                released_changed.wait(lock, [&] { return released; });
            }
            return http_answer(200, R"({"ok":true})");
        },
        with_bodies());
    sign_in();
    discover(server.origin());
    auto acting = options();
    // The second part of the actor is optional. It is appended as "; via=cli" when present, and
    // the separator disappears with it when absent.
    acting.actor = CallActor{"agent", "cli"};
    ASSERT_TRUE(invoke("f", "null", acting));
    acting.actor = CallActor{"agent", std::nullopt};
    ASSERT_TRUE(invoke("f", "null", acting));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].head.headers.at("x-quennet-act"), "agent; via=cli");
    EXPECT_EQ(server.requests()[1].head.headers.at("x-quennet-act"), "agent");

    // A header value with a line break sends nothing.
    auto split = options();
    // Trimming a name strips just its ends, so the inner line break survives to the header. The
    // outcome is reported as unknown although the request count stays at two.
    const auto refused = invoke("a\nb", "null", split);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ApiError::with_data("E_INTERNAL", "Cloud request failed; the operation may have completed.",
                                                   R"({"outcome":"unknown"})"));
    EXPECT_EQ(server.requests().size(), 2u);

    // With a 1 ms budget the exchange may take 5.001 s; the service never answers in it.
    const auto silent = invoke("silent", "null", options(1ms));
    {
        // The handler must be released before any ASSERT can return from the test, otherwise it
        // would still be waiting when the server is torn down. Setting the flag under the mutex
        // keeps the wake-up from being lost.
        std::lock_guard lock(mutex);
        released = true;
    }
    released_changed.notify_all();
    // The service had the request and may have run the function, so a timeout has to report an
    // unknown outcome.
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), ApiError::with_data("E_TIMEOUT", "Cloud service did not respond in time.",
                                                  R"({"outcome":"unknown"})"));

    // Nothing listens at the discard port.
    discover("http://127.0.0.1:9");
    auto closed = options();
    // A connection that was never made cannot have delivered the call, so the outcome is the
    // definite notRun, in contrast to the timeout above.
    const auto unreachable = invoke("f", "null", closed);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(),
              ApiError::with_data("E_NETWORK", "Cannot reach the cloud service.", R"({"outcome":"notRun"})"));
}

TEST_F(CloudCalls, TheBudgetCountsFromTheStartAndEndsBelowOneMillisecond) {
    auto o = options();
    // 30000 - 29998 leaves 2 ms.
    clock_->advance(29998ms);
    EXPECT_EQ(remaining_call_budget(*runtime_, o, kInvokeBudget), 2ms);
    // Another 1.5 ms leaves 0.5 ms. Less than one whole millisecond counts as spent, so the answer
    // is the deadline error and not a budget of zero.
    clock_->advance(std::chrono::microseconds(1500));
    EXPECT_EQ(remaining_call_budget(*runtime_, o, kInvokeBudget).error(), call_deadline_error());
    // New options restart the count at the current fake time, so the 30 s used above do not
    // matter. The explicit deadline replaces the default: 1500 - 200 = 1300.
    auto short_budget = options(1500ms);
    clock_->advance(200ms);
    EXPECT_EQ(remaining_call_budget(*runtime_, short_budget, kInvokeBudget), 1300ms);

    // A call whose budget is gone sends nothing.
    LoopbackHttpServer server([](const std::string&) { return http_answer(200, R"({"ok":true})"); }, with_bodies());
    sign_in();
    discover(server.origin());
    // A budget of 1 ms minus the 1 ms advanced leaves nothing. The call is refused before sending,
    // although the identity and the endpoints are in place.
    auto late = options(1ms);
    clock_->advance(1ms);
    EXPECT_EQ(invoke("f", "null", late).error(), call_deadline_error());
    EXPECT_FALSE(late.request_sent->load());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CloudCalls, ASignalDropsTheCallWithTheOutcomeOfWhetherItWasSent) {
    sign_in();
    // The signal has fired before the call starts, so the outcome is known: notRun.
    auto before = options();
    before.abort = std::make_shared<AbortSignal>();
    before.abort->fire();
    EXPECT_EQ(run_awaitable(invoke_unless_cancelled(runtime_, session_, "f", "null", before)).error(),
              cloud_call_cancelled_error("notRun"))
        << "nothing is asked: no discovery is cached";

    // The options, the mutex and the flag are declared before the server, since its handler refers
    // to them.
    auto during = options();
    during.abort = std::make_shared<AbortSignal>();
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    // The service receives the call, then the signal fires; the reply comes only once the call ended.
    LoopbackHttpServer server(
        [&](const std::string&) {
            // Firing inside the handler guarantees that the request has arrived. Holding back the
            // reply afterwards keeps it from winning against the cancellation.
            during.abort->fire();
            std::unique_lock lock(mutex);
            // The wait is bounded, so a call that ignores the signal gets its reply in the end and
            // fails the assertion instead of hanging the test.
            answered.wait_for(lock, ostrel::testing::kWaitLimit, [&] { return done; });
            return http_answer(200, R"({"ok":true})");
        },
        with_bodies());
    discover(server.origin());
    const auto result = run_awaitable(invoke_unless_cancelled(runtime_, session_, "f", "null", during));
    {
        // Done before the assertions, so that a failing one cannot leave the handler waiting out
        // its limit.
        std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_all();
    ASSERT_FALSE(result);
    // The service had received the call, so whether the function ran cannot be known.
    EXPECT_EQ(result.error(), cloud_call_cancelled_error("unknown"));
}

TEST_F(CloudCalls, TheBearerTravelsOnlyOverHttpsOrToALoopbackHost) {
    sign_in();
    // Each endpoint fails for its own reason: plain http to a host that is not loopback, a scheme
    // other than http or https on a loopback address, a host name that merely begins like a
    // loopback address, and a URL without a host.
    for (const char* endpoint : {"http://10.0.0.1:9/fn", "ftp://127.0.0.1/fn", "http://127.example/fn", "file:///fn"}) {
        DiscoveryConfig config;
        config.quennet_endpoint = endpoint;
        store_discovery(*runtime_, session_, config);
        auto o = options();
        const auto refused = invoke("f", "null", o);
        ASSERT_FALSE(refused) << endpoint;
        EXPECT_EQ(refused.error().code, "E_NOT_SUPPORTED") << endpoint << ": final, never retried";
        // The flag shows that the refusal comes before sending, so the token has not left the
        // process.
        EXPECT_FALSE(o.request_sent->load()) << endpoint;
    }
}

TEST(CloudCallTexts, OutcomesNamesAndCancellation) {
    // An outcome is added when there is none, kept when one is present, and data that is not a
    // JSON object is left untouched. The layer that knew the outcome first therefore has the last
    // word.
    EXPECT_EQ(with_outcome(ApiError::make("E_X", "m"), "notRun").data, std::optional<std::string>(R"({"outcome":"notRun"})"));
    EXPECT_EQ(with_outcome(ApiError::with_data("E_X", "m", R"({"outcome":"ran"})"), "notRun").data,
              std::optional<std::string>(R"({"outcome":"ran"})"));
    EXPECT_EQ(with_outcome(ApiError::with_data("E_X", "m", "[1]"), "notRun").data, std::optional<std::string>("[1]"));
    EXPECT_EQ(check_function_name(" \t sync \n"), std::string("sync"));
    EXPECT_EQ(check_function_name("   ").error(),
              ApiError::make("E_INVALID_ARG", "Cloud function name cannot be empty."));
    const auto cancelled = cloud_call_cancelled_error("unknown");
    // The name and the cancelled flag let a caller tell its own cancellation from a failure, while
    // the outcome still says whether the function may have run.
    EXPECT_EQ(cancelled.name, "AbortError");
    EXPECT_EQ(cancelled.data, std::optional<std::string>(R"({"cancelled":true,"outcome":"unknown"})"));
}


TEST_F(CloudCalls, TheFirstSessionCheckOfARunAsksWhoTheTokenBelongsToAndLaterOnesDoNot) {
    LoopbackHttpServer server(
        [](const std::string& request) {
            // Only the identity request gets the tenant and user. The name is padded so that the
            // display check below shows it trimmed.
            if (request.starts_with("GET /idinfo"))
                return http_answer(200, R"({"tenant":{"id":"t1","name":" Acme ","short_name":"AC"},)"
                                        R"("user":{"id":"u1","name":"Ann","avatar":"http://a/x.png"},"extra":{"k":1}})");
            return http_answer(200, R"({"ok":true,"result":1})");
        },
        with_bodies());
    // Without the marker, the next session check has to ask for the identity. No expiry is stored
    // either, so no refresh mixes in.
    sign_in(std::nullopt, false);
    discover(server.origin());
    ASSERT_TRUE(invoke("f", "null", options()));
    ASSERT_TRUE(active());
    // Syncing the identity rewrites display data but must not lose the refresh token.
    EXPECT_EQ(active()->refresh_token, std::optional<std::string>("refresh-1"));
    // The store keeps the ids and tokens; the display cache what is shown.
    const auto shown = cached_identity_display(*runtime_, session_, "t1");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->tenant_name, "Acme");
    EXPECT_EQ(shown->tenant_short_name, "AC");
    EXPECT_EQ(shown->user_name, std::optional<std::string>("Ann"));
    // The extra object is kept as JSON text, not split into fields.
    EXPECT_EQ(shown->extra, R"({"k":1})");
    const auto display = identity_display_path(session_, "t1");
    ASSERT_TRUE(display);
    EXPECT_TRUE(std::filesystem::is_regular_file(*display));

    // A later check that changes nothing writes nothing to the keyring.
    std::size_t writes = 0;
    // The hook is used as a counter: returning nullopt lets the operation go on, and each
    // operation other than a read adds one.
    host_->fault = [&](FakeHost::Op op, std::string_view) -> std::optional<ApiError> {
        writes += op != FakeHost::Op::Get;
        return std::nullopt;
    };
    ASSERT_TRUE(invoke("f", "null", options()));
    EXPECT_EQ(writes, 0u);
    std::size_t asked = 0;
    for (const auto& r : server.requests()) asked += r.head.target == "/idinfo";
    EXPECT_EQ(asked, 1u) << "once per run";
}

TEST_F(CloudCalls, AnIdentityTheServiceNoLongerBindsIsRemoved) {
    struct Case {
        const char* what;
        std::string answer;
        std::optional<std::string> refresh;
    };
    // Four ways to learn that the binding is gone. sign_in() stores user u1, so an answer naming
    // u2, or naming no user, contradicts it. The 401 case has no refresh token, so there is
    // nothing to repair the session with.
    const Case cases[] = {
        {"not found", http_answer(404, "{}"), "refresh-1"},
        {"another user", http_answer(200, R"({"tenant":{"id":"t1"},"user":{"id":"u2","name":"B","avatar":""}})"),
         "refresh-1"},
        {"no user any more", http_answer(200, R"({"tenant":{"id":"t1"}})"), "refresh-1"},
        {"401 without a refresh token", http_answer(401, "{}"), std::nullopt},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const std::string&) { return c.answer; });
        // Needed in every round: the round before removed the identity, and the missing marker is
        // what makes the check ask again.
        sign_in(std::nullopt, false, c.refresh);
        discover(server.origin());
        const auto refused = invoke("f", "null", options());
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error(),
                  session_expired_error("device tenant binding has been removed; re-login required"))
            << c.what;
        EXPECT_FALSE(active()) << c.what;
    }
}

TEST_F(CloudCalls, ARefreshedTokenTheIdentityRequestRefusesAgainIsKeptAndRemembered) {
    std::atomic<int> refreshes = 0;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.starts_with("POST /oauth/token")) {
                ++refreshes;
                return http_answer(200, R"({"access_token":"token-2","refresh_token":"refresh-2"})");
            }
            // Refuses the identity request with both tokens. The check asks, refreshes, asks again
            // and then remembers the refusal. Unlike a 401 without a refresh token, this does not
            // remove the identity.
            return http_answer(401, "not you");
        },
        with_bodies());
    sign_in(std::nullopt, false);
    discover(server.origin());
    orvane::log::testing::LogCapture logs;
    const auto first = invoke("f", "null", options());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "Cloud service could not verify the refreshed session. Try again later.");
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->access_token, "token-2") << "the new tokens stay stored";
    // The service's own words go to the log, while the caller gets the general message.
    EXPECT_EQ(logs.count_containing("IdInfo rejected the refreshed access token: not you"), 1u);
    // The clock has not advanced, so the refusal is still remembered and the new refresh token is
    // not spent.
    const auto again = invoke("f", "null", options());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, first.error().message);
    EXPECT_EQ(refreshes.load(), 1) << "within 30 s no new refresh";
}

TEST_F(CloudCalls, AnUploadStreamsTheOpenedFileWithItsPayloadAndReportsProgressToTheEnd) {
    LoopbackHttpServer server([](const std::string&) { return http_answer(200, R"({"ok":true,"result":{"id":7}})"); },
                              with_bodies());
    sign_in();
    discover(server.origin());
    std::filesystem::create_directories(temp_.path() / "data/photos");
    const std::string bytes(300000, 'p');
    std::ofstream(temp_.path() / "data/photos/a.bin", std::ios::binary) << bytes;
    // Relative upload paths are resolved below this directory, so photos/a.bin names the file just
    // written.
    host_->uploads_from = temp_.path() / "data";
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    std::mutex reports_mutex;
    auto o = options();
    o.progress = [&](std::uint64_t sent, std::optional<std::uint64_t> total) {
        // Reports may arrive outside the test thread, so appending is guarded.
        std::lock_guard lock(reports_mutex);
        reports.emplace_back(sent, total);
    };
    const auto result = run_awaitable(upload_with_session(runtime_, session_, "photos/a.bin", R"({"n":1.0})", o));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, R"({"id":7})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& head = requests[0].head;
    EXPECT_EQ(head.target, "/fn/_quennet/upload");
    EXPECT_EQ(head.headers.at("content-type"), "application/octet-stream");
    // The nine bytes of {"n":1.0} become twelve characters. The payload is encoded as the text
    // that was given, 1.0 included.
    EXPECT_EQ(head.headers.at("x-quennet-upload-payload"), "eyJuIjoxLjB9") << "base64url, no padding";
    EXPECT_EQ(head.headers.at("authorization"), "Bearer token-1");
    // The full 300 s default for uploads, because the fake clock has not moved since options().
    EXPECT_EQ(head.headers.at("x-deadline-ms"), "300000");
    EXPECT_EQ(requests[0].body, bytes);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::optional<std::uint64_t>>(bytes.size(), bytes.size())));
    // Progress must rise strictly: a repeated or falling count would fail. Together with the last
    // report above, the sequence ends exactly at the file size.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LT(reports[i - 1].first, reports[i].first);
}

TEST_F(CloudCalls, AnUploadPayloadOverFourKibibytesIsRefusedBeforeTheSessionAndTheFile) {
    // Two quotes and 4094 letters make 4096 bytes, a valid JSON string exactly at the limit.
    const std::string at_limit = "\"" + std::string(kUploadPayloadLimit - 2, 'x') + "\"";
    ASSERT_EQ(at_limit.size(), kUploadPayloadLimit);
    EXPECT_TRUE(check_upload_payload_size(at_limit));
    // One trailing space makes 4097 bytes. There is no identity, and the path leads out of the
    // folder, so getting the payload error shows that the size is checked before both.
    const auto over = run_awaitable(upload_with_session(runtime_, session_, "../none", at_limit + " ", options()));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ApiError::make("E_INVALID_ARG", "Cloud upload payload must not exceed 4096 bytes."));
    const auto unsigned_in = run_awaitable(upload_with_session(runtime_, session_, "../none", at_limit, options()));
    ASSERT_FALSE(unsigned_in);
    EXPECT_EQ(unsigned_in.error(), session_required_error()) << "the session comes before the file";
}

TEST_F(CloudCalls, AnUploadSendsTheBytesOfTheFileThatWasCheckedEvenIfThePathIsSwapped) {
    LoopbackHttpServer server([](const std::string&) { return http_answer(200, R"({"ok":true,"result":null})"); },
                              with_bodies());
    sign_in();
    discover(server.origin());
    const auto inside = temp_.path() / "inside.txt";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the file is opened below.
    std::ofstream(inside) << "checked";
    std::ofstream(temp_.path() / "secret.txt") << "outside";
    // From here on the upload depends on the opened file and not on its name. An unlinked file
    // stays readable through an open descriptor, so the swap below changes what the path leads to
    // but not what is sent.
    auto file = open_upload_file(inside);
    ASSERT_TRUE(file) << file.error().message;
    std::filesystem::remove(inside);
    std::filesystem::create_symlink(temp_.path() / "secret.txt", inside);
    auto tenant = active();
    ASSERT_TRUE(tenant);
    // Takes the opened file directly, skipping the path resolution of upload_with_session, so that
    // the swap can happen between the check and the sending.
    ASSERT_TRUE(run_awaitable(quennet_upload(runtime_, session_, *tenant, *file, "null", options())));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "checked");
}

TEST(UploadFiles, AMiniAppUploadsOnlyRegularFilesInsideItsOwnFolders) {
    ostrel::testing::TempDir temp;
    const auto& t = temp.path();
    // Relative names are looked up below the data folder, as the expected paths show; the other
    // folders are reached through the resolver.
    const std::filesystem::path roots[] = {t / "bundle", t / "data", t / "cache", t / "tmp"};
    for (const auto& root : roots) std::filesystem::create_directories(root);
    std::filesystem::create_directories(t / "data/photos");
    std::ofstream(t / "data/photos/a.png") << "a";
    std::ofstream(t / "data/a.png") << "a";
    std::ofstream(t / "cache/c.png") << "c";
    std::ofstream(t / "outside.png") << "o";
    // The link lies inside the sandbox but its target does not. It must be refused, so the check
    // has to follow links and not just compare path text.
    std::filesystem::create_symlink(t / "outside.png", t / "data/link.png");
    // The path resolver stands in for ov:// URIs and absolute paths.
    const auto resolve = [&](std::string_view input) -> CloudResult<std::filesystem::path> {
        if (input == "ov://usercache/c.png") return t / "cache/c.png";
        return std::filesystem::path(input);
    };
    const std::string sandbox = "Cloud upload filePath must stay inside the ovapp sandbox.";
    struct Case {
        std::string input;
        std::optional<std::filesystem::path> resolved;  // none: refused with `message`
        std::string message;
    };
    // The accepted inputs cover trimming, a leading dot and a resolved URI. The refused ones leave
    // the sandbox by parent steps, an absolute path or a link, or name a directory or nothing at
    // all.
    const Case cases[] = {
        {"  photos/a.png \t", t / "data/photos/a.png", ""},
        {"./a.png", t / "data/a.png", ""},
        {"ov://usercache/c.png", t / "cache/c.png", ""},
        {"../outside.png", std::nullopt, sandbox},
        {"photos/../../outside.png", std::nullopt, sandbox},
        {(t / "outside.png").string(), std::nullopt, sandbox},
        {"link.png", std::nullopt, sandbox},
        {"photos", std::nullopt, "Cloud upload filePath must refer to a file."},
        {"   ", std::nullopt, "Cloud upload filePath cannot be empty."},
    };
    for (const auto& c : cases) {
        auto file = resolve_app_upload_file(c.input, roots, resolve);
        if (c.resolved) {
            ASSERT_TRUE(file) << c.input << ": " << file.error().message;
            // The returned path has its links resolved. The expected one is made canonical too,
            // because the temporary directory may itself be reached through a link.
            EXPECT_EQ(file->path, std::filesystem::canonical(*c.resolved)) << c.input;
        } else {
            ASSERT_FALSE(file) << c.input;
            EXPECT_EQ(file.error().message, c.message) << c.input;
        }
    }
    const auto missing = resolve_app_upload_file("nothing.png", roots, resolve);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "E_NOT_FOUND");
    // Only the start is compared, as the part in parentheses varies with the system's error text.
    EXPECT_TRUE(missing.error().message.starts_with("Cloud upload file does not exist. ("));
    std::optional<CloudResult<UploadFile>> fifo;
    // Opening a pipe for reading normally blocks until a writer appears. The resolver has to
    // refuse it without waiting, or a pipe placed in the folder could hang an upload.
    EXPECT_TRUE(ostrel::testing::returns_without_a_writer(t / "data/pipe", [&] {
        fifo = resolve_app_upload_file("pipe", roots, resolve);
    }));
    ASSERT_TRUE(fifo && !*fifo);
    EXPECT_EQ(fifo->error().message, "Cloud upload filePath must refer to a file.");
}

// A host upload (the control socket's, which the agents' tools call with the
// canonical path they checked) opens the name itself: a link put there after
// the check is refused, not followed.
TEST(UploadFiles, AHostUploadRefusesALinkAtTheNameItWasGiven) {
    ostrel::testing::TempDir temp;
    // Made canonical first, so the returned path can be compared directly even if the temporary
    // directory lies behind a link.
    const auto t = std::filesystem::canonical(temp.path());
    std::filesystem::create_directories(t / "docs");
    std::ofstream(t / "docs/report.txt") << "checked";
    std::ofstream(t / "secret.txt") << "outside";
    // The same name is accepted while it is a regular file, so the refusal after the swap is due
    // to the link alone.
    auto checked = resolve_worker_upload_file((t / "docs/report.txt").string());
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(checked->path, t / "docs/report.txt");
    std::filesystem::remove(t / "docs/report.txt");
    std::filesystem::create_symlink(t / "secret.txt", t / "docs/report.txt");
    const auto swapped = resolve_worker_upload_file((t / "docs/report.txt").string());
    ASSERT_FALSE(swapped) << swapped->path;
    EXPECT_EQ(swapped.error(), ApiError::make("E_INVALID_ARG", "Cloud upload filePath must refer to a file."));
    const auto missing = resolve_worker_upload_file((t / "none.txt").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Cloud upload file does not exist. (No such file or directory)");
}

TEST_F(CloudCalls, TheManifestIsAskedWithTheTagOfTheOneCachedCopyAndA304ReusesIt) {
    const std::string manifest = R"({"functions":[{"name":"sync","effect":"read","delegate":true}]})";
    LoopbackHttpServer server(
        [&](const std::string& request) {
            const auto head = ostrel::testing::parse_request_head(request);
            if (head.target != "/fn/_quennet/well_known") return http_answer(404, "");
            const auto tag = head.headers.find("if-none-match");
            // Answers 304 only when the tag comes back exactly, quotes included. A 304 therefore
            // proves that the client sent the validator it had stored.
            if (tag != head.headers.end() && tag->second == "\"v1\"") return http_answer(304, "");
            return http_answer(200, manifest, "ETag: \"v1\"\r\n");
        },
        with_bodies());
    sign_in();
    discover(server.origin());
    // Changing the session's app id changes the target derived from it, so the same helper asks
    // for the manifests of different apps.
    const auto load = [&](std::string app) {
        session_.app_id = std::move(app);
        return run_awaitable(load_delegate_manifest(runtime_, cloud_target_of(session_)));
    };
    const auto sent_tag = [&](std::size_t i) {
        const auto requests = server.requests();
        // The marker text differs from the empty string that stands for a request without a tag,
        // so a missing request cannot pass as one.
        if (i >= requests.size()) return std::string("(no request)");
        const auto found = requests[i].head.headers.find("if-none-match");
        return found == requests[i].head.headers.end() ? std::string() : found->second;
    };
    const auto first = load("app.a");
    ASSERT_TRUE(first) << first.error().message;
    const auto again = load("app.a");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->manifest.document(), first->manifest.document()) << "the 304 gives the cached manifest";
    EXPECT_EQ(again->entity_tag, std::optional<std::string>("\"v1\"")) << "the reply has no tag: the cached one stays";
    EXPECT_EQ(again->target_app_id, "app.a");
    EXPECT_EQ(sent_tag(0), "");
    EXPECT_EQ(sent_tag(1), "\"v1\"");
    // Sending app.a's tag here could bring a 304 for the wrong app. The full reply then takes the
    // place of app.a's copy.
    ASSERT_TRUE(load("app.b"));
    EXPECT_EQ(sent_tag(2), "") << "the cached copy is another app's";
    ASSERT_TRUE(load("app.a"));
    EXPECT_EQ(sent_tag(3), "") << "the one slot holds app.b's copy now";
}

TEST(DelegateFunctionLookup, TheNameIsTrimmedFirstAndUploadIsTheUploadEntry) {
    auto manifest = parse_delegate_manifest(
        R"({"functions":[{"name":"sync","effect":"read","delegate":true},)"
        R"({"name":"upload","effect":"write","delegate":true}],"upload":{"effect":"sensitive","delegate":true}})");
    ASSERT_TRUE(manifest) << manifest.error().text;
    const ManifestSnapshot with_upload{"app.a", *manifest, std::nullopt};
    auto bare = parse_delegate_manifest(R"({"functions":[]})");
    ASSERT_TRUE(bare) << bare.error().text;
    const ManifestSnapshot without_upload{"app.a", *bare, std::nullopt};
    // The snapshot is held by pointer; both snapshots outlive the list of cases.
    struct Case {
        const ManifestSnapshot* snapshot;
        std::string name;
        std::string effect;  // empty: fails
        ApiError error = {};
    };
    // Lookup is case-sensitive after trimming: Sync does not find sync, and the error repeats the
    // trimmed name. Without an upload entry, the name upload fails with a message of its own.
    const std::vector<Case> cases = {
        {&with_upload, " sync\t", "read"},
        {&with_upload, " upload ", "sensitive"},  // never the function named upload
        {&with_upload, "Sync", "",
         ApiError::with_data("E_NOT_FOUND", "Cloud function 'Sync' is not available to delegates.",
                             R"({"function":"Sync"})")},
        {&with_upload, "  ", "", ApiError::make("E_INVALID_ARG", "Cloud function name cannot be empty.")},
        {&without_upload, "upload ", "",
         ApiError::with_data("E_NOT_FOUND", "Cloud upload is not available to delegates.", R"({"function":"upload"})")},
    };
    for (const auto& c : cases) {
        const auto entry = find_delegate_function(*c.snapshot, c.name);
        if (c.effect.empty()) {
            ASSERT_FALSE(entry) << c.name;
            EXPECT_EQ(entry.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(entry) << c.name << ": " << entry.error().message;
            EXPECT_EQ(entry->at("effect"), c.effect) << c.name;
        }
    }
}

TEST_F(CloudCalls, OneManifestExchangeGivesItsOutcomeByStatusBodyAndTag) {
    std::mutex mutex;
    // One server serves all cases, and the prepared answer is swapped under the mutex between
    // exchanges.
    std::string answer;
    LoopbackHttpServer server(
        [&](const std::string&) {
            std::lock_guard lock(mutex);
            return answer;
        },
        with_bodies());
    auto cached_manifest = parse_delegate_manifest(R"({"functions":[{"name":"c","effect":"read","delegate":true}]})");
    ASSERT_TRUE(cached_manifest) << cached_manifest.error().text;
    // The two cached copies differ only in their tag. A copy without one cannot be validated, so
    // no if-none-match is sent for it.
    const ManifestCacheEntry tagged{"s", "app.one", *cached_manifest, "\"old\""};
    const ManifestCacheEntry untagged{"s", "app.one", *cached_manifest, std::nullopt};
    const std::string manifest = R"({"functions":[{"name":"f","effect":"write","delegate":true}]})";
    const auto failed = [](std::string code, std::string message) { return ApiError::make(code, message); };
    // The filled fields select the expected outcome: function means fetched, unauthorized means a
    // 401, and otherwise error must be set, because the last branches read it without a check.
    struct Case {
        std::string name;
        std::string answer;
        std::optional<ManifestCacheEntry> cached;
        std::string sent_tag;                // empty: no if-none-match
        std::string function;                // the first function of a fetched manifest
        std::optional<std::string> tag;      // of a fetched manifest
        std::optional<ApiError> error = {};  // forbidden or failed
        std::string unauthorized = {};       // the 401 body
    };
    // A 304 is usable only if a tag was sent: it then yields the cached manifest, with the reply's
    // tag if there is one and the cached tag otherwise. Error bodies are trimmed before they are
    // quoted, and an empty one becomes "request failed".
    const std::vector<Case> cases = {
        {"200 without a tag", http_answer(200, manifest), std::nullopt, "", "f", std::nullopt},
        {"200 with a tag, a cached copy without one", http_answer(200, manifest, "ETag: \"v2\"\r\n"), untagged, "",
         "f", "\"v2\""},
        {"a tag that is not visible ASCII counts as absent", http_answer(200, manifest, "ETag: a b\r\n"), std::nullopt,
         "", "f", std::nullopt},
        {"304 keeps the cached tag", http_answer(304, ""), tagged, "\"old\"", "c", "\"old\""},
        {"304 with a new tag", http_answer(304, "", "ETag: \"new\"\r\n"), tagged, "\"old\"", "c", "\"new\""},
        {"304 when no tag was sent", http_answer(304, ""), untagged, "", "", std::nullopt,
         failed("E_NETWORK", "Cloud service returned 304 without a cached manifest validator.")},
        {"401", http_answer(401, "expired"), std::nullopt, "", "", std::nullopt, std::nullopt, "expired"},
        {"403", http_answer(403, "no"), std::nullopt, "", "", std::nullopt,
         failed("E_PERMISSION_DENIED", "Cloud service denied this request.")},
        {"500 with a padded word", http_answer(500, "  busy \r\n"), std::nullopt, "", "", std::nullopt,
         failed("E_NETWORK", "Cloud service rejected the Quennet manifest request. (busy)")},
        {"500 without a body", http_answer(500, ""), std::nullopt, "", "", std::nullopt,
         failed("E_NETWORK", "Cloud service rejected the Quennet manifest request. (request failed)")},
        {"functions not an array", http_answer(200, R"({"functions":{}})"), std::nullopt, "", "", std::nullopt,
         failed("E_NETWORK", "Cloud service returned an invalid Quennet manifest. (manifest functions must be an array)")},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            answer = c.answer;
        }
        // The server keeps the requests of earlier cases, so each case must add exactly one, which
        // also rules out a hidden retry.
        const auto before = server.requests().size();
        // This is a single exchange with the token given directly: no stored identity is needed,
        // and a 401 comes back as an outcome instead of starting a refresh.
        const auto outcome = run_awaitable(fetch_delegate_manifest(
            "token", cloud_target_of(session_), server.origin() + "/fn///", c.cached));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        EXPECT_EQ(requests.back().head.target, "/fn/_quennet/well_known") << c.name;
        const auto sent = requests.back().head.headers.find("if-none-match");
        EXPECT_EQ(sent == requests.back().head.headers.end() ? std::string() : sent->second, c.sent_tag) << c.name;
        if (!c.function.empty()) {
            // get_if gives null when the outcome is another alternative; ASSERT_NE stops the test
            // before the pointer is used.
            const auto* fetched = std::get_if<ManifestFetched>(&outcome);
            ASSERT_NE(fetched, nullptr) << c.name;
            EXPECT_EQ(fetched->manifest.document().at("functions").at(0).at("name"), c.function) << c.name;
            EXPECT_EQ(fetched->entity_tag, c.tag) << c.name;
        } else if (!c.unauthorized.empty()) {
            const auto* refused = std::get_if<ManifestUnauthorized>(&outcome);
            ASSERT_NE(refused, nullptr) << c.name;
            EXPECT_EQ(refused->body, c.unauthorized) << c.name;
        } else if (c.error->code == "E_PERMISSION_DENIED") {
            const auto* forbidden = std::get_if<ManifestForbidden>(&outcome);
            ASSERT_NE(forbidden, nullptr) << c.name;
            EXPECT_EQ(forbidden->error, *c.error) << c.name;
        } else {
            const auto* failure = std::get_if<ManifestFailed>(&outcome);
            ASSERT_NE(failure, nullptr) << c.name;
            EXPECT_EQ(failure->error, *c.error) << c.name;
        }
    }
}

TEST_F(CloudCalls, A304WithoutACachedCopyIsRefused) {
    // Nothing has been cached, so the request carries no validator and a 304 has nothing to stand
    // for. Here the whole load must return the error, not just the single exchange.
    LoopbackHttpServer server([](const std::string&) { return http_answer(304, ""); }, with_bodies());
    sign_in();
    discover(server.origin());
    const auto loaded = run_awaitable(load_delegate_manifest(runtime_, cloud_target_of(session_)));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              ApiError::make("E_NETWORK", "Cloud service returned 304 without a cached manifest validator."));
}

TEST_F(CloudCalls, AManifestAnswered401IsAskedOnceMoreAfterARefreshAndARefusedRefreshIsRememberedFor30s) {
    std::atomic<int> refreshes = 0;
    std::atomic<bool> accept_refreshed = true;
    const std::string manifest = R"({"functions":[]})";
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.starts_with("POST /oauth/token")) {
                ++refreshes;
                return http_answer(200, R"({"access_token":"token-2","refresh_token":"refresh-2"})");
            }
            const auto head = ostrel::testing::parse_request_head(request);
            // While accept_refreshed is set, the refreshed token is enough; token-1 is refused in
            // either phase.
            if (accept_refreshed && head.headers.at("authorization") == "Bearer token-2") return http_answer(200, manifest);
            return http_answer(401, "{}");
        },
        with_bodies());
    const auto manifest_requests = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.head.target == "/fn/_quennet/well_known";
        return n;
    };
    sign_in();
    discover(server.origin());
    const auto repaired = run_awaitable(load_delegate_manifest(runtime_, cloud_target_of(session_)));
    ASSERT_TRUE(repaired) << repaired.error().message;
    // One request with token-1 and one with token-2, with a single refresh between them.
    EXPECT_EQ(manifest_requests(), 2u);
    EXPECT_EQ(refreshes.load(), 1);

    // The refreshed token refused too: remembered, and within 30 s asked once without a refresh.
    accept_refreshed = false;
    // token-2 is now the stored token and is refused. The refresh hands out the same token text
    // again, it is refused once more, and the refusal is remembered.
    const auto refused = run_awaitable(load_delegate_manifest(runtime_, cloud_target_of(session_)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Cloud service could not verify the refreshed session. Try again later.");
    EXPECT_EQ(refreshes.load(), 2);
    const std::size_t before = manifest_requests();
    clock_->advance(29s);
    // Still inside the 30 s: the manifest is asked once with the stored token, so a recovered
    // service would be noticed, but a 401 no longer leads to a refresh.
    const auto within = run_awaitable(load_delegate_manifest(runtime_, cloud_target_of(session_)));
    ASSERT_FALSE(within);
    EXPECT_EQ(within.error().message, refused.error().message);
    EXPECT_EQ(manifest_requests(), before + 1);
    EXPECT_EQ(refreshes.load(), 2) << "no refresh inside the 30 s";
    // 29 + 2 = 31 s since the refusal was remembered. A refresh now also shows that the refusal at
    // 29 s did not start the 30 s anew.
    clock_->advance(2s);
    (void)run_awaitable(load_delegate_manifest(runtime_, cloud_target_of(session_)));
    EXPECT_EQ(refreshes.load(), 3) << "the mark ran out";
}

TEST_F(CloudCalls, ATenantSwitchWhileTheManifestIsOnItsWayDiscardsTheCall) {
    LoopbackHttpServer server(
        [&](const std::string&) {
            // The active tenant changes before the answer leaves.
            settle_tenant_scope(*runtime_, tenant_digest("t2"));
            // The reply itself is valid, so the error below can come only from the changed tenant.
            return http_answer(200, R"({"functions":[]})");
        },
        with_bodies());
    sign_in();
    discover(server.origin());
    // run_function_call is given a function that starts the load, not a load already running, so
    // it can note the tenant before the call and compare it afterwards.
    const auto result = run_function_call(runtime_, [&] { return load_delegate_manifest(runtime_, cloud_target_of(session_)); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ApiError::make("E_ABORT", "Cloud tenant changed; discard the previous operation."));
    // A discarded call is not repeated for the new tenant.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace ostrel::cloud
