// A mini-app page in a real headless browser talks to its logic on a real
// script worker, through the page web views and the page bridge endpoints of
// the GUI run: the page says hello and gets its state, logic's setData reaches
// it as patches that it acknowledges, its requests reach the page's handlers,
// and a channel it opens carries data both ways and closes. Before its hello
// (first load or its own reload) a document hears only not-ready answers, and
// its console lines reach the host log escaped.
#include <gtest/gtest.h>

#include <ostrel/winsys/testing/browser.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "bridge_chromium_fixture.h"
#include "bridge_test_app.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/bridge/logic_bridge.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/webview/queries.h"
#include "orvane/webview/session.h"
#include "orvane/windows/page_webviews.h"
#include "ostrel/testing/source_dir.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 60s;

// The page's logic: handlers for requests, a channel topic, and the state the
// page is given.
constexpr std::string_view kLogic = R"(
__registerApp({}, '[]');
__registerPage('pages/home', {
  data: { n: 1, list: ['a'] },
  echo(params) { return { got: params }; },
  fail() { throw { code: 'E_OUT_OF_STOCK', message: 'No more apples' }; },
  bump() {
    this.setData({ n: this.data.n + 1 });
    return this.flush().then(() => 'flushed');
  },
  patch(note) {
    return new Promise((resolve) => {
      this._setData(JSON.stringify([{ op: 'add', path: '/note', value: note }]), (status) => resolve(status));
    });
  },
  closedWith() { return globalThis.closedWith || null; },
  chat(params, ch) {
    ch.on('data', (d) => ch.send({ echo: d, room: params.room }));
    ch.on('close', (e) => { globalThis.closedWith = e.code + '/' + e.reason; });
  },
});
)";

// Polls `done` with the browser's patience.
bool eventually(const std::function<bool()>& done) {
    return orvane::ovapp::test::eventually(done, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
}

class PageBridgeChromium : public orvane::ovapp::test::BridgeChromiumFixture {
protected:
    static void TearDownTestSuite() { ostrel::winsys::testing::stop_browser(); }

    // Opens the mini-app at pages/home, whose document loads the test's page
    // side of the bridge; gives the page instance.
    std::shared_ptr<PageInstance> open_home(std::string_view app_id) {
        const auto bundle = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
        orvane::ovapp::test::write_bridge_test_app(bundle, app_id, kLogic, ostrel::testing::source_dir());
        app_ = orvane::ovapp::test::start_registered_app(app_id, platform_, workers_, *manager_);
        if (!app_) return nullptr;
        if (!hold_hello_.empty()) {
            std::ofstream(bundle / "pages" / "home.html", std::ios::binary)
                << "<!doctype html><html><head><script>window.__holdHello = " << hold_hello_ << ";</script>"
                << R"(<script src="../page_bridge.js"></script></head><body></body></html>)";
        }
        auto opened = open_ovapp_session(app_, startup_options_from_path("pages/home"));
        EXPECT_TRUE(opened) << to_string(opened.error());
        auto page = current_page_instance(*app_);
        return page ? *page : nullptr;
    }

    // When set, a script condition under which the page says hello only when the test tells it.
    std::string hold_hello_;
};

TEST_F(PageBridgeChromium, APageTalksToItsLogicEndToEnd) {
    auto page = open_home("app.bridge.e2e");
    ASSERT_TRUE(page);

    // Hello: the host answers and the logic sends the page's state.
    ASSERT_TRUE(eventually([&] { return evaluate(*page, "bridge.state.rev") == "1"; }))
        << evaluate(*page, "bridge.heard.join()");
    // The host's ready and the logic's snapshot come from two sides and may
    // cross; both follow the hello's answer.
    EXPECT_EQ(evaluate(*page, "bridge.heard[0]"), R"("helloAck")");
    EXPECT_EQ(evaluate(*page, "bridge.heard.slice(1, 3).sort().join()"), R"("ready,state.snapshot")");
    EXPECT_EQ(evaluate(*page, "bridge.state.data"), R"({"list":["a"],"n":1})");

    // The logic's setData reaches the page as a patch; the page's ack settles it.
    EXPECT_EQ(settle(*page, "bridge.request('bump')"), R"("{\"ok\":\"flushed\"}")");
    EXPECT_EQ(evaluate(*page, "bridge.state.data"), R"({"list":["a"],"n":2})");
    EXPECT_EQ(evaluate(*page, "bridge.state.rev"), "2");
    EXPECT_EQ(settle(*page, "bridge.request('patch', 'hi')"), R"("{\"ok\":\"acked\"}")");
    EXPECT_EQ(evaluate(*page, "bridge.state.data.note"), R"("hi")");
    EXPECT_EQ(evaluate(*page, "bridge.heard.filter((k) => k === 'state.patch').length"), "2");

    // Requests reach the page's handlers; a thrown {code, message} is the answer's error.
    EXPECT_EQ(settle(*page, "bridge.request('echo', { apples: 3 })"), R"("{\"ok\":{\"got\":{\"apples\":3}}}")");
    EXPECT_EQ(settle(*page, "bridge.request('fail')"),
              R"("{\"error\":{\"code\":\"E_OUT_OF_STOCK\",\"message\":\"No more apples\"}}")");
    EXPECT_EQ(settle(*page, "bridge.request('nothing')"),
              R"("{\"error\":{\"code\":\"BRIDGE_METHOD_NOT_FOUND\",\"message\":\"Method not found: nothing\"}}")");

    // A channel opened by the page: acknowledged, data both ways, closed by the page.
    evaluate(*page, "window.ch = bridge.open('chat', { room: 'r1' }), 0");
    ASSERT_TRUE(eventually([&] { return evaluate(*page, "ch.acked") == "true"; })) << evaluate(*page, "ch.acked");
    evaluate(*page, "ch.send('hello'), ch.send({ n: 2 }), 0");
    ASSERT_TRUE(eventually([&] { return evaluate(*page, "ch.received.length") == "2"; }));
    EXPECT_EQ(evaluate(*page, "ch.received"), R"([{"echo":"hello","room":"r1"},{"echo":{"n":2},"room":"r1"}])");
    evaluate(*page, "ch.close('BYE', 'done'), 0");
    EXPECT_TRUE(eventually([&] { return settle(*page, "bridge.request('closedWith')") == R"("{\"ok\":\"BYE/done\"}")"; }));
}

// Before its hello a page's requests and channel opens are answered as not
// ready instead of left waiting; after it they reach the logic.
TEST_F(PageBridgeChromium, BeforeItsHelloAPageIsToldTheBridgeIsNotReady) {
    hold_hello_ = "true";
    auto page = open_home("app.bridge.early");
    ASSERT_TRUE(page);
    ASSERT_TRUE(eventually([&] { return evaluate(*page, "typeof bridge.hello") == R"("function")"; }));

    const std::string not_ready = R"({\"code\":\"BRIDGE_NOT_READY\",\"message\":\"Bridge not ready\"})";
    EXPECT_EQ(settle(*page, "bridge.request('echo', 1)"), R"("{\"error\":)" + not_ready + R"(}")");
    evaluate(*page, "window.early = bridge.open('chat', { room: 'r0' }), 0");
    ASSERT_TRUE(eventually([&] { return evaluate(*page, "early.acked") != "null"; }));
    EXPECT_EQ(evaluate(*page, "early.acked"), R"({"code":"BRIDGE_NOT_READY","message":"Bridge not ready"})");

    evaluate(*page, "bridge.hello(), 0");
    ASSERT_TRUE(eventually([&] { return evaluate(*page, "bridge.state.rev") == "1"; }))
        << evaluate(*page, "bridge.heard.join()");
    EXPECT_EQ(settle(*page, "bridge.request('echo', 2)"), R"("{\"ok\":{\"got\":2}}")");
}

// A console line with a line break and a terminal escape code reaches the
// host log as one line with both escaped, so a page cannot forge log lines.
TEST_F(PageBridgeChromium, APageConsoleLineIsLoggedAsOneEscapedLine) {
    orvane::log::testing::LogCapture log;
    auto page = open_home("app.bridge.console");
    ASSERT_TRUE(page);
    ASSERT_TRUE(eventually([&] { return evaluate(*page, "bridge.state.rev") == "1"; }));
    evaluate(*page, R"(console.log('first\n[host] forged \u001b[31mred'), 0)");
    EXPECT_TRUE(log.wait_for(R"(first\n[host] forged \x1b[31mred)", "app.bridge.console"))
        << log.count_containing("forged");
}

// A page that reloads itself: its new document hears nothing of the logic
// before its own hello (no page event goes to it early), and after the hello
// it is served afresh and its logic gets onLoad again.
TEST_F(PageBridgeChromium, AReloadedDocumentHearsNothingBeforeItsHello) {
    orvane::log::testing::LogCapture log;
    hold_hello_ = "sessionStorage.getItem('held') === '1'";
    auto page = open_home("app.bridge.reload");
    ASSERT_TRUE(page);
    ASSERT_TRUE(eventually([&] { return evaluate(*page, "bridge.state.rev") == "1"; }));
    const auto loads = [&] { return log.count_containing("page event 'onLoad'"); };
    ASSERT_TRUE(eventually([&] { return loads() == 1; })) << loads();

    // The page speaks the bridge through the test's script, not the runtime tag
    // the host recognises: mark its document as one whose events wait for it.
    {
        std::lock_guard lock(page->state_mutex);
        page->state.bridge_required = true;
    }
    evaluate(*page, "sessionStorage.setItem('held', '1'), location.reload(), 0");
    ASSERT_TRUE(eventually([&] { return evaluate(*page, "window.__holdHello === true && !!window.bridge") == "true"; }));
    // Once the new document's early request is answered the host has seen
    // that document start; it heard only that answer.
    EXPECT_EQ(settle(*page, "bridge.request('echo', 1)"),
              R"("{\"error\":{\"code\":\"BRIDGE_NOT_READY\",\"message\":\"Bridge not ready\"}}")");
    EXPECT_EQ(evaluate(*page, "bridge.heard.join()"), R"("res")");
    EXPECT_EQ(loads(), 1u);

    evaluate(*page, "bridge.hello(), 0");
    // The host's ready and the logic's snapshot come from two sides and may
    // cross; both follow the hello's answer.
    ASSERT_TRUE(eventually([&] {
        return evaluate(*page, "(h => [h.slice(0, 2).join(), h.slice(2).sort().join()])(bridge.heard).join('|')") ==
               R"("res,helloAck|ready,state.snapshot")";
    })) << evaluate(*page, "bridge.heard.join()");
    EXPECT_EQ(evaluate(*page, "bridge.state.data"), R"({"list":["a"],"n":1})");
    EXPECT_EQ(settle(*page, "bridge.request('echo', 2)"), R"("{\"ok\":{\"got\":2}}")");
    // The new document's lifecycle runs again, after its hello.
    EXPECT_TRUE(eventually([&] { return loads() == 2; })) << loads();
}

}  // namespace
