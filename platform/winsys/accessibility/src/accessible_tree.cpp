/*
 * Presents windows, the items they draw themselves and the pages in their content layers as one
 * tree of nodes, with roles, names, states, extents and text, and turns nodes into object paths
 * and back. Nothing is kept between calls: a NodeRef only names a node, and each query looks it up
 * afresh, so describe() returns nothing once the node has gone. presented() decides which node
 * stands for a window, and describe(), children() and parent() build on it. Child windows without
 * a class role are passed through, and what they hold goes to the nearest presented window above.
 */
#include "accessible_tree.h"

#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/window_system.h>

#include <algorithm>
#include <charconv>

namespace ostrel::winsys::accessibility {

namespace {

// State constants are bit positions, not masks. The 1 is widened before the shift so that
// positions from 32 to 63 work too.
constexpr std::uint64_t bit(std::uint32_t state) { return std::uint64_t(1) << state; }

// What a screen reader reads for each masked character of a password.
constexpr char32_t kMaskChar = U'\u25CF';

// None marks a child window that gets no node of its own and is looked through for what lies below
// it.
enum class ClassRole : std::uint8_t { None, Button, Edit, Static };

ClassRole class_role(Hwnd window) {
    const std::string name = class_name(window);
    if (name == "BUTTON") return ClassRole::Button;
    if (name == kEditClass) return ClassRole::Edit;
    if (name == "STATIC") return ClassRole::Static;
    return ClassRole::None;
}

// Ownership is not asked about, so a titled dialog counts here and stands beside its owner under
// the root.
bool exposed_top_level(Hwnd window) {
    return is_window(window) && parent(window) == Hwnd::Null && is_window_visible(window) &&
           !window_text(window).empty();
}

// An untitled owned popup drawing items (a menu), shown under an exposed owner.
bool item_popup(Hwnd window) {
    // Requiring an empty title keeps this apart from exposed_top_level(): no window can satisfy
    // both, so none is listed under the root and under its owner as well.
    if (!is_window(window) || parent(window) != Hwnd::Null || !is_window_visible(window) ||
        !window_text(window).empty() || !accessible_items(window))
        return false;
    // The owner must be a titled top-level window, so a popup owned by another untitled popup is
    // not presented.
    const Hwnd o = owner(window);
    return o != Hwnd::Null && exposed_top_level(o);
}

// Presented controls below `window`, through windows that present nothing.
void collect_controls(Hwnd window, std::vector<Hwnd>& out) {
    for (const Hwnd child : winsys::children(window)) {
        // A hidden window takes its whole subtree with it. Descent also stops at a presented
        // control, whose own children are listed when children() is asked about that control.
        if (!is_window_visible(child)) continue;
        if (class_role(child) != ClassRole::None) out.push_back(child);
        else collect_controls(child, out);
    }
}

// Items drawn by `window` and by the windows it passes through, those held by no list.
void collect_items(Hwnd window, std::vector<NodeRef>& out) {
    // Container 0 means that no other item holds this one. Held items are left out here and listed
    // under their container by children().
    if (const auto source = accessible_items(window))
        for (const auto& item : source->items(window))
            if (item.container == 0) out.push_back(NodeRef::item_of(window, item.id));
    // Children with a class role are skipped because their items belong under their own node;
    // collecting them here would show them twice.
    for (const Hwnd child : winsys::children(window))
        if (is_window_visible(child) && class_role(child) == ClassRole::None) collect_items(child, out);
}

// Page documents of `window` and of the windows it passes through.
void collect_pages(Hwnd window, std::vector<NodeRef>& out) {
    for (const std::uint64_t layer : page_layers(window)) out.push_back(NodeRef::page_of(window, layer));
    for (const Hwnd child : winsys::children(window))
        if (is_window_visible(child) && class_role(child) == ClassRole::None) collect_pages(child, out);
}

// The page's nodes a person can press: the press is their default action.
const char* page_action(ContentRole r) {
    // A null result means no action. Text fields get "activate" where links and buttons get
    // "click".
    switch (r) {
    case ContentRole::Link:
    case ContentRole::PushButton:
    case ContentRole::CheckBox:
    case ContentRole::RadioButton: return "click";
    case ContentRole::Entry:
    case ContentRole::PasswordText: return "activate";
    default: return nullptr;
    }
}

// The result points into the tree's node list, so the caller must hold the tree for as long as it
// uses the node.
const AccessibleContentNode* find_page_node(const AccessibleContentTree& tree, std::uint32_t id) {
    const auto at = std::ranges::find(tree.nodes, id, &AccessibleContentNode::id);
    return at == tree.nodes.end() ? nullptr : &*at;
}

std::uint32_t content_role(ContentRole r) {
    // There is no default label, so a compiler can warn when a role is added without a mapping. A
    // value outside the list ends up as a panel.
    switch (r) {
    case ContentRole::Document: return role::kDocumentWeb;
    case ContentRole::Heading: return role::kHeading;
    case ContentRole::Paragraph: return role::kParagraph;
    case ContentRole::Entry: return role::kEntry;
    case ContentRole::PasswordText: return role::kPasswordText;
    case ContentRole::PushButton: return role::kPushButton;
    case ContentRole::Link: return role::kLink;
    case ContentRole::CheckBox: return role::kCheckBox;
    case ContentRole::RadioButton: return role::kRadioButton;
    case ContentRole::ComboBox: return role::kComboBox;
    case ContentRole::List: return role::kList;
    case ContentRole::ListItem: return role::kListItem;
    case ContentRole::Image: return role::kImage;
    case ContentRole::Label: return role::kLabel;
    }
    return role::kPanel;
}

// Asks the source for its list again on every call, since an item may have gone since the node was
// named. The first item with a matching id wins.
std::optional<AccessibleItem> find_item(const NodeRef& node) {
    const auto source = accessible_items(node.window);
    if (!source || !is_window_visible(node.window)) return std::nullopt;
    for (auto& item : source->items(node.window))
        if (item.id == node.item) return std::move(item);
    return std::nullopt;
}

std::uint32_t item_role(AccessibleItemRole r) {
    switch (r) {
    case AccessibleItemRole::PushButton: return role::kPushButton;
    case AccessibleItemRole::ListItem: return role::kListItem;
    case AccessibleItemRole::PageTab: return role::kPageTab;
    case AccessibleItemRole::MenuItem: return role::kMenuItem;
    case AccessibleItemRole::Label: return role::kLabel;
    case AccessibleItemRole::List: return role::kList;
    case AccessibleItemRole::PageTabList: return role::kPageTabList;
    case AccessibleItemRole::Menu: return role::kMenu;
    }
    return role::kPanel;
}

std::uint64_t shown_states(Hwnd window) {
    std::uint64_t s = bit(state::kVisible);
    // Minimising is asked of the root, because a control is not iconic itself. In a minimised
    // frame a control stays visible but is not showing.
    if (!is_iconic(root(window))) s |= bit(state::kShowing);
    if (is_window_enabled(window)) s |= bit(state::kEnabled) | bit(state::kSensitive);
    return s;
}

NodeInfo describe_window(Hwnd window) {
    NodeInfo info;
    // For an edit control this is the typed text, so the Edit case below must clear it; otherwise
    // a password would be given out as the field's name.
    info.name = window_text(window);
    info.extents = window_rect(window);
    info.states = shown_states(window);
    if (focus() == window) info.states |= bit(state::kFocused);
    // Must come before the top-level branch: a popup has no parent either, and having an owner it
    // would be described as a dialog.
    if (item_popup(window)) {
        const auto items = accessible_items(window)->items(window);
        const auto any = [&](AccessibleItemRole r) {
            return std::ranges::any_of(items, [r](const AccessibleItem& i) { return i.role == r; });
        };
        // One Menu item is enough to make the popup a menu bar, even with MenuItems beside it.
        // MenuItems without a Menu make a popup menu, and items of other roles alone a panel.
        info.role = any(AccessibleItemRole::Menu)       ? role::kMenuBar
                    : any(AccessibleItemRole::MenuItem) ? role::kPopupMenu
                                                        : role::kPanel;
        return info;
    }
    if (parent(window) == Hwnd::Null) {
        info.role = owner(window) == Hwnd::Null ? role::kFrame : role::kDialog;
        if (active_window() == window) info.states |= bit(state::kActive);
        if (is_iconic(window)) info.states |= bit(state::kIconified);
        if (style(window) & WS_THICKFRAME) info.states |= bit(state::kResizable);
        info.states |= bit(state::kFocusable);
        return info;
    }
    switch (class_role(window)) {
    case ClassRole::Button:
        info.role = role::kPushButton;
        info.action = true;
        // A button that does not take activation can still be pressed, but it is not offered as a
        // focus target.
        if (!(ex_style(window) & WS_EX_NOACTIVATE)) info.states |= bit(state::kFocusable);
        break;
    case ClassRole::Edit: {
        const std::uint32_t s = style(window);
        info.password = (s & ES_PASSWORD) != 0;
        // Password wins over multi-line: with both styles set the role is kPasswordText, while the
        // states below still say kMultiLine.
        info.role = info.password ? role::kPasswordText : (s & ES_MULTILINE) ? role::kText : role::kEntry;
        info.text = true;
        info.editable = !(s & ES_READONLY);
        info.states |= bit(state::kFocusable) | bit(state::kSelectableText) |
                       bit((s & ES_MULTILINE) ? state::kMultiLine : state::kSingleLine) |
                       bit(info.editable ? state::kEditable : state::kReadOnly);
        // A field is named by its cue banner (what it asks for), never by its contents.
        info.name.clear();
        (void)send_message(window, EM_GETCUEBANNER, 0, LParam(&info.name));
        break;
    }
    case ClassRole::Static: info.role = role::kLabel; break;
    case ClassRole::None: info.role = role::kPanel; break;
    }
    return info;
}

NodeInfo describe_item(Hwnd window, const AccessibleItem& item) {
    NodeInfo info;
    info.role = item_role(item.role);
    info.name = item.name;
    // Item rectangles are relative to the window's client area. Only the corner is converted;
    // width and height carry over.
    const Point at = client_to_screen(window, {item.rect.left, item.rect.top});
    info.extents = Rect::from_xywh(at.x, at.y, item.rect.width(), item.rect.height());
    // The window's enabled bits are removed first and put back only when item and window are both
    // enabled, so a disabled item in an enabled window does not inherit them.
    info.states = shown_states(window) & ~(bit(state::kEnabled) | bit(state::kSensitive));
    if (item.enabled && is_window_enabled(window)) info.states |= bit(state::kEnabled) | bit(state::kSensitive);
    if (item.actionable) info.states |= bit(state::kFocusable);
    if (item.role == AccessibleItemRole::ListItem || item.role == AccessibleItemRole::PageTab ||
        item.role == AccessibleItemRole::MenuItem)
        info.states |= bit(state::kSelectable);
    if (item.focused) info.states |= bit(state::kFocused);
    if (item.pressed) info.states |= bit(state::kPressed);
    if (item.selected) info.states |= bit(state::kSelected);
    if (item.checked) info.states |= bit(state::kChecked);
    info.action = item.actionable;
    return info;
}

// A node of a page: the layer's place on the screen plus the node's box in the layer.
std::optional<NodeInfo> describe_page(const NodeRef& node) {
    const auto layer = content_layer(node.window, node.layer);
    // The layer gives the position and page_content() tells whether the layer is visible and has a
    // page. Both are needed even for the document node.
    if (!layer || !page_content(node.window, node.layer)) return std::nullopt;
    const auto tree = page_tree(node.window, node.layer);
    // Content without a tree still yields its document node (item 0), just without a name. Nodes
    // inside the page cannot be described without one.
    if (!tree && node.item != 0) return std::nullopt;
    const Point origin = client_to_screen(node.window, {layer->bounds.left, layer->bounds.top});
    NodeInfo info;
    info.states = shown_states(node.window);
    if (node.item == 0) {
        info.role = role::kDocumentWeb;
        if (tree) info.name = tree->title;
        info.extents = Rect::from_xywh(origin.x, origin.y, layer->bounds.width(), layer->bounds.height());
        return info;
    }
    const auto* n = find_page_node(*tree, node.item);
    if (!n) return std::nullopt;
    info.role = content_role(n->role);
    info.name = n->name;
    // With the layer's corner at (100, 50) on the screen, a node box starting at (8, 20) in the
    // layer is reported at (108, 70).
    info.extents = Rect::from_xywh(origin.x + n->rect.left, origin.y + n->rect.top, n->rect.width(), n->rect.height());
    if (n->focusable) info.states |= bit(state::kFocusable);
    if (n->focused) info.states |= bit(state::kFocused);
    if (n->checked) info.states |= bit(state::kChecked);
    if (const char* action = page_action(n->role)) {
        info.action = true;
        info.action_name = action;
    }
    const bool field = n->role == ContentRole::Entry || n->role == ContentRole::PasswordText;
    if (field) {
        info.text = true;
        info.password = n->role == ContentRole::PasswordText;
        // The editable or read-only state comes from the node itself, so a read-only field still
        // offers its text and selection states.
        info.states |= bit(state::kSingleLine) | bit(state::kSelectableText) |
                       bit(n->editable ? state::kEditable : state::kReadOnly);
    }
    return info;
}

// Joins surrogate pairs before masking, so a password shows one mask per character, not per UTF-16
// unit. A lone surrogate stays as one character, which matches how the offset functions below
// count.
std::u32string to_chars(std::u16string_view units, bool masked) {
    std::u32string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if ((c & 0xFC00) == 0xD800 && i + 1 < units.size() && (units[i + 1] & 0xFC00) == 0xDC00) {
            // For D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(masked ? kMaskChar : c);
    }
    return out;
}

std::string hex(std::uintptr_t v) {
    // Two digits per byte hold the largest value. to_chars writes no terminator, so the string is
    // built from the end pointer.
    char buffer[2 * sizeof v + 1];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, 16).ptr;
    return {buffer, end};
}

bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

}  // namespace

// Window and layer are written in hex, item ids in decimal: window 0x1a gives "/w1a", its item 7
// "/w1a_7", and node 3 of its layer 0x2b "/w1a_p2b_3", each after the prefix. node_from_element()
// reads the same forms, so the two must change together.
std::string object_path(const NodeRef& node) {
    std::string path(kObjectPathPrefix);
    switch (node.kind) {
    case NodeRef::Kind::Root: return path + "/root";
    case NodeRef::Kind::Window: return path + "/w" + hex(std::uintptr_t(node.window));
    case NodeRef::Kind::Item: return path + "/w" + hex(std::uintptr_t(node.window)) + "_" + std::to_string(node.item);
    case NodeRef::Kind::Page:
        return path + "/w" + hex(std::uintptr_t(node.window)) + "_p" + hex(std::uintptr_t(node.layer)) + "_" +
               std::to_string(node.item);
    }
    return path;
}

// Checks the form only. A well-formed name for a window or item that does not exist still gives a
// NodeRef, and describe() then returns nothing for it.
std::optional<NodeRef> node_from_element(std::string_view e) {
    if (e == "root") return NodeRef::root();
    if (e.size() < 2 || e[0] != 'w') return std::nullopt;
    e.remove_prefix(1);
    const auto underscore = e.find('_');
    // Without an underscore the count is npos and the whole rest is the window part.
    const std::string_view window_part = e.substr(0, underscore);
    std::uintptr_t window = 0;
    const auto [wend, werr] = std::from_chars(window_part.data(), window_part.data() + window_part.size(), window, 16);
    // from_chars stops at the first character it cannot use, so the end pointer is compared too:
    // "w1g" would otherwise pass as window 1. Zero is refused because it names no window.
    if (werr != std::errc{} || wend != window_part.data() + window_part.size() || window == 0) return std::nullopt;
    if (underscore == std::string_view::npos) return NodeRef::of(Hwnd(window));
    std::string_view item_part = e.substr(underscore + 1);
    std::optional<std::uint64_t> layer;
    // A decimal item id cannot start with a letter, so the p alone tells a page node from an item.
    if (item_part.starts_with('p')) {
        const auto second = item_part.find('_');
        if (second == std::string_view::npos) return std::nullopt;
        // In "p2b_3" the second underscore is at index 3, so this takes the two characters "2b"
        // and leaves "3" as the node id.
        const std::string_view layer_part = item_part.substr(1, second - 1);
        std::uint64_t id = 0;
        const auto [lend, lerr] = std::from_chars(layer_part.data(), layer_part.data() + layer_part.size(), id, 16);
        if (layer_part.empty() || lerr != std::errc{} || lend != layer_part.data() + layer_part.size())
            return std::nullopt;
        layer = id;
        item_part = item_part.substr(second + 1);
    }
    std::uint32_t item = 0;
    const auto [iend, ierr] = std::from_chars(item_part.data(), item_part.data() + item_part.size(), item, 10);
    if (item_part.empty() || ierr != std::errc{} || iend != item_part.data() + item_part.size()) return std::nullopt;
    if (layer) return NodeRef::page_of(Hwnd(window), *layer, item);
    return NodeRef::item_of(Hwnd(window), item);
}

std::optional<NodeRef> node_from_path(std::string_view path) {
    if (!path.starts_with(kObjectPathPrefix)) return std::nullopt;
    path.remove_prefix(kObjectPathPrefix.size());
    // What follows the prefix must be a slash and at least one character, so a longer name that
    // merely begins with the prefix is refused.
    if (path.size() < 2 || path[0] != '/') return std::nullopt;
    return node_from_element(path.substr(1));
}

std::vector<Hwnd> exposed_top_levels() {
    std::vector<Hwnd> out;
    for (const Hwnd w : top_level_windows())
        if (exposed_top_level(w)) out.push_back(w);
    // Stacking changes with every click; a stable order reads better.
    std::ranges::sort(out, {}, [](Hwnd h) { return std::uintptr_t(h); });
    return out;
}

std::optional<NodeInfo> describe(const NodeRef& node, std::string_view application_name) {
    switch (node.kind) {
    case NodeRef::Kind::Root: {
        NodeInfo info;
        info.role = role::kApplication;
        info.name = std::string(application_name);
        info.states = bit(state::kEnabled) | bit(state::kSensitive) | bit(state::kVisible) | bit(state::kShowing);
        return info;
    }
    case NodeRef::Kind::Window:
        // presented() must name this very window. For a passed-through child it names a window
        // further up, so a path to that child describes nothing.
        if (!presented(node.window) || *presented(node.window) != node) return std::nullopt;
        return describe_window(node.window);
    case NodeRef::Kind::Item:
        if (!presented(node.window)) return std::nullopt;
        if (const auto item = find_item(node)) return describe_item(node.window, *item);
        return std::nullopt;
    case NodeRef::Kind::Page:
        if (!presented(node.window)) return std::nullopt;
        return describe_page(node);
    }
    return std::nullopt;
}

// Climbs from the window to its top-level window and returns the first window on the way that has
// a class role, or the top-level window if there is none. For an untitled panel inside a titled
// frame the answer is the frame; for a button in that panel, the button.
std::optional<NodeRef> presented(Hwnd window) {
    if (!is_window_visible(window)) return std::nullopt;
    Hwnd found = Hwnd::Null;
    for (Hwnd w = window; w != Hwnd::Null; w = winsys::parent(w)) {
        if (winsys::parent(w) == Hwnd::Null) {
            // The answer waits until the top is reached: a control below a top-level window that
            // is not exposed is not presented either.
            if (!exposed_top_level(w) && !item_popup(w)) return std::nullopt;
            return NodeRef::of(found != Hwnd::Null ? found : w);
        }
        // Only the lowest match is kept. A top-level window returns above and so is never judged
        // by its class.
        if (found == Hwnd::Null && class_role(w) != ClassRole::None) found = w;
    }
    return std::nullopt;
}

std::vector<NodeRef> children(const NodeRef& node) {
    std::vector<NodeRef> out;
    if (node.kind == NodeRef::Kind::Root) {
        for (const Hwnd w : exposed_top_levels()) out.push_back(NodeRef::of(w));
        return out;
    }
    if (node.kind == NodeRef::Kind::Item) {
        // describe() confirms that the item still exists and its window is presented. The id test
        // below leaves out an item naming itself as its container, which would otherwise be its
        // own child and trap a program walking the tree.
        if (const auto source = accessible_items(node.window); source && describe(node))
            for (const auto& item : source->items(node.window))
                if (item.container == node.item && item.id != node.item)
                    out.push_back(NodeRef::item_of(node.window, item.id));
        return out;
    }
    if (node.kind == NodeRef::Kind::Page) {
        // Nodes whose parent is 0 are the document's direct children. A node that names itself as
        // parent is left out, as with items.
        if (const auto tree = page_tree(node.window, node.layer); tree && presented(node.window))
            for (const auto& n : tree->nodes)
                if (n.parent == node.item && n.id != node.item)
                    out.push_back(NodeRef::page_of(node.window, node.layer, n.id));
        return out;
    }
    // The order is fixed: drawn items, pages, controls, then popups. Programs that address
    // children by index depend on it staying the same between calls.
    if (!describe(node)) return out;
    collect_items(node.window, out);
    collect_pages(node.window, out);
    std::vector<Hwnd> controls;
    collect_controls(node.window, controls);
    std::vector<std::pair<Rect, Hwnd>> placed;
    placed.reserve(controls.size());
    // Each rectangle is read once before sorting, so a window moving meanwhile cannot make the
    // comparisons contradict each other.
    for (const Hwnd c : controls) placed.emplace_back(window_rect(c), c);
    // Orders by top edge, then by left edge: (top 10, left 200) comes before (top 11, left 5).
    // Controls with the same corner keep the order in which they were collected.
    std::ranges::stable_sort(placed, [](const auto& a, const auto& b) {
        return std::pair(a.first.top, a.first.left) < std::pair(b.first.top, b.first.left);
    });
    for (const auto& [rect, c] : placed) out.push_back(NodeRef::of(c));
    // Popups have no parent window, so the walk through child windows does not meet them; they are
    // found by their owner.
    if (winsys::parent(node.window) == Hwnd::Null)
        for (const Hwnd w : top_level_windows())
            if (owner(w) == node.window && item_popup(w)) out.push_back(NodeRef::of(w));
    return out;
}

// The counterpart of children(), and it always gives a node: where the way up cannot be found, the
// root is returned, which is also its own parent.
NodeRef parent(const NodeRef& node) {
    switch (node.kind) {
    case NodeRef::Kind::Root: return NodeRef::root();
    case NodeRef::Kind::Item:
        // Container 0, or an item naming itself, means that no item holds this one, so the window
        // that presents it is the parent.
        if (const auto item = find_item(node); item && item->container != 0 && item->container != item->id)
            return NodeRef::item_of(node.window, item->container);
        return presented(node.window).value_or(NodeRef::root());
    case NodeRef::Kind::Page:
        // A parent id of 0 leads to the document node. The document itself has item 0 and goes
        // straight on to the window.
        if (node.item != 0)
            if (const auto tree = page_tree(node.window, node.layer))
                if (const auto* n = find_page_node(*tree, node.item); n && n->parent != n->id)
                    return NodeRef::page_of(node.window, node.layer, n->parent);
        return presented(node.window).value_or(NodeRef::root());
    case NodeRef::Kind::Window: {
        const Hwnd up = winsys::parent(node.window);
        if (up == Hwnd::Null)
            return item_popup(node.window) ? presented(owner(node.window)).value_or(NodeRef::root()) : NodeRef::root();
        return presented(up).value_or(NodeRef::root());
    }
    }
    return NodeRef::root();
}

// Counts the characters that begin before the given unit, so an offset inside a surrogate pair
// counts that pair in full. With units a, D83D, DE00, b, offsets 2 and 3 both give 2. An offset
// past the end is cut to the text's length.
std::int32_t utf16_to_char_offset(std::u16string_view utf16, std::size_t units) {
    units = std::min(units, utf16.size());
    std::int32_t chars = 0;
    for (std::size_t i = 0; i < units; ++i) {
        // A low surrogate after a high one ends the same character.
        const bool trail = (utf16[i] & 0xFC00) == 0xDC00 && i > 0 && (utf16[i - 1] & 0xFC00) == 0xD800;
        if (!trail) ++chars;
    }
    return chars;
}

// The way back always lands on a character's start: in the same four units, 2 characters give
// offset 3. A negative count gives 0, one too large the length.
std::size_t char_to_utf16_offset(std::u16string_view utf16, std::int32_t chars) {
    std::size_t i = 0;
    for (std::int32_t n = 0; n < chars && i < utf16.size(); ++n) {
        const bool pair = (utf16[i] & 0xFC00) == 0xD800 && i + 1 < utf16.size() && (utf16[i + 1] & 0xFC00) == 0xDC00;
        i += pair ? 2 : 1;
    }
    return i;
}

std::optional<TextState> text_state(Hwnd edit) {
    if (!is_window(edit) || class_name(edit) != kEditClass) return std::nullopt;
    // The selection comes in UTF-16 units and the result counts characters, so the units are kept
    // for converting. Text and selection are two separate queries; if the text shrinks in between,
    // the clamp in utf16_to_char_offset() keeps the offsets within it.
    const std::u16string units = utf8_to_utf16(window_text(edit));
    TextState out;
    out.text = to_chars(units, (style(edit) & ES_PASSWORD) != 0);
    std::uint32_t start = 0, end = 0;
    (void)send_message(edit, EM_GETSEL, WParam(&start), LParam(&end));
    out.selection_start = utf16_to_char_offset(units, std::min(start, end));
    out.selection_end = utf16_to_char_offset(units, std::max(start, end));
    // The query gives only the two ends of the selection, so the caret is placed at the later one.
    out.caret = out.selection_end;
    return out;
}

std::optional<TextState> text_state(const NodeRef& node) {
    if (node.kind == NodeRef::Kind::Window) return text_state(node.window);
    if (node.kind != NodeRef::Kind::Page) return std::nullopt;
    const auto tree = page_tree(node.window, node.layer);
    const auto* n = tree ? find_page_node(*tree, node.item) : nullptr;
    if (!n || (n->role != ContentRole::Entry && n->role != ContentRole::PasswordText)) return std::nullopt;
    TextState out;
    out.text = to_chars(utf8_to_utf16(n->value), n->role == ContentRole::PasswordText);
    // A page node carries a value but no caret, so the caret is put at the end with nothing
    // selected. The length is taken after pairs are joined and so counts characters.
    out.caret = out.selection_start = out.selection_end = std::int32_t(out.text.size());
    return out;
}

std::vector<std::uint64_t> page_layers(Hwnd window) {
    std::vector<std::uint64_t> out;
    for (const std::uint64_t id : content_layer_ids(window))
        if (page_content(window, id)) out.push_back(id);
    return out;
}

std::shared_ptr<AccessibleContent> page_content(Hwnd window, std::uint64_t layer) {
    const auto found = content_layer(window, layer);
    // A hidden layer, or one without a source, counts as having no page, which keeps its nodes out
    // of children() and describe().
    if (!found || !found->visible || !found->source) return nullptr;
    return found->source->accessible_content();
}

// May be null even when the layer has content, so callers must test the tree itself.
std::shared_ptr<const AccessibleContentTree> page_tree(Hwnd window, std::uint64_t layer) {
    const auto content = page_content(window, layer);
    return content ? content->tree() : nullptr;
}

TextSpan span_at(const std::u32string& text, std::int32_t offset, Granularity granularity) {
    const auto size = std::int32_t(text.size());
    // A caret at the end of the text is on its last line (a reader reads that line there).
    if (granularity == Granularity::Line && offset == size && size > 0 && text.back() != U'\n') offset = size - 1;
    // Outside the text the span is empty and sits at the nearest end: offset 9 in a text of 5
    // gives 5 to 5. After a final line break, the end is such an empty last line.
    if (offset < 0 || offset >= size) return {{}, std::clamp(offset, 0, size), std::clamp(offset, 0, size)};
    std::int32_t start = offset, end = offset + 1;
    switch (granularity) {
    case Granularity::Char: break;
    // In "ab  cd" offset 3 is a blank: start moves back over the blanks to 2 and then over the
    // word to 0, end runs to 2 and on to 4, giving "ab  ".
    case Granularity::Word:
        // Blanks belong to the word before them.
        if (is_blank(text[std::size_t(start)]))
            while (start > 0 && is_blank(text[std::size_t(start - 1)])) --start;
        while (start > 0 && !is_blank(text[std::size_t(start - 1)])) --start;
        // The end is searched again from the start, so every offset within a word and its blanks
        // gives the same span. Blanks at the very beginning of the text have no word before them
        // and form a span of their own.
        end = start;
        while (end < size && !is_blank(text[std::size_t(end)])) ++end;
        while (end < size && is_blank(text[std::size_t(end)])) ++end;
        break;
    case Granularity::Line:
        while (start > 0 && text[std::size_t(start - 1)] != U'\n') --start;
        // Starts at the offset, not one past it: in "a\nb" offset 1 is the line break itself, and
        // searching from 2 would run on into the next line.
        end = offset;
        while (end < size && text[std::size_t(end)] != U'\n') ++end;
        if (end < size) ++end;  // the line break ends its line
        break;
    }
    return {text.substr(std::size_t(start), std::size_t(end - start)), start, end};
}

// Goes through UTF-16 because the shared converter takes it; this undoes the joining done in
// to_chars().
std::string to_utf8(std::u32string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (const char32_t c : text) {
        // Characters above 0xFFFF become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, which
        // splits into D83D and DE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            // Values beyond the Unicode range are replaced first, since cutting them to 16 bits
            // would turn them into unrelated characters.
            units.push_back(c > 0x10FFFF ? u'\uFFFD' : char16_t(c));
        }
    }
    return utf16_to_utf8(units);  // a lone surrogate becomes U+FFFD there
}

}  // namespace ostrel::winsys::accessibility
