// What the end of a page record, of an app instance and of a bridge
// registration leaves behind.
#include <gtest/gtest.h>

#include "instance_test_support.h"
#include "orvane/ovapp/bridge/host_calls.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/teardown.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;

namespace {

// Drops the last reference to pages, apps and bridge guards, then checks what their destructors
// left. Two doubles do the watching: one records the webtags whose components a page asks to have
// released, the other counts its own destruction and any close call. The fixture installs the
// recorder as the release hook before each page or app test and takes it out afterwards. Log lines
// are read through a LogCapture that must exist before the object ends. The bridge test needs no
// fixture, as it works on a table of its own.
class TeardownReleases final : public PageComponentRelease {
public:
    void release_page_components(std::string_view webtag) override { webtags.emplace_back(webtag); }
    std::vector<std::string> webtags;
};

class TeardownWebView final : public PageWebView {
public:
    // Counts into an int owned by the test, so the number can still be read once the view is gone;
    // that int must outlive the view.
    explicit TeardownWebView(int& destroyed) : destroyed_(destroyed) {}
    ~TeardownWebView() override { ++destroyed_; }
    std::expected<void, OvAppError> execute_script(std::string_view) override { return {}; }
    std::expected<void, OvAppError> load_html(std::string_view) override { return {}; }
    void close(std::string_view) override { ++closes; }
    int closes = 0;

private:
    int& destroyed_;
};

std::shared_ptr<PageInstance> teardown_page(std::string webtag) {
    // std::move is just a cast here: the string is moved from inside make_shared, after "inst-" +
    // webtag has been built, so both arguments can use it in either evaluation order.
    return std::make_shared<PageInstance>("app.t", "pages/a", "inst-" + webtag, std::move(webtag), "token",
                                          PageBuildOptions{}, std::weak_ptr<OvApp>{},
                                          std::vector<std::shared_ptr<const std::string>>{}, nullptr, PageState{});
}

class Teardown : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        install_page_component_release(releases_);
    }
    void TearDown() override {
        // The hook is not owned by the fixture, so without this the next test would start with
        // this test's recorder still installed.
        install_page_component_release(nullptr);
        HostFixture::TearDown();
    }
    std::shared_ptr<TeardownReleases> releases_ = std::make_shared<TeardownReleases>();
};

TEST_F(Teardown, APageReleasesItsComponentsAndItsWebView) {
    LogCapture log;
    int destroyed = 0;
    auto viewer = teardown_page("wt-view");
    auto view = std::make_shared<TeardownWebView>(destroyed);
    viewer->webview = view;
    std::weak_ptr<TeardownWebView> watched = view;
    // With the test's own reference gone, the page holds the last one, so ending the page must end
    // the view.
    view.reset();
    viewer.reset();
    EXPECT_EQ(releases_->webtags, std::vector<std::string>{"wt-view"});
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(destroyed, 1);
    const auto lines = log.containing("WebView destroyed for page");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level(), orvane::log::Level::Info);
    EXPECT_EQ(lines[0].appid(), "app.t");
    EXPECT_EQ(lines[0].path(), "pages/a");

    // A web view someone else still holds outlives the page.
    int kept_destroyed = 0;
    auto kept = std::make_shared<TeardownWebView>(kept_destroyed);
    auto holder = teardown_page("wt-kept");
    holder->webview = kept;
    holder.reset();
    EXPECT_EQ(kept_destroyed, 0);
    // The page does not close a view it shares; it just lets go of its reference.
    EXPECT_EQ(kept->closes, 0);

    // Without a web view: no line, but the components still go.
    teardown_page("wt-none").reset();
    EXPECT_EQ(releases_->webtags, (std::vector<std::string>{"wt-view", "wt-kept", "wt-none"}));
    // Three pages have ended but two lines are logged: wt-view and wt-kept. The line follows from
    // the page having had a web view, even where that view lives on.
    EXPECT_EQ(log.count_containing("WebView destroyed for page"), 2u);

    // No native-component host: the page still ends.
    install_page_component_release(nullptr);
    teardown_page("wt-unhosted").reset();
    // The count stays at 3 because the recorder is no longer installed when wt-unhosted ends.
    EXPECT_EQ(releases_->webtags.size(), 3u);
}

TEST_F(Teardown, AnAppLogsItsEndUnlessExempt) {
    write_file(root() / "bundle" / "ovapp.json", R"({"appId": "app.t", "appName": "T", "version": "1.0.0",
                    "pages": [{"name": "a", "path": "pages/a"}]})");
    set_app_source_override_value("app.t", AppSourceOverride::dev_path(root() / "bundle"));
    auto [sender, receiver] = appservice::service_channel();
    auto pool = std::make_shared<WorkerPoolHandle>(WorkerPoolHandle{std::move(sender), appservice::WorkerRegistry::create()});
    asio::io_context io;
    LogCapture log;
    for (const bool exempt : {false, true}) {
        SCOPED_TRACE(exempt);
        auto created = create_regular_ovapp("app.t", platform_, pool, false, io.get_executor());
        ASSERT_TRUE(created);
        std::shared_ptr<OvApp> app = std::move(*created);
        // The app is handed a pointer to itself. It must not keep a strong one, or the reset below
        // would never destroy it and the expired check would fail.
        app->bind_self(app);
        app->set_gate_exempt(exempt);
        // One capture spans both rounds, so each round compares with its own starting count: 0 to
        // 1 for the first, 1 to 1 for the exempt one.
        const auto before = log.count("Dropping OvApp", std::string("app.t"));
        std::weak_ptr<OvApp> watched = app;
        app.reset();
        ASSERT_TRUE(watched.expired());
        EXPECT_EQ(log.count("Dropping OvApp", std::string("app.t")) - before, exempt ? 0u : 1u);
    }
}

TEST(BridgeRegistrationTeardown, AGuardRemovesOnlyItsOwnEntry) {
    using orvane::ovapp::bridge::PendingRequestTable;
    using orvane::ovapp::bridge::register_pending_request;
    auto table = std::make_shared<PendingRequestTable>();

    // Registered twice under one key: the first guard leaves the second entry.
    auto first = register_pending_request(*table, "r1", 1);
    auto second = register_pending_request(*table, "r1", 1);
    auto other = register_pending_request(*table, "r1", 2);  // another document's request
    // Three registrations give two entries, because the key is the document number together with
    // the request id: (1, "r1") was replaced and (2, "r1") stands beside it.
    EXPECT_EQ(table->size(), 2u);
    first.reset();
    EXPECT_EQ(table->size(), 2u);
    EXPECT_TRUE(table->cancel(1, "r1"));  // the entry is still there, and now removed by other means
    EXPECT_EQ(table->size(), 1u);

    // A guard whose entry was removed and replaced leaves the newer one.
    auto third = register_pending_request(*table, "r1", 1);
    // The entry of this guard was cancelled above, and the same key now belongs to the third
    // guard.
    second.reset();
    EXPECT_EQ(table->size(), 2u);
    third.reset();
    other.reset();
    EXPECT_EQ(table->size(), 0u);

    // A guard that outlives its table does nothing.
    auto orphan = register_pending_request(*table, "r2", 1);
    table.reset();
    // Nothing is left to count. The guard must notice that its table is gone instead of reaching
    // into freed memory.
    orphan.reset();
}

}  // namespace
