#pragma once
// The handlers of the tab strip's entry menus: a browser tab entry's menu
// (close commands, Pin toggle, "Copy Link", "Open in Side Panel") and the menu
// of a Pin that points at a bookmark ("Unpin" and the bookmarks page); closing
// the flagged entries beside one, and the clipboard.
//
// Threads: the main thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::shell::runtime {

// The action of a surface menu entry.
struct SurfaceMenuAction {
    enum class Kind : std::uint8_t { None, Tab, App, Link, Custom };
    Kind kind = Kind::None;
    // Tab: 0 rename, 1 reset name, 2 "Close Tab", 3 "Close", 4 "Close Others", 5 "Close Below".
    // Link: 0 "Pin to Sidebar", 1 "Unpin", 2 "Copy Link", 3 and above "Open in Side Panel".
    std::uint8_t sub_kind = 0;
    std::string data{};  // Custom: the entry's index as decimal text
    std::string app_id{};        // Custom: the mini-app that added the entry
    std::uint64_t revision = 0;  // Custom: its entry list's revision when the menu was built
    friend bool operator==(const SurfaceMenuAction&, const SurfaceMenuAction&) = default;
};

// What a browser tab entry's menu was built for: one action per item
// (None for separators), the owner and the entry's key (the tab id).
struct TabEntryMenuContext {
    std::vector<SurfaceMenuAction> items;
    std::string owner;
    std::string key;
};

// Runs the action of the item at the index; anything else does nothing.
void on_tab_entry_menu_choice(const TabEntryMenuContext& context, std::size_t index);

// The last tab strip the chrome item model stored: (chrome key, flag) in
// order; only flagged entries are closed by the menus.
using WorkspaceEntry = std::pair<std::string, std::uint8_t>;
std::vector<WorkspaceEntry> main_workspace_entries();
// The text after "surface:" when present and not empty, else the key.
std::string_view surface_id_of_key(std::string_view key);
// The key of the first entry whose id is `entry_id`.
std::optional<std::string> find_workspace_entry_key(const std::vector<WorkspaceEntry>& entries,
                                                    std::string_view entry_id);
// Closes the flagged entries other than `key` (below: only those after it),
// then shows the current main again, or the entry of `key` when the current
// main was closed.
void close_main_entries_beside(std::string_view owner_app_id, std::string_view key, bool below);

// Puts the text on the clipboard; a clipboard still held by another program
// after one retry 10 ms later is left untouched.
void copy_text_to_clipboard(std::string_view text);

// What the pinned-bookmark menu was built for.
struct PinnedBookmarkMenuContext {
    std::string bookmark_id;
    std::string owner;
};

// Item 0 unpins the bookmark (the bookmarks command "setPinned"); item 1 opens
// "orvane://bookmarks" for the owner when it runs; any other index does nothing.
void on_pinned_bookmark_menu_choice(const PinnedBookmarkMenuContext& context, std::size_t index);

// open_browser_page with the open flag set.
void open_browser_page_from_menu(std::string_view owner_app_id, std::uint64_t owner_session_id, std::string_view url);

}  // namespace orvane::shell::runtime
