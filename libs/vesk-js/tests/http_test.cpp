/*
 * Drives the script-side HTTP API from C++ and compares what scripts observe with what a loopback
 * server in the same process received. Test bodies are JavaScript: run_async() wraps one in an
 * async function, runs the runtime's loop until its promise settles and hands back the outcome as
 * a string, rejections included. Servers return a ready answer or write it in pieces through
 * options.streamed, where a failed send shows that the client has gone. These callbacks run while
 * the test thread is busy in the runtime, so shared flags are atomic and captured variables are
 * declared before the server.
 */
#include <fstream>
#include <ostrel/testing/eventually.h>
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
using ostrel::testing::SendBytes;

// Content-Length is the body's size in bytes. The extra text goes straight in front of the blank
// line that ends the head, so it must be empty or whole header lines ending in CRLF; without the
// last CRLF the body would be read as part of the head.
std::string answer(std::string_view status, std::string_view body, std::string_view extra = "") {
    return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status, body.size(), extra,
                       body);
}

std::string target_of(const std::string& head) { return ostrel::testing::parse_request_head(head).target; }

// Resident memory of this process in bytes.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // The first two fields of statm are the total and the resident size, both in pages. If the
    // file can't be read, resident stays zero and so does the result.
    statm >> pages >> resident;
    return resident * 4096;
}

// Fixture that, before each test, installs a host policy, allows private addresses, enables http
// and defines drain() in the script's global scope.
class HttpTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Hosts named "blocked..." and 127.0.0.2 are refused; the loopback
        // server needs private addresses (a development run).
        set_network_policy(*runtime_, [](std::string_view host) -> Result<void> {
            if (host.starts_with("blocked") || host == "127.0.0.2")
                return std::unexpected(host_error("E_PERMISSION_DENIED", fmt::format("host {} is not granted", host)));
            return {};
        });
        set_private_addresses_allowed(*runtime_, true);
        enable({"http"});
        // Reads a stream to its end, pausing 1 ms every `every` chunks (a slow reader).
        eval("globalThis.drain = async (stream, every = 0) => {"
             "  const reader = stream.getReader(); let total = 0, reads = 0;"
             "  for (;;) {"
             "    const { value, done } = await reader.read();"
             "    if (done) return { total, reads };"
             "    total += value.length;"
             "    if (++reads % every === 0) await new Promise((resolve) => setTimeout(resolve, 1));"
             "  }"
             "};");
    }

    // Runs an async function body; String(result) or "rejected <name>: <message>".
    std::string run_async(std::string_view body, std::chrono::seconds timeout = ostrel::testing::kWaitLimit) {
        // Clearing done first keeps an earlier call's result from being taken for this one. Both
        // outcomes are stored as strings, so a body that returns nothing leaves the text
        // "undefined", whose typeof is "string", and the wait below still ends. Callers that
        // format the body themselves must double its braces.
        eval(fmt::format("globalThis.done = undefined; (async () => {{ {} }})().then("
                         "(v) => {{ done = String(v); }}, (e) => {{ done = `rejected ${{e.name}}: ${{e.message}}`; }});",
                         body));
        // A timeout needs no branch of its own: done is still unset, so the caller gets
        // "undefined", which fails the comparison with its expected text.
        runtime_->run_until([&] { return eval_string("typeof done") != "undefined"; }, timeout);
        return eval_string("String(done)");
    }
};

TEST_F(HttpTest, HeadersFollowTheStandard) {
    struct Case {
        const char* script;
        const char* expected;
    };
    // Joining turns each name and value pair into "name,value". In the first case names are
    // lower-cased and sorted, ' 1 ' is trimmed and the appended x follows after a comma and a
    // space, giving "a,1, x" before "b,2". Set-Cookie values are the exception and stay separate
    // entries.
    const Case cases[] = {
        {"const h = new Headers({'B': '2', 'a': ' 1 '}); h.append('A', 'x'); return [...h].join('|');", "a,1, x|b,2"},
        {"const h = new Headers([['Set-Cookie', 'a=1'], ['set-cookie', 'b=2']]); return [...h].join('|') + ' ' + h.getSetCookie().length;",
         "set-cookie,a=1|set-cookie,b=2 2"},
        {"const h = new Headers(); h.set('X', '1'); h.append('x', '2'); h.set('X', '3'); return h.get('x') + h.has('X');", "3true"},
        {"try { new Headers({'bad name': 'x'}); } catch (e) { return e.name; }", "TypeError"},
        {"try { new Headers({'x': 'a\\r\\nInjected: 1'}); } catch (e) { return e.name; }", "TypeError"},
        {"const r = new Response('x', {headers: {a: '1'}}); try { Response.error().headers.set('a', '2'); } catch (e) { return e.name; }",
         "TypeError"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_async(c.script), c.expected) << c.script;
}

TEST_F(HttpTest, BodiesWithoutTheNetwork) {
    struct Case {
        const char* script;
        const char* expected;
    };
    // Expected strings are results glued together: "text/x2" is the type text/x and the size 2,
    // and "POSTxx" is the upper-cased method, then the clone's body, then the original's, so
    // reading one leaves the other intact. Status 204 is valid but may not carry a body, hence
    // TypeError; 100 is out of range, hence RangeError.
    const Case cases[] = {
        {"const r = new Response('héllo'); return r.headers.get('content-type') + ' ' + (await r.text());",
         "text/plain;charset=UTF-8 héllo"},
        {"const r = Response.json({a: [1]}, {status: 201}); return r.status + ' ' + r.headers.get('content-type') + ' ' + JSON.stringify(await r.json());",
         "201 application/json {\"a\":[1]}"},
        {"const r = new Response(new Uint8Array([1, 2, 3])); return new Uint8Array(await r.arrayBuffer()).join(',');", "1,2,3"},
        {"const b = await new Response(new Blob(['ab'], {type: 'text/x'})).blob(); return b.type + b.size;", "text/x2"},
        {"const r = new Response('x'); await r.text(); try { await r.text(); } catch (e) { return r.bodyUsed + ' ' + e.name; }", "true TypeError"},
        {"const r = new Response(new URLSearchParams('a=1&b=2')); return (await r.formData()).get('b');", "2"},
        {"try { new Response('x', {status: 100}); } catch (e) { return e.name; }", "RangeError"},
        {"try { new Response('x', {status: 204}); } catch (e) { return e.name; }", "TypeError"},
        {"const r = Response.redirect('http://example.com/a', 301); return r.status + r.headers.get('location');", "301http://example.com/a"},
        {"try { new Request('http://example.com/', {body: 'x'}); } catch (e) { return e.name; }", "TypeError"},
        {"try { new Request('http://u:p@example.com/'); } catch (e) { return e.name; }", "TypeError"},
        {"try { new Request('/relative'); } catch (e) { return e.name; }", "TypeError"},
        {"try { new Request('http://example.com/', {method: 'TRACE'}); } catch (e) { return e.name; }", "TypeError"},
        {"const r = new Request('http://example.com/', {method: 'post', body: 'x'}); const c = r.clone(); return r.method + (await c.text()) + (await r.text());",
         "POSTxx"},
        {"const r = new Request(new Request('http://example.com/a', {method: 'PUT', headers: {x: '1'}})); return r.method + r.url + r.headers.get('x');",
         "PUThttp://example.com/a1"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_async(c.script), c.expected) << c.script;
}

// FormData goes out as multipart with escaped names and CRLF line breaks, and
// comes back through formData() with its file entries intact.
TEST_F(HttpTest, FormDataMultipartRoundTrip) {
    // The request is cloned before text() because reading uses up a body that formData() still
    // needs. The quote in the field name goes out as %22, and a Blob appended without a file name
    // comes back named "blob". Bytes 0 and 255 show that binary content survives.
    EXPECT_EQ(run_async(R"(
        const form = new FormData();
        form.append('plain', 'line1\nline2');
        form.append('quo"te', 'v');
        form.append('file', new Blob(['bytes'], {type: 'text/x'}), 'a.txt');
        form.append('blob', new Blob([new Uint8Array([0, 255])]));
        const request = new Request('http://example.com/', {method: 'POST', body: form});
        const type = request.headers.get('content-type');
        const text = await request.clone().text();
        const back = await request.formData();
        const file = back.get('file');
        return [type.startsWith('multipart/form-data; boundary='), text.includes('name="quo%22te"'),
                JSON.stringify(back.get('plain')), file.name, file.type, await file.text(),
                back.get('blob').name, new Uint8Array(await back.get('blob').arrayBuffer()).join(':')].join(' ');
    )"),
              "true true \"line1\\r\\nline2\" a.txt text/x bytes blob 0:255");
}

TEST_F(HttpTest, GetSendsHeadersAndReadsTheAnswer) {
    LoopbackHttpServer server([](const std::string&) {
        return answer("200 OK", "hello", "Content-Type: text/plain\r\nX-Many: 1\r\nX-Many: 2\r\n");
    });
    // The script asks for a Content-Length of 99, which the log check below expects not to be
    // sent. The two X-Many fields reach the script as one value, "1, 2".
    EXPECT_EQ(run_async(fmt::format(
                  "const r = await fetch('{}/path?q=1', {{headers: {{'X-Test': 'yes', 'Content-Length': '99'}}}});"
                  "return [r.status, r.ok, r.statusText, r.headers.get('x-many'), r.url, r.redirected, r.type, await r.text()].join('|');",
                  server.origin())),
              fmt::format("200|true|OK|1, 2|{}/path?q=1|false|basic|hello", server.origin()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& head = requests[0].head;
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "/path?q=1");
    EXPECT_EQ(head.headers.at("x-test"), "yes");
    EXPECT_EQ(head.headers.at("accept"), "*/*");
    EXPECT_TRUE(head.headers.at("user-agent").starts_with("Vesk/"));
    // The framing fields are the runtime's own.
    EXPECT_FALSE(head.headers.contains("content-length"));
    // HEAD answers have no body to read.
    EXPECT_EQ(run_async(fmt::format("const r = await fetch('{}/', {{method: 'HEAD'}}); return [r.status, String(r.body), await r.text()].join('|');",
                                    server.origin())),
              "200|null|");
    EXPECT_EQ(server.requests().back().head.method, "HEAD");
}

TEST_F(HttpTest, PostBodiesArriveWithTheirTypes) {
    LoopbackServerOptions options;
    options.read_body = true;
    LoopbackHttpServer server([](const std::string&) { return answer("200 OK", "ok"); }, options);
    struct Case {
        const char* body;
        const char* content_type;
        const char* received;
    };
    // An empty content_type means that no such header may arrive: a bare ArrayBuffer has no type
    // of its own, while a Blob brings the one it was made with. Bytes 104 and 105 are "hi", and
    // the space in '1 2' is form-encoded as a plus sign.
    const Case cases[] = {
        {"'text body'", "text/plain;charset=UTF-8", "text body"},
        {"new URLSearchParams({a: '1 2'})", "application/x-www-form-urlencoded;charset=UTF-8", "a=1+2"},
        {"new Uint8Array([104, 105]).buffer", "", "hi"},
        {"new Blob(['blob'], {type: 'text/x'})", "text/x", "blob"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_async(fmt::format("return (await fetch('{}/', {{method: 'PUT', body: {}}})).status;", server.origin(),
                                        c.body)),
                  "200");
        const auto logged = server.requests().back();
        EXPECT_EQ(logged.head.method, "PUT");
        EXPECT_EQ(logged.body, c.received) << c.body;
        const auto type = logged.head.headers.find("content-type");
        EXPECT_EQ(type == logged.head.headers.end() ? "" : type->second, c.content_type) << c.body;
    }
}

TEST_F(HttpTest, RedirectsAreFollowedAndEveryHopIsChecked) {
    LoopbackServerOptions other_options;
    // This server listens on the address the fixture's policy refuses. The first hop, on the other
    // server, is granted, so a redirect to here tests the check on a later hop.
    other_options.address = "127.0.0.2";
    LoopbackHttpServer other([](const std::string&) { return answer("200 OK", "other"); }, other_options);
    const std::string refused = other.origin();
    LoopbackServerOptions options;
    options.read_body = true;
    // The callback holds refused by reference, which works because refused is declared earlier and
    // so outlives the server. Followed redirects end at /b, which is why the log is counted by
    // that target later.
    LoopbackHttpServer server(
        [&](const std::string& head) {
            const auto target = target_of(head);
            if (target == "/a") return answer("301 Moved", "", "Location: /b\r\n");
            if (target == "/b") return answer("200 OK", "at b");
            if (target == "/post") return answer("303 See Other", "", "Location: /b\r\n");
            if (target == "/keep") return answer("307 Temporary", "", "Location: /b\r\n");
            if (target == "/refused") return answer("302 Found", "", fmt::format("Location: {}/x\r\n", refused));
            if (target == "/file") return answer("302 Found", "", "Location: file:///etc/passwd\r\n");
            if (target.starts_with("/loop")) return answer("302 Found", "", "Location: /loop\r\n");
            return answer("404 Not Found", "");
        },
        options);
    const auto origin = server.origin();
    struct Case {
        std::string script;
        std::string expected;
    };
    // In the manual case join() prints null as nothing, so "opaqueredirect|0||0||false|true"
    // reads: type, status 0, empty status text, no headers, null body, ok false, and the requested
    // URL kept. A refused host gives the policy's own Error, while a bad scheme, too many hops and
    // the error mode give a TypeError.
    const Case cases[] = {
        {"const r = await fetch(`${o}/a`); return [r.status, r.redirected, r.url, await r.text()].join('|');",
         "200|true|" + origin + "/b|at b"},
        // Manual: an opaque-redirect response, and /b is not requested (counted below).
        {"const r = await fetch(`${o}/a`, {redirect: 'manual'});"
         " return [r.type, r.status, r.statusText, [...r.headers].length, r.body, r.ok, r.url === `${o}/a`].join('|');",
         "opaqueredirect|0||0||false|true"},
        {"return await fetch(`${o}/a`, {redirect: 'error'});", "rejected TypeError: fetch failed: redirect mode is set to error"},
        {"return await fetch(`${o}/refused`);", "rejected Error: host 127.0.0.2 is not granted"},
        {"return await fetch(`${o}/file`);", "rejected TypeError: fetch failed: redirect to unsupported scheme \"file:\""},
        {"return await fetch(`${o}/loop`);", "rejected TypeError: fetch failed: redirect count exceeded"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_async(fmt::format("const o = '{}'; {}", origin, c.script)), c.expected) << c.script;
    }
    // The refused hop never reached its server; the loop stopped after 20 redirects.
    EXPECT_TRUE(other.requests().empty());
    std::size_t at_b = 0;
    for (const auto& request : server.requests()) at_b += request.head.target == "/b";
    EXPECT_EQ(at_b, 1u);  // only the first, followed case
    std::size_t loops = 0;
    for (const auto& request : server.requests()) loops += request.head.target == "/loop";
    // The first request isn't a redirect itself, so 20 followed redirects leave 21 entries for
    // /loop.
    EXPECT_EQ(loops, static_cast<std::size_t>(kHttpMaxRedirects) + 1);

    // 303 turns a POST into a GET without its body; 307 keeps both.
    const auto before = server.requests().size();
    EXPECT_EQ(run_async(fmt::format("return (await fetch('{}/post', {{method: 'POST', body: 'data'}})).status;", origin)), "200");
    EXPECT_EQ(run_async(fmt::format("return (await fetch('{}/keep', {{method: 'POST', body: 'data'}})).status;", origin)), "200");
    const auto logged = server.requests();
    // Two fetches of two hops add four entries: before is the POST to /post, before + 1 the GET to
    // /b, before + 2 the POST to /keep and before + 3 the POST to /b. The assert guards these
    // indexes.
    ASSERT_EQ(logged.size(), before + 4);
    EXPECT_EQ(logged[before + 1].head.method, "GET");
    EXPECT_EQ(logged[before + 1].body, "");
    EXPECT_FALSE(logged[before + 1].head.headers.contains("content-type"));
    EXPECT_EQ(logged[before + 3].head.method, "POST");
    EXPECT_EQ(logged[before + 3].body, "data");
}

TEST_F(HttpTest, RefusedRequestsNeverConnect) {
    LoopbackHttpServer server([](const std::string&) { return answer("200 OK", "x"); });
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"http://blocked.example/", "rejected Error: host blocked.example is not granted"},
        {"file:///etc/passwd", "rejected TypeError: fetch failed: scheme \"file\" is not supported"},
        {"ftp://example.com/", "rejected TypeError: fetch failed: scheme \"ftp\" is not supported"},
        // A data: URL is answered from its own bytes, with no connection.
        {"data:text/plain,x", "[object Response]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_async(fmt::format("return await fetch('{}');", c.url)), c.expected) << c.url;
    EXPECT_EQ(run_async("return await fetch();"), "rejected TypeError: Failed to execute 'fetch': 1 argument required, but only 0 present.");
    EXPECT_TRUE(server.requests().empty());
}

// Outside development runs a granted name that resolves to a loopback
// address is refused when the connection is opened; in them it is reached.
TEST_F(HttpTest, NonPublicAddressesOnlyInDevelopmentRuns) {
    LoopbackHttpServer server([](const std::string&) { return answer("200 OK", "local"); });
    const auto by_name = fmt::format("http://localhost:{}/", server.port());
    const auto by_address = fmt::format("http://127.0.0.1:{}/", server.port());
    const auto mapped = fmt::format("http://[::ffff:127.0.0.1]:{}/", server.port());
    // The policy grants all three hosts, so what refuses them here is the address check. Loopback
    // has to be recognised behind a name, as a literal and in its IPv4-mapped IPv6 form.
    set_private_addresses_allowed(*runtime_, false);
    for (const auto& url : {by_name, by_address, mapped}) {
        const auto outcome = run_async(fmt::format("return await fetch('{}');", url));
        EXPECT_TRUE(outcome.starts_with("rejected TypeError: fetch failed: connection to the non-public address"))
            << url << ": " << outcome;
    }
    EXPECT_TRUE(server.requests().empty());
    set_private_addresses_allowed(*runtime_, true);
    for (const auto& url : {by_name, by_address})
        EXPECT_EQ(run_async(fmt::format("return (await fetch('{}')).text();", url)), "local") << url;
}

TEST(HttpAddresses, PublicOrNot) {
    const std::pair<const char*, bool> cases[] = {
        {"93.184.216.34", true},  {"127.0.0.1", false},      {"10.0.0.1", false},       {"169.254.169.254", false},
        {"100.64.0.1", false},    {"::1", false},            {"::", false},             {"::ffff:127.0.0.1", false},
        {"::ffff:8.8.8.8", true}, {"fd12::1", false},        {"fe80::1", false},        {"fec0::1", false},
        {"ff02::1", false},       {"64:ff9b::a00:1", false}, {"64:ff9b::808:808", true}, {"2606:4700::1111", true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_public_address(asio::ip::make_address(text)), expected) << text;
}

TEST_F(HttpTest, FailuresAreTypeErrors) {
    LoopbackHttpServer server([](const std::string& head) {
        const auto target = target_of(head);
        if (target == "/huge-head")
        {
            // Adds lines of 8009 bytes until the head alone is past the limit. With the 262144
            // bytes named in the expected message and a 17-byte status line, it takes 33 of them:
            // 17 + 33 * 8009 = 264314.
            std::string out = "HTTP/1.1 200 OK\r\n";
            while (out.size() <= kHttpMaxHeaderBytes) out += "X-Big: " + std::string(8000, 'a') + "\r\n";
            return out + "Content-Length: 0\r\n\r\n";
        }
        if (target == "/garbage") return std::string("not http at all\r\n\r\n");
        // Promises ten bytes, sends three and closes. The head is complete, so fetch() itself may
        // resolve and the failure then comes out of r.text(), which is why the script awaits both.
        if (target == "/short") return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc");
        return answer("200 OK", "");
    });
    struct Case {
        const char* path;
        const char* expected_prefix;
    };
    const Case cases[] = {
        {"/huge-head", "rejected TypeError: fetch failed: the response head is larger than 262144 bytes"},
        {"/garbage", "rejected TypeError: fetch failed:"},
        {"/short", "rejected TypeError: fetch failed:"},
    };
    for (const auto& c : cases) {
        const auto outcome = run_async(fmt::format("const r = await fetch('{}{}'); return await r.text();", server.origin(), c.path));
        EXPECT_TRUE(outcome.starts_with(c.expected_prefix)) << c.path << ": " << outcome;
    }
    // Nothing listens on a port just closed.
    std::uint16_t closed_port = 0;
    {
        LoopbackHttpServer gone([](const std::string&) { return std::string(); });
        closed_port = gone.port();
    }
    EXPECT_TRUE(run_async(fmt::format("return await fetch('http://127.0.0.1:{}/');", closed_port))
                    .starts_with("rejected TypeError: fetch failed:"));
}

// An abort ends the transfer before the head and in the middle of the body;
// the server sees its client go.
TEST_F(HttpTest, AbortBeforeTheHeadAndMidBody) {
    // Set by the server callback and read by the test thread. The body branch alone sets it, so
    // the final check is about the transfer dropped midway and not about /slow-head.
    std::atomic<bool> client_gone{false};
    LoopbackServerOptions options;
    options.streamed = [&](const std::string& head, const SendBytes& send) {
        if (target_of(head) == "/slow-head") {
            // A head that never ends: one field every 10 ms until the client goes.
            send("HTTP/1.1 200 OK\r\n");
            // send() returns false once the client has gone, which ends the loop early; otherwise
            // 1000 rounds of 10 ms bound it to about ten seconds.
            for (int i = 0; i < 1000 && send("X-Wait: 1\r\n"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        send("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\nConnection: close\r\n\r\n");
        const std::string piece(16 * 1024, 'x');
        // The promised 1000000000 bytes are about 61035 pieces of 16 KiB, and the 1 ms pause after
        // each stretches them over a minute or more, so an abort after 100 ms lands well inside
        // the body.
        for (int i = 0; i < 100000; ++i) {
            if (!send(piece)) {
                client_gone = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    EXPECT_EQ(run_async(fmt::format(R"(
        const controller = new AbortController();
        setTimeout(() => controller.abort(), 50);
        return await fetch('{}/slow-head', {{signal: controller.signal}});)", server.origin())),
              "rejected AbortError: signal is aborted without reason");
    // The timer starts after fetch() has resolved, so the head is in and it is arrayBuffer() that
    // gets interrupted. The reason passed to abort() is what the script catches, here "stop" in
    // place of the default message.
    EXPECT_EQ(run_async(fmt::format(R"(
        const controller = new AbortController();
        const response = await fetch('{}/body', {{signal: controller.signal}});
        setTimeout(() => controller.abort(new DOMException('stop', 'AbortError')), 100);
        try {{ await response.arrayBuffer(); }} catch (e) {{ return `${{e.name}} ${{e.message}}`; }})", server.origin())),
              "AbortError stop");
    // An aborted signal stops a fetch before it starts.
    EXPECT_EQ(run_async(fmt::format("return await fetch('{}/body', {{signal: AbortSignal.abort()}});", server.origin())),
              "rejected AbortError: signal is aborted without reason");
    // The server learns of the closed connection through a later failed send, so the flag is
    // polled rather than read once.
    EXPECT_TRUE(ostrel::testing::eventually([&] { return client_gone.load(); })) << "the aborted fetch's connection stayed open";
}

// Every way of dropping a download ends its connection: cancelling the body
// or its reader, and releasing the context mid-transfer.
TEST_F(HttpTest, DroppedDownloadsCloseTheirConnection) {
    std::atomic<int> gone{0};
    LoopbackServerOptions options;
    options.streamed = [&](const std::string&, const SendBytes& send) {
        send("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\nConnection: close\r\n\r\n");
        const std::string piece(64 * 1024, 'e');
        for (int i = 0; i < 1000000; ++i)
            if (!send(piece)) break;
        ++gone;
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    // Returns the actual count once it is reached or the time limit passes, so a failed comparison
    // reports the real number. The count runs on through the test, hence 1, 2 and 3.
    const auto wait_gone = [&](int count) {
        (void)ostrel::testing::eventually([&] { return gone >= count; });
        return gone.load();
    };
    EXPECT_EQ(run_async(fmt::format(R"(
        const response = await fetch('{}/');
        const reader = response.body.getReader();
        await reader.read();
        await reader.cancel('enough');
        return (await reader.read()).done;)", server.origin())),
              "true");
    EXPECT_EQ(wait_gone(1), 1);
    EXPECT_EQ(run_async(fmt::format("const r = await fetch('{}/'); await r.body.cancel(); return r.bodyUsed;", server.origin())),
              "true");
    EXPECT_EQ(wait_gone(2), 2);
    // Never read at all: the transfer pauses; releasing the context ends it.
    EXPECT_EQ(run_async(fmt::format("globalThis.kept = await fetch('{}/'); return kept.status;", server.origin())), "200");
    // The global kept holds the response reachable, so garbage collection can't be what ended the
    // transfer. The short run afterwards lets the runtime's loop handle what the release set off.
    context_.release();
    runtime_->run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(wait_gone(3), 3);
}

// A request body from a ReadableStream goes out chunked as the stream yields
// it; response bodies are byte streams that can be read piecewise and cloned.
TEST_F(HttpTest, StreamedBodiesBothWays) {
    LoopbackServerOptions options;
    options.read_body = true;
    LoopbackHttpServer server(
        [](const std::string& head) {
            if (target_of(head) == "/echo") {
                const auto body_at = head.find("\r\n\r\n") + 4;
                return answer("200 OK", std::string_view(head).substr(body_at));
            }
            return answer("200 OK", std::string(100000, 'z'));
        },
        options);
    // As n goes from 0 to 3, three pulls enqueue part0 to part2 and the fourth closes the stream.
    // The Request without duplex is expected to throw a TypeError and leave the stream unlocked,
    // because the fetch() after it sends the same one and then holds its lock.
    EXPECT_EQ(run_async(fmt::format(R"(
        let n = 0;
        const body = new ReadableStream({{
          async pull(controller) {{
            await new Promise((resolve) => setTimeout(resolve, 5));
            if (n === 3) controller.close();
            else controller.enqueue(new TextEncoder().encode(`part${{n++}};`));
          }},
        }});
        try {{ new Request('{0}/', {{method: 'POST', body}}); }} catch (e) {{ if (e.name !== 'TypeError') throw e; }}
        const response = await fetch('{0}/stream', {{method: 'POST', body, duplex: 'half'}});
        return [response.status, body.locked].join(' ');)", server.origin())),
              "200 true");
    ASSERT_FALSE(server.requests().empty());
    const auto logged = server.requests().back();
    EXPECT_EQ(logged.head.headers.at("transfer-encoding"), "chunked");
    EXPECT_EQ(logged.body, "part0;part1;part2;");

    // The original is drained before the copy is read, so the clone has to keep the 100000 bytes
    // until text() asks for them. drain() runs with every at 0 here: a remainder by 0 is NaN in
    // JavaScript and never equals 0, so it doesn't pause.
    EXPECT_EQ(run_async(fmt::format(R"(
        const response = await fetch('{}/big');
        const copy = response.clone();
        const {{ total, reads }} = await drain(response.body);
        const text = await copy.text();
        return [total, reads > 0, text.length, response.bodyUsed, copy.bodyUsed].join(' ');)", server.origin())),
              "100000 true 100000 true true");
    // A stream that fails fails the fetch.
    EXPECT_EQ(run_async(fmt::format(R"(
        const body = new ReadableStream({{ pull(c) {{ c.error(new TypeError('broken source')); }} }});
        return await fetch('{}/echo', {{method: 'POST', body, duplex: 'half'}});)", server.origin())),
              "rejected TypeError: broken source");
    // A server that answers without reading an endless upload: the source is
    // cancelled once the transfer ends, however it ends.
    LoopbackHttpServer early([](const std::string&) { return answer("200 OK", "early"); });
    eval("globalThis.cancelled = false;");
    // The outcome is ignored, since the answer may arrive or the upload may fail first. What
    // counts is that cancel() gets called, as pull() would otherwise supply data without end.
    run_async(fmt::format(R"(
        const body = new ReadableStream({{
          async pull(c) {{ await new Promise((resolve) => setTimeout(resolve, 2)); c.enqueue(new Uint8Array(1024)); }},
          cancel() {{ cancelled = true; }},
        }});
        const response = await fetch('{}/', {{method: 'POST', body, duplex: 'half'}});
        return response.text();)", early.origin()));
    EXPECT_TRUE(runtime_->run_until([&] { return eval_string("String(cancelled)") == "true"; }, ostrel::testing::kWaitLimit));
}

// 100 MiB read through the body stream: the transfer pauses while the script
// does not read, so the process grows by far less than the download.
TEST_F(HttpTest, LargeDownloadKeepsMemoryFlat) {
    static constexpr std::size_t kSize = 100u * 1024 * 1024;
    LoopbackServerOptions options;
    options.streamed = [](const std::string&, const SendBytes& send) {
        if (!send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", kSize))) return;
        const std::string piece(256 * 1024, 'd');
        // 256 KiB goes into 100 MiB exactly 400 times, so the bytes sent match Content-Length; a
        // piece size that doesn't divide kSize would send too much.
        for (std::size_t sent = 0; sent < kSize; sent += piece.size())
            if (!send(piece)) return;
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    const auto before = resident_bytes();
    // Pausing 1 ms after every 16 chunks slows the reader down, so unread data would pile up in
    // this process if the transfer didn't pause too. The size and these pauses are why the limit
    // is raised to 120 seconds.
    EXPECT_EQ(run_async(fmt::format("return (await drain((await fetch('{}/')).body, 16)).total;", server.origin()),
                        std::chrono::seconds(120)),
              std::to_string(kSize));
    // Frees chunks that the script has dropped but the engine hasn't collected yet, which would
    // otherwise count as growth.
    runtime_->collect_garbage();
    const auto after = resident_bytes();
    // Both values are unsigned, so without this test a process that shrank would wrap round to a
    // huge growth.
    const auto growth = after > before ? after - before : 0;
    RecordProperty("rss_growth_bytes", std::to_string(growth));
#if !defined(__SANITIZE_ADDRESS__)  // its quarantine keeps freed memory resident
    // The bound is under a third of the download, so a body still held whole would exceed it about
    // threefold.
    EXPECT_LT(growth, 32u * 1024 * 1024) << "grew by " << growth << " bytes";
#endif
}

}  // namespace
}  // namespace vesk::testing
