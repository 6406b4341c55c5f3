// The first-content probe in real pages: a page with content is ready, an
// empty one never is, and a webtag without a web view cannot be asked. (The
// binary's browser is ended by the environment the appearance tests add.)
#include "orvane/platform/surface_document.h"

#include <atomic>
#include <memory>
#include <string>

#include "orvane/webview/testing/chromium_fixture.h"

namespace orvane::platform {
namespace {

using webview::WebViewBuilder;
using webview::testing::StaticSchemeHandler;

class SurfaceDocument : public webview::testing::ChromiumTest {
protected:
    // The webtag of a loaded page served at `path`.
    std::string open(const std::string& path) {
        static std::atomic<unsigned> n{0};
        const auto webtag = "app.float:" + path + "#" + std::to_string(++n);
        WebViewBuilder builder(webtag);
        builder.register_scheme("ov", pages);
        auto view = create(std::move(builder));
        if (!view) return {};
        load(view, "ov://app" + path);
        views.push_back(view);
        return webtag;
    }

    std::shared_ptr<StaticSchemeHandler> pages = std::make_shared<StaticSchemeHandler>();
    std::vector<std::shared_ptr<webview::WebViewSession>> views;
};

TEST_F(SurfaceDocument, APageWithContentIsReadyAndAnEmptyOneIsNot) {
    pages->add("/paints.html", "<!doctype html><html><body><p>shown</p></body></html>");
    pages->add("/empty.html", "<!doctype html><html><body></body></html>");
    const auto paints = open("/paints.html");
    const auto empty = open("/empty.html");
    ASSERT_FALSE(paints.empty());
    ASSERT_FALSE(empty.empty());
    for (const auto& view : views) ASSERT_TRUE(wait_for_value(view, "document.readyState", "complete"));

    EXPECT_EQ(surface_document_ready(paints), std::optional<bool>(true));
    EXPECT_EQ(surface_document_ready(empty), std::optional<bool>(false));
    EXPECT_EQ(surface_document_ready("app.float:/gone.html#0"), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
