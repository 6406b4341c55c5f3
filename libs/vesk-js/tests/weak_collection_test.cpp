#include "support.h"

namespace vesk::testing {
namespace {

// Garbage cycles holding keys of the runtime's WeakMaps (an AbortController
// is one, its signal is another's) used to leave the entries' values at a
// zero count; the next WeakMap lookup that touched one crashed the process.
class WeakCollectionTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        enable({"abort"});
    }

    // Looks up and adds entries of every WeakMap the abort module keeps.
    void use_the_weak_maps() {
        EXPECT_EQ(eval_string("(() => { let heard = 0;"
                              "for (let i = 0; i < 500; i++) {"
                              "  const ac = new AbortController(); ac.signal.addEventListener('abort', () => heard++);"
                              "  ac.abort(i); if (ac.signal.reason !== i) throw new Error('lost reason');"
                              "} return String(heard); })()"),
                  "500");
    }
};

TEST_F(WeakCollectionTest, CyclesHoldingWeakKeysAreCollectedSafely) {
    struct Case {
        const char* name;
        const char* script;
        bool freed;  // false where the engine cannot free it: a WeakMap value refers back to its key
    };
    const Case cases[] = {
        {"controllers in self cycles",
         "for (let i = 0; i < 3000; i++) { const o = {}; o.self = o; o.ac = new AbortController(); }", true},
        {"signals as values of the script's own WeakMap, keyed by cycles",
         "{ const byOwner = new WeakMap(); globalThis.byOwner = byOwner;"
         "  for (let i = 0; i < 3000; i++) { const owner = {}; owner.self = owner; byOwner.set(owner, AbortSignal.abort(i)); } }",
         true},
        {"a controller and its signal in one cycle",
         "for (let i = 0; i < 3000; i++) { const ac = new AbortController(); const o = {ac, signal: ac.signal}; o.self = o; }",
         true},
        {"listeners that keep nothing",
         "for (let i = 0; i < 3000; i++) { const o = {}; o.self = o; o.ac = new AbortController();"
         "  o.ac.signal.addEventListener('abort', () => {}); }",
         true},
        {"listeners closing over their target",
         "for (let i = 0; i < 3000; i++) { const o = {}; o.self = o; o.ac = new AbortController();"
         "  o.ac.signal.addEventListener('abort', () => o.ac.signal.reason); o.ac.signal.onabort = () => o; }",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime_->collect_garbage();
        const auto baseline = runtime_->live_object_count();
        eval(c.script);
        runtime_->collect_garbage();
        runtime_->collect_garbage();
        use_the_weak_maps();
        eval("delete globalThis.byOwner;");
        runtime_->collect_garbage();
        // 3000 rounds of kept objects would leave thousands.
        if (c.freed) {
            EXPECT_LT(runtime_->live_object_count(), baseline + 50);
        }
    }
}

// Live entries survive collections that free their neighbours.
TEST_F(WeakCollectionTest, LiveControllersKeepTheirSignals) {
    eval("globalThis.kept = []; globalThis.heard = 0;"
         "for (let i = 0; i < 1000; i++) {"
         "  const o = {}; o.self = o; o.ac = new AbortController();"
         "  if (i % 10 === 0) { const ac = new AbortController(); ac.signal.addEventListener('abort', () => heard++); kept.push(ac); }"
         "}");
    runtime_->collect_garbage();
    runtime_->collect_garbage();
    EXPECT_EQ(eval_string("kept.forEach((ac, i) => ac.abort(i)); [heard, kept.every((ac, i) => ac.signal.reason === i)].join()"),
              "100,true");
}

}  // namespace
}  // namespace vesk::testing
