// Evaluation, network capture, scheme answers, private profiles and new windows
// on a real browser.
#include "orvane/webview/testing/chromium_fixture.h"
#include <ostrel/testing/eventually.h>

#include "browser_limits.h"
#include "document_scripts.h"

#include <orvane/webview/input.h>

#include <ostrel/testing/loopback_http_server.h>

#include <fmt/format.h>

namespace orvane::webview::testing {
namespace {


// The host counts a page's message as the page's shim counts its UTF-16
// text, from the UTF-8 the binding delivers: otherwise credit would come late
// (the page stalls) or early (the window means nothing).
TEST(PageMessageCost, CountsAsThePageCountsItsText) {
    using orvane::webview::chromium::page_message_cost;
    // Each cost is a base of 2 plus an amount per UTF-16 unit: 1 for plain ASCII and for DEL, 3
    // for a quote, a backslash or a unit outside ASCII, 6 for a control character. {"v":2} has
    // five plain characters and two quotes, so 2 + 5 + 6 = 13; the emoji is two units, so 2 + 3 +
    // 3 = 8. The longer texts put costly characters between and right after plain runs, so a step
    // of eight bytes must not count one of them as plain.
    const struct {
        std::string_view text;
        std::size_t cost;
    } cases[] = {
        {"", 2},
        {"ab", 4},
        {"\"\\", 8},               // quote and backslash: 3 each
        {"\n\x01", 14},             // control characters: 6 each
        {"\xC3\xA9", 5},            // U+00E9, two bytes, one unit
        {"\xE2\x82\xAC", 5},        // U+20AC, three bytes, one unit
        {"\xF0\x9F\x98\x80", 8},    // U+1F600, a surrogate pair
        {"{\"v\":2}", 13},
        // Longer texts: their plain runs are counted eight bytes a step.
        {"0123456789abcdefghij\x7f", 23},
        {"0123456789\"0123456789\\01234567\n", 2 + 28 + 3 + 3 + 6},
        {"0123456789\xC3\xA9" "01234567\xF0\x9F\x98\x80", 2 + 18 + 3 + 6},
    };
    for (const auto& c : cases) EXPECT_EQ(page_message_cost(c.text), c.cost) << c.text;
}

// A script whose first word is return or const runs as a function body and answers with what it
// returns. The others are expressions whose value is awaited, which is why the promise reads back
// as the object it resolves to. The wrapper puts a line break after the script, so a trailing //
// comment ends there and does not hide the wrapper's closing brackets.
TEST_F(ChromiumTest, EvaluationTakesStatementsExpressionsAndTrailingComments) {
    auto view = create(WebViewBuilder(unique_webtag("evalforms")));
    ASSERT_TRUE(view);
    EXPECT_EQ(eval(view, "return 5"), nlohmann::json(5));
    EXPECT_EQ(eval(view, "1 + 1"), nlohmann::json(2));
    EXPECT_EQ(eval(view, "return 7 // seven"), nlohmann::json(7));
    EXPECT_EQ(eval(view, "6 * 7 // the answer"), nlohmann::json(42));
    EXPECT_EQ(eval(view, "\n  const a = [1];\n  return a"), nlohmann::json({1}));
    // undefined has no JSON form: the answer comes without a value and reads back as null, not as
    // an error.
    EXPECT_EQ(eval(view, "return"), nlohmann::json());
    EXPECT_EQ(eval(view, "Promise.resolve({p: true})"), (nlohmann::json{{"p", true}}));

    // With nothing after the plus, the whole wrapped text fails to parse, so none of it runs, the
    // wrapper's own try included. The failure must still come out as a JavaScript error and not as
    // a platform one.
    auto syntax = eval(view, "1+");
    ASSERT_FALSE(syntax.has_value());
    EXPECT_EQ(syntax.error().kind, WebViewEvalError::Kind::JavaScript);
    EXPECT_TRUE(to_string(syntax.error()).starts_with("JavaScript error: SyntaxError: ")) << to_string(syntax.error());

    // A thrown value that is no Error gives just its own text, without a type name or a stack. The
    // rejected RangeError below does bring its stack, hence the line beginning with "at" after its
    // message.
    auto thrown = eval(view, "(() => { throw 'plain'; })()");
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error(), (WebViewEvalError{WebViewEvalError::Kind::JavaScript, "plain"}));
    auto rejected = eval(view, "Promise.reject(new RangeError('far'))");
    ASSERT_FALSE(rejected.has_value());
    EXPECT_TRUE(rejected.error().text.starts_with("RangeError: far\n    at ")) << rejected.error().text;
    // The script itself succeeds here: turning the cyclic object into JSON is what throws. That
    // failure, too, is reported as an error with the TypeError's text.
    auto cyclic = eval(view, "const o = {}; o.o = o; return o");
    ASSERT_FALSE(cyclic.has_value());
    EXPECT_TRUE(cyclic.error().text.starts_with("TypeError: ")) << cyclic.error().text;
}

TEST_F(ChromiumTest, BrowserConsoleRecordCutsLongTextsAtCodePoints) {
    auto view = create(WebViewBuilder::browser(unique_webtag("cut")));
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->load_html({"<!doctype html><p>c</p>", "https://cut.test/", std::nullopt}).has_value());
    // A successful load_html does not yet mean that the page is up. The next script reads the
    // record by name, so wait until it exists in the page.
    ASSERT_TRUE(wait_for_value(view, "typeof window.__OrvanePageConsole", "object"));
    // 3999 letters and two characters outside the BMP: the cut keeps the first
    // of them whole instead of half of it.
    EXPECT_EQ(eval(view, "const logged = console.log('x'.repeat(3999) + '\\u{1F600}\\u{1F600}'); "
                         "const t = __OrvanePageConsole.take(0).entries.pop().text; return [t.length, t.slice(3999)]"),
              nlohmann::json({4002, "\U0001F600\u2026"}));
}

TEST_F(ChromiumTest, HtmlLoadedAtAnotherUrlServesItsBaseUrlToo) {
    auto view = create(WebViewBuilder(unique_webtag("basedoc")));
    ASSERT_TRUE(view);
    // The base URL and the document's own URL differ here. The page then lives at the document's
    // URL and gets a base element, so that its relative links still resolve against the base URL.
    ASSERT_TRUE(view->load_html({"<!doctype html><html><head></head><body><p id=p>doc</p></body></html>",
                                 "https://base.test/dir/", std::string("https://doc.test/page")})
                    .has_value());
    ASSERT_TRUE(wait_for_value(view, "location.href", "https://doc.test/page"));
    EXPECT_EQ(eval(view, "document.querySelector('base').href"), nlohmann::json("https://base.test/dir/"));
    // The page itself may go to the base URL: it finds the document as given.
    ASSERT_TRUE(eval(view, "(location.href = 'https://base.test/dir/', 1)").has_value());
    // The document being left is complete as well, so readyState alone would prove nothing. The &&
    // yields "complete" only once the address has changed too.
    ASSERT_TRUE(wait_for_value(view, "location.href === 'https://base.test/dir/' && document.readyState", "complete"));
    // At its base URL the document needs no base element, so none is put in. The paragraph shows
    // that the same document was served there and not some error page.
    EXPECT_EQ(eval(view, "[document.querySelector('base'), document.getElementById('p').textContent]"),
              nlohmann::json({nullptr, "doc"}));
    // A URL load forgets the documents: nothing is served at the old URL any more.
    ASSERT_TRUE(view->load_url("https://doc.test/page").has_value());
    // The earlier document has the element p, so its absence is what tells the new answer from the
    // old page.
    ASSERT_TRUE(wait_for_value(view, "document.readyState === 'complete' && !document.getElementById('p')", true));
}

TEST_F(ChromiumTest, CookieExpiryAndSameSiteReadBackAndDeletionTakesBothForms) {
    auto view = create(WebViewBuilder(unique_webtag("jar")));
    ASSERT_TRUE(view);
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Whole seconds ten days ahead, plus half a second: 1700000000123 becomes (1700000000 +
    // 864000) * 1000 + 500 = 1700864000500. A half is exact in a double, so the comparison for
    // equality below holds even where the expiry travels as fractional seconds.
    const std::int64_t expires = (now_ms / 1000 + 10 * 86400) * 1000 + 500;
    WebViewCookieSetRequest lasting;
    lasting.name = "keep";
    lasting.value = "v";
    // The user, port and path are there to be ignored: the cookie must read back with the bare
    // host jar.test as its domain.
    lasting.url = "https://user@jar.test:8443/path";
    lasting.expires_unix_ms = expires;
    lasting.same_site = CookieSameSite::Strict;
    ASSERT_TRUE(run_awaitable(async_set_cookie(view->address(), lasting)).has_value());
    // Same name, value and URL, but with a domain. A host-only cookie and a domain cookie are
    // distinct, so this one does not replace the first, and the list below has two.
    WebViewCookieSetRequest domain_wide = lasting;
    domain_wide.domain = "jar.test";
    // Without an expiry the cookie is a session cookie, which must read back with no expiry at
    // all.
    domain_wide.expires_unix_ms.reset();
    ASSERT_TRUE(run_awaitable(async_set_cookie(view->address(), domain_wide)).has_value());

    auto cookies = run_awaitable(async_list_cookies(view->address()));
    ASSERT_TRUE(cookies.has_value());
    ASSERT_EQ(cookies->size(), 2u);
    for (const auto& c : *cookies) {
        if (c.host_only) {
            EXPECT_EQ(c.domain, "jar.test");
            EXPECT_FALSE(c.session);
            EXPECT_EQ(c.expires_unix_ms, std::optional<std::int64_t>(expires));
            EXPECT_EQ(c.same_site, std::optional<CookieSameSite>(CookieSameSite::Strict));
        } else {
            // The leading dot marks the domain cookie, although the request gave the domain
            // without one. The host-only cookie reads back without a dot.
            EXPECT_EQ(c.domain, ".jar.test");
            EXPECT_TRUE(c.session);
            EXPECT_FALSE(c.expires_unix_ms.has_value());
        }
    }
    // One deletion has to remove both the host-only and the domain cookie. The domain is given
    // with two leading dots, so any number of them must be stripped before the two stored forms
    // are matched.
    ASSERT_TRUE(run_awaitable(async_delete_cookies(view->address(), "keep", "..jar.test", "")).has_value());
    cookies = run_awaitable(async_list_cookies(view->address()));
    ASSERT_TRUE(cookies.has_value());
    EXPECT_TRUE(cookies->empty());
}

// Content-Length counts the bytes of the body, and Connection: close tells the client not to reuse
// the connection. The body is an argument of the format and not part of it, so the braces in the
// test page's script are left alone.
std::string http_response(std::string_view type, const std::string& body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", type,
                       body.size(), body);
}

TEST_F(ChromiumTest, NetworkCaptureRecordsLoopbackRequestsWithBodiesCapped) {
    // 600 * 1024 = 614400 bytes, above the capture's cap of 524288, so this body must be skipped
    // while the small one is kept.
    const std::string big(600 * 1024, 'b');
    ostrel::testing::LoopbackHttpServer server([&](const std::string& head) {
        const auto target = ostrel::testing::parse_request_head(head).target;
        if (target == "/small") return http_response("text/plain", "small body");
        if (target == "/big") return http_response("text/plain", big);
        return http_response("text/html", R"(<!doctype html><script>
            Promise.all([fetch("/small").then(r => r.text()), fetch("/big").then(r => r.text())])
                .then(() => { window.fetched = true; });
        </script>)");
    });
    auto view = create(WebViewBuilder::browser(unique_webtag("capture")));
    ASSERT_TRUE(view);
    // Capture starts before the load, or the request for the page itself would be missing from the
    // entries. A second start must succeed as well.
    ASSERT_TRUE(run_awaitable(async_start_network_capture(view->address())).has_value());
    ASSERT_TRUE(run_awaitable(async_start_network_capture(view->address())).has_value()) << "a second start";

    const std::string origin = fmt::format("http://127.0.0.1:{}", server.port());
    ASSERT_TRUE(view->load_url(origin + "/page").has_value());
    ASSERT_TRUE(wait_for_value(view, "window.fetched === true", true));

    // The pointer returned leads into the snapshot passed in and dangles once that snapshot is
    // assigned anew. That is why the loop below looks the entries up on each round and the checks
    // after it look them up again.
    auto entry_of = [&](const NetworkCaptureSnapshot& snap, const std::string& url) -> const NetworkEntry* {
        for (const auto& e : snap.entries)
            if (e.url == url) return &e;
        return nullptr;
    };
    // Bodies arrive after their requests finish: wait for both.
    NetworkCaptureSnapshot snap;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Reaching the deadline ends the loop without failing. The checks below then run on the last
    // snapshot and say which entry or body is missing.
    for (;;) {
        auto read = run_awaitable(async_network_capture(view->address()));
        ASSERT_TRUE(read.has_value()) << to_string(read.error());
        snap = std::move(*read);
        const auto* small = entry_of(snap, origin + "/small");
        const auto* large = entry_of(snap, origin + "/big");
        if ((small && small->response_body.kind != NetworkBody::Kind::None && large &&
             large->response_body.kind != NetworkBody::Kind::None) ||
            std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(50ms);
    }
    const auto* page = entry_of(snap, origin + "/page");
    const auto* small = entry_of(snap, origin + "/small");
    const auto* large = entry_of(snap, origin + "/big");
    ASSERT_TRUE(page && small && large);
    EXPECT_EQ(page->resource_type, std::optional<std::string>("Document"));
    EXPECT_EQ(small->method, "GET");
    EXPECT_EQ(small->status, std::optional<std::uint16_t>(200));
    EXPECT_EQ(small->mime_type, std::optional<std::string>("text/plain"));
    EXPECT_EQ(small->response_body, NetworkBody::text("small body"));
    EXPECT_TRUE(small->finished.has_value());
    EXPECT_EQ(large->response_body.kind, NetworkBody::Kind::Skipped);
    // A skipped body carries the reason in its data. Only the end is compared, because the front
    // may state the size in more than one way.
    EXPECT_TRUE(large->response_body.data.ends_with(" over 524288 cap")) << large->response_body.data;
    EXPECT_EQ(snap.dropped, 0u);

    // Stopped, the capture keeps what it has and records nothing new; clear empties it.
    ASSERT_TRUE(run_awaitable(async_stop_network_capture(view->address())).has_value());
    // The script waits for the whole answer, so the request is over before the capture is read
    // again. Otherwise an unchanged count could just mean that the request had not got there yet.
    ASSERT_TRUE(eval(view, "fetch('/small').then(r => r.text())").has_value());
    auto after = run_awaitable(async_network_capture(view->address()));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->entries.size(), snap.entries.size());
    ASSERT_TRUE(run_awaitable(async_clear_network_capture(view->address())).has_value());
    after = run_awaitable(async_network_capture(view->address()));
    ASSERT_TRUE(after.has_value());
    // Comparing with a default snapshot covers the count of dropped entries as well as the
    // entries.
    EXPECT_EQ(*after, NetworkCaptureSnapshot{});
}

TEST_F(ChromiumTest, SchemeRequestNobodyAnswersGets404NotFound) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", "<!doctype html><p>home</p>");
    auto view = create_page(handler);
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    // The 404 is a proper answer and not a network error, so fetch resolves and the page can read
    // the status, its phrase, the text and the type.
    EXPECT_EQ(eval(view, "return fetch('/missing.txt').then(async r => [r.status, r.statusText, await r.text(), "
                         "r.headers.get('content-type')])"),
              (nlohmann::json{404, "Not Found", "Not Found", "text/plain; charset=utf-8"}));

    // A web view that registered no scheme still answers "ov" requests, with 404.
    auto bare = create(WebViewBuilder(unique_webtag("bare")));
    ASSERT_TRUE(bare);
    ASSERT_TRUE(bare->load_url("ov://app/index.html").has_value());
    ASSERT_TRUE(wait_for_value(bare, "document.readyState === 'complete' && document.body.innerText", "Not Found"));
}

TEST_F(ChromiumTest, StrictViewsOfTwoMiniAppsShareNeitherStorageNorCookies) {
    // The two tags differ only in the part before the colon. Both views then load the same URL, so
    // by origin alone they would share storage and cookies; only separate contexts keep them
    // apart.
    auto first = create(WebViewBuilder("alpha:pages/index"));
    auto second = create(WebViewBuilder("beta:pages/index"));
    ASSERT_TRUE(first && second);
    for (const auto& view : {first, second}) {
        ASSERT_TRUE(view->load_html({"<!doctype html><p>shared</p>", "https://shared.test/", std::nullopt}).has_value());
        ASSERT_TRUE(wait_for_value(view, "document.body && document.body.textContent", "shared", ostrel::testing::kWaitLimit))
            << eval(view, "location.href + ' ' + document.documentElement.outerHTML").value_or("?");
    }
    // The comma expression ends in 1, so the script answers with a plain value after both writes
    // are done.
    ASSERT_TRUE(eval(first, "(localStorage.setItem('who', 'alpha'), document.cookie = 'who=alpha; path=/', 1)")
                    .has_value());
    // The writer must see its own data first. Without this check the empty answer of the second
    // view could just as well mean that nothing was ever stored.
    EXPECT_EQ(eval(first, "[localStorage.getItem('who'), document.cookie]"), nlohmann::json({"alpha", "who=alpha"}));
    EXPECT_EQ(eval(second, "[localStorage.getItem('who'), document.cookie]"), nlohmann::json({nullptr, ""}));
    auto cookies = run_awaitable(async_list_cookies(second->address()));
    ASSERT_TRUE(cookies.has_value());
    for (const auto& c : *cookies) EXPECT_NE(c.name, "who");
}

TEST_F(ChromiumTest, WindowOpenReachesTheNewWindowHandlerAndNeverOpensAWindow) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    // Opened a moment after the click's answer: the declined open navigates
    // this very document, which could otherwise take the answer with it.
    handler->add("/index.html", R"(<!doctype html><body style="margin:0"><p>opener</p>
        <button id="open" style="position:absolute;left:0;top:0;width:100px;height:50px">open</button><script>
        document.getElementById("open").onclick = () => setTimeout(() => window.open("/second.html", "_blank"), 0);
        </script></body>)");
    handler->add("/second.html", "<!doctype html><p>second</p>");
    // The handler runs on the engine's thread while the test reads the list, so both take this
    // lock.
    std::mutex m;
    std::vector<std::string> asked;
    WebViewBuilder builder(unique_webtag("opener"));
    builder.register_scheme("ov", handler);
    builder.on_new_window([&](std::string_view url) {
        std::lock_guard lock(m);
        asked.emplace_back(url);
        return false;  // declined: the web view itself goes there
    });
    auto view = create(std::move(builder));
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    // The button covers 0 to 100 by 0 to 50 with the body's margin at zero, so (50, 25) is its
    // centre.
    auto clicked = run_awaitable(click_at(view->address(), 50, 25));
    ASSERT_TRUE(clicked.has_value()) << to_string(clicked.error());
    EXPECT_TRUE(wait_for_value(view, "document.body && document.body.textContent", "second", ostrel::testing::kWaitLimit))
        << eval(view, "location.href + ' ' + document.documentElement.outerHTML").value_or("?");
    std::lock_guard lock(m);
    // The page asked for "/second.html"; the handler gets it resolved against the page's address.
    EXPECT_EQ(asked, std::vector<std::string>{"ov://app/second.html"});
}

// An app page leaves the app only for a press of the user's: a hundred
// windows and a navigation to the web asked for at load reach nobody; a click
// lets one window out of the five its handler asks for, and a click on a link
// a second later lets its navigation out.
TEST_F(ChromiumTest, AnAppPageLeavesTheAppOnlyOncePerUserPress) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    // The absolute positions fix the points clicked below: the button's centre is (50, 25), the
    // link's (50, 100 + 25). The page sets tried after it has asked for its navigation, and counts
    // a click after all five opens, so either value read from outside means the requests before it
    // were made.
    handler->add("/index.html", R"(<!doctype html><body style="margin:0">
        <button id="open" style="position:absolute;left:0;top:0;width:100px;height:50px">open</button>
        <a href="https://example.test/link" style="position:absolute;left:0;top:100px;width:100px;height:50px;display:block">link</a>
        <script>
        window.clicks = 0;
        for (let i = 0; i < 100; ++i) window.open("https://example.test/load" + i);
        setTimeout(() => { location.href = "https://example.test/away"; window.tried = true; }, 0);
        document.getElementById("open").onclick = () => {
            for (let i = 0; i < 5; ++i) window.open("https://example.test/click" + i);
            window.clicks += 1;
        };
        </script></body>)");
    std::mutex m;
    std::vector<std::string> windows;
    std::vector<std::string> left;
    WebViewBuilder builder(unique_webtag("leaving"));
    builder.register_scheme("ov", handler);
    builder.on_new_window([&](std::string_view url) {
        std::lock_guard lock(m);
        windows.emplace_back(url);
        // True means that the host has taken the window and the page stays where it is. Returning
        // false would send this web view to the address.
        return true;
    });
    // As the host does: a web address is opened outside, never loaded here.
    builder.on_navigation([&](const NavigationRequest& request) {
        // The app's own address has to be let through here, or the first load would never happen.
        if (!request.url.starts_with("https://example.test/")) return false;
        std::lock_guard lock(m);
        left.push_back(request.url);
        return true;
    });
    auto view = create(std::move(builder));
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    ASSERT_TRUE(wait_for_value(view, "window.tried === true", true));
    // Both sizes are read under one lock, so the pair belongs to one moment.
    const auto counts = [&] {
        std::lock_guard lock(m);
        return std::pair(windows.size(), left.size());
    };
    // This returns as soon as the counts match and does not notice a request that arrives later.
    // The exact lists at the end of the test catch those.
    const auto wait_counts = [&](std::pair<std::size_t, std::size_t> want) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (counts() != want && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return counts() == want;
    };
    EXPECT_EQ(counts(), (std::pair<std::size_t, std::size_t>(0, 0)));

    auto clicked = run_awaitable(click_at(view->address(), 50, 25));
    ASSERT_TRUE(clicked.has_value()) << to_string(clicked.error());
    EXPECT_TRUE(wait_counts({1, 0}));
    ASSERT_TRUE(wait_for_value(view, "window.clicks", 1));
    EXPECT_EQ(eval(view, "1"), nlohmann::json(1));  // the other opens have been heard by now

    // A second way out within the interval would be refused, however real the click. The extra 100
    // ms keep the test off the very edge.
    std::this_thread::sleep_for(chromium::kWayOutInterval + 100ms);  // the product's own interval between ways out
    clicked = run_awaitable(click_at(view->address(), 50, 125));
    ASSERT_TRUE(clicked.has_value()) << to_string(clicked.error());
    EXPECT_TRUE(wait_counts({1, 1}));
    // Taken only after the last wait_counts: counts locks the same mutex, which is not recursive,
    // so holding it any earlier would hang the test.
    std::lock_guard lock(m);
    EXPECT_EQ(windows, std::vector<std::string>{"https://example.test/click0"});
    // The link alone: the navigation to "away" that the page tried at load must not turn up late
    // either.
    EXPECT_EQ(left, std::vector<std::string>{"https://example.test/link"});
}

// A web page in a browser tab opens one window per activation of its user's,
// as a popup blocker has it: fifty opens at load reach nobody; a click whose
// handler opens five lets the first out; a link with a new-window target,
// clicked, opens its window.
TEST_F(ChromiumTest, ABrowserPageOpensOneWindowPerUserActivation) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<!doctype html><body style="margin:0">
        <button id="open" style="position:absolute;left:0;top:0;width:100px;height:50px">open</button>
        <a href="https://example.test/link" target="_blank"
           style="position:absolute;left:0;top:100px;width:100px;height:50px;display:block">link</a>
        <script>
        window.clicks = 0;
        for (let i = 0; i < 50; ++i) window.open("https://example.test/load" + i);
        window.loaded = true;
        document.getElementById("open").onclick = () => {
            for (let i = 0; i < 5; ++i) window.open("https://example.test/click" + i);
            window.clicks += 1;
        };
        </script></body>)");
    // What the handler heard, on the engine's thread.
    struct {
        // The list and its lock are kept together; seen returns a copy made under the lock, so the
        // checks never touch a list that is still growing.
        std::mutex m;
        std::vector<std::string> urls;
    } windows;
    const auto seen = [&] {
        std::lock_guard lock(windows.m);
        return windows.urls;
    };
    const auto webtag = unique_webtag("popups");
    auto builder = WebViewBuilder::browser(webtag);
    builder.register_scheme("ov", handler);
    builder.on_new_window([&](std::string_view url) {
        std::lock_guard lock(windows.m);
        windows.urls.emplace_back(url);
        return true;
    });
    auto view = create(std::move(builder));
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    ASSERT_TRUE(wait_for_value(view, "window.loaded === true", true));
    EXPECT_EQ(eval(view, "1"), nlohmann::json(1));  // the load's opens have been heard by now
    EXPECT_EQ(seen(), std::vector<std::string>{});
    // Each refused open is told to the host, which says so on the page's window.
    ASSERT_TRUE(browser_world());
    // The count reaches the host later than the opens, so it is polled. It must be exactly 50: one
    // refusal for each open at load, none lost or told twice.
    EXPECT_TRUE(ostrel::testing::eventually([&] { return browser_world()->host->refused_window_count(webtag) == 50; }))
        << browser_world()->host->refused_window_count(webtag);

    auto clicked = run_awaitable(click_at(view->address(), 50, 25));
    ASSERT_TRUE(clicked.has_value()) << to_string(clicked.error());
    // clicks goes up after the fifth open, so by now the handler of the click has asked for all
    // its windows.
    ASSERT_TRUE(wait_for_value(view, "window.clicks", 1));
    EXPECT_TRUE(ostrel::testing::eventually([&] { return !seen().empty(); }));
    EXPECT_EQ(eval(view, "1"), nlohmann::json(1));
    EXPECT_EQ(seen(), std::vector<std::string>{"https://example.test/click0"});

    // There is no pause before this click, unlike for an app page: here each activation lets out
    // one window, whatever time lies between them.
    clicked = run_awaitable(click_at(view->address(), 50, 125));
    ASSERT_TRUE(clicked.has_value()) << to_string(clicked.error());
    EXPECT_TRUE(ostrel::testing::eventually([&] { return seen().size() == 2; }));
    EXPECT_EQ(seen(), (std::vector<std::string>{"https://example.test/click0", "https://example.test/link"}));
}

}  // namespace
}  // namespace orvane::webview::testing
