/*
 * Exercises the open-URL and UI-update hooks against fake services, with a spawner that parks each
 * background task in a vector instead of running it. A test calls a hook, checks what it did at
 * once, then lets run_spawned() play the background part and reads the recorded calls through
 * take(). The home app is registered with session 9 and named as the home control app, which is
 * why the expected calls carry "app.home/9". The spawner and the URL handler are installed through
 * free functions, so teardown takes them out before the base fixture goes.
 */
#include "orvane/shell/runtime/host_hooks.h"

#include <gtest/gtest.h>

#include "orvane/ovapp/page/host_surfaces.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

// Counts the drains of the UI-update queue (one read of the current main
// each) and can post a request from inside a drain.
struct DrainCounter : FakeServices {
    int drains = 0;
    std::function<void()> during_drain;
    std::optional<std::string> current_main_ovapp_id() override {
        ++drains;
        // The exchange empties during_drain before the callback runs, so it fires in one drain. If
        // it stayed set, each drain would post a new request and the draining task would never
        // finish.
        if (auto f = std::exchange(during_drain, nullptr)) f();
        return std::nullopt;
    }
};

class HostHooks : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The spawner captures this fixture, so it must not outlive it; TearDown replaces it with
        // nullptr for that reason.
        install_ui_update_spawner([this](std::function<void()> task) { spawned.push_back(std::move(task)); });
        services->apps.emplace("app.home", running("app.home"));
        services->apps["app.home"].session_id = 9;
        windows::chrome::set_home_control_app_id("app.home");
    }
    void TearDown() override {
        install_ui_update_spawner(nullptr);
        ovapp::install_url_handler(nullptr);
        RuntimeTest::TearDown();
    }
    // Runs parked tasks in the order they were spawned until none is left, including tasks that a
    // running task adds. Each is moved out and erased before the call, because a push_back from
    // inside it could move the vector's elements.
    void run_spawned() {
        while (!spawned.empty()) {
            auto task = std::move(spawned.front());
            spawned.erase(spawned.begin());
            task();
        }
    }
    std::vector<std::function<void()>> spawned;
};

TEST_F(HostHooks, UiUpdateRequestsCoalesceIntoOneTask) {
    auto counter = std::make_shared<DrainCounter>();
    // The counter takes the place of the fixture's services, so the drains that follow are counted
    // by it.
    ASSERT_TRUE(install_shell_services(shell_services_of(counter)));
    // Four requests for two distinct apps: neither a repeated app nor a new one may start a second
    // task while the first is still waiting.
    for (auto app : {"app.a", "app.a", "app.b", "app.a"}) handle_ui_update_request(app);
    EXPECT_EQ(spawned.size(), 1u) << "one task for all requests";
    // A request that arrives while the task drains is taken by the same task.
    counter->during_drain = [] { handle_ui_update_request("app.c"); };
    // The first drain posts app.c while the task is still running. The task then drains again
    // instead of spawning a successor, which makes two drains and leaves the vector empty.
    run_spawned();
    EXPECT_EQ(counter->drains, 2) << "the first take and the request that came during it";
    EXPECT_TRUE(spawned.empty());

    handle_ui_update_request("app.a");
    EXPECT_EQ(spawned.size(), 1u) << "a finished task lets the next request start one";
    run_spawned();
    EXPECT_EQ(counter->drains, 3);
}

TEST_F(HostHooks, OnlyWebUrlsOpenInATabOthersReachTheSystemOpenerWhichRefusesThem) {
    ovapp::install_url_handler(shell_url_handler());
    for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "blob:x", "ov://a/b"}) {
        SCOPED_TRACE(url);
        // The log keeps growing across the loop, so each URL is measured against the count taken
        // just before it.
        const auto refused = logs.count_containing("Refused to open URL outside the host");
        ovapp::open_url_externally({"app.x", url, true});
        run_spawned();
        EXPECT_EQ(services->take(), std::vector<std::string>{}) << "no tab opened";
        EXPECT_EQ(logs.count_containing("Refused to open URL outside the host"), refused + 1);
        // Called directly, the hook gives the default answer for these URLs even with target 2,
        // the value that opens a tab for a web URL.
        EXPECT_EQ(handle_open_url({"app.x", url, true, 2}), OpenUrlAnswer{});
    }
    // The scheme is matched without regard to case, and orvane: pages count as tab content next to
    // web URLs.
    EXPECT_TRUE(opens_in_browser_tab("HTTPS://example.com"));
    EXPECT_TRUE(opens_in_browser_tab("orvane://downloads"));
    EXPECT_FALSE(opens_in_browser_tab("mailto:a@b.c"));
}

TEST_F(HostHooks, ScriptOpenUrlKeepsItsTargetThroughTheUrlHandler) {
    ovapp::install_url_handler(shell_url_handler());
    // The last field is false, so the open happens in the background and the tab appears once
    // run_spawned() has run.
    ovapp::OpenUrlRequest request{"app.x", "https://example.com/", false};
    request.target = 3;  // openUrl's "aside"
    ASSERT_TRUE(ovapp::open_url_for_app(request));
    run_spawned();
    const auto calls = services->take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "open_standalone_tab https://example.com/ app.home/9 -> tab-1") << "a side-panel tab";
}

TEST_F(HostHooks, SynchronousOpensATabByTargetAndPresentsIt) {
    // With the third field true the tab is opened before the call returns, so the answer already
    // holds the tab id that the recorded call must end with.
    auto tab = handle_open_url({"app.x", "https://example.com/", true, 2});
    EXPECT_EQ(tab.kind, OpenUrlAnswer::Kind::Handled);
    auto calls = services->take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "open_tab https://example.com/ app.home/9 -> " + tab.tab_id);

    auto aside = handle_open_url({"app.x", "https://example.com/", true, 3});
    EXPECT_EQ(services->take().front(), "open_standalone_tab https://example.com/ app.home/9 -> " + aside.tab_id);

    // The browser mini-app's open while no tab is presented only relayouts.
    auto quiet = handle_open_url({"app.orvane.browser", "https://example.com/", true, 2});
    EXPECT_EQ(services->take(), (std::vector<std::string>{
                                    "open_tab https://example.com/ app.home/9 -> " + quiet.tab_id,
                                    "relayout app.home"}));

    EXPECT_EQ(handle_open_url({"app.x", "https://example.com/", true, 0}), OpenUrlAnswer{}) << "external";
    // Removing the app leaves its id set as home control app. That is reported as an error,
    // whereas having no home control app at all, as set further down, gives the plain default
    // answer.
    services->apps.erase("app.home");
    EXPECT_EQ(handle_open_url({"app.x", "https://example.com/", true, 2}).error,
              "shell owner app is not active: app.home");
    windows::chrome::set_home_control_app_id(std::nullopt);
    EXPECT_EQ(handle_open_url({"app.x", "https://example.com/", true, 2}), OpenUrlAnswer{});
}

TEST_F(HostHooks, AsynchronousOpensInTheBackground) {
    // The answer comes back before any service is called; the tab is opened and the app relaid
    // when the parked task runs.
    EXPECT_EQ(handle_open_url({"app.orvane.browser", "http://example.com/", false, 2}).kind,
              OpenUrlAnswer::Kind::HandledInBackground);
    EXPECT_EQ(services->take(), std::vector<std::string>{});
    run_spawned();
    EXPECT_EQ(services->take(), (std::vector<std::string>{"open_tab http://example.com/ app.home/9 -> tab-1",
                                                          "relayout app.home"}));
    services->apps.erase("app.home");
    // Here the background task is called directly with its owner gone. It has no caller to answer,
    // so the failure shows up as one log line.
    in_app_open_url_task("app.home", "http://example.com/", true, false);
    EXPECT_EQ(logs.count("no shell owner app for in-app open-url of http://example.com/"), 1u);
}

}  // namespace
}  // namespace orvane::shell::runtime::test
