// The name a user gives a main surface: only main surfaces take one, each
// change counts a new generation, and placing the same content again keeps it.
#include <gtest/gtest.h>

#include "orvane/ovapp/session/surface_graph.h"

namespace orvane::ovapp {
namespace {

SurfaceNode titled_node(std::string id, SurfaceNodeRole role) {
    SurfaceNode node;
    node.id = std::move(id);
    node.role = role;
    node.content = SurfaceContent::ovapp("app.docs");
    return node;
}

TEST(SurfaceTitles, OnlyMainSurfacesAreRenamedAndAReplacementKeepsTheName) {
    SurfaceGraph graph;
    place_window_surface(graph, titled_node("docs", SurfaceNodeRole::Main));
    place_window_surface(graph, titled_node("panel", SurfaceNodeRole::Aside));
    ASSERT_TRUE(set_surface_record_string(graph, "docs", "Content"));
    const auto start = graph.generation;

    EXPECT_TRUE(set_main_custom_title(graph, "docs", "Reading"));
    EXPECT_EQ(graph.generation, start + 1);
    EXPECT_FALSE(set_main_custom_title(graph, "docs", "Reading")) << "unchanged";
    EXPECT_FALSE(set_main_custom_title(graph, "panel", "Side")) << "an aside";
    EXPECT_FALSE(set_main_custom_title(graph, "gone", "X"));
    EXPECT_EQ(graph.generation, start + 1);
    EXPECT_EQ(surface_title(graph, "docs"), std::optional<std::string>("Content"));

    // Placed again with the same content: the user's name stays.
    place_window_surface(graph, titled_node("docs", SurfaceNodeRole::Main));
    EXPECT_EQ(surface_label(graph, "docs"), std::optional<std::string>("Reading"));

    EXPECT_TRUE(set_main_custom_title(graph, "docs", std::nullopt));
    EXPECT_EQ(surface_label(graph, "docs"), std::optional<std::string>("Content"));
}

}  // namespace
}  // namespace orvane::ovapp
