// Rows where the runtime once answered differently from the web standards,
// each with the answer the standard's text gives; and the file, blob stream
// and opaque-redirect interfaces.
#include <string>

#include <fmt/format.h>

#include <ostrel/testing/loopback_http_server.h>

#include "support.h"
#include "vesk/limits.h"
#include "vesk/network_policy.h"

namespace vesk::testing {
namespace {

using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;

std::string plain_answer(std::string_view status, std::string_view body, std::string_view extra = "") {
    return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status, body.size(), extra,
                       body);
}

struct Row {
    const char* name;
    const char* body;
    const char* expected;
};

class WebConformanceTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        set_private_addresses_allowed(*runtime_, true);
        set_network_policy(*runtime_, [](std::string_view) -> Result<void> { return {}; });
        enable({"http", "crypto", "compression"});
        eval("globalThis.tick = () => new Promise((r) => setTimeout(r, 0));"
             "globalThis.settled = (p) => p.then((v) => 'ok ' + v, (e) => 'rejected ' + (e && e.name ? e.name : e));"
             "globalThis.attempt = (f) => { try { return 'ok ' + f(); } catch (e) { return e.name; } };"
             "globalThis.fromHex = (h) => new Uint8Array(h.match(/../g).map((b) => parseInt(b, 16)));");
    }
    void run_cases(std::span<const Row> cases, std::string_view prelude = "") {
        for (const auto& c : cases) EXPECT_EQ(run_async(fmt::format("{} {}", prelude, c.body)), c.expected) << c.name;
    }
};

TEST_F(WebConformanceTest, StreamPromisesSettleWhenTheStandardSays) {
    const Row cases[] = {
        // A start promise is "a promise resolved with" the returned promise:
        // two more jobs pass before pull runs.
        {"start returning a promise",
         "const order = []; const p = Promise.resolve();"
         "new ReadableStream({ start() { return p; }, pull() { order.push('pull'); } });"
         "p.then(() => order.push('a')).then(() => order.push('b')).then(() => order.push('c')).then(() => order.push('d'));"
         "await tick(); return order.join();",
         "a,b,pull,c,d"},
        // A sink's write result goes through the same wrapping.
        {"write returning a promise",
         "const order = []; const p = Promise.resolve();"
         "const writer = new WritableStream({ write() { return p; } }).getWriter(); await tick();"
         "const done = writer.write('x').then(() => order.push('written'));"
         "p.then(() => order.push('a')).then(() => order.push('b')).then(() => order.push('c')).then(() => order.push('d'));"
         "await done; await tick(); return order.join();",
         "a,b,c,written,d"},
        // Closing the writable side and then cancelling the readable side of a
        // transform that has not started rejects the close with the reason.
        {"close then cancel before start",
         "let go; const ts = new TransformStream({ start() { return new Promise((r) => { go = r; }); } });"
         "const writer = ts.writable.getWriter(); const reader = ts.readable.getReader();"
         "const closed = writer.close().then(() => 'closed', (e) => 'rejected ' + e);"
         "const cancelled = reader.cancel('no').then(() => 'cancelled', (e) => 'rejected ' + e);"
         "go(); return [await closed, await cancelled].join();",
         "rejected no,cancelled"},
        {"close then cancel in the same turn as construction",
         "const ts = new TransformStream(); const writer = ts.writable.getWriter(); const reader = ts.readable.getReader();"
         "const closed = writer.close().then(() => 'closed', (e) => 'rejected ' + e);"
         "const cancelled = reader.cancel('no').then(() => 'cancelled', (e) => 'rejected ' + e);"
         "return [await closed, await cancelled, await writer.closed.then(() => 'closed', (e) => 'rejected ' + e)].join();",
         "rejected no,cancelled,rejected no"},
    };
    run_cases(cases);
}

TEST_F(WebConformanceTest, HeaderValuesAreByteStrings) {
    const Row cases[] = {
        {"latin-1 accepted", "return new Headers({ a: 'caf\\u00e9' }).get('a') === 'caf\\u00e9';", "true"},
        {"above U+00FF refused",
         "return [attempt(() => new Headers().append('a', '\\u0100')), attempt(() => new Headers({ a: '\\u20ac' })),"
         " attempt(() => new Headers().set('a', 'x\\ud83d\\ude00')), attempt(() => new Headers([['\\u0100', 'x']]))].join();",
         "TypeError,TypeError,TypeError,TypeError"},
    };
    run_cases(cases);

    // The value goes on the wire byte for byte; the answer's field bytes and
    // reason phrase come back one code point per byte.
    std::string seen;
    LoopbackHttpServer server([&](const std::string& head) {
        seen = ostrel::testing::parse_request_head(head).headers["x-name"];
        return std::string("HTTP/1.1 200 Caf\xe9\r\nContent-Length: 0\r\nX-Back: caf\xe9 \xff\r\nConnection: close\r\n\r\n");
    });
    EXPECT_EQ(run_async(fmt::format("const r = await fetch('{}/', {{ headers: {{ 'x-name': 'caf\\u00e9' }} }});"
                                    "return [...r.headers.get('x-back')].map((c) => c.charCodeAt(0).toString(16)).join(' ')"
                                    " + '|' + [...r.statusText].map((c) => c.charCodeAt(0).toString(16)).join(' ');",
                                    server.origin())),
              "63 61 66 e9 20 ff|43 61 66 e9");
    EXPECT_EQ(seen, "caf\xe9");
}

TEST_F(WebConformanceTest, JwkImportChecksItsMembers) {
    // A P-256 public key (the generator point) and an HMAC secret.
    const std::string ec =
        "kty: 'EC', crv: 'P-256', x: 'axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpY', y: 'T-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU'";
    const std::string prelude = fmt::format(
        "const ec = (extra) => crypto.subtle.importKey('jwk', {{ {}, ...extra }}, {{ name: 'ECDSA', namedCurve: 'P-256' }}, false, ['verify']);"
        "const hmac = (extra, usages = ['sign']) => crypto.subtle.importKey('jwk', {{ kty: 'oct', k: 'AAECAw', ...extra }},"
        "  {{ name: 'HMAC', hash: 'SHA-256' }}, false, usages);"
        "const aes = (extra) => crypto.subtle.importKey('jwk', {{ kty: 'oct', k: 'AAECAwQFBgcICQoLDA0ODw', ...extra }}, 'AES-GCM', false, ['encrypt']);",
        ec);
    const Row cases[] = {
        {"use sig for HMAC", "return settled(hmac({ use: 'sig' }).then((k) => k.type));", "ok secret"},
        {"use enc for HMAC", "return settled(hmac({ use: 'enc' }));", "rejected DataError"},
        {"use sig for AES", "return settled(aes({ use: 'sig' }));", "rejected DataError"},
        {"use without usages", "return settled(hmac({ use: 'enc' }, []));", "rejected SyntaxError"},
        {"key_ops holding the usage", "return settled(hmac({ key_ops: ['sign', 'verify'] }).then((k) => k.usages));", "ok sign"},
        {"key_ops repeated", "return settled(hmac({ key_ops: ['sign', 'sign'] }));", "rejected DataError"},
        // The usages read back once each, in the standard's order of usages.
        {"usages in the standard's order",
         "return settled(hmac({}, ['verify', 'sign', 'verify']).then((k) => k.usages.join('+')));", "ok sign+verify"},
        {"AES usages in the standard's order",
         "return settled(crypto.subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', false,"
         "  ['unwrapKey', 'decrypt', 'wrapKey', 'encrypt']).then((k) => k.usages.join('+')));",
         "ok encrypt+decrypt+wrapKey+unwrapKey"},
        {"key_ops missing the usage", "return settled(hmac({ key_ops: ['verify'] }));", "rejected DataError"},
        {"ECDSA without alg", "return settled(ec({}).then((k) => k.algorithm.namedCurve));", "ok P-256"},
        {"ECDSA ES256 on P-256", "return settled(ec({ alg: 'ES256' }).then((k) => k.type));", "ok public"},
        {"ECDSA ES384 on P-256", "return settled(ec({ alg: 'ES384' }));", "rejected DataError"},
        {"ECDSA alg of another family", "return settled(ec({ alg: 'RS256' }));", "rejected DataError"},
        {"ECDSA use enc", "return settled(ec({ use: 'enc' }));", "rejected DataError"},
        // A small-order Ed25519 point imports; verifying with it answers false.
        {"Ed25519 small order",
         "const key = await crypto.subtle.importKey('raw', fromHex('01' + '00'.repeat(31)), 'Ed25519', false, ['verify']);"
         "return crypto.subtle.verify('Ed25519', key, new Uint8Array(64), new Uint8Array(0));",
         "false"},
    };
    run_cases(cases, prelude);
}

TEST_F(WebConformanceTest, NullBodiesAreNeverUsedUp) {
    const Row cases[] = {
        {"response",
         "const r = new Response(null); const first = await r.text(); const used = r.bodyUsed;"
         "return [JSON.stringify(first), used, JSON.stringify(await r.text()), r.bodyUsed, (await r.arrayBuffer()).byteLength].join();",
         "\"\",false,\"\",false,0"},
        {"request", "const r = new Request('http://example.com/'); await r.text(); return [r.bodyUsed, JSON.stringify(await r.text())].join();",
         "false,\"\""},
        {"a real body is used once",
         "const r = new Response('x'); await r.text(); return [r.bodyUsed, await settled(r.text())].join();", "true,rejected TypeError"},
    };
    run_cases(cases);
}

TEST_F(WebConformanceTest, WebIdlConversions) {
    const Row cases[] = {
        // [Clamp] long long rounds half to even; NaN is 0; infinities clamp.
        {"Blob.slice bounds",
         "const b = new Blob(['0123456789']);"
         "const s = (a, z) => b.slice(a, z).text();"
         "return [await s(1.5), await s(2.5), await s(0, 2.5), await s(NaN, 3), await s(-Infinity, Infinity), await s(-2.5)].join('|');",
         "23456789|23456789|01|012|0123456789|89"},
        // unsigned short wraps modulo 2^16 before the range check.
        {"ResponseInit.status",
         "return [new Response(null, { status: 65736 }).status, new Response(null, { status: 200.9 }).status,"
         " new Response(null, { status: '201' }).status, attempt(() => new Response(null, { status: NaN })),"
         " attempt(() => new Response(null, { status: 65536 + 600 }))].join();",
         "200,200,201,RangeError,RangeError"},
        // [EnforceRange] octet: out of range or not finite is TypeError; a
        // whole number not allowed for AES-GCM is OperationError.
        {"AES-GCM tagLength",
         "const key = await crypto.subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', false, ['encrypt']);"
         "const e = (tagLength) => settled(crypto.subtle.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12), tagLength }, key, new Uint8Array(1))"
         "  .then((c) => c.byteLength));"
         "return [await e(256), await e(-1), await e(Infinity), await e(NaN), await e(100), await e(128.9), await e(96)].join();",
         "rejected TypeError,rejected TypeError,rejected TypeError,rejected TypeError,rejected OperationError,ok 17,ok 13"},
        // USVString: a lone surrogate becomes U+FFFD before it enters the list.
        {"URLSearchParams",
         "const p = new URLSearchParams([['a\\ud800', 'b']]); p.append('c', '\\udc00x'); p.set('\\ud800', 'y');"
         "return [p.toString(), p.get('\\ufffd'), p.has('a\\ufffd'), new URLSearchParams({ 'k\\udfff': 'v' }).toString(),"
         " new URLSearchParams('q=\\ud800').get('q') === '\\ufffd'].join('|');",
         "a%EF%BF%BD=b&c=%EF%BF%BDx&%EF%BF%BD=y|y|true|k%EF%BF%BD=v|true"},
    };
    run_cases(cases);
}

TEST_F(WebConformanceTest, FetchObjectsFollowTheStandard) {
    const Row cases[] = {
        {"Response.redirect keeps credentials",
         "return Response.redirect('http://user:pass@example.com/x', 301).headers.get('location');", "http://user:pass@example.com/x"},
        {"Response.redirect with a bad URL", "return attempt(() => Response.redirect('http://exa mple.com/'));", "TypeError"},
        {"mode navigate refused",
         "return [attempt(() => new Request('http://example.com/', { mode: 'navigate' })),"
         " attempt(() => new Request('http://example.com/', { mode: 'other' })),"
         " new Request('http://example.com/', { mode: 'same-origin' }).mode, new Request('http://example.com/').mode].join();",
         "TypeError,TypeError,same-origin,cors"},
        {"blob type is the extracted MIME type",
         "const t = async (type) => (await new Response('x', { headers: { 'content-type': type } }).blob()).type;"
         "return [await t('Text/HTML; Charset=\"utf-8\"'), await t('text/plain, text/html'), await t('text/html;charset=gbk, text/html'),"
         " await t('text/plain, */*'), JSON.stringify(await t('nonsense')), await t('a/b; x=\"q r\"; x=2')].join('|');",
         "text/html;charset=utf-8|text/html|text/html;charset=gbk|text/plain|\"\"|a/b;x=\"q r\""},
        // The boundary keeps its letter case: the blob's type still names the body's parts.
        {"a multipart body's blob has the body's type",
         "const form = new FormData(); form.append('a', 'b'); const r = new Response(form);"
         "const type = r.headers.get('content-type'); const blob = await r.blob();"
         "return [blob.type === type.replace('; ', ';'), /[A-Z]/.test(blob.type), blob.type.startsWith('multipart/form-data;boundary=')].join();",
         "true,true,true"},
        {"a blob's parameters keep their case, the essence does not",
         "return (await new Response('x', { headers: { 'content-type': 'Text/Plain; Name=\"A B\"; q=Xy' } }).blob()).type;",
         "text/plain;name=\"A B\";q=Xy"},
    };
    run_cases(cases);

    // Two different Content-Length values are a network error; the same one
    // twice is one length.
    LoopbackHttpServer server([](const std::string& head) {
        const auto target = ostrel::testing::parse_request_head(head).target;
        if (target == "/two")
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
        if (target == "/list") return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3, 4\r\nConnection: close\r\n\r\nabc");
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    });
    const auto origin = server.origin();
    EXPECT_EQ(run_async(fmt::format("return settled(fetch('{}/two'));", origin)), "rejected TypeError");
    EXPECT_EQ(run_async(fmt::format("return settled(fetch('{}/list'));", origin)), "rejected TypeError");
    EXPECT_EQ(run_async(fmt::format("return (await fetch('{}/same')).text();", origin)), "abc");
}

TEST_F(WebConformanceTest, BlobStreamAndFile) {
    const Row cases[] = {
        {"stream chunks concatenate to the blob",
         "const size = 3 * limit + 5; const bytes = new Uint8Array(size).map((_, i) => i * 7);"
         "const reader = new Blob([bytes, 'tail']).stream().getReader(); const got = []; let chunks = 0, biggest = 0;"
         "for (;;) { const { value, done } = await reader.read(); if (done) break; chunks++; biggest = Math.max(biggest, value.length);"
         "  got.push(...value); }"
         "const expected = [...bytes, ...new TextEncoder().encode('tail')];"
         "return [got.length === expected.length && got.every((b, i) => b === expected[i]), chunks, biggest === limit].join();",
         "true,4,true"},
        {"empty blob", "const r = await new Blob([]).stream().getReader().read(); return r.done;", "true"},
        {"a byte stream (BYOB reads)",
         "const reader = new Blob(['abcdef']).stream().getReader({ mode: 'byob' });"
         "const { value } = await reader.read(new Uint8Array(4)); return new TextDecoder().decode(value);",
         "abcd"},
        // Nothing is read ahead: a stream nobody reads holds no chunk.
        {"no read ahead",
         "const rs = new Blob([new Uint8Array(4 * limit)]).stream(); await tick();"
         "const reader = rs.getReader(); await reader.read(); await tick();"
         "const { value } = await reader.read(); return value.length === limit;",
         "true"},
        {"File has a name, size and type",
         "const f = new File(['a'], 'a.txt', { type: 'text/plain', lastModified: 42 });"
         "return [f.name, f.size, f.type, f.lastModified, f instanceof Blob, Object.prototype.toString.call(f), await f.text()].join();",
         "a.txt,1,text/plain,42,true,[object File],a"},
        {"File defaults and errors",
         "const before = Date.now(); const f = new File([], 'x'); const after = Date.now();"
         "return [f.lastModified >= before && f.lastModified <= after, f.type === '', attempt(() => new File(['a'])),"
         " new File([], 'y', { lastModified: NaN }).lastModified].join();",
         "true,true,TypeError,0"},
        {"File slice is a Blob", "const s = new File(['abc'], 'n').slice(1); return [s instanceof File, await s.text()].join();", "false,bc"},
        {"FormData keeps Files",
         "const form = new FormData(); const f = new File(['a'], 'a.txt', { type: 'text/plain' });"
         "form.append('same', f); form.append('blob', new Blob(['b'], { type: 'x/y' })); form.append('renamed', f, 'b.txt');"
         "const same = form.get('same'), blob = form.get('blob'), renamed = form.get('renamed');"
         "return [same === f, blob instanceof File, blob.name, blob.type, renamed.name, renamed.type, renamed === f].join();",
         "true,true,blob,x/y,b.txt,text/plain,false"},
        {"a multipart body read back gives Files",
         "const form = new FormData(); form.append('f', new File(['hi'], 'h.txt', { type: 'text/plain' }));"
         "const back = await new Response(form).formData(); const f = back.get('f');"
         "return [f instanceof File, f.name, f.type, await f.text()].join();",
         "true,h.txt,text/plain,hi"},
        {"structured clone keeps a File",
         "const f = structuredClone(new File(['z'], 'z.bin', { type: 'a/b', lastModified: 7 }));"
         "return [f instanceof File, f.name, f.type, f.lastModified, await f.text()].join();",
         "true,z.bin,a/b,7,z"},
    };
    run_cases(cases, fmt::format("const limit = {};", kBlobStreamChunkBytes));
}

// A Location header holding UTF-8 bytes names the URL those bytes spell.
TEST_F(WebConformanceTest, ARedirectLocationIsReadAsUtf8) {
    LoopbackHttpServer server([](const std::string& head) {
        const auto target = ostrel::testing::parse_request_head(head).target;
        if (target == "/moved") return plain_answer("302 Found", "", "Location: /caf\xC3\xA9?q=\xE2\x82\xAC\r\n");
        return plain_answer("200 OK", target);
    });
    EXPECT_EQ(run_async(fmt::format("const r = await fetch('{}/moved'); return [new URL(r.url).pathname, await r.text()].join('|');",
                                    server.origin())),
              "/caf%C3%A9|/caf%C3%A9?q=%E2%82%AC");
}

TEST_F(WebConformanceTest, UploadsCarryTheFileNameAndManualRedirectsStayOpaque) {
    LoopbackServerOptions options;
    options.read_body = true;
    LoopbackHttpServer server(
        [](const std::string& head) {
            const auto target = ostrel::testing::parse_request_head(head).target;
            if (target == "/moved") return plain_answer("302 Found", "", "Location: /target\r\n");
            return plain_answer("200 OK", "ok");
        },
        options);
    const auto origin = server.origin();
    EXPECT_EQ(run_async(fmt::format("const form = new FormData(); form.append('upload', new File(['a'], 'a.txt', {{ type: 'text/plain' }}));"
                                    "return (await fetch('{}/upload', {{ method: 'POST', body: form }})).text();",
                                    origin)),
              "ok");
    EXPECT_EQ(run_async(fmt::format("const r = await fetch('{}/moved', {{ redirect: 'manual' }});"
                                    "return [r.type, r.status, [...r.headers].length, r.body, await r.text()].join('|');",
                                    origin)),
              "opaqueredirect|0|0||");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("Content-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
                                    "Content-Type: text/plain\r\n\r\na\r\n"),
              std::string::npos)
        << requests[0].body;
    EXPECT_EQ(requests[1].head.target, "/moved");  // the target was never requested
}

}  // namespace
}  // namespace vesk::testing
