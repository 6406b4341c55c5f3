#include <gtest/gtest.h>

#include <fstream>

#include "browser_fakes.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/engine_trusted_load.h"
#include "orvane/browser/document_session.h"
#include "orvane/browser/tab_bridge.h"
#include "orvane/browser/tab_delegate.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/testing/running_app_fixture.h"

namespace orvane::browser {
namespace {

using State = DocumentSlot::State;
using webview::NavigationEvent;

class TrustedDocuments : public ::testing::Test {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;

    TrustedLoadRequest request(std::string url = "orvane://newtab") {
        return TrustedLoadRequest{fake.view, "app.orvane.browser:/tabs/tab-1#5", "/tabs/tab-1", pair, std::move(url)};
    }
    std::optional<State> state() {
        auto slot = table->slot(fake.view);
        return slot ? std::optional(slot->state) : std::nullopt;
    }
    std::string hello(const ovapp::ControlDocumentBinding& b, std::uint64_t generation) {
        message.text = fmt::format(R"({{"v":3,"kind":"hello","sessionId":"{}","secret":"{}"}})", b.public_session_id,
                                   b.secret);
        message.document_generation = generation;
        return message.text;
    }

    TabGeneration pair{5, 9};
    fakes::TrustedLoadFake fake;
    std::shared_ptr<BrowserDocumentTable> table = std::make_shared<BrowserDocumentTable>();
    InboundWebMessage message = [] {
        InboundWebMessage m;
        m.native_view_id = 11;
        return m;
    }();
};

TEST_F(TrustedDocuments, TheSlotGoesFromPreparedToPendingToBoundToRevoked) {
    ASSERT_TRUE(load_trusted_document(fake, *table, request()));
    EXPECT_EQ(fake.calls[3], "build pages/newtab/index.html q=1") << "the home page with the tab page's query";
    ASSERT_EQ(fake.credentials.size(), 1u);
    const auto credentials = fake.credentials[0];
    EXPECT_EQ(credentials.public_session_id.size(), 22u);
    EXPECT_EQ(credentials.secret.size(), 43u);
    EXPECT_EQ(state(), State::Prepared);
    const auto intent = table->slot(fake.view)->intent;

    auto delegate_host = std::make_shared<fakes::DelegateFake>();
    TabNavigationDelegate delegate({"tab-1", "/tabs/tab-1", pair, false, nullptr, table}, delegate_host);
    delegate.set_current_view(fake.view);
    delegate.on_navigation_event({NavigationEvent::Started{"orvane://newtab", 40}});
    EXPECT_EQ(table->slot(fake.view)->navigation_id, 40u);
    // A commit of another intent or navigation promotes nothing.
    delegate.on_trusted_document_committed(fake.view, 3, 40, intent + 100);
    delegate.on_trusted_document_committed(fake.view, 3, 41, intent);
    EXPECT_EQ(state(), State::Prepared);
    delegate.on_trusted_document_committed(fake.view, 3, 40, intent);
    EXPECT_EQ(state(), State::Pending);

    fakes::TabBridgeFake bridge_host;
    TabBridge bridge(table, bridge_host.clock);
    hello(credentials, 3);
    EXPECT_EQ(bridge.handle(bridge_host, message), std::nullopt);
    EXPECT_EQ(state(), State::Bound);
    auto session = bridge_host.page_session;
    ASSERT_TRUE(session);

    // Any later navigation revokes the document and cancels its session.
    delegate.on_navigation_event({NavigationEvent::Started{"https://example.com/", 41}});
    EXPECT_EQ(state(), State::Revoked);
    EXPECT_EQ(session->reasons, (std::vector<std::string>{"Browser document revoked"}));
    message.text = R"({"v":3,"kind":"req","sessionId":"x","secret":"y"})";
    EXPECT_EQ(bridge.handle(bridge_host, message), BrowserInboundRejection::SessionNotReady);
}

TEST_F(TrustedDocuments, AFailureAtEachStepLeavesNoReservedIntentAndNoPreparedSlot) {
    struct Case {
        std::string step;
        std::string error;
    };
    const Case cases[] = {
        {"home", "app.orvane.browser not found"},
        {"open_tab_page", "Runtime error: page gone"},
        {"reserve", "WebView error: trusted data load requires a live matching WebView lifecycle"},
        {"platform",
         "Invalid parameter: failed to prepare trusted browser document: secure random generation for control "
         "document bootstrap failed"},
        {"random",
         "Invalid parameter: failed to prepare trusted browser document: secure random generation for control "
         "document bootstrap failed"},
        {"build", "WebView error: trusted control document is missing the bridge runtime script"},
        {"reopen", "Runtime error: page gone"},
        {"webview", "browser webview not found"},
        {"replaced", "browser webview was replaced before the internal page could bind not found"},
        {"bind", "Runtime error: bind failed"},
        {"load", "WebView error: WebView busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        fake = {};
        fake.fail_at = c.step;
        table = std::make_shared<BrowserDocumentTable>();
        auto loaded = load_trusted_document(fake, *table, request());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(ovapp::to_string(loaded.error()), c.error);
        EXPECT_TRUE(fake.reserved.empty()) << "the intent is cancelled";
        const auto s = state();
        EXPECT_TRUE(!s || *s == State::Revoked) << "no prepared slot outlives a failed load";
    }
}

TEST_F(TrustedDocuments, UnregisteredRoutesLoadNothingAndUnsupportedPlatformsLoadTheAddress) {
    auto loaded = load_trusted_document(fake, *table, request("orvane://nowhere/x"));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(ovapp::to_string(loaded.error()),
              "browser internal route not registered for url: orvane://nowhere/x not found");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"home"})) << "nothing reserved, built or loaded";
    EXPECT_EQ(table->size(), 0u);

    fake.fail_at = "unsupported";
    ASSERT_TRUE(load_trusted_document(fake, *table, request()));
    EXPECT_EQ(fake.calls.back(), "load_url orvane://newtab");
    EXPECT_EQ(state(), State::Revoked) << "that document cannot open a bridge session";
    EXPECT_TRUE(fake.reserved.empty());
}

TEST_F(TrustedDocuments, ASecondLoadReplacesTheFirstWithFreshCredentials) {
    ASSERT_TRUE(load_trusted_document(fake, *table, request()));
    const auto first = *table->slot(fake.view);
    ASSERT_TRUE(load_trusted_document(fake, *table, request()));
    const auto second = *table->slot(fake.view);
    EXPECT_NE(first.intent, second.intent);
    ASSERT_EQ(fake.credentials.size(), 2u);
    EXPECT_NE(fake.credentials[0].secret, fake.credentials[1].secret);
    EXPECT_NE(fake.credentials[0].public_session_id, fake.credentials[1].public_session_id);
    EXPECT_TRUE(first.work->closed()) << "the first slot's work is closed";
    EXPECT_FALSE(table->commit(fake.view, pair, first.intent, 0, 1));
    // A rollback of the old load cannot remove the newer slot.
    EXPECT_FALSE(table->rollback(fake.view, pair, first.intent));
    EXPECT_FALSE(table->rollback(fake.view, {pair.session_id, pair.generation + 1}, second.intent));
    EXPECT_EQ(state(), State::Prepared);
}

}  // namespace
}  // namespace orvane::browser

namespace orvane::browser {
namespace {

class ControlDocuments : public ovapp::test::RunningAppFixture {};

TEST_F(ControlDocuments, ThePageFileGetsItsBootstrapOnlyWithTheBridgeRuntimeTag) {
    auto app = start_app(kBrowserAppId);
    ASSERT_TRUE(app);
    const auto bundle = app->bundle_dir();
    std::filesystem::create_directories(bundle / "pages");
    std::ofstream(bundle / "pages" / "ok.html")
        << R"(<html><head><script data-orvane-bridge-runtime="v3-bootstrap" src="ov://assets/bridge-runtime.js"></script></head><body></body></html>)";
    std::ofstream(bundle / "pages" / "plain.html") << "<html><head></head><body></body></html>";
    const ovapp::ControlDocumentBinding binding{"S3CR3T", "PUBLIC-ID"};

    auto built = build_browser_control_document(*app, "pages/ok.html", binding);
    ASSERT_TRUE(built) << ovapp::to_string(built.error());
    EXPECT_NE(built->find("__OrvaneTakeControlBootstrap"), std::string::npos);
    EXPECT_NE(built->find("PUBLIC-ID"), std::string::npos);
    EXPECT_LT(built->find("__OrvaneTakeControlBootstrap"), built->find("data-orvane-bridge-runtime"));
    EXPECT_EQ(built->find("<style"), std::string::npos) << "no ovapp.css, no style";

    std::ofstream(bundle / "ovapp.css") << "body{color:red}";
    EXPECT_NE(build_browser_control_document(*app, "pages/ok.html", binding)->find("body{color:red}"),
              std::string::npos);

    EXPECT_EQ(ovapp::to_string(build_browser_control_document(*app, "pages/plain.html", binding).error()),
              "WebView error: trusted control document is missing the bridge runtime script");
    EXPECT_EQ(ovapp::to_string(build_browser_control_document(*app, "pages/missing.html", binding).error()),
              "trusted control document root is unavailable: pages/missing.html not found");
    app.reset();
}

}  // namespace
}  // namespace orvane::browser
