// Page records: state, tokens and parts; document start and load finished;
// the page-chrome bootstrap script run in a script engine.
#include <gtest/gtest.h>

#include <vesk/context.h>
#include <vesk/runtime.h>

#include "instance_test_support.h"
#include "orvane/base/base64url.h"
#include "orvane/ovapp/core/document_start.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/core/page_instance.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

// A web view that records the scripts it ran and fails those holding "FAIL".
class RecordingWebView : public PageWebView {
public:
    // The script is stored before the check for "FAIL", so a failing script still appears in
    // ran(), at its place in the order.
    std::expected<void, OvAppError> execute_script(std::string_view script) override {
        std::lock_guard lock(mutex);
        scripts.emplace_back(script);
        if (script.find("FAIL") != std::string_view::npos) return std::unexpected(OvAppError::web_view("script failed"));
        return {};
    }
    std::expected<void, OvAppError> load_html(std::string_view) override { return {}; }
    void close(std::string_view) override {}
    // Returns a copy made under the mutex, so the result does not change if another script runs
    // while a test looks at it.
    std::vector<std::string> ran() {
        std::lock_guard lock(mutex);
        return scripts;
    }
    std::mutex mutex;
    std::vector<std::string> scripts;
};

class PageRecords : public HostFixture {
protected:
    // Sets up app "app.p" on a small bundle on disk that declares one page, pages/a. The bundle
    // holds no configuration file for that page, so pages built from it start from the default
    // configuration unless a test writes one.
    void SetUp() override {
        HostFixture::SetUp();
        bundle_ = root() / "bundle";
        write_file(bundle_ / "ovapp.json",
                   R"({"appId": "app.p", "appName": "P", "version": "1.0.0", "pages": [{"name": "a", "path": "pages/a"}]})");
        set_app_source_override_value("app.p", AppSourceOverride::dev_path(bundle_));
        // The sending end goes to the app through the pool handle and the receiving end stays with
        // the fixture. The test thus reads what the app sends to its logic side, through
        // received_page_events().
        auto [sender, receiver] = appservice::service_channel();
        receiver_ = std::make_unique<appservice::ServiceReceiver>(std::move(receiver));
        pool_ = std::make_shared<WorkerPoolHandle>(WorkerPoolHandle{std::move(sender), appservice::WorkerRegistry::create()});
        auto created = create_regular_ovapp("app.p", platform_, pool_, false, io_.get_executor());
        ASSERT_TRUE(created);
        app_ = *created;
        app_->bind_self(app_);
    }

    // Empties the channel without waiting and keeps the kinds of the page events in arrival order.
    // Messages of other types are taken out and dropped, so a second call sees just what was sent
    // after the first.
    std::vector<std::string> received_page_events() {
        std::vector<std::string> kinds;
        for (;;) {
            auto message = receiver_->try_receive();
            if (!message) return kinds;
            if (auto* event = std::get_if<appservice::PageEvent>(&message->body)) kinds.push_back(event->kind);
        }
    }

    fs::path bundle_;
    // The tests below never run this context; it only supplies the executor the app is created
    // with. It is declared before app_, so the fixture's reference to the app is dropped first.
    asio::io_context io_;
    std::unique_ptr<appservice::ServiceReceiver> receiver_;
    std::shared_ptr<WorkerPoolHandle> pool_;
    std::shared_ptr<OvApp> app_;
};

TEST(PageTokens, SixteenRandomBytesInUnpaddedBase64Url) {
    const auto a = new_page_token();
    const auto b = new_page_token();
    // 16 bytes are 128 bits, and at 6 bits per character that takes 22 characters. The padded form
    // would end in "==" and be 24 long.
    EXPECT_EQ(a.size(), 22u);
    EXPECT_EQ(a.find('='), std::string::npos);
    auto bytes = orvane::base::base64url_decode(a);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 16u);
    EXPECT_NE(a, b);

    // The fall-back when the random source fails: nanoseconds since the epoch,
    // 128-bit little endian; 0 before 1970.
    const auto at = std::chrono::system_clock::time_point(std::chrono::nanoseconds(0x0102030405060708));
    // The lowest byte, 0x08, comes first. The nanosecond count fills only 64 bits, so the upper
    // eight bytes stay zero.
    const std::array<std::uint8_t, 16> expected{8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(page_token_time_bytes(at), expected);
    // A time five seconds before the epoch gives all zero bytes; the negative count is not wrapped
    // into a large unsigned number.
    EXPECT_EQ(page_token_time_bytes(std::chrono::system_clock::time_point(-std::chrono::seconds(5))),
              (std::array<std::uint8_t, 16>{}));

    const auto id = new_page_instance_token();
    // The text form of a UUID is 32 hex digits and four hyphens. Index 14 is the first digit of
    // the third group (8 + 1 + 4 + 1 characters precede it), which holds the version; 4 means
    // random.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
}

TEST(PageConfigFiles, NameRule) {
    // Leading slashes and a closing ".html" are dropped before ".json" is added. The dot in "v1.2"
    // belongs to a directory and must not be taken for an extension. A path of slashes alone means
    // the index page, while a blank path has no file name at all.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"pages/home/home", "pages/home/home.json"},
        {"/pages/home/home.html", "pages/home/home.json"},
        {"pages/v1.2/home", "pages/v1.2/home.json"},
        {"/", "pages/index/index.json"},
        {"///", "pages/index/index.json"},
        {"  ", std::nullopt},
    };
    for (const auto& [path, file] : cases) EXPECT_EQ(page_config_file_name(path), file) << path;
}

TEST_F(PageRecords, PageStateFallsBackToTheDefaultConfiguration) {
    // No file: the default, no error.
    auto missing = new_page_state(*app_, "pages/a");
    EXPECT_EQ(missing.config, PageConfig{});
    // The error tells an absent file from an unreadable one: both give the default configuration,
    // but only the unreadable one sets config_error.
    EXPECT_FALSE(missing.config_error);
    EXPECT_TRUE(missing.has_logic);
    EXPECT_EQ(missing.document_load_state, DocumentLoadState::NotStarted);
    EXPECT_FALSE(missing.leave_guard);

    // A file that reads.
    write_file(bundle_ / "pages" / "b.json",
               R"({"navigationStyle": "custom", "enablePullDownRefresh": true,
                   "navigationBar": {"title": "B", "style": {"backgroundColor": "#112233"}}})");
    auto read = new_page_state(*app_, "pages/b");
    EXPECT_EQ(read.config.navigation_style, NavigationStyle::Custom);
    EXPECT_TRUE(read.config.enable_pull_down_refresh);
    // The view state takes its value from the file's "navigationStyle", so a page that draws its
    // own bar is known as such from the start.
    EXPECT_TRUE(read.view_state.custom_navigation);
    // The colour is stored as RGBA with alpha in the lowest byte. "#112233" names no alpha, so FF,
    // fully opaque, is filled in.
    EXPECT_EQ(read.config.navigation_bar.style.background_color, ColorRgba{0x112233FF});

    // Files that do not read: the default, the failure logged and kept.
    struct Case {
        const char* page;
        const char* text;
        const char* error;
    };
    // Three stages can fail: parsing the JSON, matching a name, and reading a value. Names are
    // case-sensitive, so "custom" reads above but "Custom" does not. "#11223344" is refused
    // because this field takes no alpha, and its message gives the path of the field inside the
    // file.
    const Case cases[] = {
        {"pages/c", "{not json", "pages/c.json is not valid JSON file"},
        {"pages/d", R"({"navigationStyle": "Custom"})", "pages/d.json: unknown variant `Custom`"},
        {"pages/e", R"({"navigationBar": {"style": {"foregroundColor": "#11223344"}}})",
         "pages/e.json.navigationBar.style.foregroundColor: expected opaque #RRGGBB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        write_file(bundle_ / (std::string(c.page) + ".json"), c.text);
        // The capture is new for each case and starts before the state is built, so the count of
        // one line below covers this page alone.
        LogCapture log;
        auto state = new_page_state(*app_, c.page);
        EXPECT_EQ(state.config, PageConfig{});
        ASSERT_TRUE(state.config_error);
        EXPECT_NE(state.config_error->find(c.error), std::string::npos) << *state.config_error;
        const auto lines = log.containing(std::string("Page config load failed for ") + c.page + ": ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level(), orvane::log::Level::Error);
        EXPECT_EQ(lines[0].appid(), "app.p");
        EXPECT_EQ(lines[0].path(), c.page);
    }
}

TEST_F(PageRecords, PagesOfOnePathGetTheirOwnPieces) {
    const auto base = snapshot_document_start_scripts(*app_).size();  // the chrome bootstrap
    EXPECT_EQ(base, 1u);
    app_->append_document_start_script("first();");
    // build_page takes the app's script list as it stands at the call. This page therefore gets
    // the bootstrap and first(), two scripts, and the next one gets three.
    auto one = build_page(app_, "pages/a");
    app_->append_document_start_script("second();");
    auto two = build_page(app_, "pages/a");
    EXPECT_NE(one->instance_id, two->instance_id);
    EXPECT_NE(one->page_token, two->page_token);
    // This compares the counter objects, not their counts. With a shared counter, a load of one
    // page would also count as a load of the other.
    EXPECT_NE(one->load_counter, two->load_counter);
    EXPECT_NE(one->operation_lock, two->operation_lock);
    EXPECT_EQ(one->load_counter->get(), 0u);
    EXPECT_FALSE(one->lifecycle_value->get());
    EXPECT_EQ(one->document_start_scripts.size(), base + 1);  // later additions do not reach it
    EXPECT_EQ(two->document_start_scripts.size(), base + 2);
    EXPECT_EQ(snapshot_document_start_scripts(*app_).size(), base + 2);
    EXPECT_EQ(one->service->page.instance_id, one->instance_id);
}

TEST_F(PageRecords, LoadStartRunsScriptsThenPushesChromeAndReleasesEvents) {
    app_->append_document_start_script("one();");
    // The failing script stands in the middle to show that the ones after it still run.
    app_->append_document_start_script("FAIL();");
    app_->append_document_start_script("three();");
    auto page = build_page(app_, "pages/a");
    auto webview = std::make_shared<RecordingWebView>();
    page_bind_webview(*page, webview);
    {
        std::lock_guard lock(page->state_mutex);
        // A set leave guard and a queued event are left over from before the document starts; the
        // start has to clear the first and send the second.
        page->state.leave_guard = true;
        page->state.pending_events.push_back({"onReady", nlohmann::json::object()});
    }
    // Moves the app's chrome revision from 0 to 1, the number the pushed layout carries below.
    next_page_revision(*app_);

    LogCapture log;
    inject_document_start_scripts(*page);
    const auto ran = webview->ran();
    // The bootstrap, the three appended scripts and the chrome push make five.
    ASSERT_EQ(ran.size(), 5u);
    EXPECT_NE(ran[0].find("__orvaneApplyPageChrome"), std::string::npos);  // the bootstrap, added at set-up
    EXPECT_EQ(ran[1], "one();");
    EXPECT_EQ(ran[2], "FAIL();");
    EXPECT_EQ(ran[3], "three();");
    // The push has to come last, since it calls the function that the bootstrap defines. Its "if
    // (f)" turns the call into nothing in a document where that function is absent. No capsule is
    // known here, so the rectangle is null and its inset 0.
    EXPECT_EQ(ran[4], R"(var f = window.__orvaneApplyPageChrome; if (f) f({"revision":1,"topInset":0.0,)"
                      R"("bottomInset":0.0,"capsuleRect":null,"capsuleInlineEndInset":0.0}, "light");)");
    const auto failures = log.containing("document-start script injection failed: ");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path(), "pages/a");
    {
        std::lock_guard lock(page->state_mutex);
        EXPECT_FALSE(page->state.leave_guard);
        EXPECT_EQ(page->state.document_load_state, DocumentLoadState::Started);
        EXPECT_TRUE(page->state.pending_events.empty());
    }
    // The event left the page's queue and reached the service channel, exactly once.
    EXPECT_EQ(received_page_events(), std::vector<std::string>{"onReady"});

    // Without a web view: no scripts, the state still advances.
    auto bare = build_page(app_, "pages/a");
    bare->state.leave_guard = true;
    inject_document_start_scripts(*bare);
    EXPECT_FALSE(bare->state.leave_guard);
    EXPECT_EQ(bare->state.document_load_state, DocumentLoadState::Started);
}

TEST_F(PageRecords, LoadFinishedPublishesIsolatedChromeAndCountsLoads) {
    asio::io_context io;
    auto plain = build_page(app_, "pages/a");
    on_page_load_finished(plain, io.get_executor());
    // The work runs on the executor passed in, so the test drives this context until the counter
    // moves instead of reading it straight after the call.
    ASSERT_TRUE(run_until(io, [&] { return plain->load_counter->get() == 1; }));
    // This page is neither isolated nor drawing its own bar, so finishing its load publishes no
    // chrome and uses up no revision.
    EXPECT_EQ(current_page_revision(*app_), 0u);
    EXPECT_EQ(plain->state.document_load_state, DocumentLoadState::Loaded);

    // An isolated page drawing its own bar asks the host for the capsule; an
    // answer that does not read fails the publication, the load still counts.
    LogCapture log;
    auto isolated = build_page(app_, "pages/a", PageBuildOptions{.isolated = true});
    auto webview = std::make_shared<RecordingWebView>();
    page_bind_webview(*isolated, webview);
    // Set by hand because the bundle has no configuration file for pages/a that would turn it on.
    isolated->state.view_state.custom_navigation = true;
    app_->lock_page_session()->page_table.emplace(isolated->instance_id, isolated);
    std::string answer = "[88,32,8,8,40]";
    // The lambda holds answer by reference, so assigning a new string below changes the host's
    // reply without installing the query again.
    install_capsule_query([&](const std::string&) { return std::optional<std::string>(answer); });
    on_page_load_finished(isolated, io.get_executor());
    ASSERT_TRUE(run_until(io, [&] { return isolated->load_counter->get() == 1; }));
    EXPECT_EQ(log.count_containing("Failed to publish isolated page chrome: Invalid parameter: page chrome rect: "
                                   "invalid length 5, expected struct PageChromeRect with 6 elements"),
              1u);
    // The failed publication ran nothing in the web view, so the single script counted after the
    // next load belongs to that load.
    EXPECT_TRUE(webview->ran().empty());

    answer = R"({"width":88,"height":32,"top":8,"right":8,"bottom":40,"left":64})";
    on_page_load_finished(isolated, io.get_executor());
    ASSERT_TRUE(run_until(io, [&] { return isolated->load_counter->get() == 2; }));
    ASSERT_EQ(webview->ran().size(), 1u);
    // The revision goes from 0 to 2 over the two loads of this page, so the failed publication
    // used up a number as well. Gaps are harmless to the page, which only compares for newer.
    EXPECT_EQ(webview->ran()[0],
              R"(var f = window.__orvaneApplyPageChrome; if (f) f({"revision":2,"topInset":0.0,"bottomInset":0.0,)"
              R"("capsuleRect":{"width":88.0,"height":32.0,"top":8.0,"right":8.0,"bottom":40.0,"left":64.0},)"
              R"("capsuleInlineEndInset":100.0}, "light");)");
    // The query refers to the local answer, so it is taken out before that string goes out of
    // scope.
    install_capsule_query(nullptr);
}

class BootstrapScript : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = vesk::Runtime::create();
        ASSERT_TRUE(created);
        runtime_ = std::move(*created);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context);
        context_ = std::make_unique<vesk::Context>(std::move(*context));
        // A document with a root element that records what is set on it.
        run(R"(
            var window = globalThis;
            var props = {}, attrs = {}, events = [];
            var document = { documentElement: {
                style: { setProperty: function (k, v) { props[k] = v; } },
                setAttribute: function (k, v) { attrs[k] = v; } } };
            function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }
            window.dispatchEvent = function (e) { events.push(e.type + ":" + e.detail.revision); };
        )");
    }
    // The context was made by the runtime, so it is released first.
    void TearDown() override {
        context_.reset();
        runtime_.reset();
    }

    // Evaluates source and returns its value as JSON. A script error fails the test but still
    // returns null, as do undefined and a value that does not convert, so a property that was
    // never set shows up as a plain mismatch in the caller.
    nlohmann::json run(std::string_view source) {
        auto value = context_->eval(source);
        EXPECT_TRUE(value) << (value ? "" : vesk::to_string(value.error()));
        if (!value || value->is_undefined()) return nullptr;
        auto json = value->to_json();
        return json ? *json : nlohmann::json();
    }

    std::unique_ptr<vesk::Runtime> runtime_;
    std::unique_ptr<vesk::Context> context_;
};

TEST_F(BootstrapScript, DefinesTheChromeApiOnceAndIgnoresOlderLayouts) {
    EffectivePageChromeLayout layout;
    // Starting at 3 leaves room for an older layout, 2, and a newer one, 4, further down.
    layout.revision = 3;
    layout.top_inset = 44;
    // The layout and the colour scheme are written into the script itself, so evaluating it both
    // defines the API and shows the first layout.
    run(page_chrome_bootstrap_script(*serialize_page_chrome_layout(layout), scheme_json(true)));
    EXPECT_EQ(run("props['--ov-page-chrome-top-inset']"), "44px");
    // This layout has no capsule rectangle. The six properties are still set, to 0px, rather than
    // left out.
    for (const char* edge : {"top", "right", "bottom", "left", "width", "height"})
        EXPECT_EQ(run(std::string("props['--ov-page-chrome-capsule-") + edge + "']"), "0px") << edge;
    EXPECT_EQ(run("attrs['data-theme']"), "dark");
    EXPECT_EQ(run("document.documentElement.style.colorScheme"), "dark");
    EXPECT_EQ(run("ovPageChrome.layout.revision"), 3);
    EXPECT_EQ(run("Object.isFrozen(ovPageChrome.layout)"), true);
    // Object.keys lists enumerable properties only, so -1 means the function exists without
    // showing up when a page lists its globals.
    EXPECT_EQ(run("Object.keys(window).indexOf('__orvaneApplyPageChrome')"), -1);
    const auto first = run("String(window.__orvaneApplyPageChrome)");

    // Running again in the same document keeps the first definition; an older
    // layout changes nothing; a newer one is shown with its rectangle.
    layout.revision = 2;
    layout.top_inset = 10;
    // Revision 2 is below the 3 already shown, so the top inset stays at 44px and does not become
    // 10px.
    run(page_chrome_bootstrap_script(*serialize_page_chrome_layout(layout), scheme_json(false)));
    EXPECT_EQ(run("String(window.__orvaneApplyPageChrome)"), first);
    EXPECT_EQ(run("ovPageChrome.layout.revision"), 3);
    EXPECT_EQ(run("props['--ov-page-chrome-top-inset']"), "44px");

    run(R"(window.__orvaneApplyPageChrome({revision: 4, topInset: 1, bottomInset: 2, capsuleInlineEndInset: 3,
          capsuleRect: {width: 80, height: 32, top: 6, right: 7, bottom: 38, left: 9}}, "light"))");
    EXPECT_EQ(run("props['--ov-page-chrome-capsule-width']"), "80px");
    EXPECT_EQ(run("props['--ov-page-chrome-capsule-inline-end-inset']"), "3px");
    // Object.freeze works on one level only, so the nested rectangle has to be frozen separately
    // from the layout.
    EXPECT_EQ(run("Object.isFrozen(ovPageChrome.layout.capsuleRect)"), true);
    EXPECT_EQ(run("attrs['data-theme']"), "light");
    // One event per layout shown: the ignored revision 2 sent none.
    EXPECT_EQ(run("events"), nlohmann::json({"ovpagechromechange:3", "ovpagechromechange:4"}));
}

}  // namespace
