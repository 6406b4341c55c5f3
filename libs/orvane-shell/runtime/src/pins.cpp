/*
 * Toggles the Pin of a browser tab's page and finds bookmarks by key. A Pin is a flag on a
 * bookmark: pinning first obtains a bookmark id for the URL and then sets the flag, while
 * unpinning only sends a command that clears it. Both ways end by laying out the owner's surface
 * again. The bookmarks live behind the browser service.
 */
#include "orvane/shell/runtime/pins.h"

#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/shell/runtime/browser_events.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::shell::runtime {
namespace {

constexpr std::string_view kBookmarksLogTarget = "orvane_browser_shell::bookmarks";
constexpr std::string_view kBookmarkKeyPrefix = "bookmark:";

// After a failed Pin: the full-sidebar notice when the Pins are full.
void notice_when_full(std::string_view owner, const ShellServices& services) {
    auto runtime = active_shell_runtime();
    // Pinning can fail for other reasons, so the notice needs the count itself to be at the limit.
    if (!runtime || (*runtime)->snapshot().pins.items.size() < kMaxPins) return;
    const auto window = shell_host_window(owner);
    if (!window) return;
    services.windows->show_sidebar_full_notice(*window, windows::chrome::chrome_builtin_text(logic::kBuiltinTextSidebarPins),
                                      windows::chrome::chrome_builtin_text(logic::kBuiltinTextSidebarFull));
}

}  // namespace

void toggle_page_pin(std::string_view owner_app_id, const BrowserTabChromeEntry& tab) {
    // Tabs without a web URL are ignored, without even a new layout.
    if (!tab.url || !is_web_url(*tab.url)) return;
    const std::string& url = *tab.url;
    auto services = shell_services();

    if (const auto pinned = pinned_bookmark_for_url(url)) {
        nlohmann::ordered_json command;
        // ordered_json writes the keys in the order they are set here: op, id, pinned. Plain json
        // would sort them.
        command["op"] = "setPinned";
        command["id"] = pinned->id;
        command["pinned"] = false;
        services->browser->handle_bookmarks_command(command.dump());
        services->windows->relayout_app_surface(owner_app_id);
        return;
    }

    const auto pin = [&]() -> bool {
        if (!services->host->platform_installed()) return false;
        std::optional<std::string> title;
        if (tab.title && !tab.title->empty()) title = *tab.title;
        auto id = services->browser->bookmark_page(url, title);
        if (!id) {
            // The error text may quote the page's URL, so credentials in it are removed before
            // logging.
            log::warn(kBookmarksLogTarget, "[BrowserBookmarks] bookmark before Pin failed: {}",
                      base::redact_url_credentials(to_string(id.error())));
            return false;
        }
        if (auto added = services->browser->set_bookmark_pinned(*id, true); !added) {
            log::warn(kBookmarksLogTarget, "[BrowserBookmarks] pin failed: {}",
                      base::redact_url_credentials(to_string(added.error())));
            return false;
        }
        // The icon is an extra: failing to cache it still counts as pinned, and only skips the
        // change notice.
        if (tab.tab_handle && !tab.tab_handle->empty() && services->browser->cache_favicon(url, *tab.tab_handle))
            services->browser->notify_bookmarks_changed();
        return true;
    };
    if (!pin()) notice_when_full(owner_app_id, *services);
    services->windows->relayout_app_surface(owner_app_id);
}

std::optional<BookmarkEntry> find_bookmark_by_key(std::string_view key) {
    // "bookmark:42" gives the id "42"; "bookmark:" and keys with another prefix find nothing.
    if (!key.starts_with(kBookmarkKeyPrefix)) return std::nullopt;
    const auto id = key.substr(kBookmarkKeyPrefix.size());
    if (id.empty()) return std::nullopt;
    for (auto& bookmark : shell_services()->browser->bookmarks_snapshot()) {
        if (bookmark.id == id) return bookmark;
    }
    return std::nullopt;
}

}  // namespace orvane::shell::runtime
