// The shell's questions to the in-app browser and its bookmarks.
//
// Not built yet, answered with their refusals: the tabs' own web views, which
// discarding and the back, forward and reload commands act on ([browser-tabs]);
// the browser shell's bookmark store ([bookmarks-pins]) and the favicon cache
// ([host-update-uploads]).
#include "shell_services_host.h"

#include "orvane/browser/control_authority.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser_shell/browser_shell.h"
#include "orvane/log/logging.h"
#include "orvane/shell/runtime/tab_move.h"

namespace orvane::windows {
namespace {

constexpr std::string_view kNoAuthority = "native browser control authority is not initialized";
// The tabs have no web view of their own yet ([browser-tabs]).
constexpr std::string_view kNoTabWebViews = "browser tab web views are not available";
// The browser shell keeps no bookmarks yet ([bookmarks-pins]).
constexpr std::string_view kNoBookmarks = "bookmarks are not available";
constexpr std::string_view kBookmarksLog = "orvane_browser_shell::bookmarks";

std::expected<std::string, std::string> tab_or_text(std::expected<std::string, browser::BrowserError> opened) {
    if (!opened) return std::unexpected(opened.error().to_string());
    return std::move(*opened);
}

// Opens through the native browser control authority, which internal pages need.
std::expected<std::string, std::string> open_with_authority(std::string_view url, browser::TabOptions options) {
    const auto authority = browser::browser_native_control_authority();
    if (!authority) return std::unexpected(std::string(kNoAuthority));
    if (auto held = browser::require_native_host_authority(*authority); !held)
        return std::unexpected(held.error().to_string());
    return tab_or_text(browser::open_tab(url, std::move(options)));
}

std::string tab_not_found(std::string_view tab_id) { return "browser tab not found: " + std::string(tab_id); }

}  // namespace

std::vector<BrowserTabChromeEntry> HostShellBrowser::list_browser_tabs() {
    std::vector<BrowserTabChromeEntry> out;
    for (auto& tab : browser::list_browser_tabs()) {
        BrowserTabChromeEntry entry;
        entry.tab_id = std::move(tab.tab_id);
        entry.page_path = std::move(tab.path);
        entry.title = std::move(tab.title);
        entry.url = std::move(tab.current_url);
        entry.instance = tab.session_id;
        entry.tab_handle = browser::tab_shared_handle(entry.tab_id);
        // The browser keeps no compact group yet: the flag stays cleared.
        entry.can_go_back = tab.can_go_back;
        entry.can_go_forward = tab.can_go_forward;
        out.push_back(std::move(entry));
    }
    return out;
}

bool HostShellBrowser::is_standalone_tab(std::string_view tab_id) { return browser::is_standalone_tab(tab_id); }

std::optional<std::string> HostShellBrowser::surface_browser_tab_id(std::string_view surface_id) {
    if (!surface_id.starts_with(shell::runtime::kBrowserTabSurfacePrefix)) return std::nullopt;
    return browser::parse_tab_id(surface_id.substr(shell::runtime::kBrowserTabSurfacePrefix.size()));
}

bool HostShellBrowser::tab_bound_to_its_opener(std::string_view tab_id) {
    const auto placement = browser::tab_placement(tab_id);
    return placement && (placement->ephemeral || placement->url_callback);
}

std::optional<std::string> HostShellBrowser::main_browser_current_tab() {
    auto tab = browser::main_browser_current_tab();
    if (!tab) return std::nullopt;
    return std::move(tab->tab_id);
}

std::expected<void, std::string> HostShellBrowser::restore_browser_tab(std::string_view tab_id) {
    if (!browser::tab_info_by_id(tab_id)) return std::unexpected(std::string("browser tab not found"));
    // No tab is ever discarded while discarding is refused: there is nothing to restore.
    return {};
}

void HostShellBrowser::set_active_browser_tab(std::string_view tab_id) {
    (void)browser::select_browser_tab(tab_id);
}

std::expected<void, std::string> HostShellBrowser::discard_browser_tab(std::string_view tab_id) {
    if (!browser::tab_info_by_id(tab_id)) return std::unexpected(tab_not_found(tab_id));
    const auto current = browser::main_browser_current_tab();
    if (current && current->tab_id == browser::parse_tab_id(tab_id))
        return std::unexpected(std::string("cannot discard the active browser tab"));
    return std::unexpected(std::string(kNoTabWebViews));
}

std::expected<void, std::string> HostShellBrowser::close_browser_tab(std::string_view tab_id) {
    if (auto closed = browser::close_tab(tab_id, "user"); !closed) return std::unexpected(closed.error().to_string());
    return {};
}

bool HostShellBrowser::browser_has_tab(std::string_view tab_id) { return browser::tab_info_by_id(tab_id).has_value(); }

void HostShellBrowser::activate_tab_silently(std::string_view tab_id) {
    // Selects without the tab-selection hook: a standalone tab becomes the
    // browser's current standalone tab instead.
    (void)browser::select_browser_tab(tab_id);
}

std::expected<std::string, std::string> HostShellBrowser::open_owned_browser_tab(std::string_view url,
                                                                                  std::string_view owner,
                                                                                  std::uint64_t session) {
    auto opened = browser::open_owned_browser_tab(url, owner, session);
    if (!opened) return std::unexpected(opened.error().to_string());
    // An address with a registered route opens without an owner and gives no id.
    if (!*opened) return std::unexpected(std::string("browser tab opened without an id"));
    return std::move(**opened);
}

std::expected<std::string, std::string> HostShellBrowser::open_owned_standalone_browser_tab(std::string_view url,
                                                                                             std::string_view owner,
                                                                                             std::uint64_t session) {
    browser::TabOptions options;
    options.owner = browser::TabOwner{std::string(owner), session};
    options.standalone = true;
    return tab_or_text(browser::open_tab(url, std::move(options)));
}

std::expected<std::string, std::string> HostShellBrowser::open_new_tab_for_owner(std::string_view owner,
                                                                                  std::uint64_t session,
                                                                                  std::string_view url) {
    browser::TabOptions options;
    options.owner = browser::TabOwner{std::string(owner), session};
    return open_with_authority(url, std::move(options));
}

std::expected<std::string, std::string> HostShellBrowser::open_browser_url_in_tab(
    std::string_view url, std::optional<std::string_view> tab) {
    browser::TabOptions options;
    if (tab) options.tab_id = std::string(*tab);
    return open_with_authority(url, std::move(options));
}

std::expected<void, std::string> HostShellBrowser::run_tab_command(std::string_view tab_id, TabCommand) {
    if (!browser::tab_info_by_id(tab_id)) return std::unexpected(tab_not_found(tab_id));
    return std::unexpected(std::string(kNoTabWebViews));
}

std::expected<void, std::string> HostShellBrowser::navigate_tab(std::string_view tab_id, std::string_view url) {
    // Only holders of the native authority open internal pages.
    if (auto allowed = browser::resolve_internal_navigation(url); !allowed)
        return std::unexpected(allowed.error().to_string());
    browser::TabOptions options;
    options.tab_id = std::string(tab_id);
    auto opened = browser::open_tab(url, std::move(options));
    if (!opened) return std::unexpected(opened.error().to_string());
    return {};
}

// The bookmark store holds nothing while it is not built ([bookmarks-pins]).
std::vector<BookmarkEntry> HostShellBrowser::bookmarks_snapshot() { return {}; }

std::string HostShellBrowser::normalised_url(std::string_view url) { return browser_shell::url_match_key(url); }

// No bookmark can be read while the store is not built ([bookmarks-pins]).
bool HostShellBrowser::is_bookmarked(std::string_view) { return false; }

std::expected<bool, std::string> HostShellBrowser::toggle_bookmark(std::string_view, std::string_view) {
    return std::unexpected(std::string(kNoBookmarks));
}

void HostShellBrowser::handle_bookmarks_command(std::string_view) {
    log::warn(kBookmarksLog, "[BrowserBookmarks] command failed: {}", kNoBookmarks);
}

std::expected<std::string, std::string> HostShellBrowser::bookmark_page(std::string_view, std::optional<std::string>) {
    return std::unexpected(std::string(kNoBookmarks));
}

std::expected<void, std::string> HostShellBrowser::set_bookmark_pinned(std::string_view, bool) {
    return std::unexpected(std::string(kNoBookmarks));
}

// The favicon cache is not built ([host-update-uploads]): it takes nothing and holds nothing.
bool HostShellBrowser::cache_favicon(std::string_view, const std::vector<std::uint8_t>&) { return false; }
std::string HostShellBrowser::cached_favicon(std::string_view) { return {}; }

// Nobody listens for bookmark changes while the store is not built ([bookmarks-pins]).
void HostShellBrowser::notify_bookmarks_changed() {}

std::expected<void, platform::PlatformError> HostShellBrowser::dock_browser_tab(std::string_view tab_id,
                                                                                std::string_view owner,
                                                                                std::uint64_t session) {
    // The browser has no tab-change listener to tell yet ([browser-core]).
    return browser::dock_tab_outside_main_browser(tab_id, browser::TabOwner{std::string(owner), session});
}

std::expected<void, std::string> HostShellBrowser::move_tab_to_main_browser(std::string_view tab_id) {
    if (auto moved = browser::move_tab_to_main_browser(tab_id); !moved)
        return std::unexpected(moved.error().to_string());
    return {};
}

}  // namespace orvane::windows
