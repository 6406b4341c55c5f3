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
        eval("globalThis.attempt = (f) => { try { return String(f()); } catch (e) { return e.name; } };"
             "globalThis.settled = (p) => p.then((v) => 'ok ' + v, (e) => 'rejected ' + (e && e.name ? e.name : e));");
    }
    void run_async_rows(std::span<const PlatformRow> rows) {
        for (const auto& row : rows) EXPECT_EQ(run_async(row.body), row.expected) << row.body;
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
    // Code as a string is left out, and says so.
    EXPECT_EQ(eval_string("[setTimeout, setInterval].map((set) => { try { set('x()'); } catch (e) { return e.name + ': ' + e.message; } }).join('|')"),
              "TypeError: setTimeout: a string handler is left out: pass a function|"
              "TypeError: setInterval: a string handler is left out: pass a function");
    EXPECT_EQ(context_.pending_timers(), 3u);
}

// Timers set from timers' callbacks more than five deep wait at least
// 4 ms, and so do the repetitions of an interval past its fifth: a lower
// bound the clock can only confirm.
TEST_F(WebPlatformTest, DeeplyNestedTimersWaitAtLeastFourMilliseconds) {
    eval("globalThis.waits = []; globalThis.gaps = []; globalThis.done = 0;"
         "const chain = (depth) => { const set = performance.now();"
         "  setTimeout(() => { waits.push(performance.now() - set); if (depth < 9) chain(depth + 1); else done++; }, 0); };"
         "chain(1);"
         "let last = 0, runs = 0; const id = setInterval(() => { const now = performance.now();"
         "  if (runs++) gaps.push(now - last); last = now; if (runs === 9) { clearInterval(id); done++; } }, 0);");
    runtime_->run_until([&] { return eval_string("String(done)") == "2"; }, std::chrono::seconds(60));
    ASSERT_EQ(eval_string("String(done)"), "2");
    // The timers set from the callbacks six deep and deeper (the first is
    // set from the script, outside any timer); the gaps after the sixth run.
    EXPECT_EQ(eval_string("waits.slice(6).map((w) => w >= 4).join()"), "true,true,true");
    EXPECT_EQ(eval_string("gaps.slice(5).map((g) => g >= 4).join()"), "true,true,true");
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

// The performance interfaces and the clone algorithm are read at their first
// use, yet work with what the context had when it was made: a script that
// replaced structuredClone first changes neither the marks' clones nor the
// clone it kept, and a getter kept from before answers as the global does.
TEST_F(WebPlatformTest, LateMadePartsUseTheContextsOwnHelpers) {
    eval("globalThis.ownClone = structuredClone;"
         "globalThis.keptGetter = Object.getOwnPropertyDescriptor(globalThis, 'performance').get;"
         "globalThis.structuredClone = () => 'patched';");
    const PlatformRow rows[] = {
        {"const detail = { a: [1] }; const mark = performance.mark('m', { detail });"
         "[mark.detail !== detail, mark.detail.a[0], keptGetter() === performance].join()",
         "true,1,true"},
        {"const copy = ownClone(new Map([[1, { b: 2 }]])); [copy.get(1).b, attempt(() => ownClone())].join()",
         "2,TypeError"},
        {"performance = 'mine'; [keptGetter(), typeof PerformanceMark].join()", "mine,function"},
    };
    run_rows(rows);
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
        // So are the iterator prototypes' methods.
        {"[new Headers().entries(), new URLSearchParams().keys(), new FormData().values(), new ReadableStream().values()]"
         ".map((it) => Object.keys(Object.getPrototypeOf(it)).join('+')).join()",
         "next,next,next,next+return"},
    };
    run_rows(rows);
}

// A function's length is its count of required arguments, optional ones
// and those with defaults not counted.
TEST_F(WebPlatformTest, LengthsCountRequiredArguments) {
    const PlatformRow rows[] = {
        {"[Event, CustomEvent, EventTarget, AbortController, AbortSignal, Performance, PerformanceEntry, PerformanceMark,"
         " FormData, Request, Response, Headers, URL].map((type) => type.length).join()",
         "1,1,0,0,0,0,0,1,0,1,0,0,1"},
        {"const p = EventTarget.prototype; [p.addEventListener, p.removeEventListener, p.dispatchEvent]"
         ".map((f) => f.length).join()",
         "2,2,1"},
        {"[AbortSignal.abort, AbortSignal.any, AbortSignal.timeout, AbortController.prototype.abort].map((f) => f.length).join()",
         "0,1,1,0"},
        {"const p = Performance.prototype; [p.now, p.mark, p.measure, p.clearMarks, p.clearMeasures, p.getEntries,"
         " p.getEntriesByType, p.getEntriesByName].map((f) => f.length).join()",
         "0,1,1,0,0,0,1,1"},
        {"[setTimeout, setInterval, clearTimeout, clearInterval, structuredClone, queueMicrotask, fetch]"
         ".map((f) => f.length).join()",
         "1,1,0,0,1,1,1"},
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

// Reading a body takes its stream's lock for good; a body is used once
// read from or cancelled, and unusable once locked.
TEST_F(WebPlatformTest, BodiesLockTheirStreamsWhenRead) {
    const PlatformRow rows[] = {
        {"const out = []; for (const how of ['text', 'json', 'arrayBuffer', 'blob', 'bytes', 'formData']) {"
         "  const r = new Response(how === 'json' ? '1' : 'a=1',"
         "    { headers: { 'content-type': 'application/x-www-form-urlencoded' } });"
         "  await r[how](); out.push(`${how} ${r.bodyUsed} ${r.body.locked}`); } return out.join('|');",
         "text true true|json true true|arrayBuffer true true|blob true true|bytes true true|formData true true"},
        // The lock is taken as the read starts.
        {"const r = new Response('abc'); const read = r.text(); const locked = r.body.locked; return `${locked} ${await read}`;",
         "true abc"},
        {"const r = new Response('abc'); await r.text(); return settled(r.text());", "rejected TypeError"},
        {"const r = new Response('abc'); await r.text(); return attempt(() => r.clone());", "TypeError"},
        // Locked but not read: not used, yet unusable.
        {"const r = new Response('abc'); r.body.getReader();"
         "return [r.bodyUsed, await settled(r.text()), attempt(() => r.clone())].join();",
         "false,rejected TypeError,TypeError"},
        {"const r = new Response(new ReadableStream({ pull(c) { c.enqueue(new Uint8Array([65])); c.close(); } }));"
         "const before = r.bodyUsed; const reader = r.body.getReader(); await reader.read();"
         "return `${before} ${r.bodyUsed}`;",
         "false true"},
        {"const r = new Response(new ReadableStream()); await r.body.cancel(); return r.bodyUsed;", "true"},
        {"const r = new Response(new ReadableStream()); const reader = r.body.getReader(); reader.releaseLock();"
         "return r.bodyUsed;",
         "false"},
        // A null body is never used: every read gives nothing again.
        {"const r = new Response(null); const t = await r.text(); return `${r.bodyUsed} [${t}] [${await r.text()}] ${r.body}`;",
         "false [] [] null"},
    };
    run_async_rows(rows);
}

TEST_F(WebPlatformTest, RequestConstructorChecksItsInit) {
    const PlatformRow rows[] = {
        {"new Request('http://a.test/', { window: null }).url", "http://a.test/"},
        {"attempt(() => new Request('http://a.test/', { window: {} }))", "TypeError"},
        {"attempt(() => new Request('http://a.test/', { window: 0 }))", "TypeError"},
        // Referrers: empty is none, a URL is the client (no URL is of a
        // logic context's own origin), anything else is refused.
        {"new Request('http://a.test/').referrer", "about:client"},
        {"new Request('http://a.test/', { referrer: '' }).referrer", ""},
        {"new Request('http://a.test/', { referrer: 'http://b.test/x' }).referrer", "about:client"},
        {"attempt(() => new Request('http://a.test/', { referrer: 'not a url' }))", "TypeError"},
        {"new Request(new Request('http://a.test/', { referrer: '' })).referrer", ""},
        // A base request's referrer goes once the init gives any member.
        {"new Request(new Request('http://a.test/', { referrer: '' }), { method: 'GET' }).referrer", "about:client"},
        {"const r = new Request('http://a.test/', { cache: 'no-store', credentials: 'omit', integrity: 'sha256-x',"
         "  keepalive: true, referrerPolicy: 'origin' });"
         "[r.cache, r.credentials, r.integrity, r.keepalive, r.referrerPolicy].join()",
         "no-store,omit,sha256-x,true,origin"},
        {"const r = new Request('http://a.test/'); [r.cache, r.credentials, r.integrity, r.keepalive, r.referrerPolicy, r.mode].join()",
         "default,same-origin,,false,,cors"},
        {"const r = new Request(new Request('http://a.test/', { cache: 'reload', keepalive: true }));"
         "[r.cache, r.keepalive, r.clone().cache, r.clone().keepalive].join()",
         "reload,true,reload,true"},
        {"attempt(() => new Request('http://a.test/', { cache: 'only-if-cached' }))", "TypeError"},
        {"new Request('http://a.test/', { cache: 'only-if-cached', mode: 'same-origin' }).cache", "only-if-cached"},
        {"['cache', 'credentials', 'duplex', 'mode', 'priority', 'redirect', 'referrerPolicy']"
         ".map((member) => attempt(() => new Request('http://a.test/', { [member]: 'bogus' }))).join()",
         "TypeError,TypeError,TypeError,TypeError,TypeError,TypeError,TypeError"},
        {"attempt(() => new Request('http://a.test/', { mode: 'navigate' }))", "TypeError"},
        // no-cors takes only the CORS-safelisted methods.
        {"['GET', 'HEAD', 'POST', 'PUT', 'DELETE', 'patch']"
         ".map((method) => attempt(() => new Request('http://a.test/', { mode: 'no-cors', method }).method)).join()",
         "GET,HEAD,POST,TypeError,TypeError,TypeError"},
        // A stream body needs duplex, a cors or same-origin mode, and no keepalive.
        {"attempt(() => new Request('http://a.test/', { method: 'POST', body: new ReadableStream() }))", "TypeError"},
        {"new Request('http://a.test/', { method: 'POST', body: new ReadableStream(), duplex: 'half' }).duplex", "half"},
        {"attempt(() => new Request('http://a.test/', { method: 'POST', body: new ReadableStream(), duplex: 'half', mode: 'no-cors' }))",
         "TypeError"},
        {"attempt(() => new Request('http://a.test/', { method: 'POST', body: new ReadableStream(), duplex: 'half', keepalive: true }))",
         "TypeError"},
        {"attempt(() => new Request('http://a.test/', { duplex: 'full' }))", "TypeError"},
        // A body inherited from the input may not go with GET or HEAD.
        {"attempt(() => new Request(new Request('http://a.test/', { method: 'POST', body: 'x' }), { method: 'GET' }))",
         "TypeError"},
        // The members are read once each, in alphabetical order.
        {"const seen = []; const init = new Proxy({}, { get(t, key) { if (typeof key === 'string') seen.push(key); } });"
         "new Request('http://a.test/', init); seen.join()",
         "body,cache,credentials,duplex,headers,integrity,keepalive,method,mode,priority,redirect,referrer,referrerPolicy,"
         "signal,window"},
        // So the first bad member in that order is the one reported.
        {"try { new Request('http://a.test/', { window: 1, cache: 'bogus' }) } catch (e) { e.message.includes('RequestCache') }",
         "true"},
    };
    run_rows(rows);
}

TEST_F(WebPlatformTest, HeadersInitConvertsAsWebIdlSays) {
    const PlatformRow rows[] = {
        {"[...new Headers({ b: 2, a: '1' })].join('|')", "a,1|b,2"},
        {"[...new Headers([['a', 1], new Set(['b', 'x'])])].join('|')", "a,1|b,x"},
        {"[...new Headers(new Map([['a', '1']]))].join('|')", "a,1"},
        {"function* pairs() { yield ['g', '1']; yield ['g', '2']; } [...new Headers(pairs())].join('|')", "g,1, 2"},
        // Another Headers goes by its iterator: names lower-cased, values combined.
        {"const h = new Headers([['X-A', '1'], ['x-a', '2']]); [...new Headers(h)].join('|')", "x-a,1, 2"},
        // Only own enumerable string keys of a record, in their order.
        {"const o = Object.create({ inherited: '1' }); o.own = '2';"
         "Object.defineProperty(o, 'hidden', { value: '3', enumerable: false }); [...new Headers(o)].join('|')",
         "own,2"},
        {"attempt(() => new Headers({ [Symbol('s')]: 'a' }))", "TypeError"},
        {"[...new Headers(Object.defineProperty({}, Symbol('s'), { value: 'a', enumerable: false }))].length", "0"},
        // Each inner item must be an iterable object of two ByteStrings.
        {"attempt(() => new Headers(['ab']))", "TypeError"},
        {"attempt(() => new Headers([{ length: 2, 0: 'a', 1: 'b' }]))", "TypeError"},
        {"attempt(() => new Headers([['a']]))", "TypeError"},
        {"attempt(() => new Headers([['a', 'b', 'c']]))", "TypeError"},
        {"attempt(() => new Headers([['a', '\\u0100']]))", "TypeError"},
        {"attempt(() => new Headers({ a: '\\u0100' }))", "TypeError"},
        {"attempt(() => new Headers({ [Symbol.iterator]: 1 }))", "TypeError"},
        {"[attempt(() => new Headers(null)), attempt(() => new Headers('a')), attempt(() => new Headers(1))].join()",
         "TypeError,TypeError,TypeError"},
        // A record's keys and values are read in full before any is added.
        {"const seen = []; const init = new Proxy({ a: '1', b: '2' }, {"
         "  ownKeys(t) { seen.push('keys'); return Reflect.ownKeys(t); },"
         "  getOwnPropertyDescriptor(t, k) { seen.push('describe ' + String(k)); return Reflect.getOwnPropertyDescriptor(t, k); },"
         "  get(t, k) { seen.push('get ' + String(k)); return Reflect.get(t, k); } });"
         "new Headers(init); seen.join()",
         "get Symbol(Symbol.iterator),keys,describe a,get a,describe b,get b"},
    };
    run_rows(rows);
}

// A data: URL is fetched from its own bytes: the type before the comma,
// the rest percent-decoded, and base64-decoded when the type says so.
TEST_F(WebPlatformTest, DataUrlsAreFetched) {
    const PlatformRow rows[] = {
        {"const r = await fetch('data:,A%20brief%20note');"
         "return [r.status, r.statusText, r.ok, r.type, r.url, [...r.headers].join(), await r.text()].join('|');",
         "200|OK|true|basic|data:,A%20brief%20note|content-type,text/plain;charset=US-ASCII|A brief note"},
        {"const r = await fetch('data:text/html;charset=utf-8;base64,PGI+aGk8L2I+#frag');"
         "return [r.url, r.headers.get('content-type'), await r.text()].join('|');",
         "data:text/html;charset=utf-8;base64,PGI+aGk8L2I+|text/html;charset=utf-8|<b>hi</b>"},
        {"const r = await fetch('data:image/png;  BASE64  ,QU JD'); return [r.headers.get('content-type'), await r.text()].join('|');",
         "image/png|ABC"},
        {"const r = await fetch('data:;charset=x,hi'); return r.headers.get('content-type');", "text/plain;charset=x"},
        {"const r = await fetch('data:not a type,hi'); return r.headers.get('content-type');", "text/plain;charset=US-ASCII"},
        {"const r = await fetch('data:TEXT/Plain;A=\"b\";a=c,x'); return r.headers.get('content-type');", "text/plain;a=b"},
        {"const r = await fetch('data:,%e2%82%ac%zz'); return Array.from(new Uint8Array(await r.arrayBuffer())).join();",
         "226,130,172,37,122,122"},
        {"const r = await fetch('data:application/octet-stream;base64,AP8='); return Array.from(await r.bytes()).join();",
         "0,255"},
        {"const b = await (await fetch('data:text/csv,a,b')).blob(); return `${b.type} ${await b.text()}`;", "text/csv a,b"},
        {"const r = await fetch('data:,x', { method: 'HEAD' }); return `${r.status} ${r.body}`;", "200 null"},
        {"return settled(fetch('data:;base64,%'));", "rejected TypeError"},
        {"return settled(fetch('data:;base64,abcde'));", "rejected TypeError"},
        {"return settled(fetch('data:text/plain'));", "rejected TypeError"},
        {"return settled(fetch('data:,x', { signal: AbortSignal.abort() }));", "rejected AbortError"},
    };
    run_async_rows(rows);
}

TEST_F(WebPlatformTest, KeepaliveBodiesInFlightStayUnder64KiB) {
    // Past the bound the fetch fails before the network policy is asked,
    // which refuses the host of the one at the bound.
    const PlatformRow rows[] = {
        {"return settled(fetch('http://a.test/', { method: 'POST', body: 'x'.repeat(65537), keepalive: true }));",
         "rejected TypeError"},
        {"return settled(fetch('http://a.test/', { method: 'POST', body: 'x'.repeat(65536), keepalive: true }));",
         "rejected Error"},
        {"return settled(fetch('http://a.test/', { method: 'POST', body: 'x'.repeat(65537) }));", "rejected Error"},
        {"return settled(fetch('http://a.test/', { method: 'POST', keepalive: true,"
         "  body: new ReadableStream(), duplex: 'half' }));",
         "rejected TypeError"},
    };
    run_async_rows(rows);
}

// The constructors' arguments convert as Web IDL says: the underlying
// object's members in alphabetical order, each checked as it is read, then
// the strategies; the checks that need them all come after.
TEST_F(WebPlatformTest, StreamConstructorsReadTheirOptionsInOrder) {
    eval("globalThis.reads = (make) => { const seen = [];"
         "  const spy = (name, members = {}) => new Proxy(members, { get(t, key) {"
         "    if (typeof key === 'string') seen.push(name + '.' + key); return Reflect.get(t, key); } });"
         "  try { make(spy); } catch (e) { seen.push(e.name); } return seen.join(); };");
    const PlatformRow rows[] = {
        {"reads((spy) => new ReadableStream(spy('source'), spy('strategy')))",
         "source.autoAllocateChunkSize,source.cancel,source.pull,source.start,source.type,strategy.highWaterMark,"
         "strategy.size"},
        {"reads((spy) => new WritableStream(spy('sink'), spy('strategy')))",
         "sink.abort,sink.close,sink.start,sink.type,sink.write,strategy.highWaterMark,strategy.size"},
        {"reads((spy) => new TransformStream(spy('transformer'), spy('writable'), spy('readable')))",
         "transformer.cancel,transformer.flush,transformer.readableType,transformer.start,transformer.transform,"
         "transformer.writableType,writable.highWaterMark,writable.size,readable.highWaterMark,readable.size"},
        // A member that is not callable throws as it is read.
        {"reads((spy) => new ReadableStream(spy('source', { pull: 1 }), spy('strategy')))",
         "source.autoAllocateChunkSize,source.cancel,source.pull,TypeError"},
        {"reads((spy) => new ReadableStream(spy('source', { type: 'other' }), spy('strategy')))",
         "source.autoAllocateChunkSize,source.cancel,source.pull,source.start,source.type,TypeError"},
        // A sink's type is refused once the strategy was read too.
        {"reads((spy) => new WritableStream(spy('sink', { type: 'bytes' }), spy('strategy')))",
         "sink.abort,sink.close,sink.start,sink.type,sink.write,strategy.highWaterMark,strategy.size,RangeError"},
        {"reads((spy) => new TransformStream(spy('transformer', { writableType: 'x' }), spy('writable'), spy('readable')))",
         "transformer.cancel,transformer.flush,transformer.readableType,transformer.start,transformer.transform,"
         "transformer.writableType,writable.highWaterMark,writable.size,readable.highWaterMark,readable.size,RangeError"},
        // The strategy's mark is a number when read; its range is checked after.
        {"reads((spy) => new ReadableStream(spy('source'), spy('strategy', { highWaterMark: { valueOf() {"
         " throw new SyntaxError('mark'); } } })))",
         "source.autoAllocateChunkSize,source.cancel,source.pull,source.start,source.type,strategy.highWaterMark,SyntaxError"},
        {"reads((spy) => new ReadableStream(spy('source', { type: 'bytes' }), spy('strategy', { size() { return 1; } })))",
         "source.autoAllocateChunkSize,source.cancel,source.pull,source.start,source.type,strategy.highWaterMark,"
         "strategy.size,RangeError"},
        // Null is not an object: only undefined stands for no argument.
        {"[ReadableStream, WritableStream, TransformStream].map((Type) => attempt(() => typeof new Type(null))).join()",
         "TypeError,TypeError,TypeError"},
        {"[ReadableStream, WritableStream, TransformStream].map((Type) => attempt(() => typeof new Type(undefined))).join()",
         "object,object,object"},
        {"[1, 'x', true].map((value) => attempt(() => new ReadableStream(value))).join()", "TypeError,TypeError,TypeError"},
        {"[attempt(() => new ReadableStream({}, null)), attempt(() => new ReadableStream({}, 1))].join()",
         "[object ReadableStream],TypeError"},
        {"['-1', NaN, Infinity, 2 ** 53].map((size) => attempt(() => new ReadableStream({ type: 'bytes',"
         " autoAllocateChunkSize: size }))).join()",
         "TypeError,TypeError,TypeError,TypeError"},
        {"[0, 0.5].map((size) => attempt(() => new ReadableStream({ type: 'bytes', autoAllocateChunkSize: size }))).join()",
         "TypeError,TypeError"},
        {"[NaN, -1].map((highWaterMark) => attempt(() => new WritableStream({}, { highWaterMark }))).join()",
         "RangeError,RangeError"},
    };
    run_rows(rows);
}

TEST_F(WebPlatformTest, ReadableStreamFromIterators) {
    const PlatformRow rows[] = {
        // An iterator with only next, from a sync or an async iterable.
        {"let i = 0; const source = { [Symbol.iterator]() { return { next() { return { value: i++, done: i > 3 }; } }; } };"
         "const out = []; for await (const v of ReadableStream.from(source)) out.push(v); return out.join();",
         "0,1,2"},
        {"let i = 0; const source = { [Symbol.asyncIterator]() { return { next: async () => ({ value: i++, done: i > 2 }) }; } };"
         "const out = []; for await (const v of ReadableStream.from(source)) out.push(v); return out.join();",
         "0,1"},
        // Next is read once, when the stream is made.
        {"let reads = 0; const iterator = { get next() { reads++; let n = 0; return () => ({ value: n, done: n++ > 0 }); } };"
         "const stream = ReadableStream.from({ [Symbol.iterator]: () => iterator }); const before = reads;"
         "const reader = stream.getReader(); await reader.read(); await reader.read(); return `${before} ${reads}`;",
         "1 1"},
        // Sync values that are promises are awaited.
        {"const out = []; for await (const v of ReadableStream.from([Promise.resolve('a'), 'b'])) out.push(v); return out.join();",
         "a,b"},
        // A rejected value errors the stream and closes the sync iterator.
        {"let closed = false; const iterator = { next: () => ({ value: Promise.reject(new RangeError('v')), done: false }),"
         "  return() { closed = true; return {}; } };"
         "const reader = ReadableStream.from({ [Symbol.iterator]: () => iterator }).getReader();"
         "const result = await settled(reader.read()); return `${result} ${closed}`;",
         "rejected RangeError true"},
        // Cancelling calls return, when there is one.
        {"let told; const iterator = { next: () => ({ value: 1, done: false }), return(reason) { told = reason; return {}; } };"
         "await ReadableStream.from({ [Symbol.iterator]: () => iterator }).cancel('stop'); return told;",
         "stop"},
        {"const iterator = { next: () => ({ value: 1, done: false }) };"
         "return settled(ReadableStream.from({ [Symbol.iterator]: () => iterator }).cancel('stop'));",
         "ok undefined"},
        {"const iterator = { next: () => 1 }; const reader = ReadableStream.from({ [Symbol.iterator]: () => iterator }).getReader();"
         "return settled(reader.read());",
         "rejected TypeError"},
        {"return [attempt(() => ReadableStream.from({})), attempt(() => ReadableStream.from({ [Symbol.iterator]: () => 1 })),"
         " attempt(() => ReadableStream.from(null))].join();",
         "TypeError,TypeError,TypeError"},
    };
    run_async_rows(rows);
}

// The streams react to their own promises with the engine's then, not
// with whatever the script put in its place.
TEST_F(WebPlatformTest, StreamsIgnoreAPatchedPromiseThen) {
    const PlatformRow rows[] = {
        {"const then = Promise.prototype.then; let calls = 0;"
         "const chunks = [];"
         "const source = new ReadableStream({ start(c) { c.enqueue('a'); c.enqueue('b'); c.close(); } });"
         "const sink = new WritableStream({ write(chunk) { chunks.push(chunk); } });"
         "Promise.prototype.then = function (...args) { calls++; return then.apply(this, args); };"
         "const [one, two] = source.pipeThrough(new TransformStream()).tee();"
         "const piped = one.pipeTo(sink); const reader = two.getReader(); reader.read(); reader.read();"
         "Promise.prototype.then = then;"
         "await piped; return `${chunks.join()} ${calls}`;",
         "a,b 0"},
        // Writers, byte streams, cancelling and async iteration, with a then
        // that would break everything it touched.
        {"const then = Promise.prototype.then; let calls = 0;"
         "Promise.prototype.then = function () { calls++; throw new Error('patched'); };"
         "const ts = new TransformStream({ transform(chunk, c) { c.enqueue(chunk * 2); } });"
         "const writer = ts.writable.getWriter(); writer.write(1); writer.write(2); writer.close();"
         "const bytes = new ReadableStream({ type: 'bytes', pull(c) { c.enqueue(new Uint8Array([7])); c.close(); } });"
         "const byob = bytes.getReader({ mode: 'byob' }); const read = byob.read(new Uint8Array(4));"
         "const cancelled = new ReadableStream().cancel('x'); const iterator = ts.readable.values(); const first = iterator.next();"
         "Promise.prototype.then = then;"
         "const out = [(await first).value, (await iterator.next()).value, (await read).value[0], await cancelled];"
         "return `${out.join()} ${calls}`;",
         "2,4,7, 0"},
        // Patched all along, while pipes wait on slow sinks, transforms on
        // backpressure, iterators on their last step and aborts on writes.
        {"await null; const then = Promise.prototype.then; let calls = 0;"
         "const sleep = (ms) => new Promise((r) => setTimeout(r, ms));"
         "Promise.prototype.then = function (...args) { calls++; return then.apply(this, args); };"
         "const out = [];"
         "try {"
         "  let n = 0; const source = new ReadableStream({ pull(c) { if (n++ < 5) c.enqueue(n); else c.close(); } }, { highWaterMark: 0 });"
         "  const slow = new TransformStream({ async transform(x, c) { await sleep(0); c.enqueue(x); } }, { highWaterMark: 1 }, { highWaterMark: 0 });"
         "  await source.pipeThrough(slow).pipeTo(new WritableStream({ async write(x) { await sleep(1); out.push(x); } }, { highWaterMark: 1 }));"
         "  const stop = new AbortController(); let m = 0;"
         "  const piped = new ReadableStream({ pull(c) { c.enqueue(m++); } }).pipeTo(new WritableStream({ write: () => sleep(1) }), { signal: stop.signal });"
         "  await sleep(3); stop.abort('stop'); try { await piped; } catch (e) { out.push(e); }"
         "  for await (const x of ReadableStream.from(['a', 'b'])) out.push(x);"
         "  const iterator = new ReadableStream({ pull(c) { c.enqueue(1); } }).values(); iterator.next(); await iterator.return();"
         "} finally { Promise.prototype.then = then; }"
         "return `${out.join()} ${calls}`;",
         "1,2,3,4,5,stop,a,b 0"},
    };
    run_async_rows(rows);
}

TEST_F(WebPlatformTest, FormsFromRecordsAndBodies) {
    const PlatformRow rows[] = {
        // Record keys and values are USVStrings: lone surrogates become
        // U+FFFD, and keys that become the same are one entry at the first
        // one's place with the last one's value.
        {"JSON.stringify([...new URLSearchParams({ '\\ud800': 'a', b: '\\udc00', '\\ufffd': 'c' })])",
         "[[\"\ufffd\",\"c\"],[\"b\",\"\ufffd\"]]"},
        {"new URLSearchParams({ '\\ud83d\\ude00': '\\ud83d' }).toString()", "%F0%9F%98%80=%EF%BF%BD"},
        {"JSON.stringify([...new URLSearchParams([['\\udfff', 'x']])])", "[[\"\ufffd\",\"x\"]]"},
        {"attempt(() => new URLSearchParams({ [Symbol('s')]: 'a' }))", "TypeError"},
        {"attempt(() => new URLSearchParams([{ length: 2, 0: 'a', 1: 'b' }]))", "TypeError"},
        {"attempt(() => new URLSearchParams(['ab']))", "TypeError"},
        {"new URLSearchParams('?a=1').toString()", "a=1"},
    };
    run_rows(rows);
    const PlatformRow bodies[] = {
        // A form body takes its bytes as they are: no '?' is dropped and a
        // byte order mark stays part of the first name.
        {"const r = new Response('?a=b+c&&d=%41%zz&=e&f', { headers: { 'content-type': 'application/x-www-form-urlencoded' } });"
         "return JSON.stringify([...await r.formData()]);",
         "[[\"?a\",\"b c\"],[\"d\",\"A%zz\"],[\"\",\"e\"],[\"f\",\"\"]]"},
        {"const r = new Response(new Uint8Array([0xef, 0xbb, 0xbf, 0x61, 0x3d, 0x31, 0x26, 0xff, 0x3d, 0x32]),"
         "  { headers: { 'content-type': 'application/x-www-form-urlencoded;charset=UTF-8' } });"
         "return JSON.stringify([...await r.formData()]);",
         "[[\"\ufeffa\",\"1\"],[\"\ufffd\",\"2\"]]"},
    };
    run_async_rows(bodies);
}

TEST_F(WebPlatformTest, EventsAsTheDomGivesThem) {
    const PlatformRow rows[] = {
        // The time stamp is on the performance clock.
        {"const before = performance.now(); const e = new Event('x'); const after = performance.now();"
         "before <= e.timeStamp && e.timeStamp <= after",
         "true"},
        {"const e = new CustomEvent('c', { detail: { n: 1 }, bubbles: true });"
         "[e.type, e.detail.n, e.bubbles, e instanceof Event, String(e), String(new CustomEvent('c').detail)].join()",
         "c,1,true,true,[object CustomEvent],null"},
        {"const t = new EventTarget(); let got; t.addEventListener('c', (e) => { got = e.detail; });"
         "t.dispatchEvent(new CustomEvent('c', { detail: 'd' })); got",
         "d"},
        {"const e = new CustomEvent('a'); e.initCustomEvent('b', true, false, 5); [e.type, e.bubbles, e.detail].join()",
         "b,true,5"},
        {"[attempt(() => new CustomEvent()), attempt(() => Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail')"
         ".get.call(new Event('x')))].join()",
         "TypeError,TypeError"},
        // initEvent starts an event afresh, but not while it is dispatched.
        {"const e = new Event('a', { cancelable: true }); e.preventDefault(); e.stopPropagation();"
         "e.initEvent('b', true); [e.type, e.bubbles, e.cancelable, e.defaultPrevented, e.cancelBubble].join()",
         "b,true,false,false,false"},
        {"const t = new EventTarget(); const e = new Event('a'); t.addEventListener('a', () => e.initEvent('b'));"
         "t.dispatchEvent(e); e.type",
         "a"},
        {"attempt(() => new Event('a').initEvent())", "TypeError"},
        // Dispatching an event being dispatched is an InvalidStateError.
        {"const t = new EventTarget(); const e = new Event('a'); let error;"
         "t.addEventListener('a', () => { try { t.dispatchEvent(e); } catch (x) { error = x; } }); t.dispatchEvent(e);"
         "[error instanceof DOMException, error.name, error.code].join()",
         "true,InvalidStateError,11"},
        // The flags are unset after a dispatch: the event can go again.
        {"const t = new EventTarget(); const e = new Event('a'); let n = 0;"
         "t.addEventListener('a', (x) => { n++; x.stopImmediatePropagation(); }); t.dispatchEvent(e); t.dispatchEvent(e); n",
         "2"},
        // A passive listener cannot cancel.
        {"const t = new EventTarget(); let d; t.addEventListener('a', (e) => { e.preventDefault(); d = e.defaultPrevented; },"
         " { passive: true }); [t.dispatchEvent(new Event('a', { cancelable: true })), d].join()",
         "true,false"},
        {"const t = new EventTarget(); [attempt(() => t.addEventListener('a')), attempt(() => t.removeEventListener('a')),"
         " attempt(() => t.dispatchEvent()), attempt(() => t.addEventListener('a', null))].join()",
         "TypeError,TypeError,TypeError,undefined"},
        // Options other than an object are a boolean for capture.
        {"const t = new EventTarget(); const f = () => {}; t.addEventListener('a', f, 1); t.removeEventListener('a', f, { capture: true });"
         "let n = 0; t.addEventListener('a', () => n++); t.addEventListener('a', f, 'yes'); t.removeEventListener('a', f, true);"
         "t.dispatchEvent(new Event('a')); n",
         "1"},
        // A signal must be an AbortSignal; removing reads capture only.
        {"const t = new EventTarget(); [null, {}, { aborted: false, addEventListener() {} }]"
         ".map((signal) => attempt(() => t.addEventListener('a', () => {}, { signal }))).join()",
         "TypeError,TypeError,TypeError"},
        {"const t = new EventTarget(); attempt(() => t.removeEventListener('a', () => {}, { signal: 1 }))", "undefined"},
        // The listener goes as the signal aborts, before the abort event's
        // own listeners run.
        {"const t = new EventTarget(); const c = new AbortController(); const heard = [];"
         "c.signal.addEventListener('abort', () => { t.dispatchEvent(new Event('a')); heard.push('abort'); });"
         "t.addEventListener('a', () => heard.push('a'), { signal: c.signal });"
         "t.dispatchEvent(new Event('a')); c.abort(); t.dispatchEvent(new Event('a')); heard.join()",
         "a,abort"},
        {"const t = new EventTarget(); let n = 0; t.addEventListener('a', () => n++, { signal: AbortSignal.abort() });"
         "t.dispatchEvent(new Event('a')); n",
         "0"},
    };
    run_rows(rows);
}

// A timeout past a single timer's reach still waits: it does not wrap to
// fire at once.
TEST_F(WebPlatformTest, LongAbortTimeoutsWait) {
    const PlatformRow rows[] = {
        {"const s = AbortSignal.timeout(2 ** 32); const t = AbortSignal.timeout(2 ** 31);"
         "await new Promise((r) => setTimeout(r, 5)); return `${s.aborted} ${t.aborted}`;",
         "false false"},
        {"return [attempt(() => AbortSignal.timeout(2 ** 53)), attempt(() => AbortSignal.timeout(-1)),"
         " attempt(() => AbortSignal.timeout(NaN)), typeof AbortSignal.timeout(2 ** 53 - 1)].join();",
         "TypeError,TypeError,TypeError,object"},
    };
    run_async_rows(rows);
}

// The runtime fires abort events through the dispatch as defined: a
// dispatchEvent the script replaced is not what delivers them.
TEST_F(WebPlatformTest, AbortEventsIgnoreAReplacedDispatch) {
    const PlatformRow rows[] = {
        {"const original = EventTarget.prototype.dispatchEvent; let replaced = 0;"
         "EventTarget.prototype.dispatchEvent = function (e) { replaced++; return original.call(this, e); };"
         "const c = new AbortController(); c.signal.dispatchEvent = () => { replaced++; };"
         "const any = AbortSignal.any([c.signal]); let heard = [];"
         "c.signal.onabort = (e) => heard.push(e.isTrusted); any.addEventListener('abort', (e) => heard.push(e.isTrusted));"
         "c.abort(); EventTarget.prototype.dispatchEvent = original; `${heard.join()} ${replaced}`",
         "true,true 0"},
    };
    run_rows(rows);
}

TEST_F(WebPlatformTest, CloneEdges) {
    const PlatformRow rows[] = {
        {"attempt(() => structuredClone())", "TypeError"},
        {"String(structuredClone(undefined))", "undefined"},
        // An error keeps a standard name and an own message only.
        {"const e = new Error('m'); e.name = 'Custom'; const c = structuredClone(e); [c.name, c.message, c instanceof Error].join()",
         "Error,m,true"},
        {"const c = structuredClone(new TypeError('t')); [c.name, c.message, c instanceof TypeError].join()", "TypeError,t,true"},
        {"const c = structuredClone(new Error()); Object.hasOwn(c, 'message')", "false"},
        {"const e = new Error(); Object.defineProperty(e, 'message', { get() { return 'got'; } });"
         "Object.hasOwn(structuredClone(e), 'message')",
         "false"},
        {"const e = new RangeError('r'); Object.defineProperty(e, 'name', { value: Symbol('s') }); structuredClone(e).name",
         "Error"},
    };
    run_rows(rows);
}

}  // namespace
}  // namespace vesk::testing
