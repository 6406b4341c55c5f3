/*
 * Checks binary data as scripts see it: blobs, array buffers made from host bytes, base64 and
 * structured cloning. Each case evaluates a script and compares its answer as text, often with
 * several answers joined into one string. Promises go through a helper that stores the settled
 * text in a global and runs the loop until it appears.
 */
#include <fmt/format.h>
#include <ostrel/testing/eventually.h>

#include "support.h"

namespace vesk::testing {
namespace {

// Adds the buffer module to the common fixture; the base set-up has to run first, as it provides
// the runtime that the module is enabled in.
class BufferTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        enable({"buffer"});
    }
    // Works for plain values too, through Promise.resolve. The wait looks for the type undefined,
    // and String(v) turns even an undefined result into text, so every settled promise ends it. A
    // rejection comes back as text starting with "rejected", which shows the reason in the failed
    // comparison.
    std::string await_string(std::string_view promise) {
        // Doubled braces are literal braces to fmt; the single pair takes the promise expression.
        eval(fmt::format("globalThis.done = undefined; Promise.resolve({}).then((v) => {{ done = String(v); }}, (e) => {{ done = 'rejected ' + e; }});", promise));
        runtime_->run_until([&] { return eval_string("typeof done") != "undefined"; }, ostrel::testing::kWaitLimit);
        return eval_string("done");
    }
};

TEST_F(BufferTest, Blob) {
    // Seven bytes: three for the h and the two-byte é in UTF-8, one for the quote left by
    // subarray(1), one from the nested blob, and two from the 16-bit element. The type is
    // lowercased.
    EXPECT_EQ(eval_string("globalThis.b = new Blob(['h\\u00e9', new Uint8Array([33, 34]).subarray(1), new Blob(['!']),"
                          "  new Uint16Array([0x4241]).buffer], {type: 'Text/Plain'}); [b.size, b.type].join()"),
              "7,text/plain");
    // The element 0x4241 is stored low byte first, 0x41 then 0x42, hence "AB".
    EXPECT_EQ(await_string("b.text()"), "h\xC3\xA9\"!AB");
    EXPECT_EQ(await_string("b.slice(-2).text()"), "AB");
    // Slices count bytes: 1 to 3 covers both bytes of é, which decode to one character. An end
    // before the start gives an empty blob.
    EXPECT_EQ(await_string("b.slice(1, 3, 'X').text().then((t) => [t.length, b.slice(1, 3, 'X').type, b.slice(5, 2).size].join())"),
              "1,x,0");
    EXPECT_EQ(await_string("b.arrayBuffer().then((a) => a instanceof ArrayBuffer && a.byteLength)"), "7");
    // Both the CR LF pair and the lone CR become a single line feed.
    EXPECT_EQ(await_string("new Blob(['a\\r\\nb\\rc'], {endings: 'native'}).text().then(JSON.stringify)"), "\"a\\nb\\nc\"");
    // The blob keeps its own copy of the bytes.
    EXPECT_EQ(await_string("(() => { const u = new Uint8Array([65]); const x = new Blob([u]); u[0] = 66; return x.text(); })()"), "A");
    // A type with a character outside ASCII is dropped and reads as an empty string.
    EXPECT_EQ(eval_string("[new Blob().size, new Blob([], {type: '\\u00e9'}).type === ''].join()"), "0,true");
    // A string is iterable, yet it is not accepted as the list of parts.
    EXPECT_EQ(eval_string("try { new Blob('abc') } catch (e) { e instanceof TypeError }"), "true");
}

// Host bytes become an ArrayBuffer of their own: exact length, NUL kept, not
// shared, and later changes to the host's bytes do not reach it.
TEST_F(BufferTest, ArrayBufferFromHostBytes) {
    std::vector<std::uint8_t> bytes = {0, 1, 255, 0, 7};
    ASSERT_TRUE(context_.set_global("held", context_.array_buffer(bytes)));
    // Changed after the buffer was made; the script must still read 1 at this index.
    bytes[1] = 9;
    EXPECT_EQ(eval_string("[held instanceof ArrayBuffer, held.byteLength, Array.from(new Uint8Array(held)).join('-')].join()"),
              "true,5,0-1-255-0-7");
    EXPECT_EQ(eval_string("typeof SharedArrayBuffer === 'undefined' || !(held instanceof SharedArrayBuffer)"), "true");
    // An empty range still gives a real ArrayBuffer of length zero.
    ASSERT_TRUE(context_.set_global("none", context_.array_buffer({})));
    EXPECT_EQ(eval_string("[none instanceof ArrayBuffer, none.byteLength].join()"), "true,0");
}

TEST_F(BufferTest, Base64Globals) {
    struct Case {
        const char* call;
        const char* expected;
    };
    // In the third row the bytes FF FE split into the six-bit groups 63, 63 and 56, giving "//4"
    // and one pad. In "TR==" T is 010011 and R is 010001: the first eight bits make 77, "M", and
    // the last four are dropped. Padding may be absent, but a partial pad or a lone character is
    // an error.
    const Case cases[] = {
        {"btoa('')", ""},
        {"btoa('Man')", "TWFu"},
        {"btoa('\\u00ff\\u00fe')", "//4="},
        {"atob('TWFu')", "Man"},
        {"atob(' TW Fu\\n')", "Man"},
        {"atob('TQ')", "M"},
        {"atob('TQ==')", "M"},
        {"atob('TR==')", "M"},  // bits past the last byte are ignored
        {"escape(atob('//4='))", "%FF%FE"},
        {"(() => { try { return atob('TQ=') } catch (e) { return e.name } })()", "InvalidCharacterError"},
        {"(() => { try { return atob('T') } catch (e) { return e.name } })()", "InvalidCharacterError"},
        {"(() => { try { return atob('T*==') } catch (e) { return e.name } })()", "InvalidCharacterError"},
        {"(() => { try { return btoa('\\u0100') } catch (e) { return e.name } })()", "InvalidCharacterError"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval_string(c.call), c.expected) << c.call;
}

TEST_F(BufferTest, StructuredClone) {
    // One buffer sits behind three properties and must be cloned once, so the copies still share
    // it with offset 2 intact. The self reference must lead to the clone, the boxed BigInt stays
    // an object, and the hole at index 1 stays a hole while the length is 3.
    EXPECT_EQ(eval_string(
                  "const buffer = new ArrayBuffer(8); const view = new Uint8Array(buffer, 2, 4); view[0] = 7;"
                  "const src = {date: new Date(5), re: /a+/gi, map: new Map([[{k: 1}, new Set([1, 2])]]),"
                  "  buffer, view, dv: new DataView(buffer), wrapped: Object(3n), err: new RangeError('bad'), list: [1, , 3]};"
                  "src.self = src;"
                  "const c = structuredClone(src);"
                  "[c !== src, c.self === c, c.date instanceof Date && c.date.getTime(), String(c.re),"
                  " [...c.map.keys()][0].k, [...[...c.map.values()][0]].join('+'),"
                  " c.view.buffer === c.buffer, c.dv.buffer === c.buffer, c.buffer !== buffer, c.view.byteOffset, c.view[0],"
                  " typeof c.wrapped, c.wrapped.valueOf() === 3n, c.err instanceof RangeError, c.err.message,"
                  " 1 in c.list, c.list.length].join()"),
              "true,true,5,/a+/gi,1,1+2,true,true,true,2,7,object,true,true,bad,false,3");
    enable({"exception"});
    // The third value hides its promise in a plain object, so the refusal must reach nested values
    // as well.
    EXPECT_EQ(eval_string("[() => 1, Symbol('s'), {p: Promise.resolve()}, new WeakMap()].map((v) => {"
                          "  try { structuredClone(v); return 'cloned' } catch (e) { return e.name } }).join()"),
              "DataCloneError,DataCloneError,DataCloneError,DataCloneError");
    EXPECT_EQ(await_string("(() => { const b = structuredClone(new Blob(['x'], {type: 'a/b'})); return b.text().then((t) => t + b.type + (b instanceof Blob)); })()"),
              "xa/btrue");
    // The class and name survive, and with them the legacy code 20 that belongs to AbortError.
    EXPECT_EQ(eval_string("const e = structuredClone(new DOMException('m', 'AbortError')); [e instanceof DOMException, e.name, e.code].join()"),
              "true,AbortError,20");
}

}  // namespace
}  // namespace vesk::testing
