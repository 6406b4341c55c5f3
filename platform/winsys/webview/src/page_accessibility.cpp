#include "page_accessibility.h"

#include <ostrel/winsys/window_system.h>

#include <orvane/webview/page_accessibility.h>

#include <orvane/log/logging.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace ostrel::winsys {

namespace {

constexpr std::string_view kLog = "ostrel_winsys::page_accessibility";
// A page that keeps drawing (a caret blinking, an animation) is read again at
// most this often when it is only its drawing that says it may have changed.
constexpr auto kDrawnReadAgainAfter = std::chrono::milliseconds(250);
// Changes that neither input nor a drawing shows (the engine's tree, built
// only once asked for, may come short at first): a read older than this is
// read again when asked.
constexpr auto kReadAgainAfter = std::chrono::seconds(1);

ContentRole role_of(const orvane::webview::PageAccessibleNode& node) {
    const std::string_view r = node.role;
    if (r == "heading") return ContentRole::Heading;
    if (r == "paragraph") return ContentRole::Paragraph;
    if (r == "textbox" || r == "searchbox") return node.password ? ContentRole::PasswordText : ContentRole::Entry;
    if (r == "button") return ContentRole::PushButton;
    if (r == "link") return ContentRole::Link;
    if (r == "checkbox") return ContentRole::CheckBox;
    if (r == "radio") return ContentRole::RadioButton;
    if (r == "combobox") return ContentRole::ComboBox;
    if (r == "list") return ContentRole::List;
    if (r == "listitem") return ContentRole::ListItem;
    if (r == "image") return ContentRole::Image;
    return ContentRole::Label;
}

// The node's id for the bus: its element's, which lasts as long as the
// document; past the id's range, its place with the top bit set.
std::uint32_t node_id(const orvane::webview::PageAccessibleNode& node, std::size_t index) {
    if (node.dom_node > 0 && node.dom_node < 0x80000000) return std::uint32_t(node.dom_node);
    return 0x80000000u | std::uint32_t(index + 1);
}

AccessibleContentTree convert(const orvane::webview::PageAccessibleTree& page, std::int32_t frame_width) {
    // The engine's own ratio; else the frame against the viewport (its scroll bar makes that a little off).
    const double scale = page.device_pixel_ratio > 0                         ? page.device_pixel_ratio
                         : frame_width > 0 && page.viewport_width > 0 ? double(frame_width) / page.viewport_width
                                                                      : 1.0;
    AccessibleContentTree out;
    out.title = page.title;
    out.nodes.reserve(page.nodes.size());
    for (std::size_t i = 0; i < page.nodes.size(); ++i) {
        const auto& n = page.nodes[i];
        AccessibleContentNode node;
        node.id = node_id(n, i);
        node.parent = n.parent < page.nodes.size() ? node_id(page.nodes[n.parent], n.parent) : 0;
        node.role = role_of(n);
        node.name = n.name;
        node.value = n.value;
        if (n.box) {
            const auto px = [scale](double v) {
                return std::int32_t(std::clamp(std::lround(v * scale), long(-kMaxSurfaceExtent), long(kMaxSurfaceExtent)));
            };
            const std::int32_t left = px(n.box->x), top = px(n.box->y);
            node.rect = Rect{left, top, px(n.box->x + n.box->width), px(n.box->y + n.box->height)};
        }
        node.focusable = n.focusable;
        node.focused = n.focused;
        node.checked = n.checked;
        node.editable = n.editable;
        out.nodes.push_back(std::move(node));
    }
    return out;
}

// The element behind a node id; none for the nodes given ids of their own.
std::optional<std::int64_t> element_of(std::uint32_t node) {
    if (node == 0 || (node & 0x80000000u)) return std::nullopt;
    return std::int64_t(node);
}

bool same_shape(const AccessibleContentTree* a, const AccessibleContentTree& b) {
    if (!a || a->nodes.size() != b.nodes.size()) return false;
    for (std::size_t i = 0; i < b.nodes.size(); ++i)
        if (a->nodes[i].id != b.nodes[i].id || a->nodes[i].parent != b.nodes[i].parent) return false;
    return true;
}

}  // namespace

PageAccessibility::PageAccessibility(orvane::webview::WebViewAddress view, Hwnd window)
    : view_(std::move(view)), window_(window) {}

std::shared_ptr<const AccessibleContentTree> PageAccessibility::tree() {
    {
        std::lock_guard lock(mutex_);
        asked_ = true;
        const auto age = std::chrono::steady_clock::now() - read_at_;
        const bool old = age >= kReadAgainAfter || (drawn_ && age >= kDrawnReadAgainAfter);
        if (tree_ && !changed_ && !old) return tree_;
        changed_ = drawn_ = false;
    }
    auto read = orvane::webview::read_page_accessible_tree(view_);
    std::shared_ptr<const AccessibleContentTree> out;
    bool reshaped = false;
    {
        std::lock_guard lock(mutex_);
        if (!read) {
            orvane::log::debug(kLog, "the page's accessible tree could not be read: {}", read.error().text);
            return tree_;
        }
        auto now = std::make_shared<const AccessibleContentTree>(convert(*read, frame_width_));
        reshaped = !same_shape(tree_.get(), *now);
        tree_ = now;
        read_at_ = std::chrono::steady_clock::now();
        out = tree_;
    }
    if (reshaped && window_ != Hwnd::Null && accessibility_clients_listening())
        notify_accessibility_change(window_, AccessibilityChange::Content);
    return out;
}

bool PageAccessibility::press(std::uint32_t node) {
    return act(node, &orvane::webview::press_page_accessible_node, "pressed");
}

bool PageAccessibility::focus(std::uint32_t node) {
    return act(node, &orvane::webview::focus_page_accessible_node, "given the focus");
}

bool PageAccessibility::act(std::uint32_t node, Action action, std::string_view what) {
    const auto element = element_of(node);
    if (!element) return false;
    const auto done = action(view_, *element);
    if (!done) orvane::log::debug(kLog, "a page's node could not be {}: {}", what, done.error().text);
    {
        std::lock_guard lock(mutex_);
        changed_ = true;
    }
    if (window_ != Hwnd::Null) notify_accessibility_change(window_, AccessibilityChange::Content);
    return done.has_value();
}

void PageAccessibility::input_answered() {
    {
        std::lock_guard lock(mutex_);
        if (!asked_ || !accessibility_clients_listening()) return;
        changed_ = true;
    }
    if (window_ != Hwnd::Null) notify_accessibility_change(window_, AccessibilityChange::Content);
}

void PageAccessibility::page_drawn(std::int32_t width) {
    std::lock_guard lock(mutex_);
    drawn_ = true;
    frame_width_ = width;
}

}  // namespace ostrel::winsys
