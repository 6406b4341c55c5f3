#pragma once
// Tabs with web views over the recording engine: the browser app running on
// the test's platform, the native control authority installed, and no tab,
// web view, user agent or document loader left behind by a test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/browser/testing/tab_webview_world.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/testing/running_app_fixture.h"

namespace orvane::browser::testing {

class TabWebViewTest : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    TestBrowser browser_;
    void SetUp() override {
        RunningAppFixture::SetUp();
        engine = &tab_webview_engine();
        engine->clear();
        install_tab_webview_world(platform_);
        browser_app = start_app(kBrowserAppId);
    }
    void TearDown() override {
        destroy_tab_webviews();
        browser_app.reset();
        RunningAppFixture::TearDown();
    }

    std::string webtag_of(const std::string& tab) const {
        return tab_webtag(tab_page_path(tab), browser_app->session_id());
    }

    webview::RecordingEngine* engine = nullptr;
    std::shared_ptr<ovapp::OvApp> browser_app;
};

}  // namespace orvane::browser::testing
