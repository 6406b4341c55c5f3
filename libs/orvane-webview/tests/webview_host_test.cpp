#include <orvane/webview/webview_host.h>

#include <orvane/webview/app_color_schemes.h>
#include <orvane/webview/engine.h>
#include <orvane/webview/testing/recording_engine.h>
#include <orvane/webview/url_callbacks.h>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::webview {
namespace {

// The latest owner built holds the registries and slots until it ends; the
// one below it is untouched meanwhile and serves again afterwards.
TEST(WebViewHostOwner, TheLatestOwnerHoldsTheStateUntilItEndsAndTheNextStartsEmpty) {
    const auto outer_appearance = applied_host_appearance();
    const auto outer_engine = webview_engine();
    {
        WebViewHost owner;
        record_applied_host_appearance(HostAppearance::Dark);
        {
            WebViewHost inner;
            EXPECT_EQ(applied_host_appearance(), HostAppearance::NotApplied) << "the inner owner starts empty";
        }
        EXPECT_EQ(applied_host_appearance(), HostAppearance::Dark) << "the inner owner's end left this one's state";
        auto watch = register_url_callback("https://owner.test/cb");
        ASSERT_TRUE(watch);
        EXPECT_TRUE(intercept_url_callback("https://owner.test/cb?code=1"));
        apply_app_color_scheme("app.owner", 2);
        EXPECT_EQ(app_color_scheme("app.owner"), 2);
        auto engine = std::make_shared<RecordingEngine>();
        install_webview_engine(engine);
        EXPECT_EQ(webview_engine(), engine);
    }
    EXPECT_EQ(applied_host_appearance(), outer_appearance);
    EXPECT_FALSE(intercept_url_callback("https://owner.test/cb?code=2")) << "the watcher went with its owner";
    EXPECT_EQ(app_color_scheme("app.owner"), std::nullopt);
    EXPECT_EQ(webview_engine(), outer_engine);

    WebViewHost next;
    EXPECT_EQ(applied_host_appearance(), HostAppearance::NotApplied);
    EXPECT_EQ(webview_engine(), nullptr);
}

}  // namespace
}  // namespace orvane::webview
