/*
 * Runs small scripts against the modules a context can enable and compares the text they give with
 * expected strings, together with the log lines and timer counts seen from C++. A test first
 * enables the modules it needs on context_, then evaluates script in it; where a timer must fire,
 * it turns the loop with run_for or run_until before looking at the result. Uncaught script errors
 * and console output are read back through console_lines(). What a script declares at top level
 * stays in the context for the later evals of the same test, so the order of those evals matters.
 */
#include <set>
#include <ostrel/testing/eventually.h>

#include <fmt/format.h>

#include "state.h"
#include "support.h"

namespace vesk::testing {
namespace {

using ModulesTest = RuntimeTest;
using orvane::log::Level;
using orvane::log::LogTag;

TEST_F(ModulesTest, RegistryKnowsEveryNameInDependencyOrder) {
    // A dependency has to stand at a smaller index than the module that needs it, so one pass over
    // kModuleNames in order meets it first. A dependency missing from the table fails too:
    // std::find then gives end(), whose distance is the size of the table and so not below i.
    for (std::size_t i = 0; i < kModuleNames.size(); ++i) {
        EXPECT_TRUE(is_module_name(kModuleNames[i]));
        for (auto dependency : module_dependencies(kModuleNames[i])) {
            auto at = std::find(kModuleNames.begin(), kModuleNames.end(), dependency);
            EXPECT_LT(at - kModuleNames.begin(), static_cast<std::ptrdiff_t>(i))
                << kModuleNames[i] << " needs " << dependency;
        }
    }
    // EnablingErrors below relies on this same name being unknown.
    EXPECT_FALSE(is_module_name("fs"));
}

// The script halves live in .js files that no compiler sees until a context
// installs them; a syntax error in any of them fails here with its line.
TEST_F(ModulesTest, EveryEmbeddedScriptCompiles) {
    const auto scripts = detail::embedded_scripts();
    // A lower bound, so adding a script needs no change here, while an empty list can't let the
    // loop below pass without having checked anything.
    ASSERT_GE(scripts.size(), 14u);
    std::set<std::string_view> files;
    for (const auto& script : scripts) {
        // insert() gives false in second when the name is already in the set. Errors and stacks
        // name a script by its file, so two scripts sharing a name could not be told apart there.
        EXPECT_TRUE(files.insert(script.file).second) << script.file << " twice";
        EXPECT_FALSE(script.source.empty()) << script.file;
        auto compiled = context_.compile(script.source, {.file_name = script.file, .strict = true});
        EXPECT_TRUE(compiled) << (compiled ? "" : compiled.error().message + "\n" + compiled.error().stack);
    }
    // The control for the loop above, which would also pass if compile accepted everything. The
    // mistake stands after the first line break of the source, so the stack has to say <broken>:2;
    // that is what makes a failure in a real script point at its file and line.
    auto broken = context_.compile("(function (internals) {\n  const = 1;\n})", {.file_name = "<broken>", .strict = true});
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().stack.find("<broken>:2"), std::string::npos) << broken.error().stack;
}

TEST_F(ModulesTest, EnablingErrors) {
    struct Case {
        std::vector<std::string_view> names;
        const char* code;
        const char* message;
    };
    // The known name stands before the unknown one, so a call that enabled names as it went would
    // have installed timer before it reached fs. The checks after the loop would then see it.
    const Case cases[] = {
        {{"timer", "fs"}, "E_INVALID_ARG", "unknown module: fs"},
    };
    for (const auto& c : cases) {
        auto result = context_.enable_modules(c.names);
        // ASSERT ends the test here on an unexpected success, since the lines below read error(),
        // which a successful result does not have.
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
    }
    // Nothing was enabled by the failed calls.
    EXPECT_FALSE(context_.module_enabled("timer"));
    // module_enabled shows what the context has noted down; this looks at the global itself, so an
    // install that was begun and then given up would show here.
    EXPECT_EQ(eval_string("typeof setTimeout"), "undefined");
}

TEST_F(ModulesTest, DependenciesAreEnabledFirst) {
    enable({"abort"});
    // The script asked for abort alone; the other three names come in as its dependencies. That
    // console stays off shows that enabling one module does not install the whole table.
    for (auto name : {"timer", "event", "exception", "abort"}) EXPECT_TRUE(context_.module_enabled(name)) << name;
    EXPECT_FALSE(context_.module_enabled("console"));
    EXPECT_EQ(eval_string("[typeof setTimeout, typeof EventTarget, typeof DOMException, typeof AbortController].join()"),
              "function,function,function,function");
    enable({"abort", "timer"});  // already enabled: nothing happens
}

// Modules installed on first use, each case in a fresh context: reading a
// global installs its module (and the modules it needs) and gives the real
// value; writing one first installs the module and keeps what was written; a
// module that reads another's hidden helper installs that one too.
TEST_F(ModulesTest, ModulesOnFirstUseInstallAtTheFirstReadOrWrite) {
    struct Case {
        std::string_view module;
        const char* script;
        const char* expected;
    };
    // In the first row typeof binds tighter than +, so it looks at the accessor's get before
    // anything has read URL: that gives "function", and new URL then runs the getter and finds the
    // real class. In the third row the assignment installs the url module first and then keeps the
    // 7, which is why URLSearchParams is a function although URL itself was never read before the
    // write.
    const Case cases[] = {
        {"url", "typeof Object.getOwnPropertyDescriptor(globalThis, 'URL').get + ':' + new URL('http://a.test/x').pathname",
         "function:/x"},
        {"url", "[typeof TextEncoder, new URLSearchParams('a=1').get('a')].join()", "function,1"},
        {"url", "URL = 7; [URL, typeof URLSearchParams].join()", "7,function"},
        {"exception", "DOMException = 1; DOMException", "1"},
        {"exception", "new DOMException('m', 'AbortError').name", "AbortError"},
        {"abort", "new AbortController().signal instanceof EventTarget", "true"},
        {"buffer", "atob(btoa('hi'))", "hi"},
        {"event", "globalThis.Event = 'mine'; Event", "mine"},
    };
    for (const auto& c : cases) {
        // A case needs globals that no earlier case has touched: once a script has read or
        // replaced URL, its first use can't be seen again in that context. Hence the old context
        // is released and a new one takes its place in context_.
        context_.release();
        auto context = runtime_->new_context();
        ASSERT_TRUE(context);
        context_ = *context;
        const std::string_view names[] = {c.module};
        ASSERT_TRUE(context_.enable_modules(names, ModuleLoading::OnFirstUse)) << c.module;
        auto value = context_.eval(c.script);
        ASSERT_TRUE(value) << c.script << ": " << value.error().message;
        // A value that can't be turned into a string compares as <error>, so the case fails with
        // its script shown and the loop goes on.
        EXPECT_EQ(value->to_string().value_or("<error>"), c.expected) << c.script;
    }
}

TEST_F(ModulesTest, BuiltInsTheEngineLacks) {
    // The test enables no module itself. A miss gives undefined, which join writes as nothing: -1
    // counts from the end and gives 3, 0 gives 1, and the two misses leave the bare bars in 3|1||.
    EXPECT_EQ(eval_string("[[1, 2, 3].at(-1), [1, 2, 3].at(0), [].at(0), [1].at(5)].join('|')"), "3|1||");
    // The method works on array-likes too: with length 2, index -2 becomes 2 - 2 = 0 and gives
    // 'a'.
    EXPECT_EQ(eval_string("Array.prototype.at.call({length: 2, 0: 'a', 1: 'b'}, -2)"), "a");
    // toString is inherited from Object.prototype and so not an own property, while the number 0
    // finds the array's element because property keys are turned into strings.
    EXPECT_EQ(eval_string("[Object.hasOwn({a: 1}, 'a'), Object.hasOwn({a: 1}, 'toString'), Object.hasOwn([1], 0)].join()"),
              "true,false,true");
    EXPECT_EQ(eval_string("try { Object.hasOwn(null, 'a') } catch (e) { e instanceof TypeError }"), "true");
    // Writing through the copy must leave the source alone at each depth: src keeps its 2, the
    // copy shows 3, and a cloned undefined stays undefined, which makes 23undefined.
    EXPECT_EQ(eval_string("const src = {a: [1, {b: 2}]}; const copy = structuredClone(src);"
                          "copy.a[1].b = 3; `${src.a[1].b}${copy.a[1].b}${structuredClone(undefined)}`"),
              "23undefined");
    EXPECT_EQ(eval_string("try { structuredClone(() => 1) } catch (e) { e instanceof TypeError }"), "true");
    // Object.keys lists enumerable properties, so 0 means that none of these names turns up when a
    // script walks over globalThis.
    EXPECT_EQ(eval_string("Object.keys(globalThis).filter(k => ['structuredClone', 'queueMicrotask', 'Vesk'].includes(k)).length"),
              "0");
}

TEST_F(ModulesTest, MicrotasksRunBeforeTimersAndErrorsAreReported) {
    enable({"timer"});
    // The timer is started first and still comes last, since microtasks run before the loop gets
    // to timers. Promise reactions and queueMicrotask callbacks share one queue in the order they
    // were added, so promise lands between micro1 and micro2. The throwing callback sits before
    // micro2 to show that the queue goes on after an error.
    eval("globalThis.order = [];"
         "setTimeout(() => order.push('timer'), 0);"
         "queueMicrotask(() => order.push('micro1'));"
         "Promise.resolve().then(() => order.push('promise'));"
         "queueMicrotask(() => { throw new Error('micro boom'); });"
         "queueMicrotask(() => order.push('micro2'));");
    run_for(std::chrono::milliseconds(30));
    EXPECT_EQ(eval_string("order.join()"), "micro1,promise,micro2,timer");
    auto lines = console_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level(), Level::Error);
    EXPECT_TRUE(lines[0].message().starts_with("Uncaught Error: micro boom")) << lines[0].message();
    // A bad argument throws at the call, where the caller can catch it, and not later as an
    // uncaught error.
    EXPECT_EQ(eval_string("try { queueMicrotask(1) } catch (e) { e instanceof TypeError }"), "true");
}

TEST_F(ModulesTest, TimersFireInDeadlineThenCreationOrder) {
    enable({"timer"});
    // A delay of -5 counts as 0, so t0b ties with t0a and follows it by creation order; self at 1
    // ms and t200 come after. The extra arguments 1 and 2 reach the callback and make t0a12.
    // Clearing a timer from within its own callback, or clearing an id that is unknown or not a
    // number, does nothing.
    eval("globalThis.log = [];"
         "setTimeout(() => log.push('t200'), 200);"
         "setTimeout((a, b) => log.push('t0a' + a + b), 0, 1, 2);"
         "setTimeout(() => log.push('t0b'), -5);"
         "const dropped = setTimeout(() => log.push('dropped'), 5); clearTimeout(dropped);"
         "let ticks = 0; const iv = setInterval(() => { log.push('iv'); if (++ticks === 3) clearInterval(iv); }, 2);"
         "const self = setTimeout(() => { clearTimeout(self); log.push('self'); }, 1);"
         "clearTimeout(99999); clearTimeout('x');");
    // Waits for the count to reach zero and not for a fixed time, so a slow machine can't cut the
    // interval short. The count gets there because the third tick clears its own interval.
    runtime_->run_until([&] { return context_.pending_timers() == 0; }, ostrel::testing::kWaitLimit);
    // Where the interval's ticks fall among the other timers depends on load, so they are left out
    // of the order and counted apart.
    EXPECT_EQ(eval_string("log.filter(x => x !== 'iv').join()"), "t0a12,t0b,self,t200");
    EXPECT_EQ(eval_string("log.filter(x => x === 'iv').length"), "3");
    EXPECT_EQ(context_.pending_timers(), 0u);
    // A string is refused; it is not evaluated as code.
    EXPECT_EQ(eval_string("try { setTimeout('code', 1) } catch (e) { e instanceof TypeError }"), "true");
}

TEST_F(ModulesTest, ThrowingTimerIsReportedAndOthersStillRun) {
    enable({"timer"});
    // Both timers are due at once and the throwing one was created first, so after turns true only
    // if its error did not stop the one behind it.
    eval("globalThis.after = false;"
         "setTimeout(() => { throw new RangeError('tick failed'); }, 0);"
         "setTimeout(() => { after = true; }, 0);");
    run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(eval_string("after"), "true");
    auto lines = console_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message().starts_with("Uncaught RangeError: tick failed")) << lines[0].message();
}

TEST_F(ModulesTest, TimersAreClearedWithTheirContext) {
    enable({"timer"});
    bool fired = false;
    // The callback writes to a local of this test, so none of the timers may outlive the test
    // body: the first three are cleared by the call below, the other two go with their context.
    ASSERT_TRUE(context_.set_global_function("mark", 0, [&fired](const CallInfo&) -> Result<Value> {
        fired = true;
        return Value();
    }));
    eval("setTimeout(mark, 5); setInterval(mark, 5); setTimeout(mark, 10);");
    // One count covers both kinds: two timeouts and one interval make 3.
    EXPECT_EQ(context_.clear_timers(), 3u);
    run_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(fired);

    eval("setTimeout(mark, 5); setInterval(mark, 5);");
    // The second way for timers to end: no clear_timers() call this time, just the release of the
    // context that started them. The loop is still run past both deadlines, so a timer left behind
    // would set fired.
    context_.release();
    run_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(fired);
}

TEST_F(ModulesTest, PendingTimersAreCappedPerContext) {
    // The loop makes kMaxPendingTimers + 1000 tries, so the cap's worth start and 1000 are
    // refused. Odd values of i use setInterval and even ones setTimeout, which shows that both
    // count against one cap; with an even cap the last i is odd, hence setInterval in the last
    // error. The delay of 1e9 ms keeps the timers pending throughout the test, and the doubled
    // braces are fmt's way to write single ones.
    enable({"timer"});
    // A loop starting timers without end: each start past the cap throws,
    // and the script goes on.
    EXPECT_EQ(eval_string(fmt::format(
                  "let first = 0, started = 0, refused = 0, error = ''; const noop = () => {{}};"
                  "for (let i = 0; i < {} + 1000; i++) {{"
                  "  try {{ const id = (i % 2 ? setInterval : setTimeout)(noop, 1e9); first ||= id; started++; }}"
                  "  catch (e) {{ refused++; error = e.name + ': ' + e.message; }}"
                  "}} [started, refused, error].join()",
                  kMaxPendingTimers)),
              fmt::format("{0},1000,RangeError: setInterval: more than {0} timers pending", kMaxPendingTimers));
    EXPECT_EQ(context_.pending_timers(), kMaxPendingTimers);
    // One cleared or fired makes room for one more.
    EXPECT_EQ(eval_string("clearTimeout(first); setTimeout(() => {}, 0); caught = ''; "
                          "try { setTimeout(noop, 0) } catch (e) { caught = e.name } caught"),
              "RangeError");
    // Clearing first freed one place, the 0 ms timer took it, and the start after that was
    // refused. Running the loop fires the 0 ms timer, which frees the place for the start below.
    run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(eval_string("typeof setTimeout(noop, 1e9)"), "number");
    // Another context of the runtime keeps its own count.
    auto other = runtime_->new_context();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->enable_modules({"timer"}));
    auto started = other->eval("typeof setTimeout(() => {}, 1e9)");
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(started->to_string().value_or(""), "number");
    // The count is back at the cap because the start after run_for took the freed place. The call
    // leaves the other context's timer alone, which is why that one still has 1 to clear.
    EXPECT_EQ(context_.clear_timers(), kMaxPendingTimers);
    EXPECT_EQ(other->clear_timers(), 1u);
}

TEST_F(ModulesTest, ConsoleGoesThroughTheTaggedLog) {
    enable({"console"});
    // Runs before an identity is set, so its line has the Native tag and no appid. Strings given
    // as arguments print bare, while strings inside an object are quoted.
    eval("console.log('plain', 1, {a: [1, 'x']}, null, undefined);");
    // The identity is applied as a line is logged, so changing it between evals changes the
    // tagging of one and the same console: appservice gives the OVLogic tag, page gives Native,
    // and both carry the appid.
    context_.set_console_identity(ConsoleIdentity{"demo.app", "appservice"});
    eval("console.warn('%s has %i items', 'cart', 3.7); console.error(new Error('bad'));"
         "console.info([1, [2, [3, [4]]]], new Map([[1, 'a']]), Symbol('s'), 10n, function named() {});"
         "const c = {}; c.c = c; console.log(c); console.assert(1 === 2, 'math');");
    context_.set_console_identity(ConsoleIdentity{"demo.app", "page"});
    eval("console.log('not logic');");

    auto lines = console_lines();
    // One line from the first eval, five from the second and one from the third. ASSERT is needed
    // because the indexes below are not checked.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].tag(), LogTag::Native);
    EXPECT_EQ(lines[0].appid(), std::nullopt);
    EXPECT_EQ(lines[0].message(), "plain 1 { a: [ 1, \"x\" ] } null undefined");
    EXPECT_EQ(lines[0].level(), Level::Info);

    EXPECT_EQ(lines[1].tag(), LogTag::OVLogic);
    EXPECT_EQ(lines[1].appid(), "demo.app");
    EXPECT_EQ(lines[1].level(), Level::Warn);
    // %i drops the fraction, so 3.7 prints as 3.
    EXPECT_EQ(lines[1].message(), "cart has 3 items");

    EXPECT_EQ(lines[2].level(), Level::Error);
    EXPECT_TRUE(lines[2].message().starts_with("Error: bad\n    at ")) << lines[2].message();
    // Arrays are written out three levels deep; the fourth, [4], shrinks to [Array].
    EXPECT_EQ(lines[3].message(), "[ 1, [ 2, [ 3, [Array] ] ] ] Map(1) { 1 => \"a\" } Symbol(s) 10n [Function: named]");
    // The object holds itself, so the printer has to mark the repeat or it would never end.
    EXPECT_EQ(lines[4].message(), "{ c: [Circular] }");
    EXPECT_EQ(lines[5].message(), "Assertion failed: math");
    EXPECT_EQ(lines[5].level(), Level::Error);
    EXPECT_EQ(lines[6].tag(), LogTag::Native);
    EXPECT_EQ(lines[6].appid(), "demo.app");
}

TEST_F(ModulesTest, EventTargetDispatch) {
    enable({"event"});
    // In the first dispatch the listener added twice runs once, then the handleEvent object, the
    // once listener and the one that stops the event, so 'never' is not reached. In the second,
    // the removed listener and the used-up once listener are gone, which leaves obj and stop. The
    // last three values are dispatchEvent's false for a cancelled event, its defaultPrevented, and
    // bubbles, which is false unless asked for.
    EXPECT_EQ(eval_string(R"(
        const target = new EventTarget();
        const seen = [];
        const listener = (e) => seen.push('fn:' + e.type + ':' + (e.target === target));
        target.addEventListener('ping', listener);
        target.addEventListener('ping', listener);  // duplicate ignored
        target.addEventListener('ping', { handleEvent(e) { seen.push('obj'); } });
        target.addEventListener('ping', () => seen.push('once'), { once: true });
        target.addEventListener('ping', (e) => { e.stopImmediatePropagation(); seen.push('stop'); });
        target.addEventListener('ping', () => seen.push('never'));
        target.dispatchEvent(new Event('ping'));
        target.removeEventListener('ping', listener);
        target.dispatchEvent(new Event('ping'));
        const cancel = new Event('c', { cancelable: true });
        target.addEventListener('c', (e) => e.preventDefault());
        seen.push(target.dispatchEvent(cancel), cancel.defaultPrevented, new Event('x').bubbles);
        seen.join();
    )"), "fn:ping:true,obj,once,stop,obj,stop,false,true,false");
    EXPECT_EQ(eval_string("class Custom extends EventTarget {}; new Custom() instanceof EventTarget"), "true");
    // Looking like an event is not enough: a plain object with a type is refused.
    EXPECT_EQ(eval_string("try { new EventTarget().dispatchEvent({type: 'x'}) } catch (e) { e instanceof TypeError }"), "true");
}

TEST_F(ModulesTest, DomException) {
    enable({"exception"});
    // code follows from the name, 20 for AbortError and 23 for TimeoutError. The second argument
    // may be the name itself or an options object that holds it.
    EXPECT_EQ(eval_string("const e = new DOMException('gone', 'AbortError');"
                          "[e instanceof Error, e.name, e.message, e.code, String(e), DOMException.ABORT_ERR,"
                          " new DOMException().name, new DOMException('m', {name: 'TimeoutError'}).code].join()"),
              "true,AbortError,gone,20,AbortError: gone,20,Error,23");
}

TEST_F(ModulesTest, AbortControllerSemantics) {
    enable({"abort"});
    // The first listener throws, yet the second one, onabort and abort() itself go on. abort()
    // without an argument makes a DOMException named AbortError as the reason, and a second abort
    // with another reason changes nothing.
    EXPECT_EQ(eval_string(R"(
        const controller = new AbortController();
        const signal = controller.signal;
        const seen = [];
        signal.addEventListener('abort', () => { throw new Error('listener broke'); });
        signal.addEventListener('abort', (e) => seen.push('listener:' + e.type));
        signal.onabort = () => seen.push('onabort');
        seen.push(signal.aborted);
        controller.abort();
        seen.push(signal.aborted, signal.reason.name, signal.reason instanceof DOMException);
        controller.abort('again');
        seen.push(signal.reason.name);
        try { signal.throwIfAborted(); } catch (e) { seen.push('thrown:' + e.name); }
        seen.join();
    )"), "false,listener:abort,onabort,true,AbortError,true,AbortError,thrown:AbortError");
    auto lines = console_lines();
    // A single line also shows that the second abort() sent no event, or the broken listener would
    // have been reported twice.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message().starts_with("Uncaught Error: listener broke")) << lines[0].message();

    // A listener added with a signal goes when that signal aborts, so hits stays at 1 over two
    // dispatches. Reasons are handed on as given, 'why' and 7, with no DOMException around them.
    EXPECT_EQ(eval_string(R"(
        const c2 = new AbortController();
        const target = new EventTarget();
        let hits = 0;
        target.addEventListener('x', () => hits++, { signal: c2.signal });
        target.dispatchEvent(new Event('x'));
        c2.abort('why');
        target.dispatchEvent(new Event('x'));
        [hits, c2.signal.reason, AbortSignal.abort(7).reason, AbortSignal.abort().aborted].join();
    )"), "1,why,7,true");
    EXPECT_EQ(eval_string("try { new AbortSignal() } catch (e) { e instanceof TypeError }"), "true");

    eval("globalThis.timed = AbortSignal.timeout(5);");
    // The signal changes when the loop runs its timer, and the loop has not been turned since the
    // call, so it still reads false.
    EXPECT_EQ(eval_string("timed.aborted"), "false");
    runtime_->run_until([&] { return eval_string("timed.aborted") == "true"; }, ostrel::testing::kWaitLimit);
    EXPECT_EQ(eval_string("timed.reason.name"), "TimeoutError");
}

TEST_F(ModulesTest, TextEncodingRoundTrip) {
    enable({"encoding"});
    // The 29 bytes are 12 for the plain letters and spaces, 2 each for é and ö, 3 for the check
    // mark, 4 for the emoji and 3 each for the last two characters.
    EXPECT_EQ(eval_string(R"(
        const text = 'héllo wörld ✓ 😀 日本';
        const bytes = new TextEncoder().encode(text);
        [bytes.length, new TextDecoder().decode(bytes) === text, new TextEncoder().encoding].join();
    )"), "29,true,utf-8");
    // A surrogate without its partner has no UTF-8 form, so it is encoded as U+FFFD, the bytes
    // 239,191,189, between the two letters.
    EXPECT_EQ(eval_string("Array.from(new TextEncoder().encode('a\\uD800b')).join()"), "97,239,191,189,98");
    EXPECT_EQ(eval_string("Array.from(new TextEncoder().encode('\\u00e9')).join()"), "195,169");
    struct Case {
        const char* bytes;
        const char* expected;  // code points joined by commas
    };
    // 65533 is U+FFFD, and how often it appears is the point. E2 82 is a valid beginning of a
    // character and is replaced as one unit, and so is F0 9F 98 at the end of the input. A0 can't
    // follow ED, so there each of the three bytes is replaced by itself.
    const Case cases[] = {
        {"[0x61, 0xFF, 0x62]", "97,65533,98"},
        {"[0xE2, 0x82, 0x61]", "65533,97"},            // truncated sequence, maximal subpart
        {"[0xED, 0xA0, 0x80]", "65533,65533,65533"},   // encoded surrogate
        {"[0xF0, 0x9F, 0x98]", "65533"},               // truncated at end
        {"[0xEF, 0xBB, 0xBF, 0x41]", "65"},            // BOM dropped
        {"[0xC0, 0xAF]", "65533,65533"},               // overlong
    };
    for (const auto& c : cases) {
        std::string source = fmt::format(
            "Array.from(new TextDecoder().decode(new Uint8Array({})), ch => ch.codePointAt(0)).join()", c.bytes);
        EXPECT_EQ(eval_string(source), c.expected) << c.bytes;
    }
    // The three bytes are a BOM and nothing else: ignoreBOM keeps it as one character, where the
    // table above drops it.
    EXPECT_EQ(eval_string("new TextDecoder('utf-8', {ignoreBOM: true}).decode(new Uint8Array([0xEF, 0xBB, 0xBF])).length"), "1");
    EXPECT_EQ(eval_string("try { new TextDecoder('utf-8', {fatal: true}).decode(new Uint8Array([0xFF])) } catch (e) { e instanceof TypeError }"),
              "true");
    // An unknown label is a RangeError, unlike bad bytes in a fatal decoder, which give a
    // TypeError.
    EXPECT_EQ(eval_string("try { new TextDecoder('utf-7') } catch (e) { e instanceof RangeError }"), "true");
    // Feeds the 7 bytes one at a time, so both characters are split over several calls. With
    // stream: true the decoder holds an unfinished sequence for the next call instead of replacing
    // it; the last decode() without arguments ends the stream.
    EXPECT_EQ(eval_string(R"(
        const d = new TextDecoder();
        const all = new TextEncoder().encode('€😀');
        let out = '';
        for (const b of all) out += d.decode(new Uint8Array([b]), { stream: true });
        out += d.decode();
        out === '€😀';
    )"), "true");
    // The target has 5 bytes: a takes one, the emoji four, and b no longer fits. read counts
    // UTF-16 units, of which the emoji has two, so it is 3 while written is 5.
    EXPECT_EQ(eval_string(R"(
        const target = new Uint8Array(5);
        const r = new TextEncoder().encodeInto('a😀b', target);
        [r.read, r.written, Array.from(target).join(' ')].join();
    )"), "3,5,97 240 159 152 128");
    // decode() takes a bare ArrayBuffer as well as a view. The result also shows that the buffer
    // behind encode()'s array has no spare bytes, which would appear in the text.
    EXPECT_EQ(eval_string("new TextDecoder().decode(new TextEncoder().encode('xyz').buffer)"), "xyz");
}

}  // namespace
}  // namespace vesk::testing
