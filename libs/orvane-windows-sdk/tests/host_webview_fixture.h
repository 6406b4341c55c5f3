#pragma once
// Live web views of the recording engine in host windows of the window host:
// the host's native-view host is installed once per process, the engine is
// cleared after each test, time limits are short.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/native_view_host.h"
#include "orvane/webview/testing/webview_fixture.h"

namespace orvane::windows {

class HostWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = webview::testing::test_engine();
        static const bool installed = [] {
            webview::install_webview_native_view_host(std::make_shared<HostNativeViewHost>());
            return true;
        }();
        (void)installed;
    }
    void TearDown() override {
        engine->clear();
    }

    // Creates the web view and waits for it; fails the test (null) on error.
    std::shared_ptr<webview::WebViewSession> open(const std::string& webtag) {
        auto pending = webview::WebViewBuilder(webtag).create();
        auto created = webview::wait_webview_ready(pending);
        EXPECT_TRUE(created) << (created ? "" : to_string(created.error()));
        if (created) views.push_back(*created);
        return created ? *created : nullptr;
    }

    std::shared_ptr<webview::RecordingEngine> engine;
    std::vector<std::shared_ptr<webview::WebViewSession>> views;
};

}  // namespace orvane::windows
