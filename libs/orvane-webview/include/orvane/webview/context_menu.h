#pragma once
// The context menu of a page, reduced to the editing commands, with one optional
// command of the window host's own at the top.
//
// The engine hands the menu it would show to the host (EngineContextMenuRequested,
// engine.h) and shows the menu the host gives back; when the user picks the
// host's item it reports EngineContextMenuHostItemSelected. Both run on the UI
// thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::webview {

struct ContextMenuItem {
    enum class Kind : std::uint8_t { Command, Separator, Submenu };
    Kind kind = Kind::Command;
    std::string name;   // the engine's item name ("copy", "back", ...); empty for the host's item
    std::string label;  // what the user reads
    bool host_item = false;  // the window host's command

    friend bool operator==(const ContextMenuItem&, const ContextMenuItem&) = default;
};

// The editing commands kept, by item name, compared exactly: "cut", "copy",
// "paste", "pasteAsPlainText", "selectAll", "undo", "redo".
bool is_editing_command(std::string_view name) noexcept;

// The window host's hook: `label_for` gives the label of its item for a web
// view's menu (none: no item), `on_selected` hears that the item was picked.
// Both are called on the UI thread with no lock of the host held.
using ContextMenuLabelFor = std::function<std::optional<std::string>(std::string_view webtag)>;
using ContextMenuOnSelected = std::function<void(std::string_view webtag)>;

// Installs the hook; a later installation replaces the earlier one, also for
// menus already shown. Any thread.
void install_context_menu_hook(ContextMenuLabelFor label_for, ContextMenuOnSelected on_selected);

// Keeps separators and the editing commands (submenus and every other item go),
// then removes separators that stand first, last, or after another separator.
void reduce_context_menu(std::vector<ContextMenuItem>& items);

// The menu a web view shows: `items` reduced, then, when the hook gives a label
// for `webtag`, the host's item at the top, followed by a separator when the
// menu holds anything else.
std::vector<ContextMenuItem> build_context_menu(std::vector<ContextMenuItem> items, std::string_view webtag);

// The host's item of `webtag`'s menu was picked: tells the hook installed now, if any.
void context_menu_host_item_selected(std::string_view webtag);

}  // namespace orvane::webview
