/*
 * Exercises how requests for internal browser addresses are answered: favicons from a cache on
 * disk, page documents by registered route, and assets passed on to the browser app's resources.
 * Set-up installs a control authority and registers one route; tests then send GET requests
 * through a fake host and check both the response and the addresses that host was asked for. The
 * host's bound flag says whether the tab still shows the internal page. Once it is cleared, a
 * favicon request gets an empty 404, while the other addresses get no response at all.
 */
#include "orvane/browser/internal_pages.h"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/browser/browser_control.h"
#include "orvane/browser/control_authority.h"
#include "orvane/service/favicon.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/log/testing/log_capture.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser {
namespace {

// Plays a browser app whose page is bound until a test clears the flag. Documents echo their page
// path, so a test can tell which page was picked.
class PagesFake : public InternalPagesHost {
public:
    bool bound = true;
    std::vector<std::string> resources;
    std::optional<std::filesystem::path> dir;

    std::expected<void, ovapp::OvAppError> resolve_bound_tab_page() override {
        if (!bound)
            return std::unexpected(
                ovapp::OvAppError::resource_not_found("browser internal page not bound to current webview: /tabs/t"));
        return {};
    }
    std::optional<webview::SchemeResponse> resource_response(const webview::SchemeRequest& request) override {
        // Keeps the address as it arrives here, after any rewriting, which is what the route test
        // compares. The response is a default one, so only its presence says anything.
        resources.push_back(request.url);
        return webview::SchemeResponse{};
    }
    std::optional<std::string> page_document(std::string_view page_path) override {
        return "<html>" + std::string(page_path) + "</html>";
    }
    std::optional<std::filesystem::path> favicon_data_dir() override { return dir; }
};

class InternalPages : public ::testing::Test {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;
    void SetUp() override {
        platform = std::make_shared<const ovapp::PlatformHandle>();
        // The handle is also kept as a member, so it lasts for the whole test however the
        // authority refers to it.
        ASSERT_TRUE(install_browser_native_control_authority(
            std::make_shared<const NativeBrowserControlAuthority>(NativeBrowserControlAuthority{platform})));
        ASSERT_TRUE(register_internal_browser_route("settings", "pages/settings/index.html"));
        host.dir = temp.path() / "data";
    }
    std::optional<webview::SchemeResponse> get(std::string url) {
        return internal_asset_response(context, host, webview::SchemeRequest{"GET", std::move(url), {}, {}});
    }
    // Names are compared case-sensitively and the first match wins. The "(none)" text lets a test
    // compare an absent header like any other value.
    static std::string header(const webview::SchemeResponse& r, std::string_view name) {
        for (const auto& [k, v] : r.headers)
            if (k == name) return v;
        return "(none)";
    }

    ostrel::testing::TempDir temp;
    std::shared_ptr<const ovapp::PlatformHandle> platform;
    PagesFake host;
    InternalPagesContext context{"pages/newtab/index.html", "t"};
    log::testing::LogCapture logs;
};

TEST_F(InternalPages, TheFaviconHostAnswersFromTheCacheOnlyForTheBoundPage) {
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2};
    // Stored under one page of the site and looked up below by another path and a lower-case host,
    // so the match must depend on the site and not on the full address.
    ASSERT_TRUE(service::cache_favicon(*host.dir, "https://Example.com/some/page?x", png));

    auto found = get("orvane://favicon/?url=https%3A%2F%2Fexample.com%2Fother");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    EXPECT_EQ(found->headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Content-Type", "image/png"},
                                  {"Cache-Control", "private, max-age=300"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}}));
    EXPECT_EQ(std::get<std::string>(found->body).size(), png.size());

    // Covers a missing query, a scheme other than the web's, a site without an icon and an
    // unrelated parameter. The no-store header keeps a miss from being remembered after an icon
    // has been cached.
    for (const auto* url : {"orvane://favicon/", "orvane://favicon/?url=ftp://example.com/",
                            "orvane://favicon/?url=https://unknown.example/", "orvane://FAVICON?other=1"}) {
        auto missing = get(url);
        ASSERT_TRUE(missing) << url;
        EXPECT_EQ(missing->status, 404) << url;
        EXPECT_EQ(header(*missing, "Content-Type"), "text/plain");
        EXPECT_EQ(header(*missing, "Cache-Control"), "no-store");
        EXPECT_EQ(std::get<std::string>(missing->body), "");
    }
    // A web page in the tab (the page not bound) learns nothing from the cache.
    host.bound = false;
    // The icon for this site is still cached, so only the cleared flag can cause the 404.
    auto probed = get("orvane://favicon/?url=https%3A%2F%2Fexample.com%2F");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->status, 404);
}

TEST_F(InternalPages, RoutesServeTheirDocumentAndAssetsFromTheBrowserApp) {
    auto document = get("orvane://Settings/");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 200);
    EXPECT_EQ(std::get<std::string>(document->body), "<html>pages/settings/index.html</html>");
    EXPECT_EQ(header(*document, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(*document, "Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(header(*document, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header(*document, "Access-Control-Allow-Origin"), "(none)") << "no other origin reads it";
    EXPECT_EQ(std::get<std::string>(get("orvane://newtab")->body), "<html>pages/newtab/index.html</html>");

    // The asset is looked up beside the route's document: pages/settings/index.html and app.js
    // give pages/settings/app.js, with the query kept. A favicon request, in any case and with a
    // doubled slash, goes to the public folder instead.
    ASSERT_TRUE(get("orvane://settings/app.js?v=2"));
    ASSERT_TRUE(get("orvane://settings//FAVICON.ICO"));
    ASSERT_TRUE(get("orvane://ovapp/app.orvane.browser/x.css"));
    EXPECT_EQ(host.resources, (std::vector<std::string>{"ov://ovapp/app.orvane.browser/pages/settings/app.js?v=2",
                                                        "ov://ovapp/app.orvane.browser/public/favicon.ico",
                                                        "orvane://ovapp/app.orvane.browser/x.css"}));
    // A page path without a folder puts the asset directly under the app, with no doubled slash
    // and no question mark for the absent query.
    EXPECT_EQ(internal_asset_address("index.html", "/a.js", std::nullopt), "ov://ovapp/app.orvane.browser/a.js");

    EXPECT_FALSE(get("orvane://history/"));
    EXPECT_EQ(logs.count("[InternalBrowser] Unregistered browser internal route host=history"), 1u);
    // The same settings address was answered above, so the flag alone makes the difference. The
    // log count covers only the settings host, not the two requests after it.
    host.bound = false;
    EXPECT_FALSE(get("orvane://settings/"));
    EXPECT_FALSE(get("orvane://ovapp/app.orvane.browser/x.css"));
    EXPECT_FALSE(ov_scheme_response(context, host, webview::SchemeRequest{"GET", "ov://ovapp/x", {}, {}}));
    EXPECT_EQ(logs.count_containing("[InternalBrowser] No bound asset page for tab t host settings: "), 1u);
}

}  // namespace
}  // namespace orvane::browser
