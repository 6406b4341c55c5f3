#include "orvane/shell/runtime/main_surface.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

namespace chrome = windows::chrome;

// What a completion received: "ok", the error's display text, or "none" when uncalled.
struct Completion {
    std::shared_ptr<std::string> got = std::make_shared<std::string>("none");
    PlatformCompletion callback() {
        return [got = got](std::expected<void, platform::PlatformError> r) {
            *got = r ? "ok" : platform::to_string(r.error());
        };
    }
};

class MainSurface : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace("app.home", running("app.home"));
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
        set_presented_browser_tab("tab-1");
        Completion done;
        EXPECT_EQ(present_main_surface("app.home", c.surface, done.callback()), c.result) << c.surface;
        EXPECT_EQ(*done.got, c.surface == "nope" ? "none" : "Platform error: " + c.result) << c.surface;
        // Only the terminal ends the browser presentation.
        EXPECT_EQ(presented_browser_tab_id().has_value(), c.surface != "term") << c.surface;
    }
}

TEST_F(MainSurface, BrowserMainReusesItsTabUntilTheTabIsGone) {
    Completion first;
    EXPECT_EQ(present_main_surface("app.home", "web", first.callback()), std::nullopt);
    EXPECT_EQ(*first.got, "ok");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"open_tab https://example.com/ app.home -> tab-1",
                                                          "reactivate app.home tab-1 false web"}));
    EXPECT_EQ(windows::chrome::home_control_app_id(), "app.home");

    EXPECT_EQ(present_main_surface("app.home", "web"), std::nullopt);
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"activate_tab tab-1", "reactivate app.home tab-1 false web"}));

    services->tabs.clear();
    EXPECT_EQ(present_main_surface("app.home", "web"), std::nullopt);
    EXPECT_EQ(services->take(), (std::vector<std::string>{"open_tab https://example.com/ app.home -> tab-2",
                                                          "reactivate app.home tab-2 false web"}));
    EXPECT_EQ(browser_main_tab("web"), "tab-2");
}

TEST_F(MainSurface, OnlyExactlyAboutBlankAllowsABlankPage) {
    set_browser_only_mode(true);
    (void)present_main_surface("app.home", "blank");
    (void)present_main_surface("app.home", "blank-slash");
    (void)present_main_surface("app.home", "nb");
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{
                  "open_tab about:blank app.home -> tab-1", "reactivate app.home tab-1 true blank",
                  "open_tab about:blank/ app.home -> tab-2", "reactivate app.home tab-2 false blank-slash",
                  "open_tab about:blank app.home -> tab-3", "reactivate app.home tab-3 true nb"}));
    EXPECT_FALSE(browser_only_mode());
}

TEST_F(MainSurface, BrowserMainNeedsARunningOwner) {
    Completion done;
    EXPECT_EQ(present_browser_main("app.gone", "web", "https://x.y/", done.callback()),
              "home control ovapp is not active: app.gone");
    EXPECT_EQ(*done.got, "none");
}

TEST_F(MainSurface, RunningMiniAppIsPresentedAndOtherNativeMainsHidden) {
    services->apps.emplace("app.mail", running("app.mail"));
    Completion done;
    EXPECT_EQ(present_main_surface("app.home", "app", done.callback()), std::nullopt);
    EXPECT_EQ(*done.got, "ok");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"present_main app.mail", "hide_native_mains app.home app"}));
    services->present_succeeds = false;
    EXPECT_EQ(present_main_surface("app.home", "app"), "ovapp main is not ready: app.mail");
}

// A caller with a completion hears how the open of a mini-app that was not
// running ended, not success before the open starts.
TEST_F(MainSurface, OpeningAMiniAppReportsItsOutcomeToTheCaller) {
    Completion pending;
    EXPECT_EQ(present_main_surface("app.home", "app", pending.callback()), std::nullopt);
    EXPECT_EQ(*pending.got, "Callback dropped");  // the open never reported back
    EXPECT_EQ(services->take(), std::vector<std::string>{"open_main app.mail 'pages/inbox?x=1' app.home app"});

    services->open_outcome = OpenOutcome{false, "mini-app app.mail is blocked"};
    Completion blocked;
    (void)present_main_surface("app.home", "app", blocked.callback());
    EXPECT_EQ(*blocked.got, "Platform error: mini-app app.mail is blocked");

    services->open_outcome = OpenOutcome{true, {}};
    Completion opened;
    (void)present_main_surface("app.home", "app", opened.callback());
    EXPECT_EQ(*opened.got, "ok");

    // Without a completion the open runs in the background and nothing waits.
    services->open_outcome.reset();
    EXPECT_EQ(present_main_surface("app.home", "app"), std::nullopt);
}

}  // namespace
}  // namespace orvane::shell::runtime::test
