#include "orvane/shell/runtime/tab_entry_menus.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "chrome_rows.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/pins.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::shell::runtime {
namespace {

std::string text(logic::BuiltinTextKey key) {
    return windows::chrome::chrome_builtin_text(std::to_underlying(key));
}

}  // namespace

void open_browser_page_from_menu(std::string_view owner_app_id, std::uint64_t owner_session_id, std::string_view url) {
    open_browser_page(owner_app_id, owner_session_id, url, true);
}

void on_pinned_bookmark_menu_choice(const PinnedBookmarkMenuContext& context, std::size_t index) {
    auto services = shell_services();
    if (index == 0) {
        const nlohmann::ordered_json command{{"op", "setPinned"}, {"id", context.bookmark_id}, {"pinned", false}};
        services->handle_bookmarks_command(command.dump());  // the command logs its own failures
    } else if (index == 1) {
        if (const auto owner = services->find_running_ovapp(context.owner))
            open_browser_page_from_menu(context.owner, owner->session_id, "orvane://bookmarks");
    }
}

namespace rows {

bool sidebar_bookmark_context_menu(const RowContext& c, std::string_view key) {
    if (!key.starts_with("bookmark:")) return false;
    const auto bookmark = find_bookmark_by_key(key);
    if (!bookmark) return true;
    const auto window = shell_host_window(c.owner);
    if (!window) return true;
    using logic::BuiltinTextKey;
    const std::vector<std::string> texts{
        text(BuiltinTextKey::Unpin),
        text(shell_services()->bookmarks_enabled() ? BuiltinTextKey::ManageBookmarks
                                                   : BuiltinTextKey::ManagePinnedSites)};
    show_chrome_popup_menu(*window, chrome_payload_i32(c.event, "screen_x").value_or(0),
                           chrome_payload_i32(c.event, "screen_y").value_or(0), texts,
                           [context = PinnedBookmarkMenuContext{bookmark->id, std::string(c.owner)}](std::size_t i) {
                               on_pinned_bookmark_menu_choice(context, i);
                           });
    return true;
}

}  // namespace rows
}  // namespace orvane::shell::runtime
