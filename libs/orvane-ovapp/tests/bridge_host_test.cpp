// Host routes through a fake page endpoint: the ready listing and calls per
// audience, host requests and streams with cancellation, host channels, and the
// caller match against the live app. Tasks run on a test-owned executor.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/bridge/host_calls.h"
#include "orvane/ovapp/bridge/host_channels.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/mini_apps.h"

namespace {

using namespace orvane::ovapp;
using namespace orvane::ovapp::bridge;

// Records every frame posted to the page.
class RecordingPoster final : public PagePoster {
public:
    std::expected<void, OvAppError> post(const std::optional<BridgeRoute>&, std::string frame) override {
        frames.push_back(nlohmann::json::parse(frame));
        return {};
    }
    std::vector<nlohmann::json> frames;
};

// A method whose answer the test gives by hand.
class ManualMethod final : public HostMethod {
public:
    void call(HostCall call, std::optional<std::string> params, CancelReceiver cancel, HostCallDone done) override {
        calls.push_back({std::move(call), std::move(params), std::move(cancel), std::move(done)});
    }
    struct Call {
        HostCall call;
        std::optional<std::string> params;
        CancelReceiver cancel;
        HostCallDone done;
    };
    std::vector<Call> calls;
};

class ManualChannel final : public HostChannelHandler {
public:
    void open(HostCall, std::unique_ptr<HostChannelHandle> handle, std::optional<std::string> params) override {
        handles.push_back(std::move(handle));
        opened_params.push_back(params);
    }
    std::vector<std::unique_ptr<HostChannelHandle>> handles;
    std::vector<std::optional<std::string>> opened_params;
};

class BridgeHost : public ::testing::Test {
protected:
    // Its own route table; emplaced again for a fresh one.
    std::optional<MiniApps> mini_apps_{std::in_place};

    // A page of a fresh app of `kind`, with a current session work.
    void open_page(OvAppKind kind = OvAppKind::Regular) {
        app_ = construct_ovapp("app.bridge", nullptr, nullptr, false, kind);
        endpoint_ = PageBridgeEndpoint::create({{"page-1", "app.bridge", "pages/index"}, app_, poster_, nullptr,
                                                io_.get_executor(), [this] { return now_; }});
        endpoint_->begin_session_work(host_call_context_for_app(app_));
        work_ = current_work_context(*endpoint_);
    }
    void run() {
        io_.restart();
        io_.poll();
    }
    const nlohmann::json& last() { return poster_->frames.back(); }
    // A watch route with a manual handler, a page, and request `id` running.
    std::shared_ptr<ManualMethod> watching(const std::string& id) {
        auto method = std::make_shared<ManualMethod>();
        register_host_method("app", "watch", HostRouteMode::Stream, BridgeRouteAudience::AppSessionOnly,
                                         method);
        open_page();
        EXPECT_TRUE(handle_host_request(endpoint_, work_, id, "app.watch", std::nullopt));
        run();
        return method;
    }

    asio::io_context io_;
    std::shared_ptr<RecordingPoster> poster_ = std::make_shared<RecordingPoster>();
    std::shared_ptr<OvApp> app_;
    std::shared_ptr<PageBridgeEndpoint> endpoint_;
    WorkContext work_;
    std::chrono::steady_clock::time_point now_{};
};

TEST_F(BridgeHost, AudiencesHideRoutesFromOtherCallers) {
    auto method = std::make_shared<ManualMethod>();
    register_host_method("app", "getAppearancePreference", HostRouteMode::Call,
                                     BridgeRouteAudience::ControlAppOrBrowserOnly, method);
    register_host_method("app", "watchAppearancePreference", HostRouteMode::Stream,
                                     BridgeRouteAudience::ControlAppOrBrowserOnly, method);
    register_host_method("navigation", "navigateTo", HostRouteMode::Call,
                                     BridgeRouteAudience::AppSessionOnly, method);
    register_host_channel("zeta", "feed", BridgeRouteAudience::AnyAuthenticated,
                                      std::make_shared<ManualChannel>());
    register_host_channel("alpha", "feed", BridgeRouteAudience::AnyAuthenticated,
                                      std::make_shared<ManualChannel>());

    // An ordinary app: no preference routes, and calling one is "not found".
    open_page(OvAppKind::Regular);
    ASSERT_TRUE(send_ready_message(*endpoint_, work_.binding, work_.route, "s1", *work_.caller));
    EXPECT_EQ(last(), nlohmann::json::parse(R"({"v":2,"kind":"ready","sessionId":"s1",
        "hostMethods":{"navigation.navigateTo":"call"},"hostChannels":["alpha.feed","zeta.feed"]})"));
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "r1", "app.getAppearancePreference", std::nullopt));
    EXPECT_EQ(last()["error"], nlohmann::json::parse(
                                   R"({"code":"BRIDGE_METHOD_NOT_FOUND","message":"Method not found: host.app.getAppearancePreference"})"));
    run();
    EXPECT_TRUE(method->calls.empty());

    // The home app sees them, with their kinds.
    open_page(OvAppKind::Home);
    ASSERT_TRUE(send_ready_message(*endpoint_, work_.binding, work_.route, "s2", *work_.caller));
    EXPECT_EQ(last()["hostMethods"], nlohmann::json::parse(R"({"app.getAppearancePreference":"call",
        "app.watchAppearancePreference":"stream","navigation.navigateTo":"call"})"));

    // A browser document: only the routes that admit it.
    const HostCallContext browser = BrowserDocumentCaller{};
    EXPECT_EQ(host_routes_for(browser).methods.size(), 2u);
    EXPECT_TRUE(audience_admits(browser, 4));
    EXPECT_FALSE(audience_admits(browser, 0));
    EXPECT_FALSE(audience_admits(browser, 6));
    EXPECT_EQ(route_audience("navigation.navigateTo"), 0);
    EXPECT_EQ(route_audience("nope.nothing"), 6);

    // No route at all: neither list.
    mini_apps_.emplace();
    ASSERT_TRUE(send_ready_message(*endpoint_, work_.binding, work_.route, "s3", *work_.caller));
    EXPECT_EQ(last(), nlohmann::json::parse(R"({"v":2,"kind":"ready","sessionId":"s3"})"));
}

TEST_F(BridgeHost, RequestAnswersOnceAndIsSlowOnlyAfterThreeSeconds) {
    orvane::log::testing::LogCapture log;
    auto method = std::make_shared<ManualMethod>();
    register_host_method("device", "openUrl", HostRouteMode::Call, BridgeRouteAudience::AppSessionOnly,
                                     method);
    open_page();
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "r1", "device.openUrl", std::string(R"({ "url" : "x" })")));
    EXPECT_TRUE(method->calls.empty());  // runs as a task, not on the dispatcher
    run();
    ASSERT_EQ(method->calls.size(), 1u);
    EXPECT_EQ(method->calls[0].params, R"({ "url" : "x" })");
    EXPECT_EQ(method->calls[0].call.page_instance_id, "page-1");
    EXPECT_EQ(endpoint_->pending_requests().size(), 1u);
    now_ += std::chrono::seconds(3);
    method->calls[0].done(HostResponse(std::string(R"({"ok" : 1})")));
    EXPECT_EQ(poster_->frames.size(), 1u);
    EXPECT_EQ(last(), nlohmann::json::parse(R"({"v":2,"kind":"res","id":"r1","ok":true,"result":{"ok":1}})"));
    EXPECT_EQ(endpoint_->pending_requests().size(), 0u);
    EXPECT_FALSE(method->calls[0].cancel->fired());  // a normal end is no cancel
    // A late second answer is not sent.
    method->calls[0].done(std::unexpected(OvAppError::runtime("late")));
    EXPECT_EQ(poster_->frames.size(), 1u);

    ASSERT_TRUE(handle_host_request(endpoint_, work_, "r2", "device.openUrl", std::nullopt));
    run();
    now_ += std::chrono::milliseconds(3001);
    method->calls[1].done(HostResponse(std::string("null")));
    ASSERT_TRUE(log.wait_until([](const auto& r) { return r.message().find("slow:") != std::string::npos; }));
    EXPECT_EQ(log.count_containing("[pages/index] host req 'device.openUrl' slow: 3001ms"), 1u);
    EXPECT_EQ(log.count_containing("slow:"), 1u);  // the call of exactly 3 s was not slow
}

TEST_F(BridgeHost, ErrorsConvertForThePage) {
    auto method = std::make_shared<ManualMethod>();
    register_host_method("a", "b", HostRouteMode::Call, BridgeRouteAudience::AppSessionOnly, method);
    open_page();
    const std::pair<OvAppError, const char*> cases[] = {
        {OvAppError::bridge("Canceled"), R"({"code":"BRIDGE_CANCELED","message":"Page unloaded"})"},
        {OvAppError::vesk_js_host("E_X", "m", nlohmann::json{{"bizCode", 7}}),
         R"({"code":7,"message":"m","data":{"bizCode":7}})"},
        {OvAppError::io_error("disk"), R"({"code":"BRIDGE_INTERNAL_ERROR","message":"I/O error: disk"})"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(handle_host_request(endpoint_, work_, "r" + std::to_string(i), "a.b", std::nullopt));
        run();
        method->calls.back().done(std::unexpected(cases[i].first));
        EXPECT_EQ(last()["error"], nlohmann::json::parse(cases[i].second)) << i;
    }
}

TEST_F(BridgeHost, StreamsNumberEventsAndEndWithARes) {
    auto method = watching("w1");
    auto stream = std::make_shared<HostStream>();
    stream->push({false, R"({"n":0})"});  // before the bridge consumes: kept in order
    method->calls[0].done(HostResponse(stream));
    stream->push({false, R"({"n":1})"});
    stream->finish();
    stream->push({false, R"({"n":2})"});  // after the end: dropped
    ASSERT_EQ(poster_->frames.size(), 3u);
    EXPECT_EQ(poster_->frames[0], nlohmann::json::parse(R"({"v":2,"kind":"event","id":"w1","seq":0,"payload":{"n":0}})"));
    EXPECT_EQ(poster_->frames[1]["seq"], 1);
    EXPECT_EQ(poster_->frames[2], nlohmann::json::parse(R"({"v":2,"kind":"res","id":"w1","ok":true,"result":null})"));

    // A final first item: no event, its value is the result. Invalid JSON in a
    // progress item ends the call.
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "w2", "app.watch", std::nullopt));
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "w3", "app.watch", std::nullopt));
    run();
    auto final_first = std::make_shared<HostStream>();
    method->calls[1].done(HostResponse(final_first));
    final_first->push({true, "[1]"});
    EXPECT_EQ(last(), nlohmann::json::parse(R"({"v":2,"kind":"res","id":"w2","ok":true,"result":[1]})"));
    auto broken = std::make_shared<HostStream>();
    method->calls[2].done(HostResponse(broken));
    broken->push({false, "{nope"});
    EXPECT_EQ(last()["error"]["code"], "BRIDGE_INTERNAL_ERROR");
    EXPECT_TRUE(last()["error"]["message"].get<std::string>().starts_with("Host stream emitted invalid JSON: "));
}

TEST_F(BridgeHost, CancelAnswersCanceledAndFiresTheHandlersCancel) {
    auto method = watching("w1");
    auto stream = std::make_shared<HostStream>();
    method->calls[0].done(HostResponse(stream));
    stream->push({false, "1"});
    // A handler ending its stream on cancel.
    const auto watch = method->calls[0].cancel->on_fire([stream] { stream->finish(); });
    ASSERT_TRUE(endpoint_->pending_requests().cancel(*work_.binding, "w1"));
    EXPECT_TRUE(method->calls[0].cancel->fired());
    EXPECT_EQ(last(), nlohmann::json::parse(
                          R"({"v":2,"kind":"res","id":"w1","ok":false,"error":{"code":"BRIDGE_CANCELED","message":"Page unloaded"}})"));
    const auto sent = poster_->frames.size();
    stream->push({false, "2"});  // nothing after the answer
    EXPECT_EQ(poster_->frames.size(), sent);

    // The same id again on the same binding cancels the first; the first's end
    // does not remove the second's entry.
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "dup", "app.watch", std::nullopt));
    run();
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "dup", "app.watch", std::nullopt));
    EXPECT_TRUE(method->calls[1].cancel->fired());
    EXPECT_EQ(last()["error"]["code"], "BRIDGE_CANCELED");
    run();
    ASSERT_EQ(method->calls.size(), 3u);
    EXPECT_EQ(endpoint_->pending_requests().size(), 1u);
    EXPECT_TRUE(endpoint_->pending_requests().cancel(*work_.binding, "dup"));
    EXPECT_TRUE(method->calls[2].cancel->fired());
}

TEST_F(BridgeHost, RevokedBeforeTheTaskRunsNeverCallsTheHandler) {
    auto method = std::make_shared<ManualMethod>();
    register_host_method("a", "b", HostRouteMode::Call, BridgeRouteAudience::AnyAuthenticated, method);
    open_page();
    work_.revocation = std::make_shared<Signal>();
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "r1", "a.b", std::nullopt));
    work_.revocation->fire();
    run();
    EXPECT_TRUE(method->calls.empty());
    EXPECT_EQ(last()["error"]["code"], "BRIDGE_CANCELED");
}

TEST_F(BridgeHost, FinishedWorkLeavesNoWatcherOnTheDocumentSignal) {
    auto method = std::make_shared<ManualMethod>();
    register_host_method("a", "b", HostRouteMode::Call, BridgeRouteAudience::AnyAuthenticated, method);
    open_page();
    work_.revocation = std::make_shared<Signal>();  // lives as long as the document
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(handle_host_request(endpoint_, work_, "r" + std::to_string(i), "a.b", std::nullopt));
        ASSERT_TRUE(handle_host_notify(endpoint_, work_, "a.b", std::nullopt));
    }
    // One more request, cancelled by the page before it is answered.
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "gone", "a.b", std::nullopt));
    run();
    ASSERT_EQ(method->calls.size(), 101u);
    EXPECT_EQ(work_.revocation->watcher_count(), 101u);
    EXPECT_TRUE(endpoint_->pending_requests().cancel(*work_.binding, "gone"));
    EXPECT_EQ(work_.revocation->watcher_count(), 100u);
    for (auto& call : method->calls)
        if (call.done) call.done(std::string("1"));
    EXPECT_EQ(work_.revocation->watcher_count(), 0u);
    EXPECT_EQ(endpoint_->host_notifies().size(), 0u);
    EXPECT_EQ(endpoint_->pending_requests().size(), 0u);
    // A watch dropped before the signal fires never runs.
    int ran = 0;
    work_.revocation->on_fire([&] { ++ran; }).reset();
    work_.revocation->fire();
    EXPECT_EQ(ran, 0);
}

TEST_F(BridgeHost, StaleBindingAndForeignCaller) {
    auto method = std::make_shared<ManualMethod>();
    register_host_method("a", "b", HostRouteMode::Call, BridgeRouteAudience::AppSessionOnly, method);
    open_page();
    const auto old_work = work_;
    endpoint_->begin_session_work(host_call_context_for_app(app_));
    // A replaced session work: dropped silently.
    ASSERT_TRUE(handle_host_request(endpoint_, old_work, "r1", "a.b", std::nullopt));
    EXPECT_TRUE(poster_->frames.empty());
    // Another instance with the same id, or another session, does not match.
    work_ = current_work_context(*endpoint_);
    auto other = construct_ovapp("app.bridge", nullptr, nullptr, false, OvAppKind::Regular);
    work_.caller = host_call_context_for_app(other);
    const auto refused = handle_host_request(endpoint_, work_, "r2", "a.b", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "authenticated caller does not match the native ovapp session");
    EXPECT_TRUE(host_call_for_page(app_, BrowserDocumentCaller{}, "p"));
    EXPECT_FALSE(host_call_for_page(other, host_call_context_for_app(app_), "p"));
    EXPECT_TRUE(poster_->frames.empty());
}

TEST_F(BridgeHost, SessionWorkIdsAndLivenessGuard) {
    open_page();
    const auto first = endpoint_->begin_session_work(host_call_context_for_app(app_));
    const auto second = endpoint_->begin_session_work(host_call_context_for_app(app_));
    EXPECT_EQ(second->id, first->id + 1);
    int ran = 0;
    EXPECT_FALSE(std::get<std::shared_ptr<const LivenessGuard>>(first->authority)->run_if_current(
        [&](BridgeSessionState&) { ++ran; }));
    EXPECT_TRUE(std::get<std::shared_ptr<const LivenessGuard>>(second->authority)->run_if_current(
        [&](BridgeSessionState&) { ++ran; }));
    EXPECT_EQ(ran, 1);
}

TEST_F(BridgeHost, NotificationsAreNeverAnswered) {
    auto method = std::make_shared<ManualMethod>();
    register_host_method("a", "b", HostRouteMode::Call, BridgeRouteAudience::AppSessionOnly, method);
    open_page();
    ASSERT_TRUE(handle_host_notify(endpoint_, work_, "not.there", std::nullopt));
    ASSERT_TRUE(handle_host_notify(endpoint_, work_, "a.b", std::string("{}")));
    run();
    ASSERT_EQ(method->calls.size(), 1u);
    EXPECT_EQ(endpoint_->host_notifies().size(), 1u);
    method->calls[0].done(HostResponse(std::string("1")));
    EXPECT_EQ(endpoint_->host_notifies().size(), 0u);
    EXPECT_TRUE(poster_->frames.empty());
}

TEST_F(BridgeHost, RevokingTheDocumentEndsItsHostWork) {
    auto method = std::make_shared<ManualMethod>();
    auto channel = std::make_shared<ManualChannel>();
    register_host_method("a", "b", HostRouteMode::Call, BridgeRouteAudience::AppSessionOnly, method);
    register_host_channel("a", "feed", BridgeRouteAudience::AppSessionOnly, channel);
    open_page();
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "r1", "a.b", std::nullopt));
    ASSERT_TRUE(handle_host_notify(endpoint_, work_, "a.b", std::nullopt));
    ASSERT_TRUE(open_host_channel(endpoint_, work_, "c1", "a.feed", std::nullopt));
    run();
    ASSERT_EQ(method->calls.size(), 2u);
    ASSERT_EQ(channel->handles.size(), 1u);
    const auto sent = poster_->frames.size();

    revoke_document_session(*endpoint_, *work_.binding, "Session replaced");
    EXPECT_TRUE(method->calls[0].cancel->fired()) << "the request";
    EXPECT_TRUE(method->calls[1].cancel->fired()) << "the notification";
    EXPECT_EQ(endpoint_->pending_requests().size(), 0u);
    EXPECT_EQ(endpoint_->host_notifies().size(), 0u);
    EXPECT_EQ(endpoint_->host_channels().size(), 0u);
    auto closed = channel->handles[0]->inbound().try_receive();
    ASSERT_TRUE(closed);
    EXPECT_EQ(std::get<ChannelCloseMsg>(*closed).code, "BRIDGE_CANCELED");
    EXPECT_EQ(std::get<ChannelCloseMsg>(*closed).reason, "Session replaced");
    // The document still holds the binding here, so it hears the close too.
    const std::vector<nlohmann::json> after(poster_->frames.begin() + static_cast<std::ptrdiff_t>(sent),
                                            poster_->frames.end());
    const auto close = nlohmann::json::parse(
        R"({"v":2,"kind":"ch.close","id":"c1","code":"BRIDGE_CANCELED","reason":"Session replaced"})");
    EXPECT_EQ(std::count(after.begin(), after.end(), close), 1);
}

TEST_F(BridgeHost, HostChannels) {
    auto channel = std::make_shared<ManualChannel>();
    register_host_channel("clock", "ticks", BridgeRouteAudience::AppSessionOnly, channel);
    register_host_method("clock", "now", HostRouteMode::Call, BridgeRouteAudience::AppSessionOnly,
                                     std::make_shared<ManualMethod>());
    open_page();

    // Unknown topic, and a method route opened as a channel.
    for (const char* key : {"clock.none", "clock.now"}) {
        ASSERT_TRUE(open_host_channel(endpoint_, work_, "c0", key, std::nullopt));
        EXPECT_EQ(last(), nlohmann::json::parse(std::string(R"({"v":2,"kind":"ch.ack","id":"c0","ok":false,"error":{"code":"BRIDGE_TOPIC_NOT_FOUND","message":"Channel not found: host.)") +
                                                key + "\"}}"));
    }

    ASSERT_TRUE(open_host_channel(endpoint_, work_, "c1", "clock.ticks", std::string("{ }")));
    EXPECT_EQ(last(), nlohmann::json::parse(R"({"v":2,"kind":"ch.ack","id":"c1","ok":true})"));
    ASSERT_EQ(channel->handles.size(), 1u);
    EXPECT_EQ(channel->opened_params[0], "{ }");
    auto& handle = *channel->handles[0];
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(handle.send(R"({"t":)" + std::to_string(i) + "}"));
    EXPECT_EQ(poster_->frames[poster_->frames.size() - 3],
              nlohmann::json::parse(R"({"v":2,"kind":"ch.data","id":"c1","seq":0,"payload":{"t":0}})"));
    EXPECT_EQ(last()["seq"], 2);
    // The page's data reaches the handler; a foreign id goes to logic.
    EXPECT_EQ(host_channel_data(*endpoint_, work_, "c1", "null"), ChannelStep::Handled);
    auto got = handle.inbound().try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::get<ChannelData>(*got).json, "null");
    EXPECT_EQ(host_channel_data(*endpoint_, work_, "other", "1"), ChannelStep::NotHostChannel);
    // Dropping the handle closes the channel toward the page.
    channel->handles.clear();
    EXPECT_EQ(last(), nlohmann::json::parse(R"({"v":2,"kind":"ch.close","id":"c1"})"));
    EXPECT_EQ(endpoint_->host_channels().size(), 0u);

    // Page close: the handler gets the code and reason; nothing more goes out.
    ASSERT_TRUE(open_host_channel(endpoint_, work_, "c2", "clock.ticks", std::nullopt));
    auto& second = *channel->handles[0];
    EXPECT_EQ(host_channel_close(*endpoint_, work_, "c2", std::string("bye"), std::string("done")),
              ChannelStep::Handled);
    auto closed = second.inbound().try_receive();
    ASSERT_TRUE(closed);
    EXPECT_EQ(std::get<ChannelCloseMsg>(*closed).code, "bye");
    EXPECT_EQ(std::get<ChannelCloseMsg>(*closed).reason, "done");
    EXPECT_TRUE(second.inbound().finished());
    const auto sent = poster_->frames.size();
    second.send("1");
    channel->handles.clear();
    EXPECT_EQ(poster_->frames.size(), sent);

    // Replaced: the first handler hears "Channel replaced" and its data goes nowhere.
    ASSERT_TRUE(open_host_channel(endpoint_, work_, "c3", "clock.ticks", std::nullopt));
    ASSERT_TRUE(open_host_channel(endpoint_, work_, "c3", "clock.ticks", std::nullopt));
    auto replaced = channel->handles[0]->inbound().try_receive();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(std::get<ChannelCloseMsg>(*replaced).reason, "Channel replaced");
    const auto before = poster_->frames.size();
    channel->handles[0]->send("1");
    EXPECT_EQ(poster_->frames.size(), before);
    channel->handles[1]->send("2");
    EXPECT_EQ(last(), nlohmann::json::parse(R"({"v":2,"kind":"ch.data","id":"c3","seq":0,"payload":2})"));
}

TEST_F(BridgeHost, VersionThreeRouteWrapsTheAnswer) {
    auto method = std::make_shared<ManualMethod>();
    register_host_method("a", "b", HostRouteMode::Call, BridgeRouteAudience::AppSessionOnly, method);
    open_page();
    work_.route = BridgeRoute{std::string("sess-9"), nullptr, 0, 0};
    ASSERT_TRUE(handle_host_request(endpoint_, work_, "r1", "a.b", std::nullopt));
    run();
    method->calls[0].done(HostResponse(std::string("{\"x\":1}")));
    EXPECT_EQ(last().dump(), R"({"id":"r1","kind":"res","ok":true,"result":{"x":1},"sessionId":"sess-9","v":3})");
}

}  // namespace
