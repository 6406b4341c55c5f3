// An app's colour scheme in real pages: its live pages switch, pages opened
// later start in it, and another app's pages keep their own.
#include "orvane/platform/webview_appearance.h"

#include <atomic>
#include <memory>
#include <string>

#include "orvane/webview/testing/chromium_fixture.h"

namespace orvane::platform {
namespace {

using webview::WebViewBuilder;
using webview::WebViewSession;
using webview::testing::StaticSchemeHandler;

[[maybe_unused]] auto* const kCleanup =
    ::testing::AddGlobalTestEnvironment(new webview::testing::BrowserWorldCleanup);

constexpr const char* kPrefersDark = "matchMedia('(prefers-color-scheme: dark)').matches";

class WebViewAppearance : public webview::testing::ChromiumTest {
protected:
    void SetUp() override {
        ChromiumTest::SetUp();
        pages->add("/index.html", "<!doctype html><html><head><title>x</title></head><body>x</body></html>");
    }

    // A page of `app_id` (the app id part of its webtag), loaded.
    std::shared_ptr<WebViewSession> open_page(const std::string& app_id) {
        static std::atomic<unsigned> n{0};
        WebViewBuilder builder(app_id + ":index#" + std::to_string(++n));
        builder.register_scheme("ov", pages);
        auto view = create(std::move(builder));
        if (view) load(view, "ov://app/index.html");
        return view;
    }

    std::shared_ptr<StaticSchemeHandler> pages = std::make_shared<StaticSchemeHandler>();
};

TEST_F(WebViewAppearance, OnlyTheAppsOwnPagesFollowItsScheme) {
    auto page = open_page("shade");
    auto other = open_page("shadex");  // shares the prefix, not the app id
    ASSERT_TRUE(page && other);
    ASSERT_EQ(eval(page, kPrefersDark), nlohmann::json(false)) << "pages start light";

    apply_appearance_to_webviews("shade", true);
    EXPECT_TRUE(wait_for_value(page, kPrefersDark, true));
    auto later = open_page("shade");
    ASSERT_TRUE(later);
    EXPECT_TRUE(wait_for_value(later, kPrefersDark, true)) << "a page opened afterwards starts dark";
    EXPECT_EQ(eval(other, kPrefersDark), nlohmann::json(false));

    apply_appearance_to_webviews("shade", false);
    EXPECT_TRUE(wait_for_value(page, kPrefersDark, false));
    forget_webview_appearance("shade");
}

}  // namespace
}  // namespace orvane::platform
