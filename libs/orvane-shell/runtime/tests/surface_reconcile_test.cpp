/*
 * Drives present_surfaces against fake services and compares the calls it leaves behind. Each test
 * seeds running apps, webviews, open surfaces or role-change markers, reconciles a hand-built
 * presentation, and looks at the calls that show or close something. Markers and the presented
 * browser tab outlive a single reconcile, so the steps inside a test depend on their order.
 */
#include "orvane/shell/runtime/surface_reconcile.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

PublishedPresentation main_of(std::string app, std::uint8_t kind = 0) {
    PublishedPresentation p;
    p.main_surface_id = "main:" + app;
    p.main_entries.push_back({kind, app, "main:" + app});
    return p;
}

// Keeps the original order and drops the rest, so an expected list stays exact even when
// present_surfaces makes other calls.
std::vector<std::string> presented(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.starts_with("present_main") || c.starts_with("native_panel") || c.starts_with("backend_close") ||
            c.starts_with("show_window"))
            out.push_back(c);
    return out;
}

class SurfaceReconcile : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Taking both markers at the end of the loop body's setup drops leftovers from an earlier
        // test, which would otherwise make the first reconcile present an app again.
        for (const auto* id : {"app.x", "app.y"}) {
            services->apps.emplace(id, running(id));
            services->webviews.insert(std::string(id) + ":pages/index");
        }
        (void)take_role_change_marker("app.x");
        (void)take_role_change_marker("app.y");
    }
    // take() drains the record, so each result holds the calls of this step alone.
    std::vector<std::string> reconcile(const PublishedPresentation& p) {
        present_surfaces(p);
        return presented(services->take());
    }
};

TEST_F(SurfaceReconcile, TheSamePresentationTwicePresentsOnceAndANonAppMainNothing) {
    EXPECT_EQ(reconcile(main_of("app.x")), std::vector<std::string>{"present_main app.x"});
    // With this webtag the main window already shows the app.x webview from SetUp, so the second
    // reconcile has nothing to do.
    services->main_webtag = "app.x:pages/index#1";
    EXPECT_EQ(reconcile(main_of("app.x")), std::vector<std::string>{}) << "shown and no marker";

    EXPECT_EQ(reconcile(main_of("app.y", 2)), std::vector<std::string>{}) << "a browser main is not an app";
}

TEST_F(SurfaceReconcile, APresentedBrowserTabStaysUnlessTheAppsRoleChanged) {
    set_presented_browser_tab("tab-1");
    services->main_window = windows::WindowHandle{9};
    // The presented tab holds the main area, so app.x is not presented over it until a role change
    // is marked.
    EXPECT_EQ(reconcile(main_of("app.x")), std::vector<std::string>{});
    EXPECT_TRUE(presented_browser_tab_id());

    mark_surface_role_change("app.x");
    EXPECT_EQ(reconcile(main_of("app.x")), (std::vector<std::string>{"present_main app.x", "show_window 9"}));
    EXPECT_FALSE(presented_browser_tab_id());
    EXPECT_FALSE(take_role_change_marker("app.x")) << "consumed";
}

TEST_F(SurfaceReconcile, AMarkerWaitsForItsAppsWebViewAndAnotherAppsReconcileClearsIt) {
    services->webviews.erase("app.x:pages/index");
    mark_surface_role_change("app.x");
    EXPECT_EQ(reconcile(main_of("app.x")), std::vector<std::string>{});
    // This check takes the marker itself, which is why the next step has to set it again.
    EXPECT_TRUE(take_role_change_marker("app.x")) << "kept for the next presentation";

    mark_surface_role_change("app.x");
    (void)reconcile(main_of("app.y"));
    EXPECT_FALSE(take_role_change_marker("app.x"));
}

TEST_F(SurfaceReconcile, TheSelectedNativeAsideShowsAndTheOtherAdmittedOnesClose) {
    services->terminal_switch = true;
    PublishedPresentation p;
    // The last value, 2, is the edge and comes back at the end of the expected native_panel call.
    p.aside_groups.push_back({{"shell:terminal"}, "shell:terminal", true, 1, 2});
    EXPECT_EQ(reconcile(p),
              std::vector<std::string>{"native_panel shell:terminal 'Terminal' Terminal runtime is disabled 2"});

    // A group with no selection shows its last id; an edge-4 group gives its own ids edge 3.
    p.aside_groups = {{{"extra.a", "extra.b"}, std::nullopt, true, 1, 4}};
    // shell:terminal is no longer in a group, so it closes first and the new panel shows after it.
    EXPECT_EQ(reconcile(p), (std::vector<std::string>{"backend_close shell:terminal",
                                                      "native_panel extra.b 'Terminal' Terminal runtime is disabled 3"}));

    p.aside_groups = {{{"extra.b"}, std::nullopt, false, 1, 0}};
    services->open_surfaces.insert("shell:terminal");
    EXPECT_EQ(reconcile(p), std::vector<std::string>{"backend_close shell:terminal"})
        << "no visible group: every open admitted aside closes; a non-admitted one is left alone";
    EXPECT_TRUE(services->open_surfaces.contains("extra.b"));
}

// A mini-app aside the aside panel shows under its app id stays shown; the
// open terminal, which no native group selects, still closes.
TEST_F(SurfaceReconcile, AVisibleMiniAppGroupKeepsItsAsidesOpen) {
    services->terminal_switch = true;
    services->open_surfaces = {"shell:terminal", "app.notes"};
    PublishedPresentation p;
    p.aside_groups.push_back({{"app.notes"}, "app.notes", true, 0, 1});
    EXPECT_EQ(reconcile(p), std::vector<std::string>{"backend_close shell:terminal"});
    EXPECT_TRUE(services->open_surfaces.contains("app.notes"));
}

}  // namespace
}  // namespace orvane::shell::runtime::test
