#pragma once
// The context menu of a page, reduced to the editing commands, with one optional
// command of the window host's own at the top.
//
// The engine hands the menu it would show to the host (EngineContextMenuRequested,
// engine.h) and shows the menu the host gives back; when the user picks the
// host's item it reports EngineContextMenuHostItemSelected. Both run on the UI
// thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/webview/types.h>

namespace orvane::webview {

struct ContextMenuItem {
    enum class Kind : std::uint8_t { Command, Separator, Submenu };
    Kind kind = Kind::Command;
    std::string name;   // the engine's item name ("copy", "back", ...); empty for the host's item
    std::string label;  // what the user reads
    bool host_item = false;  // the window host's command
    bool enabled = true;     // false: shown, but the page's state does not allow it now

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

// A menu to show over a web view's page: an engine that draws no menu of its
// own hands it to the window host's presenter.
struct ContextMenuRequest {
    std::string webtag;
    WindowHandle parent = WindowHandle::Null;  // the web view's parent window
    std::vector<ContextMenuItem> items;        // as build_context_menu made them
    // Where the menu opens: at the pointer, or (opened from the keyboard) at
    // this point of the page, in its CSS pixels.
    bool at_pointer = true;
    double x = 0, y = 0;
    // The page's selected text: what copy and cut put on the desktop's clipboard.
    std::string selection;
    // The item picked, by its position in `items`, with the desktop
    // clipboard's text when it is a paste (else empty); never called when the
    // menu is dismissed. Any thread.
    std::function<void(std::size_t index, std::string clipboard_text)> chosen;
};
using ContextMenuPresenter = std::function<void(ContextMenuRequest)>;

// Installs the window host's presenter; a later installation replaces the
// earlier one, null removes it. Any thread.
void install_context_menu_presenter(ContextMenuPresenter presenter);
// Hands a menu with at least one item to the presenter; dropped without one.
// Any thread; the presenter decides where the menu shows.
void show_context_menu(ContextMenuRequest request);

}  // namespace orvane::webview
