/*
 * Presents the different kinds of main surface for a home app and checks the returned error text,
 * the result given to the completion and the calls made on the services. A browser main is
 * presented in two stages: the call itself opens or activates a tab, and the rest waits for the
 * web view and runs when the test drives the timer. A mini-app main is shown directly if the app
 * runs and is opened first if it does not. The return value covers what fails at once, so the
 * completion must be read separately.
 */
#include "orvane/shell/runtime/main_surface.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

namespace chrome = windows::chrome;

class MainSurface : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace("app.home", running("app.home"));
        // One surface of each kind. "blank" and "blank-slash" differ by a single slash, which
        // decides whether a blank page is accepted, and "nb" is a browser declared as native
        // content without a URL.
        services->main_surfaces["page"] = chrome::PageContent{"app.x", "pages/a"};
        services->main_surfaces["term"] = chrome::NativeContent{"terminal", std::nullopt};
        services->main_surfaces["web"] = chrome::BrowserContent{"https://example.com/", false};
        services->main_surfaces["blank"] = chrome::BrowserContent{"about:blank", false};
        services->main_surfaces["blank-slash"] = chrome::BrowserContent{"about:blank/", false};
        services->main_surfaces["nb"] = chrome::NativeContent{"browser", std::nullopt};
        services->main_surfaces["app"] = chrome::OvappContent{"app.mail", std::string("pages/inbox?x=1")};
    }
};

TEST_F(MainSurface, KindsThatCannotPresentReportTheirText) {
    struct Case {
        std::string surface;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"page", R"(unsupported Windows main surface: Page { app_id: "app.x", path: "pages/a" })"},
        {"term", "native main is unavailable: terminal"},
        {"nope", "unknown main surface: nope"},
    };
    for (const auto& c : cases) {
        // The terminal case ends the presentation, so a tab is presented anew before each case to
        // make the check at the end of the loop meaningful.
        set_presented_browser_tab("tab-1");
        Completion done;
        EXPECT_EQ(present_main_surface("app.home", c.surface, done.callback()), c.result) << c.surface;
        // A known surface that cannot be presented reports to the completion as well, with a
        // prefix. For an unknown id the completion hears nothing, so "none" stays and the returned
        // text is the only report.
        EXPECT_EQ(*done.got, c.surface == "nope" ? "none" : "Platform error: " + c.result) << c.surface;
        // Only the terminal ends the browser presentation.
        EXPECT_EQ(presented_browser_tab_id().has_value(), c.surface != "term") << c.surface;
    }
}

// The web-view tag of a tab the fake browser opened.
std::string tab_tag(std::string_view tab) { return fmt::format("app.orvane.browser:/tabs/{}#0", tab); }

TEST_F(MainSurface, BrowserMainReusesItsTabUntilTheTabIsGone) {
    Completion first;
    EXPECT_EQ(present_main_surface("app.home", "web", first.callback()), std::nullopt);
    // The tab is opened, restored and made active within the call, before any timer work.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"open_tab https://example.com/ app.home/1 -> tab-1",
                                                          "restore_tab tab-1", "set_active tab-1"}));
    EXPECT_EQ(windows::chrome::home_control_app_id(), "app.home");
    // The presentation runs on the runtime and takes the place of the declared surface.
    EXPECT_EQ(*first.got, "none");
    // The web view must exist and be ready before the presentation can go on. Both are set up
    // before the timer runs, so the first attempt already succeeds.
    services->webviews.insert(tab_tag("tab-1"));
    services->ready.insert(tab_tag("tab-1"));
    timer->run_ready();
    EXPECT_EQ(*first.got, "ok");
    // The tab's web view takes the cover first, then the declared surface is activated and the app
    // is relaid. The completion reports "ok" after the timer has run.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"lay_cover none", "cover " + tab_tag("tab-1"),
                                                          "activate_surface app.home web", "relayout app.home"}));

    // The surface remembers tab-1, and that tab still exists, so it is activated and no second one
    // is opened.
    EXPECT_EQ(present_main_surface("app.home", "web"), std::nullopt);
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"activate_tab tab-1", "restore_tab tab-1", "set_active tab-1"}));

    // The remembered id now points to a tab that is gone. The next call must notice this, open
    // tab-2 and remember it instead.
    services->tabs.clear();
    EXPECT_EQ(present_main_surface("app.home", "web"), std::nullopt);
    EXPECT_EQ(services->take(), (std::vector<std::string>{"open_tab https://example.com/ app.home/1 -> tab-2",
                                                          "restore_tab tab-2", "set_active tab-2"}));
    EXPECT_EQ(browser_main_tab("web"), "tab-2");
}

TEST_F(MainSurface, OnlyExactlyAboutBlankAllowsABlankPage) {
    struct Case {
        std::string surface;
        bool allow_blank;
    };
    const std::vector<Case> cases = {{"blank", true}, {"blank-slash", false}, {"nb", true}};
    for (const auto& c : cases) {
        // Switched on again for each case, so the check after the call shows that presenting a
        // browser main is what switches it off.
        set_browser_only_mode(true);
        // Scripts from the previous case are dropped, so the first one recorded belongs to this
        // surface.
        services->scripts.clear();
        (void)present_main_surface("app.home", c.surface);
        EXPECT_FALSE(browser_only_mode()) << c.surface;
        // The tab id is known only after the presentation has begun. The web view is made to exist
        // but is not marked ready, so the readiness script is run and can be compared.
        services->webviews.insert(tab_tag(browser_main_tab(c.surface).value_or("?")));
        timer->run_ready();
        ASSERT_FALSE(services->scripts.empty()) << c.surface;
        EXPECT_EQ(services->scripts.front(), readiness_script(c.allow_blank)) << c.surface;
        timer->advance(std::chrono::seconds(5));  // the never-ready page ends its attempts
    }
}

TEST_F(MainSurface, BrowserMainNeedsARunningOwner) {
    Completion done;
    // The missing owner is found before any tab work and returned directly. The completion is left
    // untouched, so a caller must look at the returned text.
    EXPECT_EQ(present_browser_main("app.gone", "web", "https://x.y/", done.callback()),
              "home control ovapp is not active: app.gone");
    EXPECT_EQ(*done.got, "none");
}

TEST_F(MainSurface, RunningMiniAppIsPresentedAndOtherNativeMainsHidden) {
    services->apps.emplace("app.mail", running("app.mail"));
    // Besides the requested surface, two others of kind 3 are declared, one listed before it and
    // one after, to show that both are closed.
    services->surface_entries["app.home"] = {{.surface_id = "term", .kind = 3}, {.surface_id = "app", .kind = 0},
                                             {.surface_id = "notes", .kind = 3}};
    (void)windows::testing::fake_backend().take_calls();
    Completion done;
    EXPECT_EQ(present_main_surface("app.home", "app", done.callback()), std::nullopt);
    EXPECT_EQ(*done.got, "ok");
    EXPECT_EQ(services->take(), std::vector<std::string>{"present_main app.mail"});
    auto closes = windows::testing::fake_backend().take_calls();
    // Keeps the open checks and the closes and drops other backend calls, so the list shows that
    // each surface is asked about before it is closed.
    std::erase_if(closes, [](const std::string& c) { return !c.contains("surface_open") && !c.starts_with("close"); });
    EXPECT_EQ(closes, (std::vector<std::string>{"is_surface_open term", "close_surface term", "is_surface_open notes",
                                        "close_surface notes"}));
    // The app still runs, but presenting it now fails, and that is returned as an error text
    // instead of falling back to opening it.
    services->present_succeeds = false;
    EXPECT_EQ(present_main_surface("app.home", "app"), "ovapp main is not ready: app.mail");
}

// A caller with a completion hears how the open of a mini-app that was not
// running ended, not success before the open starts.
TEST_F(MainSurface, OpeningAMiniAppReportsItsOutcomeToTheCaller) {
    Completion pending;
    // The call returns no error although the open has not succeeded; its outcome reaches the
    // caller through the completion alone.
    EXPECT_EQ(present_main_surface("app.home", "app", pending.callback()), std::nullopt);
    EXPECT_EQ(*pending.got, "Callback dropped");  // the open never reported back
    // The page path is passed on with its query, together with the home app and the surface the
    // mini-app is opened for.
    EXPECT_EQ(services->take(), std::vector<std::string>{"open_main app.mail 'pages/inbox?x=1' app.home app"});

    services->open_outcome = OpenOutcome{false, "mini-app app.mail is blocked"};
    Completion blocked;
    (void)present_main_surface("app.home", "app", blocked.callback());
    // The reason given by the failed open is kept word for word behind the prefix.
    EXPECT_EQ(*blocked.got, "Platform error: mini-app app.mail is blocked");

    services->open_outcome = OpenOutcome{true, {}};
    Completion opened;
    (void)present_main_surface("app.home", "app", opened.callback());
    EXPECT_EQ(*opened.got, "ok");

    // Without a completion the open runs in the background and nothing waits.
    services->open_outcome.reset();
    // The fake has no outcome to report again, as in the first case, but here there is no
    // completion to be told so, and the call still returns without an error.
    EXPECT_EQ(present_main_surface("app.home", "app"), std::nullopt);
}

}  // namespace
}  // namespace orvane::shell::runtime::test
