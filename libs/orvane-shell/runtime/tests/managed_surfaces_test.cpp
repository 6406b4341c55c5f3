/*
 * Tests how managed surface requests are answered and how a panel edge word is parsed. The request
 * helper hands a request to the handler and gathers what the callback receives, so comparing the
 * whole list also catches a missing or a second answer. Refusals of a bad edge or role are checked
 * by their log text as well.
 */
#include "orvane/shell/runtime/managed_surfaces.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using Outcome = std::expected<void, platform::PlatformError>;

class ManagedSurfaces : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace("app.home", running("app.home"));
        windows::chrome::set_home_control_app_id("app.home");
    }
    // The request's outcomes as the platform sees them.
    std::vector<Outcome> request(std::optional<std::string> role, std::optional<std::string> edge,
                                 std::string id = "panel.files") {
        // The callback writes to this local by reference and the list is returned once the handler
        // is back, so only answers given during the call itself are counted.
        std::vector<Outcome> got;
        EXPECT_TRUE(handle_managed_surface_request(id, true, role, edge, [&](Outcome o) { got.push_back(o); }));
        return got;
    }
    static Outcome rejected(std::string id) {
        return std::unexpected(platform::PlatformError::asset_not_found("managed surface request rejected: " + id));
    }
};

TEST_F(ManagedSurfaces, EdgesAreExactWordsAfterTrimming) {
    struct Case {
        std::optional<std::string> text;
        std::optional<PanelEdge> edge;
    };
    // PanelEdge::None is a valid answer for absent or blank text, while nullopt marks a word that
    // is refused. Trimming covers the ideographic and no-break spaces too, and "Left" is refused
    // because case counts.
    for (const auto& c : std::vector<Case>{{std::nullopt, PanelEdge::None},
                                          {"  ", PanelEdge::None},
                                          {" left ", PanelEdge::Left},
                                          {"right", PanelEdge::Right},
                                          {"top", PanelEdge::Top},
                                          {"\tbottom\n", PanelEdge::Bottom},
                                          {"\u3000top\u00a0", PanelEdge::Top},
                                          {"Left", std::nullopt},
                                          {"middle", std::nullopt}}) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        EXPECT_EQ(parse_panel_edge(c.text), c.edge);
    }
}

TEST_F(ManagedSurfaces, ABadEdgeOrRoleIsRefusedWithTheDesignedTexts) {
    EXPECT_EQ(request("aside", "sideways"), std::vector<Outcome>{rejected("panel.files")});
    EXPECT_EQ(logs.count("invalid Windows managed surface edge override: sideways"), 1u);

    EXPECT_EQ(request("Main", std::nullopt), std::vector<Outcome>{rejected("panel.files")});
    EXPECT_EQ(logs.count("Windows managed surfaces do not support role override: Main"), 1u);

    EXPECT_EQ(request("main", std::nullopt, "main-unknown"), std::vector<Outcome>{rejected("main-unknown")});
    // Nothing was taken earlier in this test, so the empty list speaks for all three requests.
    EXPECT_EQ(services->take(), std::vector<std::string>{}) << "nothing opened";
}

}  // namespace
}  // namespace orvane::shell::runtime::test
