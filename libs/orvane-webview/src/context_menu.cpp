/*
 * Rewrites a context menu for a web view and lets one installed hook add a host command at its
 * top. build_context_menu first strips the items down to editing commands, then asks the hook for
 * a label; when the host item is picked, context_menu_host_item_selected passes the webtag to the
 * hook's second callable. Hook and presenter live in the shared state's installed table and are
 * read afresh on each use, so a replacement takes effect from the next call.
 */
#include <orvane/webview/context_menu.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "webview_state.h"

namespace orvane::webview {
namespace {

using Hook = detail::ContextMenuHook;

Hook read_hook() {
    const auto h = detail::StateRef()->installed.get(&detail::Installed::context_menu);
    return h ? *h : Hook{};
}

bool is_separator(const ContextMenuItem& item) { return item.kind == ContextMenuItem::Kind::Separator; }

}  // namespace

bool is_editing_command(std::string_view name) noexcept {
    static constexpr std::array<std::string_view, 7> kKept = {"cut",  "copy", "paste", "pasteAsPlainText",
                                                              "selectAll", "undo", "redo"};
    return std::find(kKept.begin(), kKept.end(), name) != kKept.end();
}

void install_context_menu_hook(ContextMenuLabelFor label_for, ContextMenuOnSelected on_selected) {
    detail::StateRef()->installed.replace(&detail::Installed::context_menu,
                                          std::make_shared<const Hook>(std::move(label_for), std::move(on_selected)));
}

// Drops submenus whatever their name and commands outside the editing list, but leaves separators
// for the second pass, since removals can strand them. With S for a separator, [S, copy, S,
// reload, S, paste, S] becomes [S, copy, S, S, paste, S] and then [copy, S, paste].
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
    // The size counts the label just inserted, so a separator follows it only when an editing item
    // is left below.
    if (items.size() >= 2)
        items.insert(items.begin() + 1, ContextMenuItem{ContextMenuItem::Kind::Separator, {}, {}, false});
    return items;
}

void context_menu_host_item_selected(std::string_view webtag) {
    auto [label_for, on_selected] = read_hook();
    if (on_selected) on_selected(webtag);
}

void install_context_menu_presenter(ContextMenuPresenter presenter) {
    // An empty presenter is stored as null, which makes show_context_menu drop its requests.
    detail::StateRef()->installed.replace(&detail::Installed::context_menu_presenter,
                                          presenter ? std::make_shared<const ContextMenuPresenter>(std::move(presenter))
                                                    : nullptr);
}

void show_context_menu(ContextMenuRequest request) {
    if (request.items.empty()) return;
    const auto presenter = detail::StateRef()->installed.get(&detail::Installed::context_menu_presenter);
    if (presenter && *presenter) (*presenter)(std::move(request));
}

}  // namespace orvane::webview
