// A page whose renderer crashes in a real browser: the page is unloaded, the
// app restarts in place, its logic starts again and the page comes back with
// its document, bridge and services; logic reads view-ready as false from the
// crash until the rebuilt document is ready.
#include <gtest/gtest.h>

#include <ostrel/winsys/testing/browser.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include "bridge_chromium_fixture.h"
#include "bridge_test_app.h"
#include "orvane/ovapp/appservice/page_port.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/restart.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/webview/queries.h"
#include "ostrel/testing/source_dir.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kCrashLogic = R"(
globalThis.launches = (globalThis.launches || 0) + 1;
__registerApp({}, '[]');
__registerPage('pages/home', {
  data: { n: 1 },
  echo(params) { return { got: params }; },
});
)";

bool crash_eventually(const std::function<bool()>& done) { return orvane::ovapp::test::eventually(done, 60s); }

class RendererCrashChromium : public orvane::ovapp::test::BridgeChromiumFixture {
protected:
    static void TearDownTestSuite() { ostrel::winsys::testing::stop_browser(); }

    void SetUp() override {
        BridgeChromiumFixture::SetUp();
        if (IsSkipped()) return;
        // The restart builds the new instance through the manager: it needs the real worker.
        // The fixture's workers, and so their executors, run on: nothing to wait for.
        (void)mini_apps_.end_running_apps(std::chrono::milliseconds(0));
        manager_ = std::make_shared<OvApps>(platform_, workers_);
        install_ovapps_manager(manager_, &bridge::revoke_page_document);
        install_restart_runner(spawn_restart_transition);
    }
    void TearDown() override {
        install_restart_runner(nullptr);
        BridgeChromiumFixture::TearDown();
    }
};

TEST_F(RendererCrashChromium, ACrashedPageIsRebuiltWithItsServices) {
    const std::string app_id = "app.crash";
    const auto bundle = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
    orvane::ovapp::test::write_bridge_test_app(bundle, app_id, kCrashLogic, ostrel::testing::source_dir());
    app_ = orvane::ovapp::test::start_registered_app(app_id, platform_, workers_, *manager_);
    ASSERT_TRUE(app_);
    ASSERT_TRUE(open_ovapp_session(app_, startup_options_from_path("pages/home")));
    auto page = *current_page_instance(*app_);
    ASSERT_TRUE(crash_eventually([&] { return evaluate(*page, "bridge.state.rev") == "1"; }));
    ASSERT_EQ(settle(*page, "bridge.request('echo', 1)"), R"("{\"ok\":{\"got\":1}}")");
    const auto first_session = app_->session_id();
    ASSERT_TRUE(app_->foreground().load());

    // The rebuilt document will say hello only when told, so that logic's
    // view-ready can be read before and after it.
    std::ofstream(bundle / "pages" / "home.html", std::ios::binary)
        << R"(<!doctype html><html><head><script>window.__holdHello = true;</script>)"
        << R"(<script src="../page_bridge.js"></script></head><body></body></html>)";

    // The renderer goes away.
    auto view = orvane::webview::find_webview(page->webtag);
    ASSERT_TRUE(view);
    (void)orvane::webview::run_devtools_method(view->address(), "Page.crash", nlohmann::ordered_json::object());

    // The page is unloaded and the app restarts in place.
    ASSERT_TRUE(crash_eventually([&] {
        std::lock_guard lock(page->state_mutex);
        return page->state.renderer_terminated && page->state.unloaded;
    }));
    // Logic no longer reads the ended document as view-ready.
    if (auto port = appservice::find_page_port(page->instance_id)) {
        EXPECT_NE(port->view_ready(), std::optional<bool>(true));
    }
    std::shared_ptr<OvApp> restarted;
    ASSERT_TRUE(crash_eventually([&] {
        restarted = lookup_ovapp(app_id);
        return restarted && restarted->session_id() != first_session &&
               restarted->session_state() == SessionState::Opened;
    }));
    EXPECT_TRUE(app_->terminated()) << "the crashed instance is retired";
    app_ = restarted;

    // Its page is built again: a new document, a new bridge session, and the
    // logic's page service answers.
    auto rebuilt = current_page_instance(*restarted);
    ASSERT_TRUE(rebuilt);
    const auto view_ready = [&] {
        auto port = appservice::find_page_port((*rebuilt)->instance_id);
        return port ? port->view_ready() : std::nullopt;
    };
    ASSERT_TRUE(crash_eventually([&] { return evaluate(**rebuilt, "typeof bridge.hello") == R"("function")"; }));
    EXPECT_NE(view_ready(), std::optional<bool>(true)) << "not ready before the rebuilt document's hello";
    evaluate(**rebuilt, "bridge.hello(), 0");
    ASSERT_TRUE(crash_eventually([&] { return evaluate(**rebuilt, "bridge.state.rev") == "1"; }))
        << evaluate(**rebuilt, "bridge.heard.join()");
    EXPECT_TRUE(crash_eventually([&] { return view_ready() == std::optional<bool>(true); }))
        << "logic reads the rebuilt document as view-ready";
    EXPECT_EQ((*rebuilt)->path, "pages/home");
    EXPECT_EQ(settle(**rebuilt, "bridge.request('echo', { again: true })"), R"("{\"ok\":{\"got\":{\"again\":true}}}")");
}

}  // namespace
