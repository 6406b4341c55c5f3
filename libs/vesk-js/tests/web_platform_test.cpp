// Timers, the performance clock and its entries, the attributes of the
// interfaces' members and DOMException: each row a script and the answer
// the web's algorithm steps give for it.
#include <string>

#include <fmt/format.h>

#include "support.h"

namespace vesk::testing {
namespace {

struct PlatformRow {
    const char* body;
    const char* expected;
};

class WebPlatformTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        enable({"timer", "url", "buffer", "stream", "http", "compression", "storage"});
        eval("globalThis.attempt = (f) => { try { return String(f()); } catch (e) { return e.name; } };");
    }
    void run_rows(std::span<const PlatformRow> rows, std::string_view prelude = "") {
        // Each row in its own block: its declarations stay its own.
        for (const auto& row : rows)
            EXPECT_EQ(eval_string(fmt::format("{{ {} {} }}", prelude, row.body)), row.expected) << row.body;
    }
};

// A delay is a signed 32-bit count: it wraps modulo 2^32, and a negative
// count is 0. Each delay below races a timer of 200 ms set first; the
// wrapped ones fire before it, the long ones are still pending after it.
TEST_F(WebPlatformTest, TimerDelaysConvertAsSigned32BitCounts) {
    eval("globalThis.fired = []; globalThis.done = false; setTimeout(() => { done = true; }, 200);"
         "const delays = { 'two to the 32': 2 ** 32, 'two to the 31': 2 ** 31, 'two to the 32 minus 1': 2 ** 32 - 1,"
         "  'two to the 32 plus 3': 2 ** 32 + 3, 'minus 5': -5, 'NaN': NaN, 'Infinity': Infinity, 'string 2': '2',"
         "  'fraction': 1.9, 'largest': 2 ** 31 - 1, 'two to the 32 plus 2 to the 30': 2 ** 32 + 2 ** 30,"
         "  'minus 2 to the 32 plus 2 to the 30': -(2 ** 32) + 2 ** 30 };"
         "for (const [name, delay] of Object.entries(delays)) setTimeout(() => fired.push(name), delay);");
    runtime_->run_until([&] { return eval_string("String(done)") == "true"; }, std::chrono::seconds(60));
    EXPECT_EQ(eval_string("fired.sort().join('|')"),
              "Infinity|NaN|fraction|minus 5|string 2|two to the 31|two to the 32|two to the 32 minus 1|"
              "two to the 32 plus 3");
    EXPECT_EQ(context_.pending_timers(), 3u);
    // A delay whose conversion throws starts nothing.
    EXPECT_EQ(eval_string("attempt(() => setTimeout(() => {}, { valueOf() { throw new RangeError('no'); } }))"),
              "RangeError");
    EXPECT_EQ(context_.pending_timers(), 3u);
}

TEST_F(WebPlatformTest, PerformanceMeasuresBetweenMarksAndTimes) {
    // Marks at given times; the later of two marks of one name counts.
    const char* prelude =
        "performance.clearMarks(); performance.clearMeasures();"
        "performance.mark('a', { startTime: 10 }); performance.mark('b', { startTime: 25 });"
        "performance.mark('a', { startTime: 15 });"
        "const span = (m) => `${m.startTime}+${m.duration}`;";
    const PlatformRow rows[] = {
        {"span(performance.measure('m', 'a', 'b'))", "15+10"},
        {"span(performance.measure('m', { start: 'a', end: 'b' }))", "15+10"},
        {"span(performance.measure('m', { start: 5, duration: 7 }))", "5+7"},
        {"span(performance.measure('m', { start: 'b', duration: 1 }))", "25+1"},
        {"span(performance.measure('m', { duration: 5, end: 'b' }))", "20+5"},
        {"span(performance.measure('m', { end: 30 }))", "0+30"},
        {"span(performance.measure('m', undefined, 'b'))", "0+25"},
        // Null and an object without members are empty options: an end mark
        // beside them is allowed and the start is 0.
        {"span(performance.measure('m', null, 'b'))", "0+25"},
        {"span(performance.measure('m', {}, 'b'))", "0+25"},
        {"span(performance.measure('m', 'b', 'a'))", "25+-10"},
        {"span(performance.measure('m', { start: 'a', end: 2 }))", "15+-13"},
        // Without an end the measure ends now.
        {"const before = performance.now(); const m = performance.measure('m', 'a'); const after = performance.now();"
         "const end = m.startTime + m.duration; `${m.startTime} ${before <= end && end <= after}`",
         "15 true"},
        {"const before = performance.now(); const m = performance.measure('m'); const after = performance.now();"
         "`${m.startTime} ${before <= m.duration && m.duration <= after}`",
         "0 true"},
        // A mark name that is a number is still a name.
        {"performance.mark('7', { startTime: 3 }); span(performance.measure('m', 7, 'a'))", "3+12"},
        {"attempt(() => performance.measure('m', { start: 'a' }, 'b'))", "TypeError"},
        {"attempt(() => performance.measure('m', { detail: 1 }))", "TypeError"},
        {"attempt(() => performance.measure('m', { duration: 1 }))", "TypeError"},
        {"attempt(() => performance.measure('m', { start: 1, duration: 1, end: 2 }))", "TypeError"},
        {"attempt(() => performance.measure('m', 'nope'))", "SyntaxError"},
        {"attempt(() => performance.measure('m', 'a', 'nope'))", "SyntaxError"},
        {"attempt(() => performance.measure('m', { start: -1, end: 2 }))", "TypeError"},
        {"attempt(() => performance.measure('m', { start: 1, duration: -1 }))", "TypeError"},
        // A navigation timing name names a moment a worker has not got.
        {"attempt(() => performance.measure('m', 'navigationStart'))", "TypeError"},
        {"attempt(() => performance.measure())", "TypeError"},
        // A failed measure records nothing.
        {"try { performance.measure('m', 'nope') } catch (e) {} performance.getEntriesByType('measure').length", "0"},
    };
    run_rows(rows, prelude);
}

TEST_F(WebPlatformTest, PerformanceMarksEntriesAndClock) {
    const PlatformRow rows[] = {
        {"const m = performance.mark('x', { startTime: 4 });"
         "[m.name, m.entryType, m.startTime, m.duration, m.detail, m instanceof PerformanceEntry].join()",
         "x,mark,4,0,,true"},
        {"String(performance.mark('x').detail)", "null"},
        {"String(performance.mark('x', { detail: null }).detail)", "null"},
        // The detail is a structured clone, taken at once.
        {"const d = { n: [1] }; const m = performance.mark('x', { detail: d }); d.n.push(2);"
         "[m.detail !== d, m.detail === m.detail, JSON.stringify(m.detail)].join()",
         "true,true,{\"n\":[1]}"},
        {"attempt(() => performance.mark('x', { detail: () => 1 }))", "DataCloneError"},
        {"const m = new PerformanceMark('own', { startTime: 2 }); [m.startTime, performance.getEntriesByName('own').length].join()",
         "2,0"},
        {"attempt(() => performance.mark('x', { startTime: -1 }))", "TypeError"},
        {"attempt(() => performance.mark('x', { startTime: NaN }))", "TypeError"},
        {"attempt(() => performance.mark('x', 5))", "TypeError"},
        {"attempt(() => performance.mark())", "TypeError"},
        {"attempt(() => new PerformanceMark())", "TypeError"},
        // The mark's clock is the context's: a mark made now is now.
        {"const before = performance.now(); const m = performance.mark('x'); const after = performance.now();"
         "[before <= m.startTime, m.startTime <= after, before >= 0].join()",
         "true,true,true"},
        // Entries come in time order, stably; filters by name and type.
        {"performance.clearMarks(); performance.clearMeasures();"
         "performance.mark('late', { startTime: 9 }); performance.mark('early', { startTime: 1 });"
         "performance.mark('tie', { startTime: 9 }); performance.measure('late', { start: 2, end: 3 });"
         "[performance.getEntries(), performance.getEntriesByType('mark'), performance.getEntriesByName('late'),"
         " performance.getEntriesByName('late', 'mark'), performance.getEntriesByType('resource')]"
         ".map((list) => list.map((e) => e.name + ':' + e.entryType[1]).join(' ')).join('|')",
         "early:a late:e late:a tie:a|early:a late:a tie:a|late:e late:a|late:a|"},
        // Clearing by name removes that name of that type only.
        {"performance.clearMarks(); performance.clearMeasures();"
         "performance.mark('a'); performance.mark('b'); performance.mark('a'); performance.measure('a');"
         "performance.clearMarks('a'); const one = performance.getEntries().map((e) => e.name + e.entryType).join();"
         "performance.clearMeasures(); performance.clearMarks('none');"
         "one + '|' + performance.getEntries().map((e) => e.name).join()",
         "ameasure,bmark|b"},
        {"performance.getEntries() !== performance.getEntries()", "true"},
        {"JSON.stringify(new PerformanceMark('j', { startTime: 1, detail: 2 }))",
         "{\"name\":\"j\",\"entryType\":\"mark\",\"startTime\":1,\"duration\":0}"},
        {"JSON.stringify(performance.measure('j', { start: 1, end: 3, detail: { d: 1 } }).toJSON()) + "
         "JSON.stringify(performance.getEntriesByName('j', 'measure')[0].detail)",
         "{\"name\":\"j\",\"entryType\":\"measure\",\"startTime\":1,\"duration\":2}{\"d\":1}"},
        {"Object.keys(performance.toJSON()).join() + ' ' + (performance.toJSON().timeOrigin === performance.timeOrigin)",
         "timeOrigin true"},
        {"const a = performance.now(); const b = performance.now(); b >= a", "true"},
        {"[performance.timeOrigin > 1.6e12, performance.timeOrigin === performance.timeOrigin].join()", "true,true"},
        {"[performance instanceof Performance, performance instanceof EventTarget, String(performance),"
         " Object.prototype.toString.call(performance.mark('t'))].join()",
         "true,true,[object Performance],[object PerformanceMark]"},
        {"[attempt(() => new Performance()), attempt(() => new PerformanceEntry()), attempt(() => new PerformanceMeasure()),"
         " attempt(() => Performance.prototype.now.call({})), attempt(() => PerformanceEntry.prototype.toJSON.call({}))].join()",
         "TypeError,TypeError,TypeError,TypeError,TypeError"},
        {"let heard = ''; performance.addEventListener('x', (e) => { heard = e.type; });"
         "performance.dispatchEvent(new Event('x')); heard",
         "x"},
    };
    run_rows(rows);
}

// The interfaces are made at their first use; a name written before that
// keeps what was written and leaves the others to be made.
TEST_F(WebPlatformTest, PerformanceGlobalsGiveWayToTheScript) {
    EXPECT_EQ(eval_string("performance = 1; Performance = 'mine';"
                          "[performance, Performance, typeof PerformanceMark, Object.keys(globalThis).includes('performance')].join()"),
              "1,mine,function,false");
    EXPECT_EQ(eval_string("delete globalThis.PerformanceEntry; typeof PerformanceEntry"), "undefined");
}

// Operations and attributes are enumerable on their prototypes and as
// static members, as they are on every web runtime; the constructor, the
// string tag and the iterators are not.
TEST_F(WebPlatformTest, InterfaceMembersAreEnumerable) {
    eval("globalThis.interfaces = Object.getOwnPropertyNames(globalThis).filter((name) => /^[A-Z]/.test(name)"
         "  && typeof globalThis[name] === 'function' && globalThis[name].prototype"
         "  && !['Object', 'Function', 'Array', 'Number', 'Boolean', 'String', 'Symbol', 'Date', 'Promise', 'RegExp', 'Error',"
         "       'Map', 'Set', 'WeakMap', 'WeakSet', 'ArrayBuffer', 'SharedArrayBuffer', 'DataView', 'Proxy', 'BigInt',"
         "       'WeakRef', 'FinalizationRegistry'].includes(name)"
         "  && !/Error$|Array$/.test(name) || name === 'DOMException');");
    const PlatformRow rows[] = {
        {"interfaces.length > 30", "true"},
        {"interfaces.filter((name) => { const type = globalThis[name];"
         "  return Object.getOwnPropertyNames(type.prototype).some((key) => key !== 'constructor'"
         "      && !Object.getOwnPropertyDescriptor(type.prototype, key).enumerable)"
         "    || Object.getOwnPropertyNames(type).some((key) => !['length', 'name', 'prototype'].includes(key)"
         "      && !Object.getOwnPropertyDescriptor(type, key).enumerable); }).join()",
         ""},
        {"interfaces.filter((name) => { const p = globalThis[name].prototype;"
         "  return Object.getOwnPropertyDescriptor(p, 'constructor').enumerable"
         "    || Object.getOwnPropertySymbols(p).some((s) => Object.getOwnPropertyDescriptor(p, s).enumerable); }).join()",
         ""},
        {"Object.keys(URL.prototype).includes('href') && Object.keys(URL.prototype).includes('toJSON')", "true"},
        {"Object.keys(URL).sort().join()", "canParse,parse"},
        {"Object.keys(AbortSignal).sort().join()", "abort,any,timeout"},
        {"Object.keys(Response).sort().join()", "error,json,redirect"},
        {"Object.keys(EventTarget.prototype).join()", "addEventListener,removeEventListener,dispatchEvent"},
        {"Object.keys(TextDecoder.prototype).sort().join()", "decode,encoding,fatal,ignoreBOM"},
        {"Object.keys(Headers.prototype).includes('entries') && !Object.keys(Headers.prototype).includes('constructor')",
         "true"},
        {"const keys = []; for (const key in new Blob()) keys.push(key); keys.includes('size') && keys.includes('slice')",
         "true"},
    };
    run_rows(rows);
}

TEST_F(WebPlatformTest, DomExceptionMessageAndLegacyCodes) {
    const PlatformRow rows[] = {
        // The message is the prototype's attribute, like name and code.
        {"const e = new DOMException('m', 'SyntaxError');"
         "[Object.hasOwn(e, 'message'), Object.hasOwn(e, 'name'), e.message, String(e), e instanceof Error].join()",
         "false,false,m,SyntaxError: m,true"},
        {"['name', 'message', 'code'].map((key) => { const d = Object.getOwnPropertyDescriptor(DOMException.prototype, key);"
         "  return typeof d.get + (d.set === undefined) + d.enumerable; }).join()",
         "functiontruetrue,functiontruetrue,functiontruetrue"},
        {"attempt(() => Object.getOwnPropertyDescriptor(DOMException.prototype, 'message').get.call(new Error('x')))",
         "TypeError"},
        {"[new DOMException().message, new DOMException().name, new DOMException(undefined, undefined).name].join()",
         ",Error,Error"},
        {"new DOMException({ toString() { return 'told'; } }).message", "told"},
        // Codes only for the names of the table; retired names give 0.
        {"['IndexSizeError', 'HierarchyRequestError', 'NotFoundError', 'InvalidStateError', 'SyntaxError',"
         " 'InvalidAccessError', 'TypeMismatchError', 'NetworkError', 'AbortError', 'URLMismatchError',"
         " 'QuotaExceededError', 'TimeoutError', 'InvalidNodeTypeError', 'DataCloneError']"
         ".map((name) => new DOMException('', name).code).join()",
         "1,3,8,11,12,15,17,19,20,21,22,23,24,25"},
        {"['DOMStringSizeError', 'NoDataAllowedError', 'ValidationError', 'EncodingError', 'NotAllowedError', 'Error',"
         " 'constructor', 'toString', '__proto__', 'syntaxerror']"
         ".map((name) => new DOMException('', name).code).join()",
         "0,0,0,0,0,0,0,0,0,0"},
        // The constants stay, retired or not.
        {"[DOMException.DOMSTRING_SIZE_ERR, DOMException.VALIDATION_ERR, new DOMException().DATA_CLONE_ERR].join()",
         "2,16,25"},
        {"const c = structuredClone(new DOMException('m', 'AbortError')); [c.name, c.message, c.code].join()",
         "AbortError,m,20"},
    };
    run_rows(rows);
}

}  // namespace
}  // namespace vesk::testing
