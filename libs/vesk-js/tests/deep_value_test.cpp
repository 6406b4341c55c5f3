// Script data nested far deeper than any native converter's stack allows:
// every path that walks it ends in an error the script can catch.
#include <nlohmann/json.hpp>

#include "support.h"

namespace vesk::testing {
namespace {

class DeepValueTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(enable({"console"}));
        // Built in a loop: making it takes no recursion.
        eval("globalThis.nest = (depth, make) => { let v = 0; for (let i = 0; i < depth; i++) v = make(v); return v; };"
             "globalThis.deepObject = nest(100000, (v) => ({v}));"
             "globalThis.deepArray = nest(100000, (v) => [v]);"
             "globalThis.caught = (f) => { try { f(); return 'returned'; } catch (e) { return e.name + ': ' + e.message; } };");
    }
};

// ThreadSanitizer's frames are several times larger than the engine's stack
// budget assumes; the address-sanitized and plain runs cover these walks.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "the engine's stack budget does not fit the thread sanitizer's frames"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

TEST_F(DeepValueTest, StringifyThrowsACatchableStackOverflow) {
    SKIP_UNDER_THREAD_SANITIZER();
    for (const char* call : {"JSON.stringify(deepObject)", "JSON.stringify(deepArray)",
                             "JSON.stringify(deepObject, (k, v) => v)", "JSON.stringify({toJSON: () => deepArray})"}) {
        EXPECT_EQ(eval_string(fmt::format("caught(() => {})", call)), "InternalError: stack overflow") << call;
    }
    // The engine is whole afterwards, and moderate depth still writes.
    EXPECT_EQ(eval_string("JSON.stringify(nest(3, (v) => ({v})))"), R"({"v":{"v":{"v":0}}})");
    EXPECT_EQ(eval_string("JSON.stringify(nest(5000, (v) => [v])).length"), "10001");
}

TEST_F(DeepValueTest, StringifyStillFindsCyclesAndOnlyCycles) {
    // A cycle far down, through arrays and objects.
    EXPECT_EQ(eval_string("const top = {}; let at = top;"
                          "for (let i = 0; i < 3000; i++) { at.next = i % 2 ? {} : [{}]; at = i % 2 ? at.next : at.next[0]; }"
                          "at.back = top; caught(() => JSON.stringify(top))"),
              "TypeError: circular reference");
    // The same object twice side by side, or again after its subtree, is no cycle.
    EXPECT_EQ(eval_string("const shared = {x: [1]}; JSON.stringify({a: shared, b: [shared, {c: shared}]})"),
              R"({"a":{"x":[1]},"b":[{"x":[1]},{"c":{"x":[1]}}]})");
    // A stringify that threw half-way leaves nothing behind for the next one,
    // and one called from inside another keeps its own objects.
    EXPECT_EQ(eval_string("const half = {a: {b: {toJSON() { throw new Error('no'); }}}};"
                          "const first = caught(() => JSON.stringify(half)); delete half.a.b.toJSON;"
                          "first + ' / ' + JSON.stringify(half)"),
              R"(Error: no / {"a":{"b":{}}})");
    EXPECT_EQ(eval_string("const inner = [1]; JSON.stringify({inner, text: {toJSON: () => JSON.stringify({inner})}})"),
              R"({"inner":[1],"text":"{\"inner\":[1]}"})");
    // Many objects on the stack at once (past every hash table resize) with a
    // cycle back to each level's parent.
    EXPECT_EQ(eval_string("const wide = nest(2000, (v) => ({v})); let probe = wide;"
                          "for (let i = 0; i < 1999; i++) probe = probe.v; probe.v = wide.v.v;"
                          "caught(() => JSON.stringify(wide))"),
              "TypeError: circular reference");
}

TEST_F(DeepValueTest, StructuredCloneThrowsACatchableStackOverflow) {
    for (const char* value : {"deepObject", "deepArray", "new Map([[1, deepObject]])"})
        EXPECT_EQ(eval_string(fmt::format("caught(() => structuredClone({}))", value)), "InternalError: stack overflow")
            << value;
    EXPECT_EQ(eval_string("structuredClone(nest(1000, (v) => [v])).flat(Infinity)[0]"), "0");
}

TEST_F(DeepValueTest, OtherWalksOfTheEngineThrowToo) {
    SKIP_UNDER_THREAD_SANITIZER();
    for (const char* call : {"String(deepArray)", "deepArray.flat(Infinity)"})
        EXPECT_EQ(eval_string(fmt::format("caught(() => {})", call)), "InternalError: stack overflow") << call;
    EXPECT_EQ(eval_string("caught(() => JSON.parse('['.repeat(100000)))"), "SyntaxError: stack overflow");
    auto text = eval("deepArray").to_string();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "stack overflow");
}

TEST_F(DeepValueTest, ConsoleWritesDeepValuesWithoutFailing) {
    console_lines();
    eval("console.log(deepObject); console.log('%o', deepArray); console.log('%j', deepObject);"
         "console.log('after')");
    auto lines = console_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message(), "{ v: { v: { v: [Object] } } }");
    EXPECT_EQ(lines[1].message(), "[ [ [ [Array] ] ] ]");
    EXPECT_EQ(lines[2].message(), "[Circular]");  // what %j writes for a value it cannot write
    EXPECT_EQ(lines[3].message(), "after");
}

TEST_F(DeepValueTest, HostConversionsReturnAnError) {
    SKIP_UNDER_THREAD_SANITIZER();
    for (const char* name : {"deepObject", "deepArray"}) {
        Value deep = eval(name);
        auto text = deep.to_json_text();
        ASSERT_FALSE(text) << name;
        EXPECT_EQ(text.error().kind, ErrorKind::Thrown);
        EXPECT_EQ(text.error().message, "stack overflow");
        EXPECT_FALSE(deep.to_json()) << name;
    }
    // What the host takes nests at most kMaxHostJsonDepth levels, as what it gives.
    EXPECT_TRUE(eval("nest(1000, (v) => [v])").to_json_text());
    auto deeper = eval("nest(1001, (v) => ({v}))").to_json();
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().name, "RangeError");
    EXPECT_EQ(deeper.error().message, "value nests deeper than 1000 levels of arrays and objects");
    // An uncaught deep value is reported, not written out.
    console_lines();
    EXPECT_FALSE(context_.eval("throw deepObject"));
    eval("Promise.reject(deepArray)");
    runtime_->run_for(std::chrono::milliseconds(0));
    EXPECT_EQ(eval_string("1 + 1"), "2");
}

}  // namespace
}  // namespace vesk::testing
