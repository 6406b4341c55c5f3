// A page's web view made on its page's address: the browser starts that
// document's load with the target, and the document still comes through the
// view's own handling once the host loads it, after the view's scripts.
#include "orvane/webview/testing/chromium_fixture.h"

#include <fmt/format.h>

#include <algorithm>

#include <ostrel/testing/eventually.h>
#include <ostrel/testing/loopback_listener.h>

namespace orvane::webview::testing {
namespace {

class FirstAddressTest : public ChromiumTest {
protected:
    void SetUp() override {
        ChromiumTest::SetUp();
        if (!world) return;
        // Only a browser's first web view is made on its address.
        world->engine->shutdown();
        ASSERT_TRUE(ostrel::testing::eventually([&] { return world->engine->browser_pids().empty(); }, kPatience));
    }

    std::shared_ptr<WebViewSession> create_at(std::string address, std::shared_ptr<StaticSchemeHandler> handler,
                                              std::shared_ptr<RecordingDelegate> delegate) {
        WebViewBuilder builder(unique_webtag());
        builder.register_scheme("ov", std::move(handler));
        builder.set_delegate(std::move(delegate));
        builder.first_address(std::move(address));
        return create(std::move(builder));
    }

    // Whether the delegate heard of the navigation to `url` starting and then finishing.
    static bool saw_navigation(const RecordingDelegate& delegate, std::string_view url) {
        bool started = false;
        for (const auto& event : delegate.navigation()) {
            if (const auto* s = std::get_if<NavigationEvent::Started>(&event.event); s && s->url == url) started = true;
            if (const auto* f = std::get_if<NavigationEvent::Finished>(&event.event); started && f && f->url == url)
                return true;
        }
        return false;
    }
};

// The page's document, its images from this machine and the bridge: what the
// host loads at the address is served by the scheme's handler, the scripts of
// a new document ran before the page's own (its bridge is there and speaks),
// and nothing the page asks of this machine reaches it.
TEST_F(FirstAddressTest, ThePageAtTheAddressComesThroughTheViewsOwnHandling) {
    ostrel::testing::LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", fmt::format(R"(<!doctype html><title>home</title><script>
        window.bridgeAtStart = typeof window.OrvaneProxy;
        window.OrvaneProxy.postMessage("first document");
    </script><img src="https://probe.localhost:{0}/a.png"><img src="http://127.0.0.1:{0}/b.png">)",
                                            listener.port()));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_at("ov://app/index.html", handler, delegate);
    ASSERT_TRUE(view);
    // Held until the host loads it.
    EXPECT_TRUE(handler->requested().empty());

    load(view, "ov://app/index.html");
    EXPECT_EQ(eval(view, "location.href"), nlohmann::json("https://app.ov.localhost/index.html"));
    EXPECT_EQ(eval(view, "window.bridgeAtStart"), nlohmann::json("object"));
    EXPECT_TRUE(delegate->wait_message("first document"));
    const auto requested = handler->requested();
    ASSERT_FALSE(requested.empty());
    EXPECT_EQ(requested.front(), "ov://app/index.html");
    EXPECT_TRUE(delegate->wait([&] { return saw_navigation(*delegate, "ov://app/index.html"); }));
    EXPECT_EQ(eval(view, "document.images.length"), nlohmann::json(2));
    EXPECT_EQ(listener.accepted(), 0);
}

// The host's way: the page's document loaded as HTML at the address, under
// the policy given with it; another page loads meanwhile through its own
// handling while the first document is held.
TEST_F(FirstAddressTest, ADocumentLoadedAtTheAddressIsServedWithItsPolicy) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/data.json", R"({"mine":true})", "application/json");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_at("ov://app/page.html", handler, delegate);
    ASSERT_TRUE(view);

    auto other_handler = std::make_shared<StaticSchemeHandler>();
    other_handler->add("/other.html", "<!doctype html><title>other</title><p>other</p>");
    auto other = create_page(other_handler);
    ASSERT_TRUE(other);
    load(other, "ov://other/other.html");
    EXPECT_EQ(eval(other, "document.title"), nlohmann::json("other"));

    const std::string policy = "default-src 'self' ov:; connect-src 'none'; script-src 'self' ov: 'unsafe-inline'";
    ASSERT_TRUE(view->load_html({"<!doctype html><title>t</title><p id=p>given</p>", "ov://app/page.html",
                                 std::nullopt, policy})
                    .has_value());
    ASSERT_TRUE(wait_for_value(view, "document.getElementById('p') && document.getElementById('p').textContent",
                               "given"));
    EXPECT_EQ(eval(view, "return fetch('ov://app/data.json').then(() => 'read', () => 'refused')"),
              nlohmann::json("refused"));
    EXPECT_EQ(eval(view, "typeof window.OrvaneProxy"), nlohmann::json("object"));
}

// A first load elsewhere: the document held at the address is dropped and
// the load goes as any other; the page can still go there later.
TEST_F(FirstAddressTest, AFirstLoadElsewhereDropsTheHeldDocument) {
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", "<!doctype html><title>index</title>");
    handler->add("/elsewhere.html", "<!doctype html><title>elsewhere</title>");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_at("ov://app/index.html", handler, delegate);
    ASSERT_TRUE(view);

    load(view, "ov://app/elsewhere.html");
    EXPECT_EQ(eval(view, "document.title"), nlohmann::json("elsewhere"));
    const auto requested = handler->requested();
    ASSERT_FALSE(requested.empty());
    EXPECT_EQ(requested.front(), "ov://app/elsewhere.html");
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "ov://app/index.html"), 0);

    load(view, "ov://app/index.html");
    EXPECT_EQ(eval(view, "document.title"), nlohmann::json("index"));
    EXPECT_EQ(eval(view, "typeof window.OrvaneProxy"), nlohmann::json("object"));
}

// A screenshot asked as the first document commits is answered only after it,
// and the browser then puts back the size it found as that screenshot began:
// the view's size, sent meanwhile, must still hold after that answer and
// after a screenshot asked once it came.
TEST_F(FirstAddressTest, ASizeSentWhileTheFirstDocumentCommitsHoldsAfterIt) {
    using Shot = std::expected<std::vector<std::uint8_t>, WebViewError>;
    auto handler = std::make_shared<StaticSchemeHandler>();
    handler->add("/index.html", "<!doctype html><title>sized</title><p>sized</p>");
    auto view = create_at("ov://app/index.html", handler, std::make_shared<RecordingDelegate>());
    ASSERT_TRUE(view);
    const auto address = view->address();
    ASSERT_TRUE(webview_set_bounds(address, {0, 0, 640, 360}).has_value());

    ASSERT_TRUE(view->load_url("ov://app/index.html").has_value());
    auto [first_tx, first_rx] = messaging::oneshot<Shot>();
    post_webview_command(address.queue, address.ui_key, command::CaptureScreenshot{std::move(first_tx)});
    ASSERT_TRUE(webview_set_bounds(address, {0, 0, 500, 300}).has_value());
    auto first = first_rx.receive_for(kPatience);
    ASSERT_TRUE(first && first->has_value());
    auto [next_tx, next_rx] = messaging::oneshot<Shot>();
    post_webview_command(address.queue, address.ui_key, command::CaptureScreenshot{std::move(next_tx)});
    auto next = next_rx.receive_for(kPatience);
    ASSERT_TRUE(next && next->has_value());
    EXPECT_TRUE(wait_for_value(view, "document.readyState === 'complete' && innerWidth + 'x' + innerHeight",
                               "500x300"))
        << "the page stayed at " << eval(view, "innerWidth + 'x' + innerHeight").value_or(nlohmann::json("?"));
}

}  // namespace
}  // namespace orvane::webview::testing
