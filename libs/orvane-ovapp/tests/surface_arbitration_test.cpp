// Opening a URL that a shown surface already presents reuses that surface: the
// two addresses are compared by their arbitration keys.
#include <gtest/gtest.h>

#include "orvane/ovapp/session/surface_graph.h"

namespace orvane::ovapp {
namespace {

SurfaceNode url_node(std::string id, std::string url) {
    SurfaceNode node;
    node.id = std::move(id);
    node.role = SurfaceNodeRole::Aside;
    node.content = SurfaceContent::browser(std::move(url));
    return node;
}

TEST(SurfaceArbitration, TheSamePageByKeyIsAnsweredByItsSurface) {
    SurfaceGraph graph;
    ASSERT_TRUE(place_window_surface(graph, url_node("a", "HTTPS://Docs.Example:443/Guide?x=1")).placed);
    const auto same = place_window_surface(graph, url_node("b", "  https://docs.example/Guide?x=1 "));
    EXPECT_EQ(same.id, "a");
    EXPECT_FALSE(same.placed);
    const auto other_path = place_window_surface(graph, url_node("c", "https://docs.example/guide?x=1"));
    EXPECT_EQ(other_path.id, "c") << "the path keeps its case";
    EXPECT_TRUE(other_path.placed);
}

}  // namespace
}  // namespace orvane::ovapp
