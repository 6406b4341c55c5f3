// A mini-app over its page limit in a real browser: the least recently active
// page is evicted while its document holds a channel to its logic, a request
// its logic has not answered, a host request and a host notification. All of
// that document's bridge work ends with the eviction: logic hears the channel
// close with the eviction reason, the host calls are cancelled, nothing stays
// on the endpoint, and the app's other page keeps being served.
#include <gtest/gtest.h>

#include <ostrel/winsys/testing/browser.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "bridge_chromium_fixture.h"
#include "bridge_test_app.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/bridge/host_calls.h"
#include "orvane/ovapp/bridge/host_channels.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/page/page_lifecycle.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/log/testing/log_capture.h"
#include "ostrel/testing/source_dir.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kEvictionLogic = R"(
__registerApp({}, '[]');
__registerPage('pages/home', {
  data: {},
  closedWith() { return globalThis.closedWith ? globalThis.closedWith + ' x' + globalThis.closes : null; },
});
__registerPage('pages/detail', {
  data: {},
  wait() { globalThis.waiting = true; return new Promise(() => {}); },
  waiting() { return !!globalThis.waiting; },
  chat(params, ch) {
    ch.on('close', (e) => {
      globalThis.closes = (globalThis.closes || 0) + 1;
      globalThis.closedWith = e.code + '/' + e.reason;
    });
  },
});
)";

// A host method the test never answers: it holds each call's answer and
// cancel signal, as a handler still at work does.
class HeldHostMethod final : public HostMethod {
public:
    void call(bridge::HostCall, std::optional<std::string>, bridge::CancelReceiver cancel, HostCallDone done) override {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(cancel));
        answers_.push_back(std::move(done));
    }
    std::size_t calls() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Which calls were cancelled, in call order ("1" cancelled, "0" not).
    std::string fired() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& cancel : held_) out += cancel->fired() ? "1" : "0";
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<bridge::CancelReceiver> held_;
    std::vector<HostCallDone> answers_;
};

bool evict_eventually(const std::function<bool()>& done) { return orvane::ovapp::test::eventually(done, 60s); }

class PageEvictionChromium : public orvane::ovapp::test::BridgeChromiumFixture {
protected:
    static void TearDownTestSuite() { ostrel::winsys::testing::stop_browser(); }
};

TEST_F(PageEvictionChromium, AnEvictedPagesBridgeWorkEndsWithIt) {
    auto held = std::make_shared<HeldHostMethod>();
    register_host_method("evict", "hold", HostRouteMode::Call, BridgeRouteAudience::AppSessionOnly, held);

    const std::string app_id = "app.evict.chromium";
    const auto bundle = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
    orvane::ovapp::test::write_bridge_test_app(bundle, app_id, kEvictionLogic, ostrel::testing::source_dir());
    std::ofstream(bundle / "pages" / "detail.html", std::ios::binary)
        << R"(<!doctype html><html><head><script src="../page_bridge.js"></script></head><body></body></html>)";
    app_ = orvane::ovapp::test::start_registered_app(app_id, platform_, workers_, *manager_);
    ASSERT_TRUE(app_);
    ASSERT_TRUE(open_ovapp_session(app_, startup_options_from_path("pages/home")));
    auto home = *current_page_instance(*app_);
    ASSERT_TRUE(evict_eventually([&] { return evaluate(*home, "bridge.state.rev") == "1"; }));

    // A page the host opened beside the stack, with its bridge work under way.
    auto detail = open_page_instance(app_, "pages/detail");
    ASSERT_TRUE(detail);
    ASSERT_TRUE(evict_eventually([&] { return evaluate(*detail, "bridge.ready") == "true"; }))
        << evaluate(*detail, "bridge.heard.join()");
    evaluate(*detail, "window.ch = bridge.open('chat', {}), 0");
    ASSERT_TRUE(evict_eventually([&] { return evaluate(*detail, "ch.acked") == "true"; }));
    evaluate(*detail, "window.pending = bridge.request('wait'), 0");
    ASSERT_TRUE(evict_eventually([&] { return settle(*detail, "bridge.request('waiting')") == R"("{\"ok\":true}")"; }));
    evaluate(*detail, "bridge.request('host.evict.hold'), 0");
    evaluate(*detail, "chrome.webview.postMessage(JSON.stringify({ v: 2, kind: 'notify', method: 'host.evict.hold', cap: 'host' })), 0");
    ASSERT_TRUE(evict_eventually([&] { return held->calls() == 2; })) << held->calls();
    auto endpoint = page_bridge_endpoint(*detail);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->pending_requests().size(), 1u) << "the host request";
    EXPECT_EQ(endpoint->host_notifies().size(), 1u);
    EXPECT_EQ(endpoint->host_channels().size(), 0u) << "its channel goes to its logic";

    // Over the limit, with the detail page the least recently active.
    {
        std::lock_guard lock(detail->binding_mutex);
        detail->last_activity = std::chrono::steady_clock::now() - 1h;
    }
    for (int i = 0; i < 10; ++i) {
        auto filler = create_page_instance(app_, "pages/home");
        mark_page_active_now(*filler);
        app_->lock_page_session()->page_table.emplace(filler->instance_id, filler);
    }
    orvane::log::testing::LogCapture log;
    evict_inactive_page(*app_);
    ASSERT_FALSE(app_->has_page_instance(detail->instance_id));
    EXPECT_EQ(log.count("Evicted inactive page: pages/detail", app_id), 1u);

    // Logic hears its channel close once, with the eviction's reason.
    const std::string closed_with =
        R"("{\"ok\":\"BRIDGE_CANCELED/PageInstance evicted while waiting for view response x1\"}")";
    std::string heard;
    EXPECT_TRUE(evict_eventually([&] { return (heard = settle(*home, "bridge.request('closedWith')")) == closed_with; }))
        << heard;
    // The host request and the host notification are cancelled; nothing of the document stays.
    EXPECT_TRUE(evict_eventually([&] { return held->fired() == "11"; })) << held->fired();
    EXPECT_EQ(endpoint->pending_requests().size(), 0u);
    EXPECT_EQ(endpoint->host_notifies().size(), 0u);
    EXPECT_FALSE(endpoint->session()->state->work);
    EXPECT_FALSE(orvane::webview::find_webview(detail->webtag)) << "its web view is gone";
    // The app's own page is still served.
    EXPECT_EQ(settle(*home, "bridge.request('closedWith').then(() => 'served')"), R"("{\"ok\":\"served\"}")");
}

}  // namespace
