#pragma once
// Tabs on a real headless browser: the browser app running, the native control
// authority installed, and no tab left behind by a test.
#include <gtest/gtest.h>

#include <memory>

#include "orvane/webview/testing/chromium_fixture.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/ovapp/testing/running_app_fixture.h"

namespace orvane::browser::testing {

class BrowserTabChromium : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    TestBrowser browser_;
    void SetUp() override {
        RunningAppFixture::SetUp();
        if (!webview::testing::browser_world()) GTEST_SKIP() << "Chromium is not installed";
        ASSERT_TRUE(install_browser_native_control_authority(
            std::make_shared<const NativeBrowserControlAuthority>(NativeBrowserControlAuthority{platform_})));
        browser_app = start_app(kBrowserAppId);
    }
    void TearDown() override {
        for (const auto& tab : list_browser_tabs()) (void)remove_tab(tab.tab_id, false);
        browser_app.reset();
        RunningAppFixture::TearDown();
    }

    std::shared_ptr<ovapp::OvApp> browser_app;
};

}  // namespace orvane::browser::testing
