#pragma once
// Tabs on a real headless browser: the browser app running, the native control
// authority installed, and no tab left behind by a test.
#include <gtest/gtest.h>

#include <memory>

#include "chromium_fixture.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/testing/reset_hooks.h"
#include "orvane/ovapp/testing/running_app_fixture.h"

namespace orvane::browser::testing {

class BrowserTabChromium : public ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        RunningAppFixture::SetUp();
        if (!webview::testing::browser_world()) GTEST_SKIP() << "Chromium is not installed";
        reset_browser_tabs();
        ASSERT_TRUE(install_browser_native_control_authority(
            std::make_shared<const NativeBrowserControlAuthority>(NativeBrowserControlAuthority{platform_})));
        browser_app = start_app(kBrowserAppId);
    }
    void TearDown() override {
        for (const auto& tab : list_browser_tabs()) (void)remove_tab(tab.tab_id, false);
        reset_browser_tabs();
        reset_browser_native_control_authority();
        browser_app.reset();
        RunningAppFixture::TearDown();
    }

    std::shared_ptr<ovapp::OvApp> browser_app;
};

}  // namespace orvane::browser::testing
