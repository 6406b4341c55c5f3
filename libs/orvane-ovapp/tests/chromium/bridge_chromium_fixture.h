#pragma once
// A session with a real script worker, the GUI run's page web views and the
// page bridge endpoints, for tests whose pages talk to their logic in a real
// browser; the app it opened is closed at the end.
#include <gtest/gtest.h>

#include <ostrel/winsys/testing/browser.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/bridge/logic_bridge.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/webview/queries.h"
#include "orvane/webview/session.h"
#include "orvane/windows/page_webviews.h"
#include "navigation_test_support.h"
#include "session_test_support.h"

namespace orvane::ovapp::test {

class BridgeChromiumFixture : public SessionFixture {
protected:
    void SetUp() override {
        if (!ostrel::winsys::testing::browser(400, 300)) GTEST_SKIP() << "Chromium is not installed";
        SessionFixture::SetUp();
        auto started = appservice::start_script_runtime(1);
        ASSERT_TRUE(started) << to_string(started.error());
        workers_ = std::make_shared<const WorkerPoolHandle>(std::move(*started));
        orvane::ovapp::install_page_webview_factory(orvane::windows::page_webview_factory());
        bridge::install_page_bridge_endpoints();
    }

    void TearDown() override {
        if (app_) {
            if (auto closed = close_ovapp_session(*app_, false)) (void)(*closed)->wait_for(std::chrono::seconds(60));
        }
        app_.reset();
        SessionFixture::TearDown();
    }

    // A script's JSON value in the page's document ("failed" when it threw).
    static std::string evaluate(const PageInstance& page, const std::string& script) {
        auto view = orvane::webview::find_webview(page.webtag);
        if (!view) return "no view";
        auto value = orvane::webview::evaluate_script_blocking(view->address(), script);
        return value ? value->dump() : "failed";
    }

    // Starts `call` (a promise) in the page and gives its outcome as JSON:
    // {"ok": result} or {"error": error}.
    static std::string settle(const PageInstance& page, const std::string& call) {
        static std::atomic<int> counter{0};
        const std::string slot = "window.__outcome" + std::to_string(++counter);
        evaluate(page, "(" + call + ").then((r) => { " + slot + " = JSON.stringify({ ok: r }); }, (e) => { " + slot +
                           " = JSON.stringify({ error: e }); }), 0");
        std::string outcome;
        eventually(
            [&] {
                outcome = evaluate(page, slot + " || ''");
                return outcome != R"("")" && outcome != "no view";
            },
            std::chrono::seconds(60));
        return outcome;
    }

    std::shared_ptr<const WorkerPoolHandle> workers_;
    std::shared_ptr<OvApp> app_;
};

}  // namespace orvane::ovapp::test
