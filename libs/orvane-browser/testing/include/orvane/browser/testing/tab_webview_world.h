#pragma once
// What tab web views need in tests: a recording engine and a headless
// native-view host for the process (so opened tabs get web views and keep
// them), the native control authority on the test's platform handle, and a
// clean web view registry between tests (route tab ids and their webtags
// repeat from test to test).
#include <gtest/gtest.h>

#include <memory>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/control_authority.h"
#include "orvane/webview/native_view_host.h"
#include "orvane/webview/testing/recording_engine.h"
#include "orvane/webview/session.h"
#include "orvane/webview/testing/webview_fixture.h"

namespace orvane::browser::testing {

// The recording engine; a headless native-view host unless the test binary
// installed a host of its own.
inline webview::RecordingEngine& tab_webview_engine() {
    if (!webview::webview_native_view_host()) (void)webview::testing::test_host();
    return *webview::testing::test_engine();
}

// The engine and host (once per process) and the authority (once per test).
inline void install_tab_webview_world(const std::shared_ptr<const ovapp::PlatformHandle>& platform) {
    tab_webview_engine();
    ASSERT_TRUE(install_browser_native_control_authority(
        std::make_shared<const NativeBrowserControlAuthority>(NativeBrowserControlAuthority{platform})));
}

// Ends every tab web view the host still keeps and forgets the engine's records.
inline void destroy_tab_webviews() {
    for (auto& view : webview::list_webviews())
        if (view->webtag().starts_with(kBrowserAppId)) webview::destroy_webview(view->webtag(), view);
    tab_webview_engine().clear();
}

}  // namespace orvane::browser::testing
