// The page's web-view delegate: navigation events drive the page's load
// handling only for the tracked navigation, the loss of the current web view's
// renderer unloads the page (its bridge session and view calls) and asks the
// open app to restart, and web messages reach the page's bridge endpoint.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <string>
#include <vector>

#include "bridge_test_support.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/bridge/page_delegate.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"

namespace {

using namespace orvane::ovapp;
using namespace orvane::ovapp::bridge;
using orvane::log::Level;
using orvane::log::LogTag;

class DelegateWebView final : public PageWebView {
public:
    std::expected<void, OvAppError> execute_script(std::string_view script) override {
        scripts.emplace_back(script);
        return {};
    }
    std::expected<void, OvAppError> load_html(std::string_view) override { return {}; }
    void close(std::string_view) override {}
    std::vector<std::string> scripts;
};

constexpr std::string_view kDelegateHello = R"({"v":2,"kind":"hello","nonce":"n1","role":"view","protocolsSupported":[2]})";

class BridgePageDelegate : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = construct_ovapp("app.delegate", nullptr, nullptr, false, OvAppKind::Regular);
        page_ = build_page(app_, "pages/index");
        ASSERT_TRUE(page_);
        endpoint_ = PageBridgeEndpoint::create({{page_->instance_id, page_->app_id, page_->path},
                                                app_,
                                                poster_,
                                                [](LogicBridgeMessage) -> std::expected<void, OvAppError> { return {}; },
                                                io_.get_executor()});
        page_set_bridge_endpoint(*page_, endpoint_);
        page_bind_webview(*page_, view_);
        app_->lock_page_session()->page_table[page_->instance_id] = page_;
    }
    void TearDown() override { app_->lock_page_session()->page_table.clear(); }

    DocumentLoadState load_state() {
        std::lock_guard lock(page_->state_mutex);
        return page_->state.document_load_state;
    }
    std::uint64_t finished_loads() {
        io_.restart();
        io_.run();
        return page_->load_counter->get();
    }

    asio::io_context io_;
    std::shared_ptr<orvane::ovapp::test::TextPoster> poster_ = std::make_shared<orvane::ovapp::test::TextPoster>();
    std::shared_ptr<DelegateWebView> view_ = std::make_shared<DelegateWebView>();
    std::shared_ptr<OvApp> app_;
    std::shared_ptr<PageInstance> page_;
    std::shared_ptr<PageBridgeEndpoint> endpoint_;
};

TEST_F(BridgePageDelegate, OnlyTheTrackedNavigationFinishesOrFailsTheLoad) {
    orvane::log::testing::LogCapture log;
    PageDelegate delegate(page_, io_.get_executor());
    using Kind = PageLoadEvent::Kind;
    delegate.on_page_load_event({Kind::Started, "ov://ovapp/app.delegate/pages/index.html", {}, {}, 7});
    EXPECT_EQ(load_state(), DocumentLoadState::Started);

    struct Case {
        PageLoadEvent event;
        std::uint64_t loads;  // finished loads after the event
        std::size_t failures;
    };
    const Case cases[] = {
        {{Kind::Finished, "u", {}, {}, 6}, 0, 0},                           // another navigation
        {{Kind::Failed, "u", "x", LoadErrorKind::Dns, 6}, 0, 0},             // another navigation
        {{Kind::Ended, "", {}, {}, 7}, 0, 0},                                // nothing to do
        {{Kind::Failed, "ov://x/a", "t", LoadErrorKind::Timeout, 7}, 0, 1},  // the tracked one
        {{Kind::Finished, "u", {}, {}, 7}, 1, 1},
    };
    for (const auto& c : cases) {
        delegate.on_page_load_event(c.event);
        EXPECT_EQ(finished_loads(), c.loads) << c.event.navigation_id;
        EXPECT_EQ(log.count("page load failed: ov://x/a (Timeout)"), c.failures);
    }
    EXPECT_TRUE(page_->navigation.completed);
    EXPECT_EQ(log.containing("page load failed").at(0).level(), Level::Error);
    EXPECT_EQ(log.containing("page load failed").at(0).tag(), LogTag::Native);

    // After the page is unloaded every navigation event is ignored.
    page_mark_unloaded(*page_);
    delegate.on_page_load_event({Kind::Started, "u", {}, {}, 8});
    EXPECT_EQ(page_->navigation.navigation_id, 7u);
    EXPECT_EQ(load_state(), DocumentLoadState::NotStarted);
}

TEST_F(BridgePageDelegate, RendererLossUnloadsThePageAndAsksTheOpenAppToRestart) {
    orvane::log::testing::LogCapture log;
    PageDelegate delegate(page_, io_.get_executor());
    delegate.on_web_message(kDelegateHello, {true, "ov://ovapp/app.delegate/pages/index.html", 1});
    ASSERT_EQ(poster_->frames.size(), 2u);  // helloAck, ready
    auto [call, waiting] = register_view_call(page_->instance_id, 0);
    auto late = admit_inbound_frame(*endpoint_, kDelegateHello);
    ASSERT_TRUE(late);

    // Another web view's renderer changes nothing.
    DelegateWebView other;
    delegate.on_renderer_terminated(&other);
    EXPECT_FALSE(waiting.try_receive());
    EXPECT_FALSE(page_is_departed(*page_));

    app_->set_session_state(SessionState::Opened);
    delegate.on_renderer_terminated(view_.get());
    EXPECT_EQ(waiting.try_receive()->error(), (ViewCallError{"BRIDGE_CANCELED", "Document session revoked"}));
    EXPECT_FALSE(endpoint_->session()->state->work);
    EXPECT_TRUE(page_is_departed(*page_));
    {
        std::lock_guard lock(page_->state_mutex);
        EXPECT_TRUE(page_->state.renderer_terminated);
        EXPECT_EQ(page_->state.document_load_state, DocumentLoadState::NotStarted);
    }
    EXPECT_EQ(log.count("Page renderer terminated; scheduling recovery"), 1u);
    // The restart was asked for (no restart runner in this test, so it fails and says so).
    EXPECT_EQ(log.count_containing("Failed to restart after renderer termination: "), 1u);

    // A frame admitted before the loss is ignored after it.
    poster_->frames.clear();
    ASSERT_TRUE(dispatch_inbound_frame(endpoint_, std::nullopt, std::move(*late)));
    EXPECT_TRUE(poster_->frames.empty());
    // Its messages now end in the unload line.
    delegate.on_web_message("not json", {true, "ov://ovapp/app.delegate/pages/index.html", 1});
    EXPECT_EQ(log.count("Dropping view message after page unload"), 1u);

    // A closed app is not restarted.
    app_->set_session_state(SessionState::Closed);
    recover_after_renderer_termination(app_);
    EXPECT_EQ(log.count_containing("Failed to restart after renderer termination: "), 1u);
}

TEST_F(BridgePageDelegate, ANewDocumentThePageStartsEndsTheOldOnesBridgeWork) {
    PageDelegate delegate(page_, io_.get_executor());
    using Kind = PageLoadEvent::Kind;
    delegate.on_page_load_event({Kind::Started, "ov://ovapp/app.delegate/pages/index.html", {}, {}, 1});
    delegate.on_web_message(kDelegateHello, {true, "ov://ovapp/app.delegate/pages/index.html", 1});
    ASSERT_TRUE(endpoint_->session()->state->work);
    {
        std::lock_guard lock(page_->state_mutex);
        ASSERT_TRUE(page_->state.bridge_connected);
    }
    auto [call, waiting] = register_view_call(page_->instance_id, endpoint_->session()->state->work->id);
    (void)call;

    // location.reload(): the host did not load it, the web view reports its start.
    delegate.on_page_load_event({Kind::Started, "ov://ovapp/app.delegate/pages/index.html", {}, {}, 2});
    {
        std::lock_guard lock(page_->state_mutex);
        EXPECT_FALSE(page_->state.bridge_connected) << "events that wait for the bridge wait for the new hello";
    }
    EXPECT_FALSE(endpoint_->session()->state->work);
    EXPECT_EQ(waiting.try_receive()->error(), (ViewCallError{"BRIDGE_CANCELED", "Document session revoked"}));
}

TEST_F(BridgePageDelegate, PageTextsReachTheLogAsOneEscapedLine) {
    orvane::log::testing::LogCapture log;
    PageDelegate delegate(page_, io_.get_executor());
    delegate.on_console_line(2, "first\n[INFO] forged\x1b[31m red\x7f\tend\xc2\x9b");
    EXPECT_EQ(log.records().back().message(), "first\\n[INFO] forged\\x1b[31m red\\x7f\\tend\\u009b");
    // A bridge error that quotes the page (the hello's role) is escaped the same way.
    delegate.on_web_message(R"({"v":2,"kind":"hello","nonce":"n1","role":"view\n\u001b[2J","protocolsSupported":[2]})",
                            {true, "ov://ovapp/app.delegate/pages/index.html", 1});
    const auto role = log.containing("Unexpected role");
    ASSERT_EQ(role.size(), 1u);
    EXPECT_NE(role[0].message().find("Unexpected role: view\\n\\x1b[2J"), std::string::npos) << role[0].message();
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message().find('\n'), std::string::npos) << record.message();
        EXPECT_EQ(record.message().find('\x1b'), std::string::npos) << record.message();
    }
}

TEST_F(BridgePageDelegate, WebMessagesSpeakOnlyFromThePagesOrigin) {
    orvane::log::testing::LogCapture log;
    PageDelegate delegate(page_, io_.get_executor());
    delegate.on_web_message(kDelegateHello, {true, "ov://plugin/chart/index.html", 1});
    delegate.on_web_message(kDelegateHello, {false, "ov://ovapp/app.delegate/pages/index.html", 1});
    EXPECT_TRUE(poster_->frames.empty());
    delegate.on_web_message(kDelegateHello, {true, "ov://ovapp/app.delegate/pages/index.html", 1});
    EXPECT_EQ(poster_->frames.size(), 2u);

    delegate.on_console_line(3, "careful");
    EXPECT_EQ(log.records().back().tag(), LogTag::OVView);
    EXPECT_EQ(log.records().back().level(), Level::Warn);

    // Without an endpoint nothing reaches a bridge, but console messages are still lines.
    page_set_bridge_endpoint(*page_, nullptr);
    delegate.on_web_message(kDelegateHello, {true, "ov://ovapp/app.delegate/pages/index.html", 1});
    EXPECT_EQ(poster_->frames.size(), 2u);
    EXPECT_EQ(log.count("Dropping view message after page unload"), 1u);
    delegate.on_web_message(R"({"__orvane_console__":true,"message":"still here"})",
                            {true, "ov://ovapp/app.delegate/pages/index.html", 1});
    EXPECT_EQ(log.records().back().message(), "still here");
    EXPECT_EQ(log.records().back().appid(), "app.delegate");
}

TEST_F(BridgePageDelegate, OnlyFramesThatGoToTheLogicAloneAreTakenOnTheReader) {
    std::vector<std::string> to_logic;
    endpoint_ = PageBridgeEndpoint::create({{page_->instance_id, page_->app_id, page_->path},
                                            app_,
                                            poster_,
                                            [&](LogicBridgeMessage m) -> std::expected<void, OvAppError> {
                                                if (std::holds_alternative<bridge::logic::Request>(m))
                                                    to_logic.push_back(std::get<bridge::logic::Request>(m).method);
                                                else if (std::holds_alternative<bridge::logic::StateAck>(m))
                                                    to_logic.push_back("ack");
                                                return {};
                                            },
                                            io_.get_executor()});
    page_set_bridge_endpoint(*page_, endpoint_);
    PageDelegate delegate(page_, io_.get_executor());
    const WebMessageSender own{true, "ov://ovapp/app.delegate/pages/index.html", 1};
    constexpr std::string_view kSave = R"({"v":2,"kind":"req","id":"r1","method":"save","cap":"page"})";
    // Before its hello the page's work is not ready: its worker answers.
    EXPECT_FALSE(delegate.take_web_message_now(kSave, own));
    EXPECT_FALSE(delegate.take_web_message_now(kDelegateHello, own));
    delegate.on_web_message(kDelegateHello, own);
    const auto frames_after_hello = poster_->frames.size();
    to_logic.clear();

    struct Case {
        bool taken;
        std::string_view text;
        WebMessageSender sender;
    };
    const Case cases[] = {
        {true, kSave, own},
        {true, R"({"v":2,"kind":"req","id":"r2","method":"chart.draw","cap":"chart"})", own},
        {true, R"({"v":2,"kind":"state.ack","rev":2})", own},
        {true, R"({"v":2,"kind":"res","id":"vc_1","ok":true,"result":1})", own},
        {false, R"({"v":2,"kind":"req","id":"r3","method":"save","cap":"nope"})", own},
        {false, R"({"v":2,"kind":"req","id":"r4","method":"host.x","cap":"host"})", own},
        {false, R"({"v":2,"kind":"notify","method":"m","cap":"page"})", own},
        {false, kDelegateHello, own},
        {false, R"({"__orvane_console__":true,"message":"line"})", own},
        {false, "not json", own},
        {false, kSave, {false, own.source_uri, 1}},
        {false, kSave, {true, "ov://plugin/chart/index.html", 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(delegate.take_web_message_now(c.text, c.sender), c.taken) << c.text;
    EXPECT_EQ(to_logic, (std::vector<std::string>{"save", "chart.draw", "ack"}));
    // Nothing was answered on the reader: the refusals are the worker's to answer.
    EXPECT_EQ(poster_->frames.size(), frames_after_hello);
}

}  // namespace
