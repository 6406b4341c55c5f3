// Web views on a real browser: pages served from registered schemes, web
// messages both ways, document-start scripts, screenshots, console capture and
// the browser's process group.
#include "orvane/webview/testing/chromium_fixture.h"

#include "browser_limits.h"
#include "document_scripts.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <future>
#include <limits>
#include <numeric>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include <ostrel/testing/eventually.h>
#include <ostrel/testing/loopback_http_server.h>
#include <ostrel/testing/loopback_listener.h>
#include <orvane/webview/url_callbacks.h>
#include <ostrel/testing/resident_memory.h>
#include <orvane/base/base64url.h>

namespace orvane::webview::testing {
namespace {

[[maybe_unused]] auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new BrowserWorldCleanup);

TEST_F(ChromiumTest, PageFromRegisteredSchemeIsServedThroughItsVirtualOrigin) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html",
                 "<!doctype html><html><head><title>Home</title><script src=\"app.js\"></script></head>"
                 "<body>home</body></html>");
    handler->add("/app.js", "window.appLoaded = true;", "text/javascript");
    auto view = create_page(handler);
    ASSERT_TRUE(view);

    load(view, "ov://app/index.html");
    EXPECT_EQ(eval(view, "location.href"), nlohmann::json("https://app.ov.localhost/index.html"));
    EXPECT_EQ(eval(view, "isSecureContext"), nlohmann::json(true));
    EXPECT_TRUE(wait_for_value(view, "window.appLoaded === true", true));

    // Callers see the scheme's own URLs only.
    auto url = run_awaitable(async_current_url(view->address()));
    ASSERT_TRUE(url.has_value()) << to_string(url.error());
    EXPECT_EQ(*url, std::optional<std::string>("ov://app/index.html"));
    auto requested = handler->requested();
    ASSERT_GE(requested.size(), 2u);
    EXPECT_EQ(requested[0], "ov://app/index.html");
    EXPECT_EQ(requested[1], "ov://app/app.js");
}

TEST_F(ChromiumTest, VirtualOriginAnswersOnlyWebViewsThatRegisteredTheScheme) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", "<p>secret</p>");
    auto owner = create_page(handler);
    ASSERT_TRUE(owner);
    auto stranger = create(WebViewBuilder(unique_webtag("stranger")));
    ASSERT_TRUE(stranger);

    ASSERT_TRUE(stranger->load_url("https://app.ov.localhost/index.html").has_value());
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(wait_for_value(stranger, "document.readyState", "complete"));
    EXPECT_NE(eval(stranger, "document.body ? document.body.innerText : ''"), nlohmann::json("secret"));
    EXPECT_TRUE(handler->requested().empty());
}

TEST_F(ChromiumTest, DocumentLoadedAsHtmlIsServedAtItsUrl) {
    auto view = create(WebViewBuilder(unique_webtag("html")));
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->load_html({"<!doctype html><title>t</title><p id=p>inline</p>", "https://example.test/page",
                                 std::nullopt})
                    .has_value());
    ASSERT_TRUE(wait_for_value(view, "document.getElementById('p') && document.getElementById('p').textContent",
                               "inline"));
    EXPECT_EQ(eval(view, "location.href"), nlohmann::json("https://example.test/page"));
}

// A document loaded as HTML, or served by the scheme's handler, that writes
// ov:// addresses itself (in its markup and at run time) reaches the scheme's
// handler, under its own policy.
TEST_F(ChromiumTest, OvAddressesWrittenInADocumentReachTheSchemeHandler) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/p.png", std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x04\x00\x00\x00\xb5\x1c\x0c\x02\x00\x00\x00\x0b\x49\x44\x41\x54\x78\xda\x63\x64\x60\x00\x00\x00\x06\x00\x02\x30\x81\xd0\x2f\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 68), "image/png");
    handler->add("/s.js", "window.scriptRan = true;", "text/javascript");
    handler->add("/data.json", R"({"mine":true})", "application/json");
    auto view = create_page(handler);
    ASSERT_TRUE(view);
    const std::string html = R"(<!doctype html><html><head>
        <meta http-equiv="Content-Security-Policy" content="default-src 'self' ov:; img-src 'self' ov: data:;
          connect-src 'self'; script-src 'self' ov: 'unsafe-inline'">
        <script src="ov://files/s.js"></script></head>
        <body><img id="still" src="ov://files/p.png"></body></html>)";
    ASSERT_TRUE(view->load_html({html, "ov://app/index.html", std::nullopt}).has_value());
    ASSERT_TRUE(wait_for_value(view, "document.readyState", "complete"));

    EXPECT_EQ(eval(view, "window.scriptRan === true"), nlohmann::json(true));
    EXPECT_EQ(eval(view, "document.getElementById('still').naturalWidth"), nlohmann::json(1));
    const std::string dynamic_image =
        "return new Promise(resolve => { const i = new Image(); i.onload = () => resolve(i.naturalWidth);"
        " i.onerror = () => resolve('failed'); i.src = 'ov://files/p.png'; })";
    EXPECT_EQ(eval(view, dynamic_image), nlohmann::json(1));
    // The page fetches its own origin's files by their ov:// address; another origin is refused.
    EXPECT_EQ(eval(view, "return fetch('ov://app/data.json').then(r => r.json()).then(j => j.mine)"),
              nlohmann::json(true));
    EXPECT_EQ(eval(view, "return fetch('ov://files/data.json').then(() => 'read', () => 'refused')"),
              nlohmann::json("refused"));
    const auto requested = handler->requested();
    EXPECT_NE(std::find(requested.begin(), requested.end(), "ov://files/s.js"), requested.end());
    EXPECT_NE(std::find(requested.begin(), requested.end(), "ov://files/p.png"), requested.end());
    EXPECT_EQ(std::find(requested.begin(), requested.end(), "ov://files/data.json"), requested.end());

    // The same document served by the scheme's handler: its markup's addresses
    // reach the handler too, and run-time ones still do.
    handler->add("/served.html", html);
    load(view, "ov://app/served.html");
    ASSERT_TRUE(wait_for_value(view, "document.readyState", "complete"));
    EXPECT_EQ(eval(view, "location.pathname"), nlohmann::json("/served.html"));
    EXPECT_EQ(eval(view, "window.scriptRan === true"), nlohmann::json(true));
    EXPECT_EQ(eval(view, "document.getElementById('still').naturalWidth"), nlohmann::json(1));
    EXPECT_EQ(eval(view, dynamic_image), nlohmann::json(1));
}

// A policy given with the load goes as a response header: markup that hides a
// "<head" before the real head, and documents the scheme serves later in the
// same view, are governed by it all the same.
TEST_F(ChromiumTest, PolicyGivenWithTheLoadGovernsEveryDocumentOfTheView) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/data.json", R"({"mine":true})", "application/json");
    auto view = create_page(handler);
    ASSERT_TRUE(view);
    const std::string policy = "default-src 'self' ov:; connect-src 'none'; script-src 'self' ov: 'unsafe-inline'";
    const std::string fetch_own = "return fetch('ov://app/data.json').then(() => 'read', () => 'refused')";
    const std::string html = R"(<!doctype html><!-- <head> --><script>var s = "<head>";</script>
        <html data-x="<head>"><head><title>t</title></head><body></body></html>)";
    ASSERT_TRUE(view->load_html({html, "ov://app/index.html", std::nullopt, policy}).has_value());
    ASSERT_TRUE(wait_for_value(view, "document.readyState", "complete"));
    EXPECT_EQ(eval(view, fetch_own), nlohmann::json("refused"));

    handler->add("/served.html", html);
    load(view, "ov://app/served.html");
    ASSERT_TRUE(wait_for_value(view, "location.pathname", "/served.html"));
    ASSERT_TRUE(wait_for_value(view, "document.readyState", "complete"));
    EXPECT_EQ(eval(view, fetch_own), nlohmann::json("refused"));
    const auto requested = handler->requested();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "ov://app/data.json"), 0);
}

using ostrel::testing::LoopbackListener;

// A page's images may come from any https address, but none on this machine:
// neither an address literal nor a ".localhost" name reaches a local listener,
// while a page without schemes of its own (a browser tab) is not held back.
TEST_F(ChromiumTest, PageSubresourcesNeverReachThisMachine) {
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    auto view = create_page(std::make_shared<StaticSchemeHandler>());
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->load_html({"<!doctype html><title>t</title>", "ov://app/index.html", std::nullopt}).has_value());
    ASSERT_TRUE(wait_for_value(view, "document.readyState", "complete"));
    const auto image_outcome = [](const std::string& url) {
        return "return new Promise(resolve => { const i = new Image(); i.onload = () => resolve('loaded');"
               " i.onerror = () => resolve('failed'); i.src = '" + url + "'; })";
    };
    for (const auto* host : {"127.0.0.1", "probe.localhost", "[::ffff:127.0.0.1]"}) {
        const auto url = fmt::format("https://{}:{}/x.png", host, listener.port());
        EXPECT_EQ(eval(view, image_outcome(url)), nlohmann::json("failed")) << url;
        EXPECT_EQ(listener.accepted(), 0) << url;
    }

    // The same image from a tab: the browser connects, which shows the
    // listener can be reached at all.
    auto tab = create(WebViewBuilder(unique_webtag("tab")));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(tab->load_html({"<!doctype html><title>t</title>", "https://example.test/page", std::nullopt})
                    .has_value());
    ASSERT_TRUE(wait_for_value(tab, "document.readyState", "complete"));
    ASSERT_TRUE(eval(tab, fmt::format("new Image().src = 'https://127.0.0.1:{}/x.png'", listener.port())));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (listener.accepted() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_GT(listener.accepted(), 0);
}

TEST_F(ChromiumTest, WebMessagesTravelBothWays) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<!doctype html><html><body><script>
        window.received = [];
        window.heard = [];
        window.chrome.webview.addEventListener("message", (e) => window.heard.push(e.data));
        window.OrvaneProxy.postMessage("hello from page");
        window.chrome.webview.postMessage({kind: "object"});
    </script></body></html>)");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");

    ASSERT_TRUE(delegate->wait_message("hello from page"));
    ASSERT_TRUE(delegate->wait_message(R"({"kind":"object"})"));
    const auto first = delegate->messages().front();
    EXPECT_EQ(first.source.uri, "ov://app/index.html");
    EXPECT_FALSE(first.from_subframe);

    // Host messages sent before the page has a receiver wait for it, in order.
    ASSERT_TRUE(view->post_message("early one").has_value());
    ASSERT_TRUE(view->post_message("early two").has_value());
    EXPECT_EQ(eval(view, "window.__OrvaneEarlyNativeMessages"), nlohmann::json({"early one", "early two"}));
    // Only so many wait: a document that never takes them keeps no more.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(view->post_message("more").has_value());
    EXPECT_EQ(eval(view, "window.__OrvaneEarlyNativeMessages.length"), nlohmann::json(256));
    EXPECT_EQ(eval(view, "window.__OrvaneEarlyNativeMessages[1]"), nlohmann::json("early two"));
    ASSERT_TRUE(eval(view, "(window.__OrvaneRecvMessage = (m) => window.received.push(m), 0)").has_value());
    ASSERT_TRUE(view->post_message("direct \"quoted\" </script>").has_value());
    // A receiver that throws keeps no message from the page's listeners.
    ASSERT_TRUE(eval(view, "(window.__OrvaneRecvMessage = (m) => { window.received.push(m); throw 1; }, 0)").has_value());
    ASSERT_TRUE(view->post_message("after a throw").has_value());
    EXPECT_EQ(eval(view, "window.received"), nlohmann::json({"direct \"quoted\" </script>", "after a throw"}));
    // The page's own listeners heard every message, those kept for the receiver too.
    EXPECT_EQ(eval(view, "[window.heard.length, window.heard[0], window.heard.slice(-2)]"),
              nlohmann::json({304, "early one", {"direct \"quoted\" </script>", "after a throw"}}));
}

// Host messages and page messages carry any text both ways, large ones too;
// each page message names the document it came from.
TEST_F(ChromiumTest, MessagesKeepTheirTextAndNameTheirDocument) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    const std::string page = R"(<!doctype html><script>
        window.__OrvaneRecvMessage = (m) => window.OrvaneProxy.postMessage(m);
        window.OrvaneProxy.postMessage("loaded " + location.pathname);
    </script>)";
    handler->add("/a.html", page);
    handler->add("/b.html", page);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);
    load(view, "ov://app/a.html");
    ASSERT_TRUE(delegate->wait_message("loaded /a.html"));

    struct Case {
        const char* name;
        std::string sent;
        std::string echoed;
    };
    using namespace std::string_literals;
    const auto repeated = [](std::string_view part, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += part;
        return text;
    };
    const Case cases[] = {
        {"quotes, backslashes and controls", "\"q\" \\ \n\t\x01 </script>", "\"q\" \\ \n\t\x01 </script>"},
        {"non-ASCII", "é € 😀 \u2028", "é € 😀 \u2028"},
        {"broken UTF-8", "a\xC3z", "a\xEF\xBF\xBDz"},
        {"64 KiB", std::string(64 * 1024 - 3, 'x') + "end", std::string(64 * 1024 - 3, 'x') + "end"},
        // Long texts are counted in the page by another path than short ones.
        {"long, quoted", repeated("say \"hi\" \\ ", 400), repeated("say \"hi\" \\ ", 400)},
        {"long, non-ASCII at the end", std::string(4096, 'a') + "é", std::string(4096, 'a') + "é"},
        {"long, a control at the end", std::string(4096, 'a') + "\x01", std::string(4096, 'a') + "\x01"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(view->post_message(c.sent).has_value()) << c.name;
        EXPECT_TRUE(delegate->wait_message(c.echoed)) << c.name;
    }

    load(view, "ov://app/b.html");
    ASSERT_TRUE(delegate->wait_message("loaded /b.html"));
    for (const auto& m : delegate->messages()) {
        const bool second_page = m.message == "loaded /b.html";
        EXPECT_EQ(m.source.uri, second_page ? "ov://app/b.html" : "ov://app/a.html") << m.message.substr(0, 40);
    }
}

// Host messages go to the document the host last saw. Every message sent
// once the next document spoke reaches it, in order, and none of those is
// reported failed. A thread posts without pause across several navigations,
// so that some messages are sent while the host still names the old
// document; on a loaded machine the browser may answer one of those as its
// document goes, and that one alone may be reported failed.
TEST_F(ChromiumTest, HostMessagesSentAcrossNavigationsStillArrive) {
    constexpr int kPages = 6;
    constexpr int kAfterLast = 20;
    auto handler = std::make_shared<StaticSchemeHandler>();
    for (int i = 0; i < kPages; ++i)
        handler->add(fmt::format("/p{}.html", i), R"(<!doctype html><script>
            window.got = [];
            window.__OrvaneRecvMessage = (m) => window.got.push(Number(m));
            window.OrvaneProxy.postMessage("loaded " + location.pathname);
        </script>)");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);
    load(view, "ov://app/p0.html");
    ASSERT_TRUE(delegate->wait_message("loaded /p0.html"));

    std::atomic<int> stop_at{std::numeric_limits<int>::max()};
    std::atomic<int> sent{0};
    std::vector<int> failed;
    std::thread poster([&] {
        for (int i = 0; i < stop_at.load(); ++i) {
            if (!view->post_message(std::to_string(i))) failed.push_back(i);
            sent.store(i + 1);
        }
    });
    for (int i = 1; i < kPages; ++i) {
        const auto url = fmt::format("ov://app/p{}.html", i);
        EXPECT_TRUE(view->load_url(url).has_value()) << url;
        EXPECT_TRUE(delegate->wait_message(fmt::format("loaded /p{}.html", i))) << url;
    }
    // The message being posted now may have left before the last document spoke.
    const int first_for_last = sent.load() + 1;
    stop_at.store(first_for_last + kAfterLast);
    poster.join();
    for (const int i : failed) EXPECT_LT(i, first_for_last) << "message " << i << " reported failed";

    auto got = eval(view, "window.got");
    ASSERT_TRUE(got && got->is_array());
    // Those sent while the host still named an older document came in order too.
    std::vector<int> all;
    for (const auto& n : *got) all.push_back(n.get<int>());
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end(), std::greater_equal<int>()) == all.end())
        << "the last document heard messages out of order";
    std::vector<int> for_last;
    for (const auto& n : *got)
        if (n.get<int>() >= first_for_last) for_last.push_back(n.get<int>());
    std::vector<int> expected(static_cast<std::size_t>(sent.load() - first_for_last));
    std::iota(expected.begin(), expected.end(), first_for_last);
    EXPECT_EQ(for_last, expected);
}

// The browser keeps the compiled script of each host message, whose text is
// new each time, until the page's next full collection, which a busy page did
// not have before it held gigabytes (some 260 MiB for 2,000 of these). The
// view's collections come further apart on a loaded machine, as they take
// longer, so the heap is read as the flood goes on: a collection brings it
// under a few messages' worth, where without them it only grows.
TEST_F(ChromiumTest, AHostMessageFloodLeavesThePageHeapSmall) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<!doctype html><script>
        window.heard = 0;
        window.__OrvaneRecvMessage = (m) => { window.heard += JSON.parse(m).n >= 0 ? 1 : 0; };
    </script>)");
    auto view = create_page(handler, std::make_shared<RecordingDelegate>());
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");

    constexpr int kMessages = 2000;
    constexpr int kMoreMessages = 4000;
    constexpr int kRead = 100;
    constexpr double kSmall = 64.0 * 1024 * 1024;
    const std::string filler(64 * 1024, 'x');
    double used = 0;
    double least = 0;
    int sent = 0;
    while (sent < kMessages + kMoreMessages) {
        for (int i = 0; i < kRead; ++i, ++sent)
            ASSERT_TRUE(view->post_message(fmt::format(R"({{"n":{},"text":"{}"}})", sent, filler)).has_value())
                << sent;
        ASSERT_TRUE(wait_for_value(view, "window.heard", sent));
        auto usage = run_devtools_method(view->address(), "Runtime.getHeapUsage", nlohmann::ordered_json::object());
        ASSERT_TRUE(usage.has_value()) << to_string(usage.error());
        used = nlohmann::json::parse(*usage).value("usedSize", 0.0);
        ASSERT_GT(used, 0.0);
        least = least == 0 ? used : std::min(least, used);
        if (sent >= kMessages && used < kSmall) break;
    }
    EXPECT_LT(used, kSmall) << "after " << sent << " messages; least read " << least;
}

// A page posting messages far over the limit costs the host nothing: they are
// skipped as the pipe is read. Messages at the limit, even at their longest
// in the browser's text (control characters), still arrive.
// OSTREL_PAGE_FLOOD_MESSAGES sets the count (100 unless set;
// scripts/reliability/page-flood posts 1000).
TEST_F(ChromiumTest, PageMessagesOverTheLimitAreRefusedUnread) {
    const char* count_text = std::getenv("OSTREL_PAGE_FLOOD_MESSAGES");
    const int count = count_text ? std::atoi(count_text) : 100;
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<!doctype html><script>
        const count = )" + std::to_string(count) + R"(;
        const webview = window.chrome.webview;
        function flood() {
            // An event for the UI thread ahead of the flood: what follows is
            // queued behind it while that thread is busy.
            console.log("flooding");
            const big = "x".repeat(1024 * 1024);
            for (let i = 0; i < count; ++i) webview.postMessage(big);
            webview.postMessage("\u0001".repeat(65536));
            webview.postMessage("y".repeat(65537));
            webview.postMessage("done");
        }
        // Begun a moment after the word, once the host's UI thread is busy.
        webview.addEventListener("message", (e) => { if (e.data === "flood") setTimeout(flood, 1000); });
        webview.postMessage("ready");
    </script>)");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    ASSERT_TRUE(delegate->wait_message("ready"));

    ostrel::testing::reset_peak_resident_bytes();
    const std::size_t before = ostrel::testing::peak_resident_bytes();
    ASSERT_GT(before, 0u);
    // A busy UI thread makes the pipe's reader queue what it reads for it: the
    // flood meets the host at its worst. The thread is taken once the page has
    // been told to flood (the message may need it), and held until the
    // messages would have grown the host or for some seconds of the flood.
    ASSERT_TRUE(view->post_message("flood").has_value());
    auto released = std::make_shared<std::promise<void>>();
    run_on_ui_thread([released, before, count] {
        const auto until = std::chrono::steady_clock::now() + std::max<std::chrono::milliseconds>(8s, count * 80ms);
        while (ostrel::testing::peak_resident_bytes() - before < 20u * 1024u * 1024u &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        released->set_value();
    });
    released->get_future().wait();
    // The browser passes on about ten such messages a second.
    ASSERT_TRUE(delegate->wait(
        [&] {
            const auto messages = delegate->messages();
            return !messages.empty() && messages.back().message == "done";
        },
        std::max<std::chrono::milliseconds>(kPatience, count * 300ms)));
    EXPECT_LT(ostrel::testing::peak_resident_bytes() - before, 20u * 1024u * 1024u) << "messages of 1 MiB";

    std::vector<std::size_t> sizes;
    for (const auto& m : delegate->messages()) sizes.push_back(m.message.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 65536, 4}));
}

// One page flooding the host with messages of 1 MiB, and with the longest
// messages the limit lets through, holds no other page: while it floods,
// another page's answers (an evaluation, and a message to the host and back)
// still come, and the flooding page's own small messages still arrive. The
// slowest round trip is reported ("slowest_round_trip_us").
TEST_F(ChromiumTest, APageFloodingMessagesHoldsNoOtherPage) {
    auto flooding = std::make_shared<StaticSchemeHandler>();
    flooding->add("/index.html", R"(<!doctype html><script>
        const webview = window.chrome.webview;
        const big = "x".repeat(1024 * 1024);
        const longest = "\u0001".repeat(65536);
        let rounds = 0;
        setInterval(() => {
            for (let i = 0; i < 8; ++i) webview.postMessage(big);
            webview.postMessage(longest);
            if (++rounds % 20 === 0) webview.postMessage("still " + rounds);
        }, 0);
        webview.postMessage("flooding");
    </script>)");
    auto answering = std::make_shared<StaticSchemeHandler>();
    answering->add("/index.html", R"(<!doctype html><script>
        window.chrome.webview.addEventListener("message", (e) => window.chrome.webview.postMessage("re " + e.data));
        window.chrome.webview.postMessage("ready");
    </script>)");
    auto flood_delegate = std::make_shared<RecordingDelegate>();
    auto answer_delegate = std::make_shared<RecordingDelegate>();
    auto flooder = create_page(flooding, flood_delegate);
    auto other = create_page(answering, answer_delegate);
    ASSERT_TRUE(flooder && other);
    load(other, "ov://app/index.html");
    ASSERT_TRUE(answer_delegate->wait_message("ready"));
    load(flooder, "ov://app/index.html");
    ASSERT_TRUE(flood_delegate->wait_message("flooding"));
    ASSERT_TRUE(flood_delegate->wait_message("still 20"));

    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(eval(other, "1 + " + std::to_string(i)), nlohmann::json(1 + i));
        const std::string ping = "ping " + std::to_string(i);
        ASSERT_TRUE(other->post_message(ping).has_value());
        ASSERT_TRUE(answer_delegate->wait_message("re " + ping)) << ping;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    ASSERT_TRUE(flood_delegate->wait_message("still 60"));
    // The browser's binding itself, which would pass the queue by, is out of
    // the page's reach, in a frame it makes too.
    EXPECT_EQ(eval(flooder, R"(const frame = document.createElement("iframe"); document.body.appendChild(frame);
        return [typeof window.__orvaneHostPost, typeof frame.contentWindow.__orvaneHostPost];)"),
              nlohmann::json({"undefined", "undefined"}));
    const auto slowest_us = std::chrono::duration_cast<std::chrono::microseconds>(slowest).count();
    RecordProperty("slowest_round_trip_us", std::to_string(slowest_us));
    std::printf("slowest round trip of the other page during the flood: %lld us\n",
                static_cast<long long>(slowest_us));
    for (const auto& m : flood_delegate->messages())
        EXPECT_TRUE(m.message.size() < 64 || m.message.size() == 65536) << "a message of " << m.message.size();
}

// A page that posts more than its window and queue hold in one go keeps as
// many messages as the host counts them to fill both, whatever their text:
// a page counting otherwise would stall (over) or hold more on its way (under).
TEST_F(ChromiumTest, APageKeepsAsManyLongMessagesAsTheHostCountsThem) {
    using chromium::kPageMessageWindowBytes;
    using chromium::kPageMessageWindowCount;
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<!doctype html><script>
        window.chrome.webview.addEventListener("message", (e) => window.chrome.webview.postMessage("done " + e.data));
        window.chrome.webview.postMessage("ready" + location.search);
    </script>)");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);

    std::string quoted;
    while (quoted.size() < 9600) quoted += "say \"hi\" \\ ";
    std::string wide(5000, 'x');
    while (wide.size() < 9000) wide += "é";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"plain", std::string(10000, 'x')},
        {"quotes and backslashes", quoted},
        {"non-ASCII", wide},
        {"a control character", std::string(9999, 'x') + "\x01"},
    };
    constexpr int kPosts = 200;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // A new document each time, whose only message on its way is its "ready".
        const std::string ready = "ready?" + std::to_string(i);
        load(view, "ov://app/index.html?" + std::to_string(i));
        ASSERT_TRUE(delegate->wait_message(ready)) << c.name;
        const std::size_t cost = chromium::page_message_cost(c.text);
        const std::size_t room = kPageMessageWindowBytes - chromium::page_message_cost(ready);
        const std::size_t in_flight = std::min(kPageMessageWindowCount - 1, (room + cost - 1) / cost);
        const std::size_t queued = std::min(kMaxQueuedWebMessages, kMaxQueuedWebMessageBytes / cost);
        const std::size_t expected = std::min<std::size_t>(kPosts, in_flight + queued);
        ASSERT_LT(expected, static_cast<std::size_t>(kPosts)) << c.name;
        const auto count = [&] {
            const auto messages = delegate->messages();
            return std::count_if(messages.begin(), messages.end(), [&](const WebMessage& m) { return m.message == c.text; });
        };
        // One evaluation is one task: no credit comes between the posts. Each
        // post the page refuses says so, so that a caller can fail at once.
        const auto kept = eval(view, fmt::format("const t = {}; let kept = 0, refused = 0; for (let i = 0; i < {}; i++) "
                                                 "window.chrome.webview.postMessage(t) === true ? kept++ : refused++; "
                                                 "return [kept, refused]",
                                                 nlohmann::json(c.text).dump(), kPosts));
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(*kept, (nlohmann::json{expected, kPosts - expected})) << c.name;
        ASSERT_TRUE(delegate->wait([&] { return static_cast<std::size_t>(count()) >= expected; })) << c.name;
        // The marker's answer comes after every message the page kept.
        ASSERT_TRUE(view->post_message(std::to_string(i)).has_value());
        ASSERT_TRUE(delegate->wait_message("done " + std::to_string(i))) << c.name;
        EXPECT_EQ(static_cast<std::size_t>(count()), expected) << c.name << " (cost " << cost << ")";
    }
}

TEST_F(ChromiumTest, NativeComponentBridgeSendsOneScrollReportBeforeItsFirstMessage) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<!doctype html><html><body><script>
        window.NativeComponentBridge.postMessage("first");
        window.NativeComponentBridge.postMessage("second");
    </script></body></html>)");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    ASSERT_TRUE(delegate->wait([&] { return delegate->messages().size() >= 3; }));
    const auto messages = delegate->messages();
    auto payload = [&](std::size_t i) {
        auto envelope = nlohmann::json::parse(messages[i].message);
        EXPECT_EQ(envelope["__orvane_native_component__"], true);
        return envelope["payload"].get<std::string>();
    };
    EXPECT_EQ(nlohmann::json::parse(payload(0)), (nlohmann::json{{"action", "page.scroll"}, {"x", 0}, {"y", 0}}));
    EXPECT_EQ(payload(1), "first");
    EXPECT_EQ(payload(2), "second");
    EXPECT_EQ(eval(view, "getComputedStyle(document.body).overscrollBehaviorY"), nlohmann::json("none"));
}

TEST_F(ChromiumTest, MessagesFromFramesAreIgnored) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<!doctype html><html><body>
        <iframe src="/frame.html"></iframe>
        <script>window.addEventListener("load", () => setTimeout(() => window.OrvaneProxy.postMessage("main done"), 300));</script>
        </body></html>)");
    handler->add("/frame.html", R"(<script>
        window.OrvaneProxy && window.OrvaneProxy.postMessage("from frame");
        window.chrome && window.chrome.webview && window.chrome.webview.postMessage("from frame direct");
        window.posted = true;
    </script>)");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    ASSERT_TRUE(delegate->wait_message("main done"));
    // The frame has the bridge and posted through it, but nothing it posted reached the host.
    EXPECT_EQ(eval(view, "typeof document.querySelector('iframe').contentWindow.chrome.webview"),
              nlohmann::json("object"));
    EXPECT_EQ(eval(view, "document.querySelector('iframe').contentWindow.posted"), nlohmann::json(true));
    for (const auto& m : delegate->messages()) EXPECT_EQ(m.message, "main done");
}

TEST_F(ChromiumTest, DocumentStartScriptRunsBeforeThePagesOwnScripts) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<!doctype html><html><head><script>
        window.seenAtStart = {
            webview: typeof (window.chrome && window.chrome.webview),
            proxy: typeof window.OrvaneProxy,
            bridge: typeof window.NativeComponentBridge,
            desktop: document.documentElement.classList.contains("ov-desktop")
        };
    </script></head><body></body></html>)");
    auto view = create_page(handler);
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    EXPECT_EQ(eval(view, "window.seenAtStart"),
              (nlohmann::json{{"webview", "object"}, {"proxy", "object"}, {"bridge", "object"}, {"desktop", true}}));
}

TEST_F(ChromiumTest, StrictDefaultDocumentsCarryTheDesktopMarkers) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", "<!doctype html><html class=\"own\"><head></head><body><iframe src=\"/f.html\"></iframe></body></html>");
    handler->add("/f.html", "<p>frame</p>");
    auto view = create_page(handler);
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    EXPECT_EQ(eval(view, R"(({
        cls: document.documentElement.className,
        platform: document.documentElement.getAttribute("data-ov-platform"),
        style: document.querySelector("style[data-orvane-base]") !== null,
        console: typeof window.__OrvanePageConsole
    }))"),
              (nlohmann::json{{"cls", "own ov-desktop"}, {"platform", "linux"}, {"style", true}, {"console", "undefined"}}));
}

TEST_F(ChromiumTest, BrowserProfileRecordsTheTopWindowsConsoleOnly) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<!doctype html><html><body><iframe src="/f.html"></iframe><script>
        for (let i = 0; i < 501; i++) console.log("line", i);
        console.warn("x".repeat(4001));
    </script></body></html>)");
    handler->add("/f.html", "<p>frame</p>");
    auto builder = WebViewBuilder::browser(unique_webtag("tab"));
    builder.register_scheme("ov", handler);
    auto view = create(std::move(builder));
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    ASSERT_TRUE(wait_for_value(view, "document.querySelector('iframe').contentDocument.readyState", "complete"));

    EXPECT_EQ(eval(view, "document.documentElement.classList.contains('ov-desktop')"), nlohmann::json(false));
    EXPECT_EQ(eval(view, R"((() => {
        const t = window.__OrvanePageConsole.take(0);
        const last = t.entries[t.entries.length - 1];
        return {count: t.entries.length, first: t.entries[0].seq, dropped: t.dropped, seq: t.seq,
                lastLength: last.text.length, lastLevel: last.level,
                later: window.__OrvanePageConsole.take(502).entries.length,
                frame: typeof document.querySelector("iframe").contentWindow.__OrvanePageConsole};
    })())"),
              (nlohmann::json{{"count", 500}, {"first", 3}, {"dropped", 2}, {"seq", 502}, {"lastLength", 4001},
                              {"lastLevel", "warn"}, {"later", 0}, {"frame", "undefined"}}));
}

TEST_F(ChromiumTest, StrictDefaultConsoleLinesReachTheDelegate) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", R"(<script>
        console.error("bad", 42);
        console.log({a: 1});
        setTimeout(() => { throw new Error("late failure"); }, 0);
    </script>)");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    delegate->wait([&] { return delegate->console().size() >= 3; });
    auto lines = delegate->console();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(std::uint8_t{4}, std::string("bad 42")));
    EXPECT_EQ(lines[1], std::make_pair(std::uint8_t{2}, std::string("{a: 1}")));
    EXPECT_EQ(lines[2].first, 4);
    EXPECT_NE(lines[2].second.find("late failure"), std::string::npos) << lines[2].second;
    // The exception's location and stack name the scheme's own URL only.
    EXPECT_NE(lines[2].second.find("(ov://app/index.html:"), std::string::npos) << lines[2].second;
    EXPECT_EQ(lines[2].second.find("localhost"), std::string::npos) << lines[2].second;
}

TEST_F(ChromiumTest, ScreenshotsHaveTheViewportsSize) {
    auto view = create(WebViewBuilder(unique_webtag("shot")));
    ASSERT_TRUE(view);
    ASSERT_TRUE(webview_set_bounds(view->address(), {0, 0, 640, 360}).has_value());
    ASSERT_TRUE(view->load_html({"<body style='background:#08f'>blue</body>", "https://shot.test/", std::nullopt})
                    .has_value());
    ASSERT_TRUE(wait_for_value(view, "document.body && document.body.textContent", "blue"));
    EXPECT_EQ(eval(view, "[innerWidth, innerHeight]"), nlohmann::json({640, 360}));

    auto png = capture_preview_png(view->address());
    ASSERT_TRUE(png.has_value()) << to_string(png.error());
    EXPECT_EQ(png_size(*png), std::make_pair(640u, 360u));

    auto clip = run_awaitable(async_capture_screenshot(view->address(), {ScreenshotClip::Viewport{300, 200}}));
    ASSERT_TRUE(clip.has_value()) << to_string(clip.error());
    EXPECT_EQ(png_size(*clip), std::make_pair(300u, 200u));
}

// The browser puts back, as a screenshot ends, the size it found as the
// screenshot began: each size sent while one is taken must still hold after it.
TEST_F(ChromiumTest, ASizeGivenWhileAScreenshotIsTakenHoldsAfterIt) {
    auto view = create(WebViewBuilder(unique_webtag("shot-size")));
    ASSERT_TRUE(view);
    ASSERT_TRUE(webview_set_bounds(view->address(), {0, 0, 640, 360}).has_value());
    ASSERT_TRUE(view->load_html({"<body>sized</body>", "https://shot-size.test/", std::nullopt}).has_value());
    ASSERT_TRUE(wait_for_value(view, "document.body && document.body.textContent", "sized"));
    for (const int width : {500, 420, 610}) {
        auto [tx, rx] = messaging::oneshot<std::expected<std::vector<std::uint8_t>, WebViewError>>();
        post_webview_command(view->address().queue, view->address().ui_key, command::CaptureScreenshot{std::move(tx)});
        ASSERT_TRUE(webview_set_bounds(view->address(), {0, 0, width, 300}).has_value());
        auto shot = rx.receive_for(kPatience);
        ASSERT_TRUE(shot && shot->has_value()) << "width " << width;
        ASSERT_TRUE(wait_for_value(view, "innerWidth + 'x' + innerHeight", fmt::format("{}x300", width)))
            << "the page stayed at " << eval(view, "innerWidth + 'x' + innerHeight").value_or(nlohmann::json("?"));
    }
}

// A size given while a page loads holds once it has loaded, also for a
// document of another site, which comes in a renderer of its own: the size
// is checked after the load and given again only where it was lost.
TEST_F(ChromiumTest, ASizeGivenWhileAPageLoadsHoldsAfterTheLoad) {
    auto view = create(WebViewBuilder(unique_webtag("load-size")));
    ASSERT_TRUE(view);
    ASSERT_TRUE(webview_set_bounds(view->address(), {0, 0, 640, 360}).has_value());
    ASSERT_TRUE(view->load_html({"<body>first</body>", "https://first-site.test/", std::nullopt}).has_value());
    for (const auto& [site, width] : {std::pair{"https://second-site.test/", 500}, {"https://third-site.test/", 420}}) {
        SCOPED_TRACE(site);
        auto [tx, rx] = messaging::oneshot<UnitResult>();
        post_webview_command(view->address().queue, view->address().ui_key,
                             command::LoadHtml{"<body>next</body>", site, std::nullopt, std::nullopt, std::move(tx)});
        ASSERT_TRUE(webview_set_bounds(view->address(), {0, 0, width, 300}).has_value());
        auto loaded = rx.receive_for(kPatience);
        ASSERT_TRUE(loaded && loaded->has_value());
        ASSERT_TRUE(wait_for_value(view, "innerWidth + 'x' + innerHeight", fmt::format("{}x300", width)))
            << "the page stayed at " << eval(view, "innerWidth + 'x' + innerHeight").value_or(nlohmann::json("?"));
    }
}

// A size held back for a screenshot is answered at once, yet what is asked
// after it must see it: a click measures its element with a script and then
// sends its input, which would miss if the script saw the older layout.
// Both ways a script is asked: from the web view's thread, and from another
// while that thread still holds the screenshot's answer back.
TEST_F(ChromiumTest, AScriptAskedAfterASizeHeldForAScreenshotSeesThatSize) {
    auto view = create(WebViewBuilder(unique_webtag("shot-order")));
    ASSERT_TRUE(view);
    ASSERT_TRUE(webview_set_bounds(view->address(), {0, 0, 640, 360}).has_value());
    ASSERT_TRUE(view->load_html({"<body>ordered</body>", "https://shot-order.test/", std::nullopt}).has_value());
    ASSERT_TRUE(wait_for_value(view, "document.body && document.body.textContent", "ordered"));
    for (const auto& [from_ui_thread, width] : {std::pair{true, 500}, std::pair{false, 420}}) {
        SCOPED_TRACE(from_ui_thread ? "asked on the web view's thread" : "asked from another thread");
        struct Asked {
            std::promise<void> posted;
            std::promise<void> script_sent;
        };
        auto asked = std::make_shared<Asked>();
        auto posted = asked->posted.get_future();
        auto [shot_tx, shot_rx] = messaging::oneshot<std::expected<std::vector<std::uint8_t>, WebViewError>>();
        auto [bounds_tx, bounds_rx] = messaging::oneshot<UnitResult>();
        auto [eval_tx, eval_rx] = messaging::oneshot<EvalResult>();
        const auto address = view->address();
        std::optional<command::EvaluateScript> script(command::EvaluateScript{"innerWidth", std::move(eval_tx)});
        std::optional<command::EvaluateScript> on_ui;
        if (from_ui_thread) on_ui.swap(script);
        ASSERT_TRUE(run_on_ui_thread([asked, address, width, from_ui_thread, shot = std::move(shot_tx),
                                      bounds = std::move(bounds_tx), eval = std::move(on_ui)]() mutable {
            post_webview_command(address.queue, address.ui_key, command::CaptureScreenshot{std::move(shot)});
            post_webview_command(address.queue, address.ui_key,
                                 command::SetBounds{{0, 0, width, 300}, std::nullopt, std::move(bounds)});
            if (eval) post_webview_command(address.queue, address.ui_key, std::move(*eval));
            asked->posted.set_value();
            // The screenshot's answer is handled on this thread: it stays in flight until the script went.
            if (!from_ui_thread) asked->script_sent.get_future().wait_for(kPatience);
        }));
        ASSERT_EQ(posted.wait_for(kPatience), std::future_status::ready);
        // Answered while the screenshot is still in flight: the window's thread waits for this answer.
        auto bounds_set = bounds_rx.receive_for(kPatience);
        if (script) {
            post_webview_command(address.queue, address.ui_key, std::move(*script));
            asked->script_sent.set_value();
        }
        ASSERT_TRUE(bounds_set && bounds_set->has_value());
        auto seen = eval_rx.receive_for(kPatience);
        ASSERT_TRUE(seen && seen->has_value());
        EXPECT_EQ(**seen, width);
        auto shot = shot_rx.receive_for(kPatience);
        ASSERT_TRUE(shot && shot->has_value());
    }
}

// A host shows a new web view's window and lays it out as its first page
// loads: a screenshot asked before that load is taken after it, so it holds
// back neither the size given after it nor the load (the blank page's picture
// held both until the browser answered it, at the older size). A web view
// given no document is still shot.
TEST_F(ChromiumTest, AScreenshotAskedBeforeTheFirstLoadHoldsNeitherTheSizeNorTheLoad) {
    auto view = create(WebViewBuilder(unique_webtag("shot-first")));
    ASSERT_TRUE(view);
    ASSERT_TRUE(webview_set_bounds(view->address(), {0, 0, 640, 360}).has_value());
    auto [shot_tx, shot_rx] = messaging::oneshot<std::expected<std::vector<std::uint8_t>, WebViewError>>();
    auto [bounds_tx, bounds_rx] = messaging::oneshot<UnitResult>();
    auto [load_tx, load_rx] = messaging::oneshot<UnitResult>();
    const auto address = view->address();
    ASSERT_TRUE(run_on_ui_thread([address, shot = std::move(shot_tx), bounds = std::move(bounds_tx),
                                  load = std::move(load_tx)]() mutable {
        post_webview_command(address.queue, address.ui_key, command::CaptureScreenshot{std::move(shot)});
        post_webview_command(address.queue, address.ui_key,
                             command::SetBounds{{0, 0, 320, 200}, std::nullopt, std::move(bounds)});
        post_webview_command(address.queue, address.ui_key,
                             command::LoadHtml{"<body>first</body>", "https://shot-first.test/", std::nullopt,
                                               std::nullopt, std::move(load)});
    }));
    auto shot = shot_rx.receive_for(kPatience);
    ASSERT_TRUE(shot && shot->has_value()) << (shot ? to_string(shot->error()) : "no answer");
    EXPECT_EQ(png_size(**shot), std::make_pair(320u, 200u));
    auto bounds_set = bounds_rx.receive_for(kPatience);
    ASSERT_TRUE(bounds_set && bounds_set->has_value());
    auto loaded = load_rx.receive_for(kPatience);
    ASSERT_TRUE(loaded && loaded->has_value());
    ASSERT_TRUE(wait_for_value(view, "document.body && document.body.textContent", "first"));
    EXPECT_EQ(eval(view, "[innerWidth, innerHeight]"), nlohmann::json({320, 200}));

    auto blank = create(WebViewBuilder(unique_webtag("shot-blank")));
    ASSERT_TRUE(blank);
    ASSERT_TRUE(webview_set_bounds(blank->address(), {0, 0, 300, 150}).has_value());
    auto png = capture_preview_png(blank->address());
    ASSERT_TRUE(png.has_value()) << to_string(png.error());
    EXPECT_EQ(png_size(*png), std::make_pair(300u, 150u));
}

// A page that changes all the time, loaded at 320 × 200 and cast to `sink`:
// frames keep coming while it is cast.
void cast_a_changing_page(const std::shared_ptr<WebViewSession>& view, std::shared_ptr<ScreencastSink> sink,
                          const std::string& url) {
    ASSERT_TRUE(webview_set_bounds(view->address(), {0, 0, 320, 200}).has_value());
    ASSERT_TRUE(view->load_html({"<style>@keyframes c { to { background: #00a } } body { animation: c 0.2s infinite "
                                 "alternate; background: #0a0 }</style><body>cast</body>",
                                 url, std::nullopt})
                    .has_value());
    auto [tx, rx] = messaging::oneshot<UnitResult>();
    post_webview_command(view->address().queue, view->address().ui_key, command::Screencast{std::move(sink), true, std::move(tx)});
}

// Live frames asked for as a page loads come once it shows, and each says
// when the browser took it, on the system clock in seconds: the browser
// encodes frames side by side, and receivers order them by that time.
TEST_F(ChromiumTest, LiveFramesSayWhenTheBrowserTookThem) {
    class Frames final : public ScreencastSink {
    public:
        void frame(ScreencastFrame live) override {
            std::lock_guard lock(mutex_);
            if (!live.data.empty()) captured_.push_back(live.captured);
        }
        std::vector<double> captured() {
            std::lock_guard lock(mutex_);
            return captured_;
        }

    private:
        std::mutex mutex_;
        std::vector<double> captured_;
    };
    const auto seconds_now = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    auto view = create(WebViewBuilder(unique_webtag("cast")));
    ASSERT_TRUE(view);
    auto frames = std::make_shared<Frames>();
    ASSERT_NO_FATAL_FAILURE(cast_a_changing_page(view, frames, "https://cast.test/"));
    ASSERT_TRUE(wait_for_value(view, "document.readyState === 'complete' && document.body.textContent", "cast"));
    const double loaded = seconds_now();
    ASSERT_TRUE(ostrel::testing::eventually(
        [&] { return std::ranges::any_of(frames->captured(), [&](double t) { return t > loaded; }); }, kPatience))
        << frames->captured().size() << " frames, none taken after the page loaded";
    for (const double t : frames->captured()) EXPECT_NEAR(t, seconds_now(), 120.0);
    auto [stop_tx, stop_rx] = messaging::oneshot<UnitResult>();
    post_webview_command(view->address().queue, view->address().ui_key,
                         command::Screencast{frames, false, std::move(stop_tx)});
    ASSERT_TRUE(stop_rx.receive_for(kPatience).has_value());
}

// A view cast at one size and then given another is cast at the new one: a
// frame fitted into the old size would be scaled down and drawn short.
TEST_F(ChromiumTest, LiveFramesTakeTheViewsNewSizeWhileItIsCast) {
    class Sizes final : public ScreencastSink {
    public:
        void frame(ScreencastFrame live) override {
            // The picture's width and height, from its PNG header.
            auto head = orvane::base::base64_decode(std::string_view(live.data).substr(0, 32));
            if (!head || head->size() < 24) return;
            const auto word = [&](std::size_t at) {
                return std::int32_t((*head)[at]) << 24 | std::int32_t((*head)[at + 1]) << 16 |
                       std::int32_t((*head)[at + 2]) << 8 | std::int32_t((*head)[at + 3]);
            };
            std::lock_guard lock(mutex_);
            last_ = {word(16), word(20)};
        }
        std::pair<std::int32_t, std::int32_t> last() {
            std::lock_guard lock(mutex_);
            return last_;
        }

    private:
        std::mutex mutex_;
        std::pair<std::int32_t, std::int32_t> last_;
    };
    auto view = create(WebViewBuilder(unique_webtag("cast-size")));
    ASSERT_TRUE(view);
    auto sizes = std::make_shared<Sizes>();
    ASSERT_NO_FATAL_FAILURE(cast_a_changing_page(view, sizes, "https://cast-size.test/"));
    ASSERT_TRUE(ostrel::testing::eventually([&] { return sizes->last() == std::pair{320, 200}; }, kPatience))
        << sizes->last().first << "x" << sizes->last().second;
    ASSERT_TRUE(webview_set_bounds(view->address(), {0, 0, 480, 300}).has_value());
    EXPECT_TRUE(ostrel::testing::eventually([&] { return sizes->last() == std::pair{480, 300}; }, kPatience))
        << "the frames stayed " << sizes->last().first << "x" << sizes->last().second;
    auto [stop_tx, stop_rx] = messaging::oneshot<UnitResult>();
    post_webview_command(view->address().queue, view->address().ui_key,
                         command::Screencast{sizes, false, std::move(stop_tx)});
    ASSERT_TRUE(stop_rx.receive_for(kPatience).has_value());
}

TEST_F(ChromiumTest, ScriptsAndTheirErrors) {
    auto view = create(WebViewBuilder(unique_webtag("eval")));
    ASSERT_TRUE(view);
    EXPECT_EQ(eval(view, "Promise.resolve({a: [1, 'two']})"), (nlohmann::json{{"a", {1, "two"}}}));
    EXPECT_EQ(eval(view, "undefined"), nlohmann::json());
    auto thrown = eval(view, "(() => { throw new Error('boom'); })()");
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().kind, WebViewEvalError::Kind::JavaScript);
    EXPECT_NE(thrown.error().text.find("boom"), std::string::npos);

    auto version = run_devtools_method(view->address(), "Runtime.evaluate", {{"expression", "6*7"}, {"returnByValue", true}});
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(nlohmann::json::parse(*version)["result"]["value"], 42);
    auto bad = run_devtools_method(view->address(), "No.suchMethod", nlohmann::ordered_json::object());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(to_string(bad.error()).rfind("WebView error: CDP No.suchMethod failed: ", 0), 0u);

    auto ua = eval(view, "navigator.userAgent");
    ASSERT_TRUE(ua.has_value());
    EXPECT_EQ(ua->get<std::string>().find("Headless"), std::string::npos);
    ASSERT_TRUE(view->set_user_agent("OrvaneTest/1.0").has_value());
    EXPECT_EQ(eval(view, "navigator.userAgent"), nlohmann::json("OrvaneTest/1.0"));
    ASSERT_TRUE(view->set_user_agent(std::nullopt).has_value());
    EXPECT_EQ(eval(view, "navigator.userAgent"), *ua) << "no user agent restores the default";
}

// The renderers in the process tree below `root`.
int renderers_below(pid_t root) {
    std::map<pid_t, pid_t> parents;
    std::vector<pid_t> renderers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = std::stoi(name);
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[pid] = parent;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find("--type=renderer") != std::string::npos) renderers.push_back(pid);
    }
    return int(std::count_if(renderers.begin(), renderers.end(), [&](pid_t pid) {
        for (int depth = 0; depth < 8 && pid > 1; ++depth) {
            const auto up = parents.find(pid);
            if (up == parents.end()) return false;
            pid = up->second;
            if (pid == root) return true;
        }
        return false;
    }));
}

// A web view's window brings no browser pages of its own (the omnibox popups
// each window would load, in renderers of their own, beside every web view),
// and its browser keeps no spare renderer beside the pages' own: one more
// process that took cores from the first page at the start.
TEST_F(ChromiumTest, AWebViewsWindowLoadsNoBrowserPagesBesideIt) {
    auto first = create(WebViewBuilder(unique_webtag("alone")));
    ASSERT_TRUE(first);
    auto second = create(WebViewBuilder(unique_webtag("beside")));
    ASSERT_TRUE(second);
    auto targets = run_devtools_method(first->address(), "Target.getTargets", nlohmann::ordered_json::object());
    ASSERT_TRUE(targets.has_value()) << to_string(targets.error());
    const auto infos = nlohmann::json::parse(*targets)["targetInfos"];
    ASSERT_TRUE(infos.is_array());
    int pages = 0;
    for (const auto& info : infos) {
        EXPECT_NE(info.value("type", ""), "browser_ui") << info.value("url", "");
        if (info.value("type", "") == "page") ++pages;
    }
    EXPECT_GE(pages, 2);

    // Pages of earlier tests may still be going: their renderers with them.
    int renderers = 0, page_targets = 0;
    EXPECT_TRUE(ostrel::testing::eventually(
        [&] {
            const auto browsers = world->engine->browser_pids();
            auto listed = run_devtools_method(first->address(), "Target.getTargets", nlohmann::ordered_json::object());
            if (browsers.size() != 1 || !listed) return false;
            const auto listing = nlohmann::json::parse(*listed);
            page_targets = int(std::count_if(listing["targetInfos"].begin(), listing["targetInfos"].end(),
                                             [](const auto& info) { return info.value("type", "") == "page"; }));
            renderers = renderers_below(browsers.front());
            return renderers > 0 && renderers <= page_targets;
        },
        kPatience))
        << renderers << " renderers for " << page_targets << " pages";
}

// Answers may be handled off the UI thread; never ahead of the events the
// browser sent before them.
TEST_F(ChromiumTest, AnEvaluationAnswersAfterTheEventsBeforeIt) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", "<p>ready</p>");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(eval(view, "(console.log('line " + std::to_string(i) + "'), " + std::to_string(i) + ")"), i);
        const auto lines = delegate->console();
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back().second, "line " + std::to_string(i));
    }
    auto awaited = run_awaitable(async_evaluate_script(view->address(), "(console.log('awaited'), 'done')"));
    ASSERT_EQ(awaited, nlohmann::json("done"));
    EXPECT_EQ(delegate->console().back().second, "awaited");
}

TEST_F(ChromiumTest, CookiesOfAnEphemeralWebViewStayInItsOwnContext) {
    auto ephemeral_builder = WebViewBuilder(unique_webtag("eph"));
    ephemeral_builder.data_mode(WebViewDataMode::Ephemeral);
    auto ephemeral = create(std::move(ephemeral_builder));
    auto regular = create(WebViewBuilder(unique_webtag("regular")));
    ASSERT_TRUE(ephemeral && regular);

    WebViewCookieSetRequest cookie;
    cookie.name = "flavour";
    cookie.value = "oat";
    cookie.url = "https://cookies.test/";
    ASSERT_TRUE(run_awaitable(async_set_cookie(ephemeral->address(), cookie)).has_value());
    auto mine = run_awaitable(async_list_cookies(ephemeral->address()));
    ASSERT_TRUE(mine.has_value());
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ((*mine)[0].name, "flavour");
    EXPECT_EQ((*mine)[0].domain, "cookies.test");
    EXPECT_TRUE((*mine)[0].host_only);
    EXPECT_TRUE((*mine)[0].session);
    auto theirs = run_awaitable(async_list_cookies(regular->address()));
    ASSERT_TRUE(theirs.has_value());
    for (const auto& c : *theirs) EXPECT_NE(c.name, "flavour");

    ASSERT_TRUE(run_awaitable(async_delete_cookies(ephemeral->address(), "flavour", "cookies.test", "/")).has_value());
    mine = run_awaitable(async_list_cookies(ephemeral->address()));
    ASSERT_TRUE(mine.has_value());
    EXPECT_TRUE(mine->empty());
}

TEST_F(ChromiumTest, NavigationHandlerCanRefuseANavigation) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", "<p>index</p>");
    handler->add("/blocked.html", "<p>blocked</p>");
    WebViewBuilder builder(unique_webtag("nav"));
    builder.register_scheme("ov", handler);
    builder.on_navigation([](const NavigationRequest& r) { return r.url.find("blocked") != std::string::npos; });
    auto delegate = std::make_shared<RecordingDelegate>();
    builder.set_delegate(delegate);
    auto view = create(std::move(builder));
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");
    ASSERT_TRUE(delegate->wait([&] {
        for (const auto& e : delegate->navigation())
            if (auto* f = std::get_if<NavigationEvent::Finished>(&e.event); f && f->url == "ov://app/index.html")
                return true;
        return false;
    }));

    ASSERT_TRUE(eval(view, "(location.href = 'ov://app/blocked.html', 0)").has_value());
    ASSERT_TRUE(eval(view, "(location.href = '/blocked.html', 0)").has_value());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(eval(view, "document.body.textContent"), nlohmann::json("index"));
    for (const auto& url : handler->requested()) EXPECT_EQ(url.find("blocked"), std::string::npos);
}

TEST_F(ChromiumTest, ACallbackAddressReachedByARedirectOrAScriptGoesToItsWatcher) {
    ostrel::testing::LoopbackHttpServer server([](const std::string& head) {
        if (head.starts_with("GET /redirect"))
            return std::string("HTTP/1.1 302 Found\r\nLocation: orvane-auth://callback?code=by+redirect\r\n"
                               "Content-Length: 0\r\nConnection: close\r\n\r\n");
        const std::string body = "<!doctype html><title>sign in</title>";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    });
    auto watch = register_url_callback("orvane-auth://callback");
    ASSERT_TRUE(watch);
    auto tab = create(WebViewBuilder(unique_webtag("auth")));
    ASSERT_TRUE(tab);
    load(tab, server.origin() + "/page");
    ASSERT_TRUE(eval(tab, "(location.href = '/redirect', 0)").has_value());
    auto redirected = watch->urls.receive_for(kPatience);
    ASSERT_TRUE(redirected) << "the redirect's address never reached the watcher";
    EXPECT_EQ(*redirected, "orvane-auth://callback?code=by+redirect");
    ASSERT_TRUE(eval(tab, "(location.href = 'orvane-auth://callback?code=by-script', 0)").has_value());
    auto navigated = watch->urls.receive_for(kPatience);
    ASSERT_TRUE(navigated) << "the script's navigation never reached the watcher";
    EXPECT_EQ(*navigated, "orvane-auth://callback?code=by-script");
    unregister_url_callback(watch->id);
}

TEST_F(ChromiumTest, ShutdownKillsTheBrowserGroupAndTheNextWebViewStartsAFreshOne) {
    auto delegate = std::make_shared<RecordingDelegate>();
    WebViewBuilder builder(unique_webtag("doomed"));
    builder.set_delegate(delegate);
    auto view = create(std::move(builder));
    ASSERT_TRUE(view);
    const auto before = world->engine->browser_pids();
    ASSERT_FALSE(before.empty());
    for (pid_t pid : before) EXPECT_EQ(::getpgid(pid), pid) << "the browser leads its own process group";

    world->engine->shutdown();
    ASSERT_TRUE(delegate->wait([&] { return delegate->terminated() > 0; }));
    // Each browser is reaped once its pipe has closed.
    for (pid_t pid : before) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        EXPECT_NE(::kill(pid, 0), 0) << "browser " << pid << " is still there";
    }
    auto after_death = eval(view, "1");
    ASSERT_FALSE(after_death.has_value());

    auto fresh = create(WebViewBuilder(unique_webtag("fresh")));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(eval(fresh, "1 + 1"), nlohmann::json(2));
    const auto now = world->engine->browser_pids();
    ASSERT_FALSE(now.empty());
    EXPECT_NE(now.front(), before.front());
}

// A web view asked for as its browser dies (its renderers killed, a crash) is
// made on a fresh browser: the UI thread kills the browser and asks for the
// view in one task, so the engine hears of the exit with the creation under way.
TEST_F(ChromiumTest, AWebViewAskedForAsItsBrowserDiesIsMadeOnAFreshOne) {
    auto first = create(WebViewBuilder(unique_webtag("before")));
    ASSERT_TRUE(first);
    const auto before = world->engine->browser_pids();
    ASSERT_EQ(before.size(), 1u);

    std::promise<PendingWebView> asked;
    auto pending_future = asked.get_future();
    ASSERT_TRUE(run_on_ui_thread([&asked, pid = before.front()] {
        ::kill(pid, SIGKILL);
        asked.set_value(WebViewBuilder(unique_webtag("during")).create());
    }));
    auto pending = pending_future.get();
    auto during = wait_webview_ready(pending);
    ASSERT_TRUE(during.has_value()) << to_string(during.error());
    EXPECT_EQ(eval(*during, "6 * 7"), nlohmann::json(42));
    const auto now = world->engine->browser_pids();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now.front(), before.front());
    destroy_webview(pending.webtag, *during);
}

// The pages' browser started ahead of any web view is the one the first page
// uses: asking twice starts one browser, the browser profile's is not started,
// and a default-profile web view made afterwards starts no other.
TEST_F(ChromiumTest, TheDefaultBrowserStartedAheadServesTheFirstPage) {
    world->engine->shutdown();
    ASSERT_TRUE(ostrel::testing::eventually([&] { return world->engine->browser_pids().empty(); }, kPatience));

    world->engine->start_default_browser();
    world->engine->start_default_browser();
    ASSERT_TRUE(ostrel::testing::eventually([&] { return !world->engine->browser_pids().empty(); }, kPatience));
    const auto started = world->engine->browser_pids();
    ASSERT_EQ(started.size(), 1u);

    auto page = create(WebViewBuilder(unique_webtag("ahead")));
    ASSERT_TRUE(page);
    EXPECT_EQ(eval(page, "6 * 7"), nlohmann::json(42));
    EXPECT_EQ(world->engine->browser_pids(), started);
}

// The browser has no page of its own: once its only web view is closed it
// stays up, and the next web view is served by the same browser.
TEST_F(ChromiumTest, TheBrowserOutlivesItsOnlyWebViewAndServesTheNext) {
    world->engine->shutdown();
    ASSERT_TRUE(ostrel::testing::eventually([&] { return world->engine->browser_pids().empty(); }, kPatience));

    const std::string webtag = unique_webtag("only");
    auto pending = WebViewBuilder(webtag).create();
    auto only = wait_webview_ready(pending);
    ASSERT_TRUE(only.has_value()) << to_string(only.error());
    EXPECT_EQ(eval(*only, "1 + 1"), nlohmann::json(2));
    const auto started = world->engine->browser_pids();
    ASSERT_EQ(started.size(), 1u);
    destroy_webview(webtag, *only);

    auto next = create(WebViewBuilder(unique_webtag("next")));
    ASSERT_TRUE(next);
    EXPECT_EQ(eval(next, "6 * 7"), nlohmann::json(42));
    EXPECT_EQ(world->engine->browser_pids(), started);
    EXPECT_EQ(::kill(started.front(), 0), 0) << "the browser ended with its only web view";
}

// The browser tabs' browser is not kept up for nothing: once its last web view
// has closed and the idle wait has passed it ends, the pages' browser stays, and
// the next tab's web view is made on a fresh one, also when it is asked for
// the moment the last one closes.
TEST_F(ChromiumTest, TheTabsBrowserEndsOnceItsLastWebViewHasClosed) {
    world->engine->shutdown();
    ASSERT_TRUE(ostrel::testing::eventually([&] { return world->engine->browser_pids().empty(); }, kPatience));
    struct IdleWait {
        std::shared_ptr<ChromiumEngine> engine;
        ~IdleWait() { engine->set_idle_browser_end(ChromiumEngineOptions{}.idle_browser_end); }
    } restore{world->engine};
    world->engine->set_idle_browser_end(0ms);

    auto page = create(WebViewBuilder(unique_webtag("page")));
    ASSERT_TRUE(page);
    const auto pages_browser = world->engine->browser_pids();
    ASSERT_EQ(pages_browser.size(), 1u);

    const auto open_tab = [&](const std::string& webtag) -> std::shared_ptr<WebViewSession> {
        auto pending = WebViewBuilder::browser(webtag).create();
        auto tab = wait_webview_ready(pending);
        if (!tab) {
            ADD_FAILURE() << to_string(tab.error());
            return nullptr;
        }
        EXPECT_EQ(eval(*tab, "6 * 7"), nlohmann::json(42));
        return *tab;
    };
    const std::string first = unique_webtag("tab");
    auto tab = open_tab(first);
    ASSERT_TRUE(tab);
    const auto both = world->engine->browser_pids();
    ASSERT_EQ(both.size(), 2u);
    const pid_t tabs_browser = both.front() == pages_browser.front() ? both.back() : both.front();

    destroy_webview(first, tab);
    tab.reset();
    ASSERT_TRUE(ostrel::testing::eventually([&] { return world->engine->browser_pids() == pages_browser; }, kPatience));
    EXPECT_TRUE(ostrel::testing::eventually([&] { return ::kill(tabs_browser, 0) != 0; }, kPatience))
        << "the tabs' browser " << tabs_browser << " is still there";
    EXPECT_EQ(eval(page, "1 + 1"), nlohmann::json(2));

    // Asked for right after the close, while the idle browser may be ending.
    for (int round = 0; round < 2; ++round) {
        const std::string webtag = unique_webtag("again");
        auto again = open_tab(webtag);
        ASSERT_TRUE(again);
        EXPECT_EQ(world->engine->browser_pids().size(), 2u);
        destroy_webview(webtag, again);
    }
    ASSERT_TRUE(ostrel::testing::eventually([&] { return world->engine->browser_pids() == pages_browser; }, kPatience));
}

// A page's title and each later change of it reach the delegate in order, for
// a scheme page and for a plain one; an untitled page reports no address as a title.
TEST_F(ChromiumTest, EveryTitleAPageSetsReachesTheDelegateInOrder) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html",
                 "<!doctype html><title>First</title><body><script>"
                 "setTimeout(() => { document.title = 'Second'; }, 300);</script></body>");
    handler->add("/untitled.html", "<!doctype html><body>nothing</body>");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_page(handler, delegate);
    ASSERT_TRUE(view);

    load(view, "ov://app/index.html");
    ASSERT_TRUE(delegate->wait([&] { return delegate->titles().size() >= 2; }))
        << ::testing::PrintToString(delegate->titles());
    EXPECT_EQ(delegate->titles(), (std::vector<std::string>{"First", "Second"}));
    // The page cannot reach the binding its title travels by.
    EXPECT_EQ(eval(view, "typeof window.__orvaneTitle"), nlohmann::json("undefined"));

    load(view, "ov://app/untitled.html");
    ASSERT_TRUE(delegate->wait([&] { return delegate->titles().size() >= 3; }));
    EXPECT_EQ(delegate->titles().back(), "ov://app/untitled.html");

    // Back to the titled page, reloaded or shown again from the back-forward cache: titled again.
    ASSERT_TRUE(eval(view, "(history.back(), 1)").has_value());
    ASSERT_TRUE(delegate->wait([&] {
        const auto t = delegate->titles();
        return t.size() >= 4 && (t.back() == "First" || t.back() == "Second");
    })) << ::testing::PrintToString(delegate->titles());
    ASSERT_TRUE(delegate->wait([&] { return delegate->titles().back() == "Second"; }));

    const auto before = delegate->titles().size();
    ASSERT_TRUE(view->load_html({"<!doctype html><title>Plain</title><body><button onclick=\"document.title = "
                                 "'Clicked'\">x</button>",
                                 "https://example.test/plain", std::nullopt})
                    .has_value());
    ASSERT_TRUE(delegate->wait([&] { return delegate->titles().size() >= before + 1; }));
    {
        auto clicked = eval(view, "(document.querySelector('button').click(), 1)");
        ASSERT_TRUE(clicked.has_value()) << to_string(clicked.error());
    }
    ASSERT_TRUE(delegate->wait([&] { return delegate->titles().size() >= before + 2; }));
    const auto titles = delegate->titles();
    EXPECT_EQ(std::vector<std::string>(titles.begin() + std::ptrdiff_t(before), titles.end()),
              (std::vector<std::string>{"Plain", "Clicked"}));
}

}  // namespace
}  // namespace orvane::webview::testing
