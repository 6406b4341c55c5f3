#pragma once
// The Pin button of a browser tab: pins the tab's web page (bookmarking it
// first when needed) or unpins it when it is pinned, and resolves the chrome
// key of a bookmark Pin back to its bookmark.
//
// Threads: the main thread.
#include <optional>
#include <string_view>

#include "orvane/shell/runtime/services.h"

namespace orvane::shell::runtime {

// Only an http or https page can be pinned or unpinned; anything else does
// nothing. A pinned page gets the one bookmarks command {"op":"setPinned",
// "id":..., "pinned":false} (its bookmark stays). Otherwise the page is
// bookmarked (an existing bookmark of the same normalised URL is reused) and
// pinned, and its favicon cached; when that fails and the Pins are full (8),
// the notice "Sidebar Pins" / "The sidebar is full. Unpin an item before
// adding another." shows in the owner's window. The owner is laid out again
// in every case that acted.
void toggle_page_pin(std::string_view owner_app_id, const BrowserTabChromeEntry& tab);

// The bookmark of a "bookmark:" key with a non-empty id, or none.
std::optional<BookmarkEntry> find_bookmark_by_key(std::string_view key);

}  // namespace orvane::shell::runtime
