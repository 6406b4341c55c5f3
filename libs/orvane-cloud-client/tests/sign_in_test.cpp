// Signing in against a loopback identity provider: the device-bound flow's
// polls, waits and retries, the interactive flow's authorization URL, callback
// checks and code exchange with its PKCE verifier, and the login that checks
// an active identity or signs one in.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "cloud_fakes.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/request_runtime.h"
#include "ostrel/cloud/sign_in.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/run_awaitable.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::cloud {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::run_awaitable;
using testing::FakeClock;
using testing::FakeHost;
using testing::http_answer;
using testing::with_bodies;

// The identity endpoint's answer. Tests rely on the tenant id t9 becoming the stored tenant and on
// the user name reaching the display cache.
constexpr std::string_view kIdentity =
    R"({"tenant":{"id":"t9","name":"Nine","short_name":"N"},"user":{"id":"u9","name":"Ann","avatar":""},"extra":{}})";

// The body of a logged request (after the head's blank line).
std::string body_of(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    // Four characters are skipped for the two line ends. A request that ends with its head gives
    // an empty body, the same result as one with no blank line.
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// The value of `name` in a form or query text (no decoding).
std::string form_value(std::string_view form, std::string_view name) {
    // The "=" belongs to the key, so asking for "code" does not match "code_verifier=" or
    // "code_challenge=".
    const std::string key = std::string(name) + "=";
    for (std::size_t at = 0; at <= form.size();) {
        // find returns npos for the last piece, and min turns that into the end of the text. With
        // "a=1&b=2" the pieces are [0,3) and [4,7); then at becomes 8, past the size of 7, and the
        // loop ends.
        const auto end = std::min(form.find('&', at), form.size());
        const auto piece = form.substr(at, end - at);
        if (piece.starts_with(key)) return std::string(piece.substr(key.size()));
        at = end + 1;
    }
    // A missing name and an empty value both give an empty string, so a test cannot tell them
    // apart. The first match wins if a name occurs twice.
    return {};
}

// Holds one session and everything it needs to sign in. Each test picks the flow through the
// configuration it passes, lets the recorded callbacks fill events_, and then reads the outcome
// from the store, the clock and the server's log.
class SignIn : public ::testing::Test {
protected:
    // Replaces only the runtime; the host, the session and the temporary directory stay. The new
    // runtime takes whatever clock_ holds now, so a test that wants a fresh clock must replace
    // clock_ first.
    void make_runtime(std::chrono::nanoseconds interval = 2s, bool persistent = true) {
        CloudRuntimeConfig config;
        config.sign_in_interval = interval;
        config.persistent_retry = persistent;
        runtime_ = std::make_shared<CloudRuntime>(config, clock_);
    }
    void SetUp() override {
        make_runtime();
        session_.scope_key = "ostrel.test";
        session_.app_id = "app.home";
        session_.server = "https://cloud.example";
        session_.adapter = host_;
        host_->home = "app.home";
        // State and cache live under a directory of this test's own, so runs do not see each
        // other's files.
        host_->state_dir = temp_.path() / "state";
        host_->cache = temp_.path() / "cache";
    }
    DiscoveryConfig discovery(const std::string& origin, bool interactive) {
        DiscoveryConfig d;
        // The authorization endpoint alone decides between the flows: with it the sign-in opens
        // the surface, without it the device is polled. Its "?tenant=x" makes the URL builder deal
        // with a query that is already there.
        if (interactive) d.authorization_endpoint = origin + "/authorize?tenant=x";
        d.token_endpoint = origin + "/oauth/token";
        d.idinfo_endpoint = origin + "/idinfo";
        return d;
    }
    // Events as "phase:attempt", in order.
    SignInCallbacks recording() {
        // The callbacks hold this, not copies, so every set made here appends to the same events_.
        // Tests that sign in more than once clear the list between runs.
        SignInCallbacks callbacks;
        callbacks.status = [this](std::string_view phase, std::uint64_t attempt) -> CloudResult<void> {
            events_.push_back(std::string(phase) + ":" + std::to_string(attempt));
            return {};
        };
        // Retries go into the same list as the phases, which makes the order between the two
        // checkable.
        callbacks.on_retry = [this](std::uint64_t count) { events_.push_back("retry:" + std::to_string(count)); };
        // Gives out a copy of session_ as it is at the time of the call. run_login depends on
        // this, as it is passed no session itself.
        callbacks.resolve_session = [this] { return CloudResult<CloudSession>(session_); };
        return callbacks;
    }
    std::optional<StoredTenant> active() {
        auto data = auth_store_with_lock(*runtime_, session_);
        // A failed load and a store without an active tenant both give nullopt, so
        // EXPECT_FALSE(active()) means that no usable identity was stored.
        if (!data || !active_tenant(*data)) return std::nullopt;
        return *active_tenant(*data);
    }

    // Declared first and so destroyed last, after the host and the runtime that were given paths
    // beneath it.
    ostrel::testing::TempDir temp_;
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    // Empty until SetUp runs, because the configuration may differ from test to test.
    std::shared_ptr<CloudRuntime> runtime_;
    CloudSession session_;
    std::vector<std::string> events_;
};

TEST_F(SignIn, TheDeviceFlowPollsWithTheFingerprintUntilATenantIsBound) {
    std::atomic<int> polls = 0;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.starts_with("POST /oauth/token")) {
                const int n = ++polls;
                // Polls 1 and 2 are still pending; poll 3 and later ones are granted.
                if (n <= 2) return http_answer(400, R"({"error":"authorization_pending"})");
                return http_answer(200, R"({"access_token":"acc-9","refresh_token":"ref-9","expires_in":3600})");
            }
            // Only the identity request that follows poll 3 sees this count, so it fails exactly
            // once. A 404 here must not end the sign-in: the flow goes back to polling until a
            // tenant is bound.
            if (polls.load() == 3) return http_answer(404, "{}");  // granted, but not bound yet
            return http_answer(200, kIdentity);
        },
        with_bodies());
    auto stored = run_awaitable(
        sign_in(runtime_, session_, discovery(server.origin(), false), recording(), nullptr));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->id, "t9");
    // The device flow has no client id from a callback, so the session's scope key is used.
    EXPECT_EQ(stored->client_id, "ostrel.test");
    EXPECT_EQ(stored->refresh_token, std::optional<std::string>("ref-9"));
    // Polls 1 and 2 are pending, poll 3 is granted but its identity request gets the 404, and poll
    // 4 leads to the identity. Each "syncing" stands for one identity request and carries no count
    // of its own.
    EXPECT_EQ(events_, (std::vector<std::string>{"polling:1", "polling:2", "polling:3", "syncing:0", "polling:4",
                                                 "syncing:0"}));
    EXPECT_EQ(clock_->sleeps(), (std::vector<std::chrono::seconds>{2s, 2s, 2s}))
        << "one interval after each pending answer and after the unbound grant";
    // Each poll must send the same form, including the one after the unbound grant. Identity
    // requests are skipped by their target.
    for (const auto& logged : server.requests()) {
        if (logged.head.target != "/oauth/token") continue;
        const std::string& form = logged.body;
        EXPECT_EQ(form, "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=ostrel.test"
                        "&device_code=fingerprint");
    }
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->id, "t9");
    EXPECT_TRUE(tenant_marked(*runtime_, session_, "t9")) << "no second identity request in this run";
    // The display data comes from the same identity answer that bound the tenant, so it is already
    // cached when sign_in returns.
    ASSERT_TRUE(cached_identity_display(*runtime_, session_, "t9"));
    EXPECT_EQ(cached_identity_display(*runtime_, session_, "t9")->user_name, std::optional<std::string>("Ann"));
}

TEST_F(SignIn, TheDeviceFlowSlowsDownStopsOnARefusalAndRetriesNetworkFailuresOfPersistentSessions) {
    // One row is a whole sign-in: the server's answers in turn, whether the session retries, and
    // the exact error, waits and events that must follow.
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // token endpoint, in turn; the last repeats
        bool persistent;
        std::string error;                 // "" : signed in
        std::vector<std::chrono::seconds> sleeps;
        std::vector<std::string> events;
    };
    const std::string ok = http_answer(200, R"({"access_token":"acc"})");
    const std::string slow = http_answer(400, R"({"error":"slow_down"})");
    const std::string down = http_answer(503, "");
    // slow_down adds 5 s to the 2 s interval, hence a single wait of 7 s and then poll 2. A
    // network failure instead repeats the same poll after 5, 10 and 20 s, so the list shows
    // "polling:1" four times with the retries between. The unreadable 400 and the single 503 are
    // network errors too, but end at once because those rows are not persistent.
    const Case cases[] = {
        {"slow_down", {slow, ok}, true, "", {7s}, {"polling:1", "polling:2", "syncing:0"}},
        {"expired", {http_answer(400, R"({"error":"expired_token","error_description":"too late"})")}, true,
         "E_PERMISSION_DENIED expired_token: too late", {}, {"polling:1"}},
        {"unreadable 400", {http_answer(400, "nope")}, false,
         "E_NETWORK http_400: Unexpected orvane auth polling response", {}, {"polling:1"}},
        {"503 once", {down}, false, "E_NETWORK Unexpected token polling HTTP status 503", {}, {"polling:1"}},
        {"503 three times", {down, down, down, ok}, true, "", {5s, 10s, 20s},
         {"polling:1", "retry:1", "polling:1", "retry:2", "polling:1", "retry:3", "polling:1", "syncing:0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is replaced before make_runtime hands it on. With the old clock, the waits of
        // earlier rows would still be in sleeps().
        clock_ = std::make_shared<FakeClock>();
        make_runtime(2s, c.persistent);
        events_.clear();
        std::atomic<std::size_t> turn = 0;
        LoopbackHttpServer server(
            [&](const std::string& request) {
                if (!request.starts_with("POST /oauth/token")) return http_answer(200, kIdentity);
                // The index stops at the last answer. For {slow, ok} the turns 0, 1, 2 give slow,
                // ok, ok, so an extra poll gets an answer instead of reading past the end.
                const std::size_t i = std::min(turn++, c.answers.size() - 1);
                return c.answers[i];
            },
            with_bodies());
        auto stored = run_awaitable(sign_in(runtime_, session_, discovery(server.origin(), false), recording(), nullptr));
        if (c.error.empty()) {
            ASSERT_TRUE(stored) << stored.error().message;
        } else {
            ASSERT_FALSE(stored);
            // Code and message are joined with a space, so one string in the table checks both.
            EXPECT_EQ(stored.error().code + " " + stored.error().message, c.error);
        }
        EXPECT_EQ(clock_->sleeps(), c.sleeps);
        EXPECT_EQ(events_, c.events);
    }
}

// The identity provider's side of an interactive sign-in: the callback URL
// built from the authorization URL the surface was given.
struct Provider {
    std::mutex mutex;
    // Kept so the test can inspect the URL once the sign-in is over.
    std::string authorization_url;
    // The default callback is a good one: it echoes the nonce and carries a code that needs
    // decoding, as "a+b%2Bc" stands for "a b+c". Its client_id differs from the scope key on
    // purpose of comparison, so the test sees which of the two is stored.
    std::function<std::string(const std::string& nonce)> callback = [](const std::string& nonce) {
        return "orvane-auth://callback?code=a+b%2Bc&client_id=web-client&orvane_nonce=" + nonce + "&language=";
    };
};

TEST_F(SignIn, TheInteractiveFlowExchangesTheCallbacksCodeWithItsVerifier) {
    Provider provider;
    host_->surface = [&provider](std::string url) -> asio::awaitable<CloudResult<std::string>> {
        // The coroutine does not suspend while it holds this lock; it goes straight to its
        // co_return.
        std::lock_guard lock(provider.mutex);
        provider.authorization_url = url;
        // The nonce is made inside sign_in, so the only way to answer correctly is to read it back
        // from the URL.
        co_return provider.callback(form_value(url.substr(url.find('?') + 1), "orvane_nonce"));
    };
    std::string exchange;
    std::mutex exchange_mutex;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            if (request.starts_with("POST /oauth/token")) {
                // The server's handler writes exchange and the test body reads it, so both take
                // this mutex.
                std::lock_guard lock(exchange_mutex);
                exchange = body_of(request);
                return http_answer(200, R"({"access_token":"acc-1","refresh_token":"ref-1","token_type":"Bearer"})");
            }
            return http_answer(200, kIdentity);
        },
        with_bodies());
    auto stored = run_awaitable(sign_in(runtime_, session_, discovery(server.origin(), true), recording(), nullptr));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(events_, (std::vector<std::string>{"authorizing:0", "syncing:0"}));
    // The client id comes from the callback, in contrast to the device flow, which takes the scope
    // key.
    EXPECT_EQ(stored->client_id, "web-client");
    const std::string& url = provider.authorization_url;
    // The endpoint already has "?tenant=x", so the parameters follow after "&" and the existing
    // one is kept.
    ASSERT_TRUE(url.starts_with(server.origin() + "/authorize?tenant=x&orvane_id=ostrel.test"
                                                  "&orvane_redirect_url=orvane-auth%3A%2F%2Fcallback&orvane_nonce="))
        << url;
    const std::string query = url.substr(url.find('?') + 1);
    // 43 characters are what 32 bytes take in base64url without padding.
    EXPECT_EQ(form_value(query, "orvane_nonce").size(), 43u);
    EXPECT_EQ(form_value(query, "code_challenge_method"), "S256");
    std::lock_guard lock(exchange_mutex);
    // The code is decoded and then encoded again: "a+b%2Bc" becomes "a b+c" and goes out as
    // "a%20b%2Bc". Passing it on undecoded would turn its "%" into "%25" and send a different
    // code.
    EXPECT_TRUE(exchange.starts_with("grant_type=authorization_code&client_id=web-client&code=a%20b%2Bc&code_verifier="))
        << exchange;
    // Comparing the undecoded values works because verifier and challenge consist of base64url
    // characters, which need no escaping.
    EXPECT_EQ(pkce_challenge(form_value(exchange, "code_verifier")), form_value(query, "code_challenge"))
        << "the verifier sent is the one the challenge was made of";
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->id, "t9");
}

TEST_F(SignIn, ACallbackThatDoesNotBelongToThisSignInIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> callback;
        std::string error;
    };
    // The nonce is checked first: the second row has both a wrong nonce and an error, and only the
    // nonce is reported. After it come the provider's error, the code and the client id.
    // access_denied is a refusal by the user or provider, while other errors count as network
    // failures.
    const Case cases[] = {
        {"no query", [](const std::string&) { return std::string("orvane-auth://callback"); },
         "E_PERMISSION_DENIED Authorization callback nonce did not match; discarding."},
        {"wrong nonce and an error",
         [](const std::string& n) { return "orvane-auth://callback?orvane_nonce=x" + n + "&error=access_denied"; },
         "E_PERMISSION_DENIED Authorization callback nonce did not match; discarding."},
        {"denied", [](const std::string& n) {
             // An empty description is treated as none, so the message is the bare code with no ":
             // " after it.
             return "orvane-auth://callback?orvane_nonce=" + n + "&error=access_denied&error_description=";
         }, "E_PERMISSION_DENIED access_denied"},
        {"other error", [](const std::string& n) {
             return "orvane-auth://callback?orvane_nonce=" + n + "&error=server_error&error_description=busy";
         }, "E_NETWORK server_error: busy"},
        {"no code", [](const std::string& n) { return "orvane-auth://callback?client_id=c&orvane_nonce=" + n; },
         "E_NETWORK Authorization callback missing authorization code."},
        {"no client", [](const std::string& n) { return "orvane-auth://callback?code=1&orvane_nonce=" + n; },
         "E_NETWORK Authorization callback missing OAuth client_id."},
    };
    std::atomic<int> requests = 0;
    LoopbackHttpServer server([&](const std::string&) {
        // Counts every request whatever its path, so the zero checked after the loop covers the
        // token and the identity endpoint alike.
        ++requests;
        return http_answer(500, "");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        host_->surface = [&c](std::string url) -> asio::awaitable<CloudResult<std::string>> {
            co_return c.callback(form_value(url.substr(url.find('?') + 1), "orvane_nonce"));
        };
        auto stored = run_awaitable(sign_in(runtime_, session_, discovery(server.origin(), true), recording(), nullptr));
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().code + " " + stored.error().message, c.error);
    }
    EXPECT_EQ(requests.load(), 0);
    EXPECT_FALSE(active());

    // The surface's own failure ends the sign-in; an abort ends the wait.
    host_->surface = [](std::string) -> asio::awaitable<CloudResult<std::string>> {
        // This error must come out as it is, without being replaced by one about a missing or
        // mismatched callback.
        co_return std::unexpected(ApiError::make("E_ABORT", "Authorization surface dismissed before completing."));
    };
    auto dismissed = run_awaitable(sign_in(runtime_, session_, discovery(server.origin(), true), recording(), nullptr));
    ASSERT_FALSE(dismissed);
    EXPECT_EQ(dismissed.error().message, "Authorization surface dismissed before completing.");
    auto abort = std::make_shared<AbortSignal>();
    bool opened = false;
    host_->surface = [&](std::string) -> asio::awaitable<CloudResult<std::string>> {
        opened = true;
        // The signal fires while sign_in is already waiting for the surface, which a check made
        // only before opening it would miss.
        abort->fire();  // the user cancels while the page is shown
        auto waiting = std::make_shared<AbortSignal>();
        co_await abort_fired(waiting);  // never answers by itself
        co_return std::string();
    };
    // The surface waits on a signal of its own that is never fired. The call returns only because
    // sign_in gives up the wait when abort fires.
    auto aborted = run_awaitable(sign_in(runtime_, session_, discovery(server.origin(), true), recording(), abort));
    ASSERT_FALSE(aborted);
    EXPECT_TRUE(opened);
    EXPECT_EQ(aborted.error(), ApiError::make("E_ABORT", "login aborted"));
}

TEST(SignInTexts, CallbackValuesAndTheAuthorizationUrl) {
    // One URL covers the parser's rules: "+" becomes a space before "%2B" becomes "+", while the
    // empty piece between "&&" and the bare "flag" are passed over without harming their
    // neighbours.
    const auto params = parse_callback_params(
        "orvane-auth://callback?code=a+b%2Bc&client_id=a+%FF&&flag&language=&error=x&error=y#frag");
    EXPECT_EQ(params.code, std::optional<std::string>("a b+c"));
    EXPECT_EQ(params.client_id, std::optional<std::string>("a+%FF")) << "no UTF-8 after decoding: as written";
    EXPECT_FALSE(params.language) << "an empty language is absent";
    EXPECT_EQ(params.error, std::optional<std::string>("y#frag")) << "the last one wins; a # is not special";
    EXPECT_EQ(build_authorization_url("https://id.example/a", "a b&c", "n", "ch"),
              "https://id.example/a?orvane_id=a%20b%26c&orvane_redirect_url=orvane-auth%3A%2F%2Fcallback"
              "&orvane_nonce=n&code_challenge=ch&code_challenge_method=S256");
    // A base with a query is continued with "&", one without is started with "?" as in the check
    // above.
    EXPECT_TRUE(build_authorization_url("https://id.example/a?x=1", "o", "n", "c").starts_with(
        "https://id.example/a?x=1&orvane_id=o"));
    EXPECT_NE(make_sign_in_nonce(), make_sign_in_nonce());
    // base64url(SHA-256(verifier)) without padding, as another implementation computes it.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r-wW1gFWFOEjXk"), "NPsYzawS-__wqk67X9gyb4dr3JBo3hnlEi5MNyD5jX0");
    const auto pair = make_pkce_pair();
    EXPECT_EQ(pair.verifier.size(), 43u);
    // The pair must fit together, as the challenge goes out in the URL and the verifier only later
    // in the exchange.
    EXPECT_EQ(pkce_challenge(pair.verifier), pair.challenge);
}

// A token endpoint the client refuses is a final answer, even for a session
// that retries network failures without end: nothing is sent, and nothing
// is retried (the abort after a first wait stands for a user who gives up).
TEST_F(SignIn, CodesAndTokensAreSentOnlyOverHttpsOrToALoopbackHost) {
    // Plain HTTP to a host that is not loopback, and two schemes that are not HTTP at all. The
    // loopback servers of the other tests pass the same check with plain HTTP.
    for (const std::string endpoint : {"http://203.0.113.7/oauth/token", "file:///etc/passwd", "ftp://id.example/t"}) {
        SCOPED_TRACE(endpoint);
        clock_ = std::make_shared<FakeClock>();
        make_runtime(2s, true);
        events_.clear();
        auto abort = std::make_shared<AbortSignal>();
        clock_->on_sleep = [abort](std::size_t) { abort->fire(); };
        DiscoveryConfig remote;
        remote.token_endpoint = endpoint;
        // This address meets the rule, so the refusal can only come from the token endpoint.
        remote.idinfo_endpoint = "https://id.example/idinfo";
        auto polled = run_awaitable(sign_in(runtime_, session_, remote, recording(), abort));
        ASSERT_FALSE(polled);
        EXPECT_EQ(polled.error().code + " " + polled.error().message,
                  "E_NOT_SUPPORTED Cloud token endpoint must use HTTPS (or loopback HTTP).");
        EXPECT_TRUE(events_.empty()) << "refused before the first poll, and not retried";
        EXPECT_TRUE(clock_->sleeps().empty());
    }
}

TEST_F(SignIn, TheLoginChecksAnActiveIdentityOrSignsOneIn) {
    std::atomic<int> requests = 0;
    LoopbackHttpServer server(
        [&](const std::string& request) {
            ++requests;
            if (request.starts_with("POST /oauth/token"))
                return http_answer(200, R"({"access_token":"acc","refresh_token":"ref"})");
            return http_answer(200, kIdentity);
        },
        with_bodies());
    // With the configuration cached, the login uses the loopback server and does not ask
    // session_.server for discovery.
    store_discovery(*runtime_, session_, discovery(server.origin(), false));

    auto aborted_signal = std::make_shared<AbortSignal>();
    // Fired before the login starts, so the check has to come ahead of the "started" event.
    aborted_signal->fire();
    auto aborted = run_awaitable(run_login(runtime_, recording(), aborted_signal));
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error(), ApiError::make("E_ABORT", "login aborted"));
    EXPECT_TRUE(events_.empty()) << "an aborted signal sends no event";

    auto first = run_awaitable(run_login(runtime_, recording(), nullptr));
    ASSERT_TRUE(first) << first.error().message;
    // Nobody is signed in yet, so the login runs the whole device flow between its own "started"
    // and "completed".
    EXPECT_EQ(events_, (std::vector<std::string>{"started:0", "polling:1", "syncing:0", "completed:0"}));

    events_.clear();
    // Taken after the first login, whose token and identity requests are already counted.
    const int before = requests.load();
    auto again = run_awaitable(run_login(runtime_, recording(), nullptr));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->id, "t9");
    EXPECT_EQ(events_, (std::vector<std::string>{"started:0", "completed:0"}))
        << "a fresh identity synchronised in this run";
    EXPECT_EQ(requests.load(), before) << "nothing reaches the service";

    // Removes only the marker of this run; the tenant and its tokens stay. The next login
    // therefore asks for the identity again, but does not poll for a new grant.
    forget_tenant_marker(*runtime_, session_, "t9");
    events_.clear();
    auto synced = run_awaitable(run_login(runtime_, recording(), nullptr));
    ASSERT_TRUE(synced) << synced.error().message;
    EXPECT_EQ(events_, (std::vector<std::string>{"started:0", "syncing:0", "completed:0"}));

    auto throwing = recording();
    throwing.status = [](std::string_view phase, std::uint64_t) -> CloudResult<void> {
        // A status callback can refuse to go on, and its error must end the login and reach the
        // caller unchanged. Only "started" fails, which shows that the very first event is
        // checked.
        if (phase == "started") return std::unexpected(ApiError::make("E_JS", "thrown"));
        return {};
    };
    auto refused = run_awaitable(run_login(runtime_, throwing, nullptr));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "thrown");
}

}  // namespace
}  // namespace ostrel::cloud
