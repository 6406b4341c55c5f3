/*
 * Calls the shell's hook functions directly and compares what they ask of the fixture's recording
 * services, as lists of text calls, with exact expectations. services->take() hands over the calls
 * recorded since the previous take, so a test with several steps takes after a step to keep the
 * next list separate. Hooks that depend on a home app are run both before and after own() names
 * one. Answers that don't pass through the services are checked through return values, completions
 * or a future.
 */
#include "orvane/shell/runtime/shell_hooks.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <future>

#include "orvane/shell/runtime/surface_reconcile.h"
#include "ostrel/testing/run_awaitable.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

class ShellHooks : public RuntimeTest {
protected:
    void SetUp() override {
        // Taking a marker consumes it. The result is ignored because the point is that a marker
        // left for app.a by earlier code can't decide the role change test.
        RuntimeTest::SetUp();
        (void)take_role_change_marker("app.a");
    }
    // Makes app.home the shell owner, which takes both a running app in the services and its id as
    // home control app. Tests that need the ownerless answers first call this halfway through, or
    // not at all.
    void own() {
        services->apps.emplace("app.home", running("app.home"));
        windows::chrome::set_home_control_app_id("app.home");
    }
};

TEST_F(ShellHooks, CloseReasonsMapCaseBlindAndUnknownTextsAreFive) {
    for (const auto& [text, code] : std::vector<std::pair<std::string, int>>{
             {"user", 0}, {"USER", 0}, {"programmatic", 1}, {"Owner_Closed", 2}, {"app_closed", 3}, {"reclaimed", 4},
             {"timeout", 5}, {"", 5}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(close_reason_code(text), code);
    }
    // The page hook uses the same mapping: "USER" arrives in the recorded call as code 0, not as
    // text.
    handle_page_surface_closed("page-1", "USER");
    EXPECT_EQ(services->take(), std::vector<std::string>{"page_closed page-1 0"});
}

TEST_F(ShellHooks, AVisibilityThatCannotBeDeliveredAnswersFalse) {
    EXPECT_TRUE(handle_page_visibility("page-1", true));
    // The second call is still recorded below, so the hook does try to deliver and turns the
    // service's error into false.
    services->visibility_result = std::unexpected(ShellError::not_found("page instance id: page-2"));
    EXPECT_FALSE(handle_page_visibility("page-2", false));
    EXPECT_EQ(services->take(), (std::vector<std::string>{"page_visibility page-1 true", "page_visibility page-2 false"}));
}

TEST_F(ShellHooks, AsidePanelEventsReachTheGraphTheAsideOrTheAsideMiniApp) {
    own();
    SurfacePresentation presentation;
    presentation.aside_app_id = "app.aside";
    services->presentations["app.home"] = presentation;
    // The app panel starts maximized and the native one does not. Kind 3 asks for the opposite of
    // the present state, hence "panel false" for one and "native true" for the other.
    services->maximized_layers.insert("app.home panel");
    struct Case {
        AsidePanelEvent event;
        std::vector<std::string> calls;
    };
    const std::string app_panel(windows::kAsidePanelSurfaceId);
    // The surface id picks the layer: kAsidePanelSurfaceId gives "panel", "term" gives "native".
    // Kinds 5 to 8 go to the presentation's aside app, so for "term" kinds 5 and 7 record nothing.
    // Kind 7 passes its number on unchanged, here -1, while 5, 6 and 8 send a fixed word. Kinds 9
    // and 10 are accepted without a call.
    for (const auto& c : std::vector<Case>{
             {{0, app_panel, 0, "side.a"}, {"focus_surface app.home side.a"}},
             {{2, app_panel, 0, std::nullopt}, {"collapse app.home panel true"}},
             {{4, "term", 0, std::nullopt}, {"collapse app.home native false"}},
             {{3, app_panel, 0, std::nullopt}, {"maximize app.home panel false"}},
             {{3, "term", 0, std::nullopt}, {"maximize app.home native true"}},
             {{5, app_panel, 0, std::nullopt}, {"capsule app.aside 2 home"}},
             {{6, app_panel, 0, std::nullopt}, {"capsule app.aside 2 refresh"}},
             {{8, app_panel, 0, std::nullopt}, {"capsule app.aside 2 back"}},
             {{7, app_panel, -1, std::nullopt}, {"capsule app.aside 0 -1"}},
             {{5, "term", 0, std::nullopt}, {}},
             {{7, "term", 3, std::nullopt}, {}},
             {{9, app_panel, 0, std::nullopt}, {}},
             {{10, app_panel, 0, std::nullopt}, {}}}) {
        SCOPED_TRACE(c.event.kind);
        handle_aside_panel_event(c.event);
        EXPECT_EQ(services->take(), c.calls);
    }
}

TEST_F(ShellHooks, ARoleChangeMarkerIsDroppedOnlyWithItsOwnAppsWindows) {
    services->apps.emplace("app.a", running("app.a"));
    mark_surface_role_change("app.a");
    // app.b is not among the running apps and records no release either: the list taken further
    // down holds nothing but app.a's call.
    handle_app_windows_closed("app.b", 1);
    EXPECT_TRUE(take_role_change_marker("app.a")) << "another app's windows leave it";

    // The check above took the marker, so it has to be set again before app.a's own windows close.
    mark_surface_role_change("app.a");
    handle_app_windows_closed("app.a", 4);
    EXPECT_FALSE(take_role_change_marker("app.a"));
    EXPECT_EQ(services->take(), std::vector<std::string>{"release_hidden app.a 4"});

    // The hidden event depends on the release's answer: with the result left as it was, the
    // release stood alone, and with true fire_hidden follows it.
    services->release_result = true;
    handle_app_windows_closed("app.a", 4);
    EXPECT_EQ(services->take(), (std::vector<std::string>{"release_hidden app.a 4", "fire_hidden app.a"}));
}

TEST_F(ShellHooks, PinsAndActionsAreKeptBeforeAnyOwnerAndRelayTheOwnerOnceThereIsOne) {
    EXPECT_TRUE(handle_pins_changed({ShellPinTarget::ovapp("app.a")}));
    EXPECT_EQ(pins_copy().size(), 1u);
    EXPECT_EQ(services->take(), std::vector<std::string>{});
    own();
    // An empty action list counts as a change too: it is stored and, now that there is an owner,
    // causes a relayout.
    EXPECT_TRUE(handle_sidebar_actions({}));
    EXPECT_EQ(resolved_sidebar_actions(), std::vector<SidebarAction>{});
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});
}

TEST_F(ShellHooks, WithoutAShellOwnerTabAndDownloadHooksAnswerFalse) {
    EXPECT_FALSE(handle_close_browser_tab("tab-1"));
    EXPECT_FALSE(open_downloads_page());
    EXPECT_FALSE(move_ovapp_between_main_and_aside("app.a", false, "")) << "demotion is not available";

    Completion refused;
    // True here means that the request was dealt with, not that it succeeded; the refusal itself
    // reaches the caller through the completion.
    EXPECT_TRUE(refuse_managed_native_surface("s", "camera", "aside", refused.callback()));
    EXPECT_EQ(*refused.got, "Asset not found: unsupported managed native surface: camera");
}

TEST_F(ShellHooks, ASurfaceCloseClosesItInTheActiveAppAsUserAndTellsTheScripts) {
    services->apps.emplace("app.a", running("app.a"));
    services->active_app = "app.a";
    // The two calls carry different reasons. The close in the active app is made as "user"
    // whatever text came in, while the scripts' event keeps the original "programmatic".
    handle_surface_closed("s1", "programmatic");
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"close_surface app.a s1 user", "surface_closed_event s1 programmatic"}));
    // With no active app there is nothing to close in, but the scripts are still told.
    services->active_app.reset();
    handle_surface_closed("s2", "reclaimed");
    EXPECT_EQ(services->take(), std::vector<std::string>{"surface_closed_event s2 reclaimed"});
}

TEST_F(ShellHooks, TheRefreshItemNeedsARunningPageWithPullDownRefresh) {
    services->apps.emplace("app.a", running("app.a"));
    PageView page;
    page.webtag = "app.a:pages/index#p1#1";
    page.refresh_enabled = true;
    // The services key a page by app and path, "app.a|pages/index", whereas the hooks get the
    // whole webtag with its "#p1#1" tail. The label therefore needs a lookup that finds this page:
    // pages/other has no entry and app.b is not running.
    services->pages["app.a|pages/index"] = page;
    EXPECT_EQ(page_menu_refresh_label("app.a:pages/index#p1#1"), "Refresh");
    EXPECT_EQ(page_menu_refresh_label("app.a:pages/other#p2#1"), std::nullopt);
    EXPECT_EQ(page_menu_refresh_label("app.b:pages/index#p1#1"), std::nullopt);
    // The menu action starts the refresh, recorded as true; the control call after it ends the
    // refresh with false.
    page_menu_refresh_action("app.a:pages/index#p1#1");
    EXPECT_TRUE(control_pull_down_refresh("app.a:pages/index#p1#1", false));
    EXPECT_EQ(services->take(), (std::vector<std::string>{"pull_to_refresh app.a:pages/index#p1#1 true",
                                                          "pull_to_refresh app.a:pages/index#p1#1 false"}));
}

// Live web views are told the preference itself (the engine's scheme: 0
// automatic, 1 light, 2 dark); new ones read the preference plus 1.
TEST_F(ShellHooks, AnAppearanceChangeReachesEveryLiveWebViewAndTheWindows) {
    services->webviews = {"app.a:pages/index#p1#1"};
    for (const std::uint8_t preference : {2, 1, 0}) {
        SCOPED_TRACE(preference);
        services->appearance = preference;
        handle_appearance_change();
        // For preference 2 a new web view reads 3 while the live one is sent 2. Mixing up the two
        // scales would shift the scheme by one.
        EXPECT_EQ(webview_color_scheme(), preference + 1);
        EXPECT_EQ(services->take(), (std::vector<std::string>{
                                        "color_scheme app.a:pages/index#p1#1 " + std::to_string(preference),
                                        "reapply_appearance"}));
    }
}

TEST_F(ShellHooks, AUiUpdateIsConfirmedOnceAfterItsLayout) {
    std::promise<bool> confirmed;
    auto answer = confirmed.get_future();
    present_ui_update("app.a", [&](bool ok) { confirmed.set_value(ok); });  // a second call would throw
    // This has to be fatal: if the confirmation never came, get() below would block the whole run.
    ASSERT_EQ(answer.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

TEST_F(ShellHooks, AScriptsTabFocusNeedsAShellOwnerAndPassesThePresentationsErrorOn) {
    auto outcome = [](std::string tab) {
        auto r = ostrel::testing::run_awaitable(present_browser_tab_for_script(std::move(tab)));
        return r ? std::string("ok") : platform::to_string(r.error());
    };
    // "t1" fails for want of an owner. Once app.home owns the shell, the malformed id gets as far
    // as the tab id check, and that error comes back with its platform prefix.
    EXPECT_EQ(outcome("t1"), "Not supported: browser tab");
    own();
    EXPECT_EQ(outcome("bad id!"), "Platform error: tab_id must be a valid runtime browser tab id");
}

}  // namespace
}  // namespace orvane::shell::runtime::test
