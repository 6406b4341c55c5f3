#include <orvane/webview/page_accessibility.h>

#include <orvane/webview/queries.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

namespace orvane::webview {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 12> kKeptRoles = {"heading", "paragraph", "textbox", "searchbox",
                                                         "button",  "link",      "checkbox", "radio",
                                                         "combobox", "list",     "listitem", "image"};
// Kept roles named by the text below them when the engine gives no name.
bool named_by_text(std::string_view role) { return role == "paragraph" || role == "listitem"; }
bool is_field(std::string_view role) { return role == "textbox" || role == "searchbox"; }

// A password's text as a reader may see it: one mask a character.
constexpr std::string_view kMask = "\u25CF";

std::string string_value(const json& node, const char* key) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_object()) return {};
    const auto v = it->find("value");
    if (v == it->end()) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return v->dump();
    return {};
}

// A boolean or tristate property ("true", "mixed" count as set).
bool property(const json& node, std::string_view name) {
    const auto props = node.find("properties");
    if (props == node.end() || !props->is_array()) return false;
    for (const auto& p : *props) {
        if (!p.is_object() || p.value("name", "") != name) continue;
        const auto v = p.find("value");
        if (v == p.end() || !v->is_object()) return false;
        const auto inner = v->find("value");
        if (inner == v->end()) return false;
        if (inner->is_boolean()) return inner->get<bool>();
        if (inner->is_string()) return *inner == "true" || *inner == "mixed";
        return false;
    }
    return false;
}

// An element's border box in CSS pixels of the viewport; none when it has no layout.
std::optional<PageAccessibleBox> box_of(const WebViewAddress& view, std::int64_t dom_node) {
    const auto box = run_devtools_method(view, "DOM.getBoxModel", nlohmann::ordered_json{{"backendNodeId", dom_node}});
    if (!box) return std::nullopt;
    const json b = json::parse(*box, nullptr, false);
    if (!b.is_object() || !b.contains("model") || !b["model"].is_object()) return std::nullopt;
    const json& quad = b["model"].value("border", json::array());
    if (!quad.is_array() || quad.size() != 8) return std::nullopt;
    double left = 0, top = 0, right = 0, bottom = 0;
    for (std::size_t i = 0; i < 8; i += 2) {
        if (!quad[i].is_number() || !quad[i + 1].is_number()) continue;
        const double x = quad[i].get<double>(), y = quad[i + 1].get<double>();
        left = i == 0 ? x : std::min(left, x), right = i == 0 ? x : std::max(right, x);
        top = i == 0 ? y : std::min(top, y), bottom = i == 0 ? y : std::max(bottom, y);
    }
    return PageAccessibleBox{left, top, right - left, bottom - top};
}

std::string mask_of(std::string_view text) {
    std::string out;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) out += kMask;  // one a character, not a byte
    return out;
}

}  // namespace

std::expected<PageAccessibleTree, WebViewError> parse_page_accessible_tree(std::string_view reply) {
    const auto refused = [](std::string_view why) {
        return std::unexpected(WebViewError::web_view("bad accessibility tree: " + std::string(why)));
    };
    const json parsed = json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return refused("the reply is not JSON");
    const auto nodes = parsed.find("nodes");
    if (nodes == parsed.end() || !nodes->is_array()) return refused("the reply has no nodes");
    std::unordered_map<std::string, const json*> by_id;
    const json* root = nullptr;
    for (const auto& n : *nodes) {
        if (!n.is_object() || !n.contains("nodeId") || !n["nodeId"].is_string()) continue;
        by_id.emplace(n["nodeId"].get<std::string>(), &n);
        if (!root && string_value(n, "role") == "RootWebArea") root = &n;
    }
    if (!root) return refused("the reply has no document");

    PageAccessibleTree tree;
    tree.title = string_value(*root, "name");
    // Depth first from the document, without recursion (pages nest deep).
    struct Visit {
        const json* node;
        std::size_t parent;  // kept ancestor
        std::size_t depth;
    };
    std::vector<Visit> stack{{root, PageAccessibleNode::kNoParent, 0}};
    std::vector<std::size_t> text_takers;  // kept ancestors taking the text below them, by depth
    std::vector<std::size_t> taker_depths;
    std::unordered_map<const json*, bool> seen;
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        if (seen[v.node]) continue;  // a malformed tree that loops
        seen[v.node] = true;
        while (!taker_depths.empty() && taker_depths.back() >= v.depth) {
            taker_depths.pop_back();
            text_takers.pop_back();
        }
        const json& n = *v.node;
        const bool ignored = n.value("ignored", false);
        const std::string role = string_value(n, "role");
        std::size_t parent = v.parent;
        if (!ignored && role == "StaticText")
            for (const std::size_t taker : text_takers) tree.nodes[taker].name += string_value(n, "name");
        const bool kept = !ignored && v.node != root && std::ranges::find(kKeptRoles, role) != kKeptRoles.end() &&
                          tree.nodes.size() < kMaxAccessibleNodes;
        if (kept) {
            PageAccessibleNode out;
            out.role = role;
            out.name = string_value(n, "name");
            out.value = string_value(n, "value");
            if (const auto dom = n.find("backendDOMNodeId"); dom != n.end() && dom->is_number_integer())
                out.dom_node = dom->get<std::int64_t>();
            out.parent = v.parent;
            out.focusable = property(n, "focusable");
            out.focused = property(n, "focused");
            out.checked = property(n, "checked");
            out.editable = is_field(role) && !property(n, "readonly");
            parent = tree.nodes.size();
            if (named_by_text(role) && out.name.empty()) {
                text_takers.push_back(parent);
                taker_depths.push_back(v.depth);
            }
            tree.nodes.push_back(std::move(out));
        }
        const auto kids = n.find("childIds");
        if (kids == n.end() || !kids->is_array()) continue;
        // Pushed last first, so the first child is visited first.
        for (auto it = kids->rbegin(); it != kids->rend(); ++it) {
            if (!it->is_string()) continue;
            if (const auto found = by_id.find(it->get<std::string>()); found != by_id.end())
                stack.push_back({found->second, parent, v.depth + 1});
        }
    }
    // Text runs keep the blanks between them: one blank, none at the ends.
    for (auto& node : tree.nodes) {
        if (!named_by_text(node.role)) continue;
        std::string collapsed;
        for (const char c : node.name) {
            const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
            if (blank && (collapsed.empty() || collapsed.back() == ' ')) continue;
            collapsed += blank ? ' ' : c;
        }
        if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
        node.name = std::move(collapsed);
    }
    return tree;
}

std::expected<PageAccessibleTree, WebViewError> read_page_accessible_tree(const WebViewAddress& view) {
    auto reply = run_devtools_method(view, "Accessibility.getFullAXTree", nlohmann::ordered_json::object());
    if (!reply) return std::unexpected(reply.error());
    auto tree = parse_page_accessible_tree(*reply);
    if (!tree) return std::unexpected(tree.error());
    for (auto& node : tree->nodes) {
        if (node.dom_node == 0) continue;
        if (is_field(node.role)) {
            // The engine's tree does not say a field is a password: its element does.
            const auto described =
                run_devtools_method(view, "DOM.describeNode", nlohmann::ordered_json{{"backendNodeId", node.dom_node}});
            if (described) {
                const json d = json::parse(*described, nullptr, false);
                const json* attributes = d.is_object() && d.contains("node") ? &d["node"] : nullptr;
                if (attributes && attributes->contains("attributes") && (*attributes)["attributes"].is_array()) {
                    const auto& list = (*attributes)["attributes"];
                    for (std::size_t i = 0; i + 1 < list.size(); i += 2)
                        if (list[i] == "type" && list[i + 1].is_string() && list[i + 1] == "password")
                            node.password = true;
                }
            } else {
                node.password = true;  // unknown: never risk a password's text
            }
            if (node.password) node.value = mask_of(node.value);
        }
        node.box = box_of(view, node.dom_node);  // none when not laid out (hidden)
    }
    if (auto metrics = run_devtools_method(view, "Page.getLayoutMetrics", nlohmann::ordered_json::object())) {
        const json m = json::parse(*metrics, nullptr, false);
        const auto width_of = [&](const char* key) {
            return m.is_object() && m.contains(key) && m[key].is_object() && m[key].contains("clientWidth") &&
                           m[key]["clientWidth"].is_number()
                       ? m[key]["clientWidth"].get<double>()
                       : 0.0;
        };
        // The CSS viewport, and the same in device pixels (the deprecated one).
        const double css = width_of("cssVisualViewport"), device = width_of("visualViewport");
        if (css > 0) {
            tree->viewport_width = css;
            tree->viewport_height = m["cssVisualViewport"].value("clientHeight", 0.0);
            if (device > 0) tree->device_pixel_ratio = device / css;
        }
    }
    return std::move(*tree);
}

UnitResult press_page_accessible_node(const WebViewAddress& view, std::int64_t dom_node) {
    const nlohmann::ordered_json node{{"backendNodeId", dom_node}};
    // A node out of view (or one that cannot scroll) is pressed where it is.
    (void)run_devtools_method(view, "DOM.scrollIntoViewIfNeeded", node);
    const auto box = box_of(view, dom_node);
    if (!box) return std::unexpected(WebViewError::web_view("bad accessibility tree: the node has no box"));
    const double x = box->x + box->width / 2, y = box->y + box->height / 2;
    const auto mouse = [&](const char* type, int buttons) {
        return run_devtools_method(view, "Input.dispatchMouseEvent",
                                   nlohmann::ordered_json{{"type", type}, {"x", x}, {"y", y}, {"button", "left"},
                                                          {"buttons", buttons}, {"clickCount", 1}});
    };
    // The release goes even when the press failed: no button is left held in the page.
    const auto pressed = mouse("mousePressed", 1);
    const auto released = mouse("mouseReleased", 0);
    if (!pressed) return std::unexpected(pressed.error());
    if (!released) return std::unexpected(released.error());
    return {};
}

UnitResult focus_page_accessible_node(const WebViewAddress& view, std::int64_t dom_node) {
    auto focused = run_devtools_method(view, "DOM.focus", nlohmann::ordered_json{{"backendNodeId", dom_node}});
    if (!focused) return std::unexpected(focused.error());
    return {};
}

}  // namespace orvane::webview
