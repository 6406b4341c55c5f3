// The "orvane" handler of a tab on a real headless browser: an internal
// route page reads the favicon cache; an ordinary web page that probes it
// gets the 404; a fetched SVG icon opened as a document runs no script.
#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <span>

#include <ostrel/testing/loopback_http_server.h>

#include "orvane/webview/testing/chromium_fixture.h"
#include "orvane/browser/browser_control.h"
#include "orvane/browser/control_authority.h"
#include "orvane/service/favicon.h"
#include "orvane/browser/internal_pages.h"
#include "orvane/browser/testing/test_browser.h"

namespace orvane::browser {
namespace {

using namespace orvane::webview::testing;

// Shows a page's access to the internal scheme as a word in its title. The probe image asks for a
// cached favicon and writes loaded or refused, and the same markup goes into the internal page and
// the web page, so that who asks is what differs. A request runs from the web view to OrvaneScheme
// and on through internal_asset_response, which consults TabPages; the bound flag there stands for
// the tab's state. The logged statuses let the tests compare the handler's answer with what the
// page saw.
constexpr std::string_view kProbe = R"(<img src="orvane://favicon/?url=https%3A%2F%2Fexample.com%2F"
  onload="document.title='loaded'" onerror="document.title='refused'">)";

// The tab page is bound while the web view shows an internal document.
class TabPages : public InternalPagesHost {
public:
    std::filesystem::path dir;
    // Atomic because a test flips it while the handler may be reading it on another thread.
    std::atomic<bool> bound{false};

    std::expected<void, ovapp::OvAppError> resolve_bound_tab_page() override {
        if (!bound)
            return std::unexpected(ovapp::OvAppError::resource_not_found("browser internal page not bound to current webview"));
        return {};
    }
    std::optional<webview::SchemeResponse> resource_response(const webview::SchemeRequest&) override {
        return std::nullopt;
    }
    // Every path gets the same document. Its title starts as settings and changes once the probe
    // has loaded or failed.
    std::optional<std::string> page_document(std::string_view) override {
        return "<!doctype html><title>settings</title>" + std::string(kProbe);
    }
    std::optional<std::filesystem::path> favicon_data_dir() override { return dir; }
};

// The tab's "orvane" scheme, recording each answer's status.
class OrvaneScheme : public webview::CustomSchemeHandler {
public:
    explicit OrvaneScheme(std::shared_ptr<TabPages> pages) : pages_(std::move(pages)) {}
    std::optional<webview::SchemeResponse> handle(const webview::SchemeRequest& request) override {
        auto response = internal_asset_response({"pages/newtab/index.html", "tab-e2e"}, *pages_, request);
        std::lock_guard lock(mutex_);
        answers_.push_back(fmt::format("{} {}", response ? response->status : 0, request.url));
        return response;
    }
    // Returns a copy, so a caller can walk it while new requests are being logged.
    std::vector<std::string> answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    std::shared_ptr<TabPages> pages_;
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
};

class InternalPagesChromium : public ChromiumTest {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;
    void SetUp() override {
        ChromiumTest::SetUp();
        if (IsSkipped()) return;
        platform = std::make_shared<const ovapp::PlatformHandle>();
        ASSERT_TRUE(install_browser_native_control_authority(
            std::make_shared<const NativeBrowserControlAuthority>(NativeBrowserControlAuthority{platform})));
        ASSERT_TRUE(register_internal_browser_route("settings", "pages/settings/index.html"));
        // Set before the web view is created, as the handler reads dir without a lock.
        pages->dir = temp.path() / "data";
        const std::vector<std::uint8_t> png = {
            0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
            0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x00, 0x02, 0x00,
            0x00, 0x05, 0x00, 0x01, 0x7A, 0x5E, 0xAB, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44,
            0xAE, 0x42, 0x60, 0x82};
        // Stored for the same page URL that the probe asks for in percent-encoded form; without
        // this entry the first test could not see loaded.
        ASSERT_TRUE(service::cache_favicon(pages->dir, "https://example.com/", png));
        server = std::make_unique<ostrel::testing::LoopbackHttpServer>([](const std::string&) {
            const std::string body = "<!doctype html><title>site</title>" + std::string(kProbe);
            return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body;
        });
        view = create(webview::WebViewBuilder::browser(unique_webtag("tab")).register_scheme("orvane", scheme));
        ASSERT_TRUE(view);
    }
    void TearDown() override {
        ChromiumTest::TearDown();
        server.reset();
    }
    bool answered(std::string_view prefix) const {
        for (const auto& a : scheme->answers())
            if (a.starts_with(prefix)) return true;
        return false;
    }

    ostrel::testing::TempDir temp;
    std::shared_ptr<const ovapp::PlatformHandle> platform;
    std::shared_ptr<TabPages> pages = std::make_shared<TabPages>();
    // Built from pages, so it must stay declared after it: members are initialised in declaration
    // order.
    std::shared_ptr<OrvaneScheme> scheme = std::make_shared<OrvaneScheme>(pages);
    std::unique_ptr<ostrel::testing::LoopbackHttpServer> server;
    std::shared_ptr<webview::WebViewSession> view;
};

TEST_F(InternalPagesChromium, TheRoutePageReadsTheFaviconAndAWebPageGetsThe404) {
    pages->bound = true;
    load(view, "orvane://settings/");
    EXPECT_TRUE(wait_for_value(view, "document.title", "loaded")) << fmt::format("{}", scheme->answers());
    EXPECT_TRUE(answered("200 orvane://settings/"));
    EXPECT_TRUE(answered("200 orvane://favicon/"));

    // A document whose tab page is no longer bound gets the 404.
    pages->bound = false;
    // The title still says loaded, so it is cleared first. The extra again=1 makes a URL the page
    // has not used, which keeps an already loaded image from answering and tells this request
    // apart in the log.
    ASSERT_TRUE(eval(view,
                     "(() => { document.title = ''; const probe = new Image();"
                     "probe.onload = () => { document.title = 'loaded'; };"
                     "probe.onerror = () => { document.title = 'refused'; };"
                     "probe.src = 'orvane://favicon/?url=https%3A%2F%2Fexample.com%2F&again=1';"
                     "document.body.append(probe); return true; })()"));
    EXPECT_TRUE(wait_for_value(view, "document.title", "refused")) << fmt::format("{}", scheme->answers());
    EXPECT_TRUE(answered("404 orvane://favicon/?url=https%3A%2F%2Fexample.com%2F&again=1"))
        << fmt::format("{}", scheme->answers());

    // An ordinary web page in the tab probes it and learns nothing.
    const auto before = scheme->answers().size();
    load(view, server->origin() + "/");
    EXPECT_TRUE(wait_for_value(view, "document.title", "refused")) << fmt::format("{}", scheme->answers());
    // Entries from before the navigation are left out, since they hold the earlier 200 answers. If
    // no request of the web page reached the handler, the loop has nothing to check and the title
    // check alone decides.
    for (std::size_t i = before; i < scheme->answers().size(); ++i)
        EXPECT_TRUE(scheme->answers()[i].starts_with("404 ")) << scheme->answers()[i];
}

TEST_F(InternalPagesChromium, AnSvgIconOpenedAsADocumentRunsNoScript) {
    // As a fetch would have cached it: an SVG answer is taken with its SVG type.
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
        "onload=\"document.documentElement.setAttribute('data-ran', 'onload')\">"
        "<script>document.documentElement.setAttribute('data-ran', 'script')</script>"
        "<rect width=\"16\" height=\"16\" fill=\"red\"/></svg>";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
    ASSERT_EQ(service::sniff_image_type("image/svg+xml", bytes), "svg");
    // The result is false on success. The key is made from the origin without a trailing slash,
    // while the request below has one; the 200 shows that both lead to the same file.
    ASSERT_FALSE(service::write_favicon_file(pages->dir, service::favicon_key_hash("https://svg.example"), "svg", bytes));

    pages->bound = true;
    load(view, "orvane://favicon/?url=https%3A%2F%2Fsvg.example%2F");
    ASSERT_TRUE(answered("200 orvane://favicon/?url=https%3A%2F%2Fsvg.example%2F")) << fmt::format("{}", scheme->answers());
    // A root named svg proves that the icon itself is the document and not an image inside an HTML
    // page, where its script would not run anyway.
    EXPECT_TRUE(wait_for_value(view, "document.documentElement.localName", "svg"));
    // Both the onload attribute and the script element would write data-ran on the root, so a
    // missing attribute means neither ran.
    auto ran = eval(view, "document.documentElement.getAttribute('data-ran') ?? 'nothing'");
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, "nothing");
}

}  // namespace
}  // namespace orvane::browser
