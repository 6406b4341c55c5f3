// Internal documents of tabs with the host's page side over the recording
// engine: the tab's page in the browser app, the trusted load into the tab's
// web view, the tab's "orvane" and "ov" schemes while that page is bound, and
// what closing the tab takes with it.
#include "orvane/browser/tab_documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/testing/tab_webview_world.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/webview/callbacks.h"
#include "orvane/webview/command.h"
#include "orvane/webview/session.h"
#include "eventually.h"
#include "tab_webview_fixture.h"

namespace orvane::browser {
namespace {

using Kind = webview::WebViewCommandKind;

// Served as a file of the app's bundle. The tests look at paths, slot states and status codes, not
// at this text.
constexpr std::string_view kHomePage =
    R"(<!doctype html><title>new tab</title><script data-orvane-bridge-runtime="v3-bootstrap" src="ov://assets/bridge-runtime.js"></script>)";

// Adds to the base fixture what internal documents need: a home page on disk and the loader that
// turns internal addresses into trusted loads.
class TabDocuments : public testing::TabWebViewTest {
protected:
    // The base goes first because it starts the browser app, whose bundle directory is used next.
    // The app is checked before that, since a failed start would leave a null pointer to follow.
    void SetUp() override {
        TabWebViewTest::SetUp();
        ASSERT_TRUE(browser_app);
        // The home page, "pages/home", as the browser app's bundle holds it.
        std::filesystem::create_directories(browser_app->bundle_dir() / "pages");
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before a test opens a page.
        ASSERT_TRUE(std::ofstream(browser_app->bundle_dir() / "pages" / "home") << kHomePage);
        // Without a loader, opening an internal address is refused as an unsupported operation.
        ASSERT_TRUE(set_tab_document_loader(host_tab_document_loader()));
    }
    void TearDown() override {
        TabWebViewTest::TearDown();
    }

    // Null while the tab's web view is not there yet or is already gone, which the tests use to
    // wait for it.
    std::shared_ptr<webview::WebViewSession> view_of(const std::string& tab) const {
        return webview::find_webview(webtag_of(tab));
    }
    // Looks in the browser app, not in the tab table, so it shows whether the page itself still
    // exists.
    std::shared_ptr<ovapp::PageInstance> tab_page(const std::string& tab) const {
        return ovapp::find_page_instance_by_path(*browser_app, tab_page_path(tab));
    }
    // Builds the handler anew for every request with the current session, so an answer depends on
    // what is bound at that moment. Any scheme other than "ov" goes to the orvane handler. An
    // empty result means that the handler did not answer, which is not the same as a 404.
    std::optional<webview::SchemeResponse> ask(const std::string& tab, std::string_view scheme, std::string url) {
        const TabSchemeContext context{"pages/home", tab, tab_page_path(tab), browser_app->session_id()};
        auto handler = scheme == "ov" ? ov_scheme_handler(context) : orvane_scheme_handler(context);
        return handler->handle(webview::SchemeRequest{"GET", std::move(url), {}, {}});
    }
};

TEST_F(TabDocuments, TheHomePageAndATabPageAreOpenedOnceAndKept) {
    auto home = ensure_browser_home_page(browser_app);
    ASSERT_TRUE(home) << home.error().to_string();
    // The result and the pointer in it are checked apart: a call can succeed and still carry null.
    ASSERT_TRUE(*home);
    EXPECT_EQ((*home)->path, "pages/home");
    EXPECT_FALSE(ovapp::page_webview_handle(**home)) << "the browser app's pages are shown only in tabs";
    auto again = ensure_browser_home_page(browser_app);
    ASSERT_TRUE(again);
    // Compares pointers, so a second page built with the same path would fail here.
    EXPECT_EQ(*again, *home);

    auto first = open_tab_page("/tabs/tab-7");
    ASSERT_TRUE(first) << ovapp::to_string(first.error());
    EXPECT_EQ(first->app, browser_app);
    EXPECT_EQ(first->page->path, "/tabs/tab-7");
    EXPECT_FALSE(ovapp::page_webview_handle(*first->page));
    // A tab page that let go of its web view is still the tab's page.
    ovapp::page_unbind_webview(*first->page);
    // The page was unbound just before, so finding it again must go by its path and not by its web
    // view.
    auto second = open_tab_page("/tabs/tab-7");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->page, first->page);
}

TEST_F(TabDocuments, ANewTabLoadsItsHomePageAsATrustedDocumentOfItsBoundPage) {
    // An empty address stands for the new tab page.
    auto tab = open_tab("");
    ASSERT_TRUE(tab) << tab.error().to_string();
    ASSERT_TRUE(testing::eventually([&] { return engine->command_count(webtag_of(*tab), Kind::LoadTrustedData) == 1; }));
    // The engine's record of the load and the address in the tab table are separate effects of a
    // startup that open_tab does not wait for, so each is polled for.
    ASSERT_TRUE(testing::eventually([&] {
        auto info = tab_info_by_id(*tab);
        return info && info->current_url == std::optional<std::string>("orvane://newtab");
    }));
    auto view = view_of(*tab);
    ASSERT_TRUE(view);
    auto page = tab_page(*tab);
    ASSERT_TRUE(page);
    // A page that merely exists is not enough: it must show this very web view, because the
    // schemes answer only for a bound page.
    EXPECT_TRUE(page_shows_webview(*page, view->native_identity()));
    const auto slot = browser_native_authority()->documents->slot(view->native_identity());
    ASSERT_TRUE(slot);
    // The slot stays Prepared since the test reports neither a navigation start nor a commit for
    // it.
    EXPECT_EQ(slot->state, DocumentSlot::State::Prepared);
    // The slot names the route's page, pages/home, whereas the tab's own page lives under its
    // /tabs/ path.
    EXPECT_EQ(slot->page_path, "pages/home");
    EXPECT_EQ(engine->command_count(webtag_of(*tab), Kind::LoadUrl), 0u) << "never as an ordinary address";

    // While bound, the route document and the app's resources answer.
    auto document = ask(*tab, "orvane", "orvane://newtab/");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, 200);
    auto resource = ask(*tab, "ov", "ov://ovapp/app.orvane.browser/pages/home");
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->status, 200);

    // Closing takes the page and the slot with it.
    ASSERT_TRUE(close_tab(*tab, "user"));
    EXPECT_FALSE(tab_page(*tab));
    // The view pointer taken earlier keeps the session object alive, so its identity can still be
    // asked for after the close.
    EXPECT_FALSE(browser_native_authority()->documents->slot(view->native_identity()));
}

TEST_F(TabDocuments, SchemesAnswerNothingOnceThePageLetGoOfTheWebView) {
    // Started before the tab opens, so that no line can be missed.
    log::testing::LogCapture log;
    auto tab = open_tab("");
    ASSERT_TRUE(tab);
    // Unbinding has to wait for the binding; otherwise startup could bind the page after the test
    // had let it go.
    ASSERT_TRUE(testing::eventually([&] {
        auto page = tab_page(*tab);
        auto view = view_of(*tab);
        return page && view && page_shows_webview(*page, view->native_identity());
    }));
    ovapp::page_unbind_webview(*tab_page(*tab));

    EXPECT_FALSE(ask(*tab, "orvane", "orvane://newtab/"));
    // The refusal is logged with the tab, the host of the address and the reason, here that no
    // page for the tab's path shows the current web view.
    EXPECT_TRUE(log.wait_for(fmt::format(
        "[InternalBrowser] No bound asset page for tab {} host newtab: browser internal page not bound to current "
        "webview: /tabs/{} not found",
        *tab, *tab)));
    EXPECT_FALSE(ask(*tab, "ov", "ov://ovapp/app.orvane.browser/pages/home"));
    auto favicon = ask(*tab, "orvane", "orvane://favicon/?url=https%3A%2F%2Fexample.com%2F");
    // Favicons do not depend on the bound page: the handler still answers, and an icon it does not
    // have is a plain 404.
    ASSERT_TRUE(favicon);
    EXPECT_EQ(favicon->status, 404);
    // A tab of another browser session is nobody's.
    const TabSchemeContext stale{"pages/home", *tab, tab_page_path(*tab), browser_app->session_id() + 1};
    EXPECT_FALSE(ov_scheme_handler(stale)->handle(webview::SchemeRequest{"GET", "ov://ovapp/x", {}, {}}));
}

TEST_F(TabDocuments, ClosingATabReleasesTheHomePageWhenItShowedTheTabsWebView) {
    // An ordinary address is used so that the binding of the home page comes from the explicit
    // call below.
    auto tab = open_tab("https://example.com/");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(testing::eventually([&] { return view_of(*tab) != nullptr; }));
    auto home = ensure_browser_home_page(browser_app);
    ASSERT_TRUE(home);
    // One page is shared by the whole app and can show the web view of any tab; this puts it on
    // the first tab's.
    bind_page_to_tab_webview(**home, view_of(*tab));
    ASSERT_TRUE(page_shows_webview(**home, view_of(*tab)->native_identity()));

    // Another tab's close leaves it alone.
    auto other = open_tab("https://example.com/other");
    ASSERT_TRUE(other);
    ASSERT_TRUE(testing::eventually([&] { return view_of(*other) != nullptr; }));
    ASSERT_TRUE(close_tab(*other, "user"));
    // Closing has to compare the web view that the page shows with the one being closed; releasing
    // the page on every close would fail here.
    EXPECT_TRUE(ovapp::page_webview_handle(**home));

    ASSERT_TRUE(close_tab(*tab, "user"));
    EXPECT_FALSE(ovapp::page_webview_handle(**home));
    // The same object is still registered in the app: only its binding to the web view was
    // dropped.
    EXPECT_EQ(ovapp::find_page_instance_by_path(*browser_app, "pages/home"), *home) << "the home page stays";
}

}  // namespace
}  // namespace orvane::browser
