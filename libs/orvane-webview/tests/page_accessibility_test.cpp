// The engine's accessible tree as the bridge keeps it: the nodes a reader
// speaks, reparented past the ones it does not, and replies that are no tree
// refused without a crash.
#include <orvane/webview/page_accessibility.h>

#include <gtest/gtest.h>

namespace orvane::webview {
namespace {

TEST(PageAccessibleTree, KeepsTheSpokenNodesUnderTheirNearestKeptAncestor) {
    // document > generic > [heading "Hi", paragraph > (text "Plain ", text " words"), ignored > textbox],
    // and a child id that names no node.
    const auto tree = parse_page_accessible_tree(R"({"nodes":[
      {"nodeId":"1","ignored":false,"role":{"value":"RootWebArea"},"name":{"value":"Page"},"childIds":["2"]},
      {"nodeId":"2","ignored":false,"role":{"value":"generic"},"childIds":["3","4","7","99"]},
      {"nodeId":"3","ignored":false,"role":{"value":"heading"},"name":{"value":"Hi"},"backendDOMNodeId":30},
      {"nodeId":"4","ignored":false,"role":{"value":"paragraph"},"childIds":["5","6"],"backendDOMNodeId":40},
      {"nodeId":"5","ignored":false,"role":{"value":"StaticText"},"name":{"value":"Plain  "}},
      {"nodeId":"6","ignored":false,"role":{"value":"StaticText"},"name":{"value":" words\n"}},
      {"nodeId":"7","ignored":true,"role":{"value":"none"},"childIds":["8"]},
      {"nodeId":"8","ignored":false,"role":{"value":"textbox"},"name":{"value":"Name"},"value":{"value":"Ada"},
       "backendDOMNodeId":80,"properties":[{"name":"focusable","value":{"value":true}},
       {"name":"focused","value":{"value":true}},{"name":"readonly","value":{"value":false}}]}]})");
    ASSERT_TRUE(tree) << tree.error().text;
    EXPECT_EQ(tree->title, "Page");
    ASSERT_EQ(tree->nodes.size(), 3u);
    EXPECT_EQ(tree->nodes[0].role, "heading");
    EXPECT_EQ(tree->nodes[0].parent, PageAccessibleNode::kNoParent);
    EXPECT_EQ(tree->nodes[1].name, "Plain words");
    EXPECT_EQ(tree->nodes[1].dom_node, 40);
    const auto& field = tree->nodes[2];
    EXPECT_EQ(field.parent, PageAccessibleNode::kNoParent);  // past the ignored node
    EXPECT_EQ(field.value, "Ada");
    EXPECT_TRUE(field.focusable && field.focused && field.editable);
    EXPECT_FALSE(field.checked);
}

TEST(PageAccessibleTree, RepliesThatAreNoTreeAreRefusedAndALoopEnds) {
    for (const char* bad : {"", "[]", "{}", R"({"nodes":{}})", R"({"nodes":[{"nodeId":"1","role":{"value":"heading"}}]})"})
        EXPECT_FALSE(parse_page_accessible_tree(bad)) << bad;
    EXPECT_EQ(parse_page_accessible_tree("{}").error().text, "bad accessibility tree: the reply has no nodes");
    // A node listed as its own ancestor is visited once.
    const auto looped = parse_page_accessible_tree(R"({"nodes":[
      {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2"]},
      {"nodeId":"2","role":{"value":"list"},"childIds":["1","2"]}]})");
    ASSERT_TRUE(looped);
    EXPECT_EQ(looped->nodes.size(), 1u);
}

}  // namespace
}  // namespace orvane::webview
