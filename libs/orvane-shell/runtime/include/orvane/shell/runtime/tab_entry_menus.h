#pragma once
// The handlers of the tab strip's entry menus. The menu of a Pin that points
// at a bookmark offers "Unpin" and the bookmarks page.
//
// Threads: the main thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::shell::runtime {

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
