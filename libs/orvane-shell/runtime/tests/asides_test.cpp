/*
 * Checks finding, promoting, closing and re-edging asides by comparing the calls that reach the
 * fake services. The fixture registers one running app, app.side, shown as side.panel, so most
 * tests name it by that surface key. Taking the recorded calls also empties the record, so each
 * comparison covers what happened since the previous take. Edge overrides are set through free
 * functions rather than on the services object, so teardown resets them.
 */
#include "orvane/shell/runtime/asides.h"

#include <gtest/gtest.h>

#include <orvane/windows/contract_registries.h>

#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

class Asides : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Placement 1 with a current surface id is what makes the lookup report this app as a
        // running aside.
        auto side = running("app.side");
        side.placement = 1;
        side.current_surface_id = "side.panel";
        services->apps.emplace("app.side", side);
    }
    void TearDown() override {
        // Edge 4 removes an override. A test that overrides another key has to add it here, or its
        // edge could carry over into the next test.
        for (const auto* key : {"side.panel", "term.bottom", "loose"}) windows::set_panel_edge_override(key, 4);
        RuntimeTest::TearDown();
    }
};

TEST_F(Asides, ARunningAsideIsFoundByItsSurfaceAfterTheDeclarations) {
    auto found = find_ovapp_surface("side.panel");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, SurfaceTarget::Kind::RunningAside);
    EXPECT_EQ(found->app_id, "app.side");
    EXPECT_FALSE(find_ovapp_surface("app.side")) << "an aside with a surface id is not found by its app id";

    // app.side still runs under this key, so the changed app id shows that declarations are
    // searched first.
    services->declared.emplace("side.panel", declared_ovapp("side.panel", "app.other"));
    EXPECT_EQ(find_ovapp_surface("side.panel")->app_id, "app.other");
}

TEST_F(Asides, OnlyARunningAsideIsPromotedAndARefusalPutsThePanelBack) {
    services->apps.emplace("app.main", running("app.main"));
    services->declared.emplace("main.decl", declared_ovapp("main.decl", "app.main"));
    services->declared.emplace("gone.decl", declared_ovapp("gone.decl", "app.gone"));
    // The keys are a declaration whose app runs but is not an aside, a declaration whose app is
    // not running, and an unknown key.
    for (const auto* key : {"main.decl", "gone.decl", "nothing"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(promote_aside_to_main(key));
        EXPECT_EQ(services->take(), std::vector<std::string>{}) << "nothing changes";
    }

    // The panel is withdrawn before the promotion is tried, so a refusal has to restore it or
    // app.side would run on without its panel.
    services->promote_result = std::unexpected(ShellError::refused("ovapp 'app.side' is being opened or moved"));
    EXPECT_FALSE(promote_aside_to_main("side.panel"));
    EXPECT_EQ(services->take(), (std::vector<std::string>{"withdraw side.panel", "promote_aside app.side",
                                                          "restore_panel side.panel"}));
    EXPECT_EQ(logs.count("aside promotion refused for app.side: ovapp 'app.side' is being opened or moved"), 1u);
}

TEST_F(Asides, APromotedAsideLosesItsEdgeAndIsPresentedInTheMainArea) {
    windows::chrome::set_home_control_app_id("app.home");
    services->apps.emplace("app.home", running("app.home"));
    // Sets the two states a promotion must end: an edge override and a presented browser tab.
    windows::set_panel_edge_override("side.panel", 2);
    set_presented_browser_tab("tab-1");

    EXPECT_TRUE(promote_aside_to_main("side.panel"));
    const auto calls = services->take();
    EXPECT_TRUE(has_call(calls, "promote_aside app.side"));
    EXPECT_TRUE(has_call(calls, "panel_edge side.panel 1")) << "the override is gone: the edge falls back to right";
    EXPECT_TRUE(has_call(calls, "present_main app.side"));
    EXPECT_FALSE(windows::panel_edge_override("side.panel"));
    EXPECT_FALSE(presented_browser_tab_id()) << "the browser presentation ended";
}

TEST_F(Asides, ClosingAnAsideClosesWhatTheKeyNames) {
    close_aside("shell:terminal");
    EXPECT_EQ(services->take(), std::vector<std::string>{}) << "nothing without a home mini-app";

    windows::chrome::set_home_control_app_id("app.home");
    services->apps.emplace("app.home", running("app.home"));
    services->declared.emplace("decl.panel", declared_ovapp("decl.panel", "app.decl"));
    services->backend_close_errors.emplace("loose", windows::WebViewError::web_view("no such surface"));
    struct Case {
        std::string key;
        std::vector<std::string> calls;
    };
    // The home app is told first, then the key decides the target. Keys without an app go to the
    // backend, while side.panel and decl.panel resolve to an app id, even though app.decl is not
    // running.
    for (const auto& c : std::vector<Case>{
             {"shell:terminal", {"close_surface app.home shell:terminal programmatic", "backend_close shell:terminal"}},
             {"loose", {"close_surface app.home loose programmatic", "backend_close loose"}},
             {"side.panel", {"close_surface app.home side.panel programmatic", "close_ovapp app.side"}},
             {"decl.panel", {"close_surface app.home decl.panel programmatic", "close_ovapp app.decl"}}}) {
        SCOPED_TRACE(c.key);
        close_aside(c.key);
        EXPECT_EQ(services->take(), c.calls);
    }
    EXPECT_EQ(logs.count("failed to close Windows native aside loose: WebView error: no such surface"), 1u);
}

TEST_F(Asides, AnEdgeOverrideFallsBackToTheDeclarationThenToRight) {
    SurfaceTarget bottom;
    bottom.id = "term.bottom";
    bottom.edge = 3;
    services->declared.emplace("term.bottom", bottom);

    // Edge 0 is a real override, not an unset one.
    set_panel_edge_override("term.bottom", 0);
    EXPECT_EQ(panel_edge("term.bottom"), 0);
    set_panel_edge_override("term.bottom", 4);
    EXPECT_EQ(panel_edge("term.bottom"), 3);
    set_panel_edge_override("loose", 2);
    set_panel_edge_override("loose", 4);
    EXPECT_EQ(panel_edge("loose"), 1);
    // The edge reported is the resolved one, not the argument: passing 4 is recorded as 3 for the
    // declared surface and 1 for the undeclared one.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"panel_edge term.bottom 0", "panel_edge term.bottom 3",
                                                          "panel_edge loose 2", "panel_edge loose 1"}));
}

}  // namespace
}  // namespace orvane::shell::runtime::test
