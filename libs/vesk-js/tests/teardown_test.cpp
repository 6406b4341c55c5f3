// Tearing runtimes down with everything still alive in them: the engine's
// leak check at teardown (an assertion in the sanitizer builds) must hold.
#include <gtest/gtest.h>

#include "support.h"

namespace vesk::testing {
namespace {

// What each context leaves behind: WeakMap entries whose values refer back
// to their keys (which the collector cannot free while the map lives),
// controllers whose listeners close over them, a pending timeout signal,
// unsettled promises, a half-read stream, a blob's stream and a host
// function whose captured value refers back to it.
constexpr std::string_view kLeftovers = R"JS(
  globalThis.kept = new WeakMap();
  for (let i = 0; i < 20; i++) {
    const key = { i };
    const ac = new AbortController();
    ac.signal.addEventListener('abort', () => key);
    ac.signal.onabort = () => ac;
    kept.set(key, { key, ac, back: kept });
    key.self = key;
    key.ac = ac;
    if (i % 2) ac.abort(key);
  }
  globalThis.timeout = AbortSignal.timeout(60000);
  timeout.addEventListener('abort', () => timeout);
  globalThis.pending = new Promise(() => {}).then(() => kept);
  const rs = new ReadableStream({ pull(c) { c.enqueue(new Uint8Array(8)); } });
  globalThis.reader = rs.getReader();
  reader.read();
  globalThis.blob = new Blob(['x'.repeat(100)]).stream();
  hold(() => hold);
)JS";

TEST(RuntimeTeardown, ContextsFullOfCyclesTearDownClean) {
    constexpr int kRuntimes = 20;
    constexpr int kContextsEach = 50;  // 1,000 contexts in all
    int made = 0;
    for (int r = 0; r < kRuntimes; ++r) {
        auto runtime = Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().message;
        std::vector<Context> contexts;
        for (int c = 0; c < kContextsEach; ++c) {
            auto context = (*runtime)->new_context();
            ASSERT_TRUE(context) << context.error().message;
            auto enabled = context->enable_modules({"abort", "buffer", "stream"});
            ASSERT_TRUE(enabled) << enabled.error().message;
            // A host function whose captured value reaches the function again.
            auto held = std::make_shared<Value>();
            auto hold = context->new_function("hold", 1, [held](const CallInfo& call) -> Result<Value> {
                *held = call.arg(0);
                return Value();
            });
            ASSERT_TRUE(context->set_global("hold", std::move(hold)));
            auto value = context->eval(kLeftovers);
            ASSERT_TRUE(value) << value.error().message;
            contexts.push_back(*context);
            ++made;
        }
        (*runtime)->run_for(std::chrono::milliseconds(0));
        // Half the contexts go before their runtime, half with it.
        for (std::size_t i = 0; i < contexts.size(); i += 2) contexts[i].release();
        contexts.clear();
        runtime->reset();
    }
    EXPECT_EQ(made, kRuntimes * kContextsEach);
}


// A released context's cycles wait for a collection; a worker runs it while
// it waits, once, so that the next context built finds nothing to collect.
TEST(RuntimeTeardown, AReleasedContextsCyclesGoAtTheIdleCollectionOnce) {
    auto runtime = Runtime::create();
    ASSERT_TRUE(runtime) << runtime.error().message;
    (*runtime)->collect_garbage();
    const auto baseline = (*runtime)->live_object_count();
    {
        auto context = (*runtime)->new_context();
        ASSERT_TRUE(context) << context.error().message;
        auto made = context->eval("globalThis.ring = []; for (let i = 0; i < 500; i++) { const o = { ring }; o.self = o; ring.push(o); }");
        ASSERT_TRUE(made) << made.error().message;
        context->release();
    }
    (*runtime)->run_pending_jobs();
    ASSERT_GT((*runtime)->live_object_count(), baseline + 500);
    EXPECT_TRUE((*runtime)->collect_garbage_when_grown());
    EXPECT_LE((*runtime)->live_object_count(), baseline);
    EXPECT_FALSE((*runtime)->collect_garbage_when_grown());
}

}  // namespace
}  // namespace vesk::testing
