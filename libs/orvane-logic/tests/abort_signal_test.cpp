// Abort signals bound to operation handles, with the runtime's own
// AbortController and with plain objects that only look like a signal.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fs/abort_signal.h"
#include "script_context_fixture.h"

namespace orvane::logic::fs {
namespace abort_signal_cases {

// Cases run script snippets in a live context, hand the resulting values to the native check and
// bind functions, and read the counters kept on the script objects back as text. SetUp installs
// makeHandle and fakeSignal as globals, so a case can name an object in one snippet and look at it
// in a later one. Effects that hang on a settled promise show only after drain().
class AbortSignals : public testing::ScriptContextTest {
protected:
    void SetUp() override {
        ScriptContextTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the flag is
        // tested before context_ is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(context_.enable_modules({"abort"}));
        // A handle whose cancel counts its calls and whose result settles when told.
        value_of(R"(
            globalThis.makeHandle = () => {
              const h = { cancels: 0 };
              h.result = new Promise((resolve, reject) => { h.finish = resolve; h.fail = reject; });
              h.cancel = () => { h.cancels++; return Promise.reject(new Error('cancel failed')); };
              return h;
            };
            globalThis.fakeSignal = (aborted) => {
              const s = { aborted, added: [], removed: [] };
              s.addEventListener = (type, fn, options) => s.added.push([type, fn, options]);
              s.removeEventListener = (type, fn) => s.removed.push([type, fn]);
              return s;
            };
            0)");
    }

    // Flattens the outcome into "ok" or name, code and message, with " data" at the end when the
    // error carries any. An exact match with a refusal text therefore also proves that there is no
    // data.
    std::string check(const std::string& source) {
        auto signal = value_of(source);
        auto checked = check_abort_signal(std::optional<vesk::Value>(signal));
        return checked ? "ok" : checked.error().name + " " + checked.error().code + " " + checked.error().message +
                                    (checked.error().data ? " data" : "");
    }

    // Both arguments are script expressions. C++ doesn't fix which is evaluated first, so neither
    // may depend on a side effect of the other.
    vesk::Result<void> bind(const std::string& signal, const std::string& handle) {
        return bind_abort_signal(context_, std::optional<vesk::Value>(value_of(signal)), value_of(handle));
    }
    void drain() { runtime_->run_pending_jobs(); }
};

TEST_F(AbortSignals, AnythingShapedLikeASignalPasses) {
    EXPECT_TRUE(check_abort_signal(std::nullopt));
    EXPECT_EQ(check("new AbortController().signal"), "ok");
    EXPECT_EQ(check("fakeSignal(false)"), "ok");
    const std::string refused = "Error E_INVALID_ARG signal must be an AbortSignal";
    // The last row has a getter that throws: the exception ends in the same refusal and doesn't
    // reach the caller.
    for (const char* bad : {"({aborted: false, addEventListener() {}})", "({aborted: 'no', addEventListener() {}, "
                            "removeEventListener() {}})", "({addEventListener() {}, removeEventListener() {}})",
                            "5", "null", "({get aborted() { throw new Error('x') }, addEventListener() {}, "
                            "removeEventListener() {}})"})
        EXPECT_EQ(check(bad), refused) << bad;
}

TEST_F(AbortSignals, AnAbortedSignalCancelsAtOnceAndRegistersNothing) {
    value_of("globalThis.h = makeHandle(); globalThis.s = fakeSignal(true); 0");
    ASSERT_TRUE(bind("s", "h"));
    // Read before drain(), so the cancel has run inside the bind call itself.
    EXPECT_EQ(text_of("[h.cancels, s.added.length].join()"), "1,0");
    drain();  // the rejected cancel is swallowed
    value_of("globalThis.c = new AbortController(); c.abort(); globalThis.h2 = makeHandle(); 0");
    ASSERT_TRUE(bind("c.signal", "h2"));
    EXPECT_EQ(text_of("h2.cancels"), "1");
}

TEST_F(AbortSignals, ALaterAbortCancelsOnceAndSettlingLeavesTheSignal) {
    value_of("globalThis.c = new AbortController(); globalThis.h = makeHandle(); 0");
    ASSERT_TRUE(bind("c.signal", "h"));
    EXPECT_EQ(text_of("h.cancels"), "0");
    // The second event would raise the count to 2 if the listener were still attached or cancelled
    // again.
    value_of("c.abort(); c.signal.dispatchEvent(new Event('abort')); 0");
    EXPECT_EQ(text_of("h.cancels"), "1");

    value_of("globalThis.s = fakeSignal(false); globalThis.h3 = makeHandle(); 0");
    ASSERT_TRUE(bind("s", "h3"));
    EXPECT_EQ(text_of("[s.added.length, s.added[0][0], typeof s.added[0][1], s.added[0][2].once].join()"),
              "1,abort,function,true");
    // finish only resolves the promise; the listener is removed by a reaction that runs in
    // drain().
    value_of("h3.finish(7); 0");
    drain();
    // removeEventListener matches by function identity, so the function removed has to be the very
    // one added. Settling isn't a cancel, hence the 0.
    EXPECT_EQ(text_of("[s.removed.length, s.removed[0][0], s.removed[0][1] === s.added[0][1], h3.cancels].join()"),
              "1,abort,true,0");
    // A failed operation leaves the signal too.
    value_of("globalThis.s4 = fakeSignal(false); globalThis.h4 = makeHandle(); h4.result.catch(() => {}); 0");
    ASSERT_TRUE(bind("s4", "h4"));
    value_of("h4.fail(new Error('no')); 0");
    drain();
    EXPECT_EQ(text_of("s4.removed.length"), "1");
}

TEST_F(AbortSignals, AFailedBindingCancelsTheStartedJobBeforeTheErrorIsThrown) {
    struct Row {
        const char* signal;
        const char* handle;
    };
    const Row rows[] = {
        {"fakeSignal(false)", "({cancel() {}})"},                      // no result
        {"fakeSignal(false)", "({cancel() {}, result: {}})"},          // result without then
        {"fakeSignal(false)", "({result: Promise.resolve()})"},        // no cancel
        {"({aborted: false, addEventListener() { throw new Error('busy') }, removeEventListener() {}})",
         "makeHandle()"},
    };
    // The counter is new for each row, so 1 means exactly one cancel per failed binding.
    for (const auto& row : rows) {
        int cancelled = 0;
        auto bound = bind_abort_signal_or_cancel(context_, std::optional<vesk::Value>(value_of(row.signal)),
                                                 value_of(row.handle), [&] { ++cancelled; });
        EXPECT_FALSE(bound) << row.signal << " " << row.handle;
        EXPECT_EQ(cancelled, 1) << row.signal << " " << row.handle;
    }
    int cancelled = 0;
    EXPECT_TRUE(bind_abort_signal_or_cancel(context_, std::optional<vesk::Value>(value_of("fakeSignal(false)")),
                                            value_of("makeHandle()"), [&] { ++cancelled; }));
    // Without a signal the handle's shape doesn't matter: an empty object, refused in no way,
    // passes.
    EXPECT_TRUE(bind_abort_signal_or_cancel(context_, std::nullopt, value_of("({})"), [&] { ++cancelled; }));
    EXPECT_EQ(cancelled, 0);
}

}  // namespace abort_signal_cases
}  // namespace orvane::logic::fs
