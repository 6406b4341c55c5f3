#include <quickjs.h>

#include <atomic>
#include <span>

#include <nlohmann/json.hpp>

#include "support.h"

namespace vesk::testing {
namespace {

using EvalTest = RuntimeTest;

TEST_F(EvalTest, ClassicScriptsShareTheGlobalScope) {
    eval("var counter = 1; function bump() { return ++counter; }");
    eval("let later = 5;");
    EXPECT_EQ(eval("bump() + later").as_number(), 7);
    EXPECT_EQ(eval_string("typeof globalThis.bump"), "function");
}

TEST_F(EvalTest, ThrownErrorCarriesMessageStackAndData) {
    auto result = context_.eval("function inner() { throw new TypeError('bad input'); }\ninner();",
                                {.file_name = "logic.js"});
    ASSERT_FALSE(result);
    const Error& error = result.error();
    EXPECT_EQ(error.kind, ErrorKind::Thrown);
    EXPECT_EQ(error.code, "E_JS_THROWN");
    EXPECT_EQ(error.name, "Error");
    EXPECT_EQ(error.message, "bad input");
    EXPECT_NE(error.stack.find("inner"), std::string::npos) << error.stack;
    EXPECT_NE(error.stack.find("logic.js"), std::string::npos) << error.stack;
    EXPECT_EQ(error.data, (nlohmann::json{{"thrown", "TypeError: bad input"}, {"is_error", true}}));
    EXPECT_EQ(error.thrown.get("name")->as_string(), "TypeError");
    EXPECT_EQ(to_string(error), "bad input");
}

TEST_F(EvalTest, ThrownNonErrorValues) {
    struct Case {
        const char* source;
        const char* message;
        nlohmann::json data;
    };
    const Case cases[] = {
        {"throw 'plain text'", "JavaScript threw a value", {{"thrown", "plain text"}, {"is_error", false}}},
        {"throw 42", "JavaScript threw a value", {{"thrown", "42"}, {"is_error", false}}},
        {"throw {message: 'from object'}", "from object", {{"thrown", "[object Object]"}, {"is_error", false}}},
        {"throw {toString() { throw 1; }}", "JavaScript threw a value", {{"is_error", false}}},
        {"throw null", "JavaScript threw a value", {{"thrown", "null"}, {"is_error", false}}},
    };
    for (const auto& c : cases) {
        auto result = context_.eval(c.source);
        ASSERT_FALSE(result) << c.source;
        EXPECT_EQ(result.error().message, c.message) << c.source;
        EXPECT_EQ(result.error().data, c.data) << c.source;
    }
}

TEST_F(EvalTest, SyntaxErrorIsAThrownValue) {
    auto result = context_.eval("let = = 1;", {.file_name = "broken.js"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().thrown.get("name")->as_string(), "SyntaxError");
    EXPECT_FALSE(result.error().message.empty());
}

TEST_F(EvalTest, StrictModeOption) {
    EXPECT_TRUE(context_.eval("undeclared1 = 1"));
    EXPECT_FALSE(context_.eval("undeclared2 = 1", {.strict = true}));
}

TEST_F(EvalTest, HostFunctionsAndTheirErrors) {
    ASSERT_TRUE(context_.set_global_function("add", 2, [](const CallInfo& call) -> Result<Value> {
        auto a = call.arg(0).as_number();
        auto b = call.arg(1).as_number();
        if (!a || !b) return std::unexpected(type_error("add: numbers expected"));
        return call.context.number(*a + *b);
    }));
    ASSERT_TRUE(context_.set_global_function("fail", 0, [](const CallInfo&) -> Result<Value> {
        return std::unexpected(host_error("E_NOT_FOUND", "no such page", nlohmann::json{{"bizCode", 3}}));
    }));
    EXPECT_EQ(eval("add(2, 3)").as_number(), 5);
    EXPECT_EQ(eval_string("add.name + add.length"), "add2");
    EXPECT_EQ(eval_string("try { add('x') } catch (e) { `${e instanceof TypeError}:${e.message}` }"),
              "true:add: numbers expected");
    EXPECT_EQ(eval_string("try { fail() } catch (e) { `${e instanceof Error}|${e.code}|${e.message}|${e.data.bizCode}` }"),
              "true|E_NOT_FOUND|no such page|3");
    // A host error passes through script unchanged in code and data.
    auto result = context_.eval("fail()");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no such page");
    EXPECT_EQ(result.error().thrown.get("code")->as_string(), "E_NOT_FOUND");
}

// A lazily made function reads, calls and fails like one set at once, in every
// context that defines it, and one defined over an existing property or on an
// object that takes no new ones behaves as set does.
TEST_F(EvalTest, LazyFunctionsBehaveLikeFunctionsSetAtOnce) {
    static const LazyFunction* add = new_lazy_function("lazyAdd", 2, [](const CallInfo& call) -> Result<Value> {
        auto a = call.arg(0).as_number();
        auto b = call.arg(1).as_number();
        if (!a || !b) return std::unexpected(host_error("E_INVALID_ARG", "lazyAdd: numbers expected"));
        return call.context.number(*a + *b);
    });
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(lazy_function_name(*add), "lazyAdd");
    EXPECT_EQ(lazy_function_length(*add), 2);

    auto other = runtime_->new_context();
    ASSERT_TRUE(other) << other.error().message;
    for (const Context* context : {&context_, &*other}) {
        auto target = context->eval("globalThis.target = {}; target");
        ASSERT_TRUE(target);
        ASSERT_TRUE(context->define_lazy_function(*target, *add));
        auto read = context->eval(
            "const d = Object.getOwnPropertyDescriptor(target, 'lazyAdd');"
            "[Object.keys(target).join(), d.writable, d.enumerable, d.configurable, typeof d.value,"
            " target.lazyAdd.name, target.lazyAdd.length, target.lazyAdd === target.lazyAdd, target.lazyAdd(2, 3),"
            " (() => { try { target.lazyAdd('x'); } catch (e) { return e.code + ':' + e.message; } })()].join('|')");
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->to_string().value_or(""),
                  "lazyAdd|true|true|true|function|lazyAdd|2|true|5|E_INVALID_ARG:lazyAdd: numbers expected");
    }
    other->release();

    auto existing = context_.eval("globalThis.had = {lazyAdd: 1}; had");
    ASSERT_TRUE(existing);
    ASSERT_TRUE(context_.define_lazy_function(*existing, *add));
    EXPECT_EQ(eval_string("had.lazyAdd(1, 1)"), "2");
    auto frozen = context_.eval("globalThis.closed = Object.preventExtensions({}); closed");
    ASSERT_TRUE(frozen);
    const bool by_set = frozen->set("lazyAdd", context_.number(1)).has_value();
    EXPECT_EQ(context_.define_lazy_function(*frozen, *add).has_value(), by_set);
    EXPECT_EQ(eval_string("typeof closed.lazyAdd"), "undefined");
}

TEST_F(EvalTest, RethrownScriptValueKeepsIdentity) {
    ASSERT_TRUE(context_.set_global_function("callIt", 1, [](const CallInfo& call) -> Result<Value> {
        return call.arg(0).call();
    }));
    EXPECT_EQ(eval_string("const mine = {tag: 'x'}; try { callIt(() => { throw mine; }) } catch (e) { String(e === mine) }"),
              "true");
}

TEST_F(EvalTest, JsonConversions) {
    const std::vector<nlohmann::json> cases = {
        nullptr, true, 1.5, 42, -7, "héllo ✓", nlohmann::json::array({1, "two", nullptr}),
        nlohmann::json{{"a", {{"b", nlohmann::json::array()}}}, {"c", "d"}},
    };
    for (const auto& json : cases) {
        auto value = context_.from_json(json);
        ASSERT_TRUE(value) << json.dump();
        auto back = value->to_json();
        ASSERT_TRUE(back) << json.dump();
        EXPECT_EQ(*back, json);
    }
    EXPECT_EQ(eval("({when: new Date(0), skip: undefined, f() {}, n: NaN})").to_json(),
              (nlohmann::json{{"when", "1970-01-01T00:00:00.000Z"}, {"n", nullptr}}));
    auto none = eval("undefined").to_json();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, "E_INVALID_DATA");
    auto cyclic = eval("const o = {}; o.self = o; o").to_json();
    ASSERT_FALSE(cyclic);
    EXPECT_EQ(cyclic.error().kind, ErrorKind::Thrown);
    auto parsed = context_.parse_json("{\"x\": [1, 2]}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->get("x")->get(1u)->as_number(), 2);
    EXPECT_FALSE(context_.parse_json("{bad"));
}

TEST_F(EvalTest, BytecodeRoundTripAndRefusals) {
    auto bytecode = context_.compile("var fromBytecode = 6 * 7; fromBytecode", {.file_name = "pre.js"});
    ASSERT_TRUE(bytecode) << bytecode.error().message;
    auto other = runtime_->new_context();
    ASSERT_TRUE(other);
    auto value = other->eval_bytecode(VerifiedBytecode::trust_verified(*bytecode));
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(value->as_number(), 42);
    EXPECT_EQ(other->global().get("fromBytecode")->as_number(), 42);

    auto empty = context_.eval_bytecode(VerifiedBytecode::trust_verified(std::vector<std::uint8_t>{}));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, "E_INVALID_DATA");

    auto foreign = *bytecode;
    foreign[0] ^= 0x01;
    auto refused = context_.eval_bytecode(VerifiedBytecode::trust_verified(foreign));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "E_NOT_SUPPORTED");

    auto truncated = std::vector<std::uint8_t>(bytecode->begin(), bytecode->begin() + 1);
    EXPECT_FALSE(context_.eval_bytecode(VerifiedBytecode::trust_verified(truncated)));
}

TEST_F(EvalTest, StaticScriptRunsFromOneCompilationInEveryContext) {
    // Top-level `let` and functions land in each context's own global scope,
    // and errors thrown while running keep the script's file name.
    static constexpr std::string_view kScript =
        "let calls = 0; function hit() { return ++calls; }\n"
        "if (globalThis.failNow) throw new Error('asked to fail');\n"
        "hit();";
    auto first = context_.eval_static(kScript, {.file_name = "static.js"});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->as_number(), 1);
    EXPECT_EQ(eval("hit()").as_number(), 2);

    auto other = runtime_->new_context();
    ASSERT_TRUE(other);
    auto second = other->eval_static(kScript, {.file_name = "static.js"});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->as_number(), 1);  // its own `calls`, not the first context's

    auto failing = runtime_->new_context();
    ASSERT_TRUE(failing);
    ASSERT_TRUE(failing->eval("globalThis.failNow = true;"));
    auto failed = failing->eval_static(kScript, {.file_name = "static.js"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "asked to fail");
    EXPECT_NE(failed.error().stack.find("static.js"), std::string::npos) << failed.error().stack;

    static constexpr std::string_view kBroken = "let = ;";
    EXPECT_FALSE(context_.eval_static(kBroken));
    EXPECT_FALSE(other->eval_static(kBroken));  // a failed compilation is not kept
}

// The names a static script brings (keys, function names, texts, the file
// name) are read once per runtime and must outlive the context that first
// read them.
TEST_F(EvalTest, AStaticScriptKeepsItsNamesAfterTheContextThatFirstRanItGoes) {
    static constexpr std::string_view kScript =
        "function zqNamedOnlyHere() { throw new Error('zqThrownText'); }\n"
        "({ zqKeyOnlyHere: zqNamedOnlyHere.name, zqOther: 'zqTextOnlyHere', run: zqNamedOnlyHere })";
    auto read = [&](const Context& context) {
        auto value = context.eval_static(kScript, {.file_name = "zqFileOnlyHere.js"});
        if (!value) return std::string("failed: ") + value.error().message;
        EXPECT_TRUE(context.set_global("zqResult", *value));
        auto text = context.eval(
            "const zqFailure = (() => { try { zqResult.run() } catch (e) { return e.message + ' ' + e.stack } })();"
            "JSON.stringify(zqResult) + ' ' + zqFailure");
        return text ? text->to_string().value_or("<no text>") : std::string("failed: ") + text.error().message;
    };
    auto first = runtime_->new_context();
    ASSERT_TRUE(first);
    const std::string expected = read(*first);
    EXPECT_NE(expected.find(R"({"zqKeyOnlyHere":"zqNamedOnlyHere","zqOther":"zqTextOnlyHere"} zqThrownText)"),
              std::string::npos)
        << expected;
    EXPECT_NE(expected.find("zqFileOnlyHere.js"), std::string::npos) << expected;
    first->release();
    runtime_->collect_garbage();
    for (int round = 0; round < 2; ++round) {
        auto next = runtime_->new_context();
        ASSERT_TRUE(next);
        EXPECT_EQ(read(*next), expected);
        next->release();
        runtime_->collect_garbage();
    }
}

TEST_F(EvalTest, TypeStoreKeepsOneObjectPerType) {
    struct Binding {
        std::string app_id;
    };
    auto stored = context_.store().emplace<Binding>(Binding{"demo"});
    EXPECT_EQ(context_.store().get<Binding>(), stored);
    EXPECT_EQ(context_.store().get<int>(), nullptr);
    context_.store().insert(std::make_shared<Binding>(Binding{"other"}));
    EXPECT_EQ(context_.store().get<Binding>()->app_id, "other");
    EXPECT_EQ(context_.store().remove<Binding>()->app_id, "other");
    EXPECT_EQ(context_.store().get<Binding>(), nullptr);
}

TEST_F(EvalTest, VeskNamespaceObject) {
    EXPECT_EQ(eval_string("Vesk.version + '/' + Vesk.revision"), "0.7.0/unknown");
    // Sealing it the way the bootstrap does keeps ordinary logic working.
    eval("Object.defineProperty(globalThis, 'Vesk', {value: Vesk, writable: false, configurable: false});"
         "Object.freeze(Vesk);");
    eval("Vesk.version = 'x'; var later = 1; function f() {}");
    EXPECT_EQ(eval_string("Vesk.version"), "0.7.0");
    EXPECT_FALSE(context_.eval("'use strict'; Object.defineProperty(globalThis, 'Vesk', {value: 1})"));
}

TEST_F(EvalTest, InterruptEndsRunawayScript) {
    runtime_->interrupt();
    auto result = context_.eval("for (;;) {}");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("interrupted"), std::string::npos) << result.error().message;
    EXPECT_TRUE(context_.eval("1 + 1"));
}

// A script allocating without end stops at its runtime's memory limit, even
// when it catches the error and allocates on; the runtime's scripts stay ended
// while it holds that memory, other runtimes run on, and once the hoarding
// context is released the runtime runs scripts again.
TEST(MemoryLimit, EndsAScriptAllocatingWithoutEndUntilItsMemoryIsReleased) {
    constexpr std::size_t kLimit = 16 * 1024 * 1024;
    auto runtime = Runtime::create({.memory_limit = kLimit});
    ASSERT_TRUE(runtime) << runtime.error().message;
    auto other = Runtime::create();
    ASSERT_TRUE(other) << other.error().message;
    auto hoarder = (*runtime)->new_context();
    ASSERT_TRUE(hoarder);
    auto bystander = (*other)->new_context();
    ASSERT_TRUE(bystander);

    {
        auto result = hoarder->eval(
            "var hoard = [];"
            "for (let i = 0; i < 100000; ++i) { try { hoard.push(new Array(10000).fill(i)); } catch (e) {} }"
            "'survived'");
        ASSERT_FALSE(result) << "the loop ran to its end";
        EXPECT_NE(result.error().message.find("interrupted"), std::string::npos) << result.error().message;
    }
    EXPECT_TRUE((*runtime)->memory_exhausted());
    // Later work of the same logic ends too, allocating or not.
    EXPECT_FALSE(hoarder->eval("let n = 0; for (let i = 0; i < 10000000; ++i) n += i; n"));
    EXPECT_FALSE(hoarder->eval("new Array(1000000).fill(0).length"));
    auto answer = bystander->eval("6 * 7");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->as_number(), 42);

    hoarder->release();
    (*runtime)->collect_garbage();
    EXPECT_FALSE((*runtime)->memory_exhausted());
    auto fresh = (*runtime)->new_context();
    ASSERT_TRUE(fresh);
    auto again = fresh->eval("[1, 2, 3].length");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->as_number(), 3);
    fresh->release();
    bystander->release();
}

// Fills the engine's heap to its limit with blocks of the host's, leaving
// about `room` bytes free; the blocks are freed with the object.
class HeapFill {
public:
    HeapFill(JSRuntime* rt, std::size_t room) : rt_(rt) {
        void* gap = room ? js_malloc_rt(rt_, room) : nullptr;
        for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 2)
            while (void* block = js_malloc_rt(rt_, size)) blocks_.push_back(block);
        if (gap) js_free_rt(rt_, gap);
    }
    ~HeapFill() {
        for (void* block : blocks_) js_free_rt(rt_, block);
    }
    HeapFill(const HeapFill&) = delete;
    HeapFill& operator=(const HeapFill&) = delete;

private:
    JSRuntime* rt_;
    std::vector<void*> blocks_;
};

// A runtime with a small memory limit, whose heap the tests fill.
class HeapAtTheLimit : public RuntimeTest {
protected:
    RuntimeOptions runtime_options() const override { return {.memory_limit = 8 * 1024 * 1024}; }
};

// Errors thrown with the heap at its limit, at every room left below it:
// what does not fit is left out of the error, which still reaches the catch.
// A stack text that did not fit freed the error being thrown, and an error
// object that did not fit recursed in the engine until the stack ran out.
TEST_F(HeapAtTheLimit, ErrorsThrownStillReachTheirCatch) {
    // The script's value is the probe.
    Value probe = eval(R"(
        globalThis.throwers = [
            () => null.x,
            () => JSON.parse('{'),
            () => [].reduce((a, b) => a),
            () => { throw new RangeError('made by the script'); },
        ];
        globalThis.probe = (i) => {
            try { throwers[i](); return 'returned'; } catch (e) { return e === null ? 'null' : typeof e; }
        };
    )");
    ASSERT_TRUE(probe.is_function());
    for (int thrower = 0; thrower < 4; ++thrower) {
        const Value index = context_.number(thrower);
        for (std::size_t room = 0; room <= 2048; room += 8) {
            HeapFill fill(runtime_->js_runtime(), room);
            // Past the limit the call may also end as interrupted: any result
            // or error will do, as long as the process lives through it.
            (void)probe.call(std::span(&index, 1));
        }
        auto caught = probe.call(std::span(&index, 1));
        ASSERT_TRUE(caught) << caught.error().message;
        EXPECT_EQ(caught->as_string(), "object") << "thrower " << thrower;
    }
}

// A script ended while the heap is at its limit ends for good: the
// "interrupted" error that cannot be caught gets room to be made, where it
// used to become a null that the script's catch took, running on.
TEST_F(HeapAtTheLimit, AnEndedScriptCannotCatchItsEnd) {
    Value spin = eval(R"(
        globalThis.spin = () => {
            let caught = 0;
            for (let i = 0; i < 20; ++i) { try { for (;;) {} } catch (e) { ++caught; } }
            return caught;
        };
    )");
    ASSERT_TRUE(spin.is_function());
    Runtime::CancelScope scope(*runtime_, std::make_shared<std::atomic<bool>>(true));
    for (std::size_t room : {0, 64, 256}) {
        HeapFill fill(runtime_->js_runtime(), room);
        auto ended = spin.call();
        ASSERT_FALSE(ended) << "caught the end " << ended->as_number().value_or(-1) << " times, room " << room;
        EXPECT_NE(to_string(ended.error()).find("interrupted"), std::string::npos) << to_string(ended.error());
    }
}

TEST_F(EvalTest, ReleasedContextRefusesHostCalls) {
    ASSERT_TRUE(context_.set_global_function("ping", 0, [](const CallInfo& call) -> Result<Value> {
        return call.context.string("pong");
    }));
    Value ping = eval("ping");
    context_.release();
    auto result = ping.call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "context released");
}

}  // namespace
}  // namespace vesk::testing
