// Presenting real browser tabs: the readiness scripts run in a headless
// browser, and a ready tab becomes the main surface through the host backend.
#include "orvane/webview/testing/chromium_fixture.h"
#include "orvane/windows/testing/fake_backend.h"

#include <orvane/shell/runtime/browser_tabs.h>
#include <orvane/shell/runtime/layout.h>
#include <orvane/shell/runtime/services.h>
#include <orvane/shell/runtime/shell_runtime_state.h>
#include <orvane/shell/runtime/state.h>
#include <orvane/shell/runtime/testing/not_there_services.h>
#include <orvane/windows/webtag.h>

#include <ostrel/testing/loopback_http_server.h>

#include <fmt/format.h>

#include <future>

namespace orvane::shell::runtime::test {
namespace {

using namespace webview::testing;

// The registration happens as a side effect of initialising this variable, before the tests run.
// GoogleTest owns the environment, so it must not be deleted here.
[[maybe_unused]] auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new BrowserWorldCleanup);

// The browser's side as a real host answers it; readiness runs in the engine.
class RealTabServices final : public testing::NotThereServices {
public:
    std::vector<BrowserTabChromeEntry> tabs;

    // app.home is the one running app, which makes it the main app that the presented tabs cover.
    std::optional<RunningOvapp> find_running_ovapp(std::string_view id) override {
        if (id != "app.home") return std::nullopt;
        RunningOvapp app;
        app.app_id = "app.home";
        app.initial_page_path = "pages/index";
        return app;
    }
    std::vector<BrowserTabChromeEntry> list_browser_tabs() override { return tabs; }
    // Restoring succeeds at once, so the outcome of a presentation rests on the readiness check.
    std::expected<void, ShellError> restore_browser_tab(std::string_view) override { return {}; }
    // Wraps the callback and leaves the evaluation to the base class, so each script is recorded
    // together with the answer it really got.
    void evaluate_readiness(std::string_view webtag, std::string script, std::function<void(bool)> done) override {
        NotThereServices::evaluate_readiness(webtag, script, [this, script, done = std::move(done)](bool ready) {
            {
                // The pair is stored before done runs, so a test woken by the outcome already
                // finds it. The lock ends with the inner block: done may lead to another
                // evaluation or a call of evaluated(), which would deadlock on this mutex if it
                // were still held.
                std::lock_guard lock(mutex_);
                evaluated_.emplace_back(script, ready);
            }
            done(ready);
        });
    }
    // Returns a copy made under the lock, so the caller can read it while further answers arrive.
    std::vector<std::pair<std::string, bool>> evaluated() {
        std::lock_guard lock(mutex_);
        return evaluated_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, bool>> evaluated_;
};

// The same page answers every request. Content-Length is taken from the body, so the text can
// change without breaking the response.
std::string page_with_content(const std::string&) {
    const std::string body = "<!doctype html><title>t</title><p>content</p>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

class RealTabPresentation : public ChromiumTest {
protected:
    void SetUp() override {
        ChromiumTest::SetUp();
        // A skip in the base set-up returns only from that function, so this one has to stop by
        // itself before it installs services for a browser that is not there.
        if (::testing::Test::IsSkipped()) return;
        (void)windows::testing::fake_backend().take_calls();
        services = std::make_shared<RealTabServices>();
        ASSERT_TRUE(install_shell_services(shell_services_of(services)));
    }
    // The shared services are replaced before the browser side is torn down, so later tests do not
    // reach this fixture's object. GoogleTest also runs this after a skipped set-up.
    void TearDown() override {
        shell::runtime::testing::install_not_there_shell_services();
        ChromiumTest::TearDown();
    }

    // A tab of the fake browser table whose web view lives in the engine.
    std::shared_ptr<webview::WebViewSession> live_tab(const std::string& id) {
        // The table entry and the web view must agree on path and instance, because the webtag
        // built from them is what links the two: id tab-1 gives /tabs/tab-1 with instance 1 on
        // both sides.
        BrowserTabChromeEntry entry;
        entry.tab_id = id;
        entry.page_path = "/tabs/" + id;
        entry.instance = 1;
        services->tabs.push_back(entry);
        return create(webview::WebViewBuilder::browser(windows::format_webtag(kBrowserAppId, entry.page_path, 1)));
    }

    // Reactivates the tab and waits for the presentation's outcome.
    std::string present(const std::string& id, bool allow_blank) {
        // The callback shares ownership of the promise, so an outcome that arrives after the wait
        // has timed out still has a valid object to write to.
        auto outcome = std::make_shared<std::promise<std::string>>();
        auto result = outcome->get_future();
        reactivate_browser_tab("app.home", id, allow_blank, std::nullopt,
                               [outcome](std::expected<void, platform::PlatformError> r) {
                                   outcome->set_value(r ? "ok" : platform::to_string(r.error()));
                               });
        // The wait is bounded, so a lost callback shows up as a failed comparison with "no
        // outcome" instead of hanging the run.
        if (result.wait_for(kPatience) != std::future_status::ready) return "no outcome";
        return result.get();
    }

    ShellRuntimeState runtime_state;
    std::shared_ptr<RealTabServices> services;
};

TEST_F(RealTabPresentation, AReadyTabRunsItsReadinessScriptAndBecomesTheMainSurface) {
    ostrel::testing::LoopbackHttpServer server(page_with_content);
    auto page = live_tab("tab-1");
    ASSERT_TRUE(page);
    // The content has to be loaded before the strict check runs; the second tab is left blank on
    // purpose.
    load(page, server.origin() + "/page");
    auto blank = live_tab("tab-2");
    ASSERT_TRUE(blank);
    // The strict script refuses a blank page; the blank-tolerant one takes it.
    EXPECT_EQ(eval(blank, std::string(readiness_script(false))), nlohmann::json(false));

    const auto tag1 = windows::format_webtag(kBrowserAppId, "/tabs/tab-1", 1);
    const auto tag2 = windows::format_webtag(kBrowserAppId, "/tabs/tab-2", 1);
    struct Case {
        std::string tab;
        std::string tag;
        bool allow_blank;
    };
    // The loaded page goes through the strict script and the blank one through the tolerant
    // script, so both choices of readiness_script are covered.
    for (const auto& c : {Case{"tab-1", tag1, false}, Case{"tab-2", tag2, true}}) {
        EXPECT_EQ(present(c.tab, c.allow_blank), "ok") << c.tab;
        // Stops the test here if nothing was evaluated, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(services->evaluated().empty()) << c.tab;
        // Ready at the first check: one evaluation of the chosen script, answered true.
        EXPECT_EQ(services->evaluated().back(), (std::pair{std::string(readiness_script(c.allow_blank)), true}))
            << c.tab;
        EXPECT_EQ(presented_browser_tab_id(), c.tab);
        EXPECT_TRUE(published_shell_window_record(c.tag).has_value()) << c.tab;
        // Taking the calls also clears them, so the second tab is not compared with the first
        // tab's presentation.
        auto calls = windows::testing::fake_backend().take_calls();
        std::erase_if(calls, [](const std::string& call) { return !call.starts_with("present_group_main"); });
        EXPECT_EQ(calls, std::vector<std::string>{"present_group_main " + c.tag}) << c.tab;
    }
    // One evaluation for each of the two tabs, so neither check was repeated.
    EXPECT_EQ(services->evaluated().size(), 2u);
    // The second tab covered the first, yet the covered main is still the app beneath both.
    EXPECT_EQ(covered_main_id(), "app.home");
}

}  // namespace
}  // namespace orvane::shell::runtime::test
