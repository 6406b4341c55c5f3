// A mini-app page in a real browser speaks the page bridge through the page's
// web-view delegate: its hello from the mini-app's origin gets helloAck and
// ready, while iframes of other origins in the same page (one of another ov
// host, one of an opaque data: origin) cannot reach the bridge.
#include "pages/page_view_delegate.h"

#include <ostrel/winsys/testing/browser.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"

namespace {

using namespace std::chrono_literals;
using namespace orvane;
using ovapp::OvAppError;
using ovapp::bridge::LogicBridgeMessage;

// An upper limit for a slow browser start or page. The waits return as soon as their condition
// holds, so only a failing run takes this long.
constexpr auto kPatience = 60s;

// Serves the page at its mini-app's address and a frame at another ov host.
class PageFiles final : public webview::CustomSchemeHandler {
public:
    PageFiles(std::string page, std::string frame) : page_(std::move(page)), frame_(std::move(frame)) {}
    // The page and the iframe are asked for at different hosts, yet both requests end up here, so
    // the URL alone decides. Whatever does not name frame.html gets the page.
    std::optional<webview::SchemeResponse> handle(const webview::SchemeRequest& request) override {
        webview::SchemeResponse r;
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        r.body = request.url.find("frame.html") != std::string::npos ? frame_ : page_;
        return r;
    }

private:
    std::string page_, frame_;
};

// A frame that tries every way to post to the host, then tells its parent.
std::string frame_html(std::string_view name) {
    // The name goes into both the nonce and the report to the parent, so an answer to this frame's
    // hello could be recognised by it. Each way to post has its own try block, so one that throws
    // does not stop the other. The report comes last: once the parent has "sent:opaque:webview",
    // the hello has already been posted. The target "*" lets it reach a parent of another origin.
    return std::string(R"(<!doctype html><script>
var hello = JSON.stringify({v:2, kind:"hello", nonce:")") +
           std::string(name) + R"(", role:"view", protocolsSupported:[2]});
var tried = [];
try { if (window.chrome && chrome.webview) { chrome.webview.postMessage(hello); tried.push("webview"); } } catch (e) {}
try { if (typeof window.__orvaneHostPost === "function") { window.__orvaneHostPost(hello); tried.push("binding"); } } catch (e) {}
parent.postMessage("sent:)" + std::string(name) + R"(:" + tried.join(","), "*");
</script>)";
}

// `text` as a string literal that may stand inside a script element.
std::string script_literal(const std::string& text) {
    std::string out;
    for (char c : nlohmann::json(text).dump()) {
        // A JSON string is also a valid script string, but the HTML parser would end the outer
        // script at the first closing script tag inside it. Written with "\/", the tag is not seen
        // by the parser, while the script reads the same text.
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

// Frames the bridge posts to the page, and what reaches the page's logic.
class Recorder final : public ovapp::bridge::PagePoster {
public:
    // The endpoint needs its poster before the web view exists, so this is filled in later. post()
    // dereferences it unchecked: set it before the page loads.
    std::shared_ptr<webview::WebViewSession> session;

    // Records the frame first and then passes it on to the real page, so a frame counts even when
    // the web view refuses it. The route is not looked at.
    std::expected<void, OvAppError> post(const std::optional<ovapp::bridge::BridgeRoute>&, std::string frame) override {
        {
            std::lock_guard lock(mutex_);
            // A copy, because the string is moved into the web view below. The lock ends with this
            // block and is not held during that call.
            frames_.push_back(frame);
        }
        changed_.notify_all();
        if (auto r = session->post_message(std::move(frame)); !r)
            return std::unexpected(OvAppError::web_view(to_string(r.error())));
        return {};
    }
    // Wakes nobody, since wait_frames() counts frames alone.
    std::expected<void, OvAppError> logic(LogicBridgeMessage message) {
        std::lock_guard lock(mutex_);
        logic_.push_back(std::move(message));
        return {};
    }
    // Returns a copy taken under the lock, so the caller can read it while more frames arrive.
    std::vector<std::string> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<LogicBridgeMessage> logic_messages() {
        std::lock_guard lock(mutex_);
        return logic_;
    }
    // The condition is checked before sleeping, so frames that came earlier count. It also accepts
    // more than n; the exact number has to be checked separately.
    bool wait_frames(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return frames_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> frames_;
    std::vector<LogicBridgeMessage> logic_;
};

// Polls until the script's value equals the expected JSON. An evaluation that fails counts as not
// yet, so it may start before the page is ready. The deadline is looked at only between
// evaluations.
bool wait_for_value(const std::shared_ptr<webview::WebViewSession>& view, const std::string& script,
                    const nlohmann::json& expected) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto v = webview::evaluate_script_blocking(view->address(), script); v && *v == expected) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Failure classes map to the bridge's error kinds, and events that are no failure report Unknown.
TEST(PageViewDelegate, NavigationEventsBecomePageLoadEvents) {
    using E = webview::NavigationEvent;
    using ovapp::bridge::LoadErrorKind;
    using Kind = ovapp::bridge::PageLoadEvent::Kind;
    struct Case {
        E event;
        Kind kind;
        std::string url;
        LoadErrorKind error;
    };
    // A failure without a URL, and an end, which carries none, give an empty string and not a
    // missing value. HostNotFound becomes Dns and Certificate becomes Security, while Other stays
    // Unknown.
    const Case cases[] = {
        {{E::Started{"ov://a/x", 4}}, Kind::Started, "ov://a/x", LoadErrorKind::Unknown},
        {{E::Finished{"ov://a/y", 4}}, Kind::Finished, "ov://a/y", LoadErrorKind::Unknown},
        {{E::Failed{"m", "u", webview::NavigationFailureClass::HostNotFound, 4}}, Kind::Failed, "u", LoadErrorKind::Dns},
        {{E::Failed{"m", "u", webview::NavigationFailureClass::ConnectionFailed, 4}}, Kind::Failed, "u",
         LoadErrorKind::Network},
        {{E::Failed{"m", "u", webview::NavigationFailureClass::TimedOut, 4}}, Kind::Failed, "u", LoadErrorKind::Timeout},
        {{E::Failed{"m", "u", webview::NavigationFailureClass::Certificate, 4}}, Kind::Failed, "u",
         LoadErrorKind::Security},
        {{E::Failed{"m", std::nullopt, webview::NavigationFailureClass::Other, 4}}, Kind::Failed, "",
         LoadErrorKind::Unknown},
        {{E::Ended{4, webview::NavigationEndReason::Cancelled}}, Kind::Ended, "", LoadErrorKind::Unknown},
    };
    for (const auto& c : cases) {
        const auto event = windows::page_load_event(c.event);
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.url, c.url);
        EXPECT_EQ(event.error, c.error);
        EXPECT_EQ(event.navigation_id, 4u);
    }
}

class PageBridgeChromium : public ::testing::Test {
protected:
    // The browser is shared by the tests of this suite, so it is stopped after the last one and
    // not in TearDown.
    static void TearDownTestSuite() { ostrel::winsys::testing::stop_browser(); }
    void SetUp() override {
        // Skipping in SetUp keeps the body from running, so a machine without the browser reports
        // a skip and not a failure.
        if (!ostrel::winsys::testing::browser(800, 600)) GTEST_SKIP() << "Chromium is not installed";
    }
};

// The frames of other origins post their hello first, and only then does the main page post its
// own. Everything the bridge sends is recorded from before the load, so an answer to a frame would
// show up as extra messages.
TEST_F(PageBridgeChromium, HelloFromTheAppsOriginIsAnsweredAndOtherOriginFramesAreNotHeard) {
    // Both listeners are installed before the iframes are parsed, so no early report is missed.
    // The second frame gets a data: address, which gives it an opaque origin; encodeURIComponent
    // keeps characters such as "#" from cutting the address short.
    const std::string page_html = R"(<!doctype html><body><script>
window.got = []; window.framesDone = [];
window.opaqueFrame = )" + script_literal(frame_html("opaque")) + R"(;
chrome.webview.addEventListener("message", function (e) { got.push(JSON.parse(e.data)); });
window.addEventListener("message", function (e) {
  if (typeof e.data === "string" && e.data.indexOf("sent:") === 0) framesDone.push(e.data);
});
</script>
<iframe src="https://other.ov.localhost/frame.html"></iframe>
<iframe id="opaque"></iframe>
<script>document.getElementById("opaque").src = "data:text/html," + encodeURIComponent(window.opaqueFrame);</script>
</body>)";

    // Only lends its executor and is never run in this test, so the handshake below cannot depend
    // on work queued there. Declared first, it outlives the endpoint's local handle.
    asio::io_context io;
    auto app = ovapp::construct_ovapp("app.bridge", nullptr, nullptr, false, ovapp::OvAppKind::Regular);
    auto page = ovapp::build_page(app, "pages/index");
    ASSERT_TRUE(page);
    auto recorder = std::make_shared<Recorder>();
    // The callback holds the recorder by shared pointer, so it stays valid for as long as the
    // endpoint keeps the callback.
    auto endpoint = ovapp::bridge::PageBridgeEndpoint::create(
        {{page->instance_id, page->app_id, page->path},
         app,
         recorder,
         [recorder](LogicBridgeMessage m) { return recorder->logic(std::move(m)); },
         io.get_executor()});
    ovapp::page_set_bridge_endpoint(*page, endpoint);

    auto delegate = std::make_shared<windows::PageViewDelegate>(page);
    webview::WebViewBuilder builder(page->webtag);
    // The scheme handler and the delegate are given to the builder before create(), so they are in
    // place for the first load.
    builder.register_scheme("ov", std::make_shared<PageFiles>(page_html, frame_html("ov-other")));
    builder.set_delegate(delegate);
    auto pending = builder.create();
    auto created = webview::wait_webview_ready(pending);
    ASSERT_TRUE(created) << to_string(created.error());
    auto session = *created;
    // Must come before load_url(): the first answer of the bridge goes through this session.
    recorder->session = session;

    ASSERT_TRUE(session->load_url("ov://ovapp/app.bridge/pages/index.html"));
    // Both frames have tried to post before the page says hello.
    ASSERT_TRUE(wait_for_value(session, "window.framesDone ? framesDone.length : -1", 2));
    auto tried = webview::evaluate_script_blocking(session->address(), "framesDone.join('|')");
    ASSERT_TRUE(tried);
    // Each frame did reach a post function (so the silence below is the host's doing).
    EXPECT_NE(tried->get<std::string>().find("sent:ov-other:webview"), std::string::npos) << tried->dump();
    EXPECT_NE(tried->get<std::string>().find("sent:opaque:webview"), std::string::npos) << tried->dump();

    // postMessage returns undefined, so the comma expression gives the evaluation a plain value,
    // 1. The nonce "main" sets this hello apart from those of the frames.
    const auto said = webview::evaluate_script_blocking(
        session->address(),
        R"((chrome.webview.postMessage(JSON.stringify({v:2,kind:"hello",nonce:"main",role:"view",protocolsSupported:[2]})), 1))");
    ASSERT_TRUE(said) << to_string(said.error());
    ASSERT_TRUE(recorder->wait_frames(2));
    // The recorder only shows that the bridge posted; this shows that the page's own listener
    // received both messages, in order.
    ASSERT_TRUE(wait_for_value(session, "got.map(function (m) { return m.kind; }).join(',')", "helloAck,ready"));

    const auto frames = recorder->frames();
    // Exactly two: the wait above would also have accepted more, such as an answer to one of the
    // iframes.
    ASSERT_EQ(frames.size(), 2u);
    const auto ack = nlohmann::json::parse(frames[0]);
    EXPECT_EQ(ack["kind"], "helloAck");
    EXPECT_EQ(ack["nonce"], "main");
    EXPECT_EQ(ack["protocol"], 2);
    const auto ready = nlohmann::json::parse(frames[1]);
    EXPECT_EQ(ready["kind"], "ready");
    // The same session id in both messages ties ready to the hello just acknowledged, and not to
    // another session.
    EXPECT_EQ(ready["sessionId"], ack["sessionId"]);
    EXPECT_TRUE(wait_for_value(session, "got[1].sessionId", ack["sessionId"]));
    // One session: Bind and Ready once, for the main frame's hello only.
    const auto logic = recorder->logic_messages();
    ASSERT_EQ(logic.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ovapp::bridge::logic::Bind>(logic[0]));
    EXPECT_TRUE(std::holds_alternative<ovapp::bridge::logic::Ready>(logic[1]));
    // helloAck repeats the nonce of the hello it answers, so a reply to an iframe would contain
    // that frame's name.
    for (const auto& frame : frames) EXPECT_EQ(frame.find("ov-other"), std::string::npos);
    for (const auto& frame : frames) EXPECT_EQ(frame.find("opaque"), std::string::npos);

    // Closes the view while the page, the endpoint and the io context are still alive.
    webview::destroy_webview(page->webtag, session);
}

}  // namespace
