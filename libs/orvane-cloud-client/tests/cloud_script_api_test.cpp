// The script side of cloud calls: the options' checks in their order and the
// payload's JSON text, on a bare script context.
#include <gtest/gtest.h>

#include "cloud_fakes.h"
#include "host/cloud_script_api.h"
#include "vesk/context.h"
#include "vesk/runtime.h"

namespace ostrel::cloud {
namespace {

// Checks what passes between script code and the native cloud functions: options and payloads
// coming in, sign-in status events going out. The fixture makes a fresh runtime and context for
// each test, and eval turns source text into the values handed to the functions under test. Most
// refusals are compared as whole ApiError values, so the code and the wording are both fixed. The
// identity test at the end needs no script and works on a session with a fake host.
class CloudScriptApi : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = vesk::Runtime::create();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use context_
        // without checking it.
        ASSERT_TRUE(made) << made.error().message;
        runtime_ = std::move(*made);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context) << context.error().message;
        context_.emplace(std::move(*context));
    }
    vesk::Value eval(std::string_view source) {
        auto value = context_->eval(source);
        // An ASSERT macro returns void and cannot be used in a function with a result. A failing
        // source is therefore reported here and the test goes on with a default Value.
        EXPECT_TRUE(value) << source;
        return value ? *value : vesk::Value();
    }

    // Members are destroyed in reverse order, so declaring the runtime first keeps it alive until
    // the context made from it is gone.
    std::unique_ptr<vesk::Runtime> runtime_;
    std::optional<vesk::Context> context_;
    CloudRuntime cloud_{CloudRuntimeConfig{}, std::make_shared<testing::FakeClock>()};
};

TEST_F(CloudScriptApi, OptionsAreCheckedKeyByKeyInOrder) {
    const std::string whole = "`deadlineMs` must be a whole number of milliseconds.";
    const std::string range = "`deadlineMs` must be a whole number from 1 to 300000 (five minutes).";
    // The parentheses make the braces an object literal and not a block. A deadline that is no
    // number gets the first text, while 0, 300001, 1.5, NaN and Infinity are numbers and get the
    // range text. The row with deadlineMs 0 and signal 5 is wrong twice and must report the
    // deadline, which fixes the order of the checks.
    const std::pair<const char*, std::string> refused[] = {
        {"(5)", "Cloud call options must be an object."},
        {"({deadlineMs: null})", whole},
        {"({deadlineMs: '5000'})", whole},
        {"({deadlineMs: 0})", range},
        {"({deadlineMs: 300001})", range},
        {"({deadlineMs: 1.5})", range},
        {"({deadlineMs: NaN})", range},
        {"({deadlineMs: Infinity})", range},
        {"({deadlineMs: 0, signal: 5})", range},
        {"({signal: null})", "`signal` must be an AbortSignal."},
        {"({onProgress: () => {}})", "`onProgress` applies to `upload` only."},
    };
    for (const auto& [source, message] : refused) {
        // The upload argument is left out here, which is why even a proper onProgress function is
        // refused.
        auto parsed = parse_cloud_call_options(*context_, cloud_, eval(source));
        ASSERT_FALSE(parsed) << source;
        EXPECT_EQ(parsed.error(), ApiError::make("E_INVALID_ARG", message)) << source;
    }
    // Reading an option can run script code, so a getter may throw in the middle of the checks.
    auto thrown = parse_cloud_call_options(*context_, cloud_, eval("({get deadlineMs() { throw new Error('boom'); }})"));
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "boom") << "a throwing getter's error is the call's";

    // Null is accepted in place of the whole options object but refused as the value of a key. An
    // undefined key counts as absent.
    for (const char* none : {"undefined", "null", "({})", "({deadlineMs: undefined, signal: undefined})"}) {
        auto parsed = parse_cloud_call_options(*context_, cloud_, eval(none));
        ASSERT_TRUE(parsed) << none;
        EXPECT_FALSE(parsed->deadline) << none;
        EXPECT_FALSE(parsed->abort) << none;
    }
    // The upper bound is inclusive: 300000 passes here and 300001 is refused above.
    auto edges = parse_cloud_call_options(*context_, cloud_, eval("({deadlineMs: 300000})"));
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->deadline, std::chrono::milliseconds(300000));
}

TEST_F(CloudScriptApi, AnUploadTakesAnOnProgressFunctionAndNothingElse) {
    // On success the function comes back through this argument and not in the parsed options.
    vesk::Value progress;
    auto taken = parse_cloud_call_options(*context_, cloud_, eval("({onProgress: () => {}})"), true, &progress);
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_TRUE(progress.is_function());
    // Null is refused like any other value that is not a function; only leaving the key out, or
    // undefined, could mean no callback for the other keys above.
    for (const char* source : {"({onProgress: null})", "({onProgress: 5})"}) {
        auto refused = parse_cloud_call_options(*context_, cloud_, eval(source), true, nullptr);
        ASSERT_FALSE(refused) << source;
        EXPECT_EQ(refused.error(), ApiError::make("E_INVALID_ARG", "`onProgress` must be a function.")) << source;
    }
}

TEST_F(CloudScriptApi, SignInStatusEventsReachTheCallbackInOrderAndItsErrorIsTheSenders) {
    // This has to come before the scripts below that use AbortController, because SetUp enables no
    // modules.
    ASSERT_TRUE(context_->enable_modules({"timer", "event", "exception", "abort"}));
    // The promise never settles, so an emit that waited for it would not return. The list sits on
    // globalThis so that a later eval can read it.
    auto events = eval("globalThis.seen = []; (e) => { seen.push(JSON.stringify(e)); return new Promise(() => {}); }");
    ASSERT_TRUE(emit_auth_status(*context_, events, "started", 0));
    ASSERT_TRUE(emit_auth_status(*context_, events, "retrying", 3));
    EXPECT_EQ(eval("seen.join(' ')").as_string(),
              std::optional<std::string>(R"({"phase":"started","attempt":0} {"phase":"retrying","attempt":3})"))
        << "a returned promise is not waited for";
    EXPECT_TRUE(emit_auth_status(*context_, vesk::Value(), "completed", 0)) << "no callback: nothing to do";
    auto throwing = emit_auth_status(*context_, eval("() => { throw new Error('nope'); }"), "polling", 1);
    ASSERT_FALSE(throwing);
    EXPECT_EQ(throwing.error().message, "nope");

    // The result has two levels: the outer one says whether the value was accepted, the inner one
    // whether there is a signal. Without a signal the check passes.
    auto none = make_login_abort(*context_, vesk::Value());
    ASSERT_TRUE(none);
    EXPECT_TRUE(check_login_abort(*none));
    // The signal is aborted before it is handed over, so the abort must be noticed from its state
    // and not only from a later event.
    auto aborted = make_login_abort(*context_, eval("(() => { const c = new AbortController(); c.abort(); return c.signal; })()"));
    ASSERT_TRUE(aborted && *aborted);
    EXPECT_EQ(check_login_abort(*aborted).error(), ApiError::make("E_ABORT", "login aborted"));
    auto clear = make_login_abort(*context_, eval("new AbortController().signal"));
    ASSERT_TRUE(clear && *clear);
    EXPECT_TRUE(check_login_abort(*clear));
}

TEST(ManagedIdentities, OnlyTheHomeMiniAppManagesIdentities) {
    auto host = std::make_shared<testing::FakeHost>();
    CloudSession session;
    session.app_id = "app.one";
    session.adapter = host;
    const ApiError unconfigured = ApiError::make("E_NOT_FOUND", "Home ovapp is not configured.");
    const ApiError denied =
        ApiError::make("E_PERMISSION_DENIED", "This auth operation is only available to the home ovapp.");
    // An empty second value means the caller is allowed. The configured id is trimmed before
    // comparing, so " app.one\t" matches, but case counts, so "App.one" does not. A blank id is
    // treated as no configuration.
    const std::pair<std::optional<std::string>, std::optional<ApiError>> cases[] = {
        {std::nullopt, unconfigured}, {"  ", unconfigured}, {" app.one\t", std::nullopt}, {"app.two", denied},
        {"App.one", denied},
    };
    for (const auto& [home, expected] : cases) {
        // The session holds the same host object, so changing it here changes the answer of the
        // next check without a new session.
        host->home = home;
        const auto checked = check_home_ovapp_caller(session);
        if (expected) {
            ASSERT_FALSE(checked) << home.value_or("(none)");
            EXPECT_EQ(checked.error(), *expected) << home.value_or("(none)");
        } else {
            EXPECT_TRUE(checked) << *home;
        }
    }
}

TEST_F(CloudScriptApi, PayloadsBecomeJsonTextWithNumbersAsDoubles) {
    // Whole numbers gain a fraction, 1 becoming 1.0, and negative zero keeps its sign. Inside a
    // container NaN turns into null and a function member is dropped.
    const std::pair<const char*, const char*> texts[] = {
        {"undefined", "null"},     {"null", "null"},           {"true", "true"},
        {"1", "1.0"},              {"-0", "-0.0"},             {"2.5", "2.5"},
        {"'a\"b'", R"("a\"b")"},  {"[1, NaN]", "[1,null]"},   {"({a: 1, f() {}})", R"({"a":1})"},
    };
    for (const auto& [source, text] : texts) {
        auto json = cloud_payload_to_json(eval(source));
        ASSERT_TRUE(json) << source << ": " << json.error().message;
        EXPECT_EQ(*json, text) << source;
    }
    // The same NaN that becomes null inside an array is refused when it is the whole payload. A
    // cycle, a function, a symbol and a BigInt share one message.
    const std::pair<const char*, const char*> refused[] = {
        {"NaN", "Cloud payload contains a non-finite number."},
        {"(() => { const o = {}; o.o = o; return o; })()", "Cloud payload must be JSON-serializable."},
        {"(() => {})", "Cloud payload must be JSON-serializable."},
        {"Symbol('s')", "Cloud payload must be JSON-serializable."},
        {"10n", "Cloud payload must be JSON-serializable."},
    };
    for (const auto& [source, message] : refused) {
        auto json = cloud_payload_to_json(eval(source));
        ASSERT_FALSE(json) << source;
        EXPECT_EQ(json.error(), ApiError::make("E_INVALID_ARG", message)) << source;
    }
}

}  // namespace
}  // namespace ostrel::cloud
