#include <orvane/webview/context_menu.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace orvane::webview {
namespace {

struct Hook {
    std::mutex mutex;
    ContextMenuLabelFor label_for;
    ContextMenuOnSelected on_selected;
};
Hook& hook() {
    // Never destroyed: the UI thread outlives static destruction.
    static auto* h = new Hook();
    return *h;
}

std::pair<ContextMenuLabelFor, ContextMenuOnSelected> read_hook() {
    auto& h = hook();
    std::lock_guard lock(h.mutex);
    return {h.label_for, h.on_selected};
}

bool is_separator(const ContextMenuItem& item) { return item.kind == ContextMenuItem::Kind::Separator; }

}  // namespace

bool is_editing_command(std::string_view name) noexcept {
    static constexpr std::array<std::string_view, 7> kKept = {"cut",  "copy", "paste", "pasteAsPlainText",
                                                              "selectAll", "undo", "redo"};
    return std::find(kKept.begin(), kKept.end(), name) != kKept.end();
}

void install_context_menu_hook(ContextMenuLabelFor label_for, ContextMenuOnSelected on_selected) {
    auto& h = hook();
    ContextMenuLabelFor old_label;
    ContextMenuOnSelected old_selected;
    std::lock_guard lock(h.mutex);
    old_label = std::exchange(h.label_for, std::move(label_for));
    old_selected = std::exchange(h.on_selected, std::move(on_selected));
}

void reduce_context_menu(std::vector<ContextMenuItem>& items) {
    std::erase_if(items, [](const ContextMenuItem& item) {
        if (is_separator(item)) return false;
        return item.kind == ContextMenuItem::Kind::Submenu || !is_editing_command(item.name);
    });
    // A separator is kept only between two other items.
    std::vector<ContextMenuItem> tidy;
    tidy.reserve(items.size());
    for (auto& item : items) {
        if (is_separator(item) && (tidy.empty() || is_separator(tidy.back()))) continue;
        tidy.push_back(std::move(item));
    }
    if (!tidy.empty() && is_separator(tidy.back())) tidy.pop_back();
    items = std::move(tidy);
}

std::vector<ContextMenuItem> build_context_menu(std::vector<ContextMenuItem> items, std::string_view webtag) {
    reduce_context_menu(items);
    auto [label_for, on_selected] = read_hook();
    if (!label_for) return items;
    auto label = label_for(webtag);
    if (!label) return items;
    items.insert(items.begin(), ContextMenuItem{ContextMenuItem::Kind::Command, {}, std::move(*label), true});
    if (items.size() >= 2)
        items.insert(items.begin() + 1, ContextMenuItem{ContextMenuItem::Kind::Separator, {}, {}, false});
    return items;
}

void context_menu_host_item_selected(std::string_view webtag) {
    auto [label_for, on_selected] = read_hook();
    if (on_selected) on_selected(webtag);
}

}  // namespace orvane::webview
