#pragma once
// A page's accessible tree as the engine computes it, for an assistive
// bridge: the nodes a reader announces (headings, paragraphs, fields,
// buttons, links, check boxes, ...) with their names, a field's value, the
// states focused, focusable and checked, and each node's box.
//
// The engine's tree has many nodes no reader speaks on their own (generic
// containers, text runs, ignored nodes): they are left out, their kept
// descendants take the nearest kept ancestor as parent, and a paragraph or
// list item without a name of its own is named by the text below it.
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::webview {

// At most this many nodes are kept (a page of tens of thousands of elements
// would hold the bridge up reading boxes); later ones are dropped.
inline constexpr std::size_t kMaxAccessibleNodes = 2000;

struct PageAccessibleBox {
    double x = 0, y = 0, width = 0, height = 0;  // CSS pixels, from the viewport's top-left
};

struct PageAccessibleNode {
    // The engine's roles, as it names them: "heading", "paragraph", "textbox",
    // "searchbox", "button", "link", "checkbox", "radio", "combobox",
    // "list", "listitem", "image".
    std::string role;
    std::string name;
    std::string value;  // a field's text as the engine gives it (a password's masked)
    std::int64_t dom_node = 0;  // the element's backend node id: stable while the document lasts
    std::size_t parent = kNoParent;  // index of the kept node holding it; kNoParent: the document
    bool focusable = false, focused = false, checked = false, editable = false, password = false;
    std::optional<PageAccessibleBox> box;
    static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
};

struct PageAccessibleTree {
    std::string title;  // the document's name
    std::vector<PageAccessibleNode> nodes;  // reading order; a parent before its children
    double viewport_width = 0, viewport_height = 0;  // CSS pixels
    double device_pixel_ratio = 0;  // device pixels a CSS pixel (zoom included); 0: not given
};

// The kept nodes of Accessibility.getFullAXTree's result (boxes not filled).
// Errors: a web view error, "bad accessibility tree: " and why the reply is not one.
std::expected<PageAccessibleTree, WebViewError> parse_page_accessible_tree(std::string_view reply);

// Reads the page's tree: the engine's tree, each kept node's box
// (DOM.getBoxModel; a node without one keeps none) and the viewport's size.
// Blocking, each step bounded by the DevTools time limit; any thread but the
// web-view UI thread. Errors: those of run_devtools_method, or a web view error
// "bad accessibility tree: ..." when the reply does not parse.
std::expected<PageAccessibleTree, WebViewError> read_page_accessible_tree(const WebViewAddress& view);

// A person's left click in the middle of a kept node's element (by its
// backend node id), scrolled into view first: a press and a release the page
// takes as trusted input. Blocking and bounded as read_page_accessible_tree.
// Errors: those of run_devtools_method, or a web view error "bad accessibility
// tree: the node has no box" when it is not laid out.
UnitResult press_page_accessible_node(const WebViewAddress& view, std::int64_t dom_node);
// Gives that element the page's keyboard focus (as a script's focus() does).
// Blocking and bounded the same; errors those of run_devtools_method.
UnitResult focus_page_accessible_node(const WebViewAddress& view, std::int64_t dom_node);

}  // namespace orvane::webview
