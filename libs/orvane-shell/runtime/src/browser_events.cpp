/*
 * Turns events from the browser's chrome rows into actions on tabs, surfaces, ovapps and
 * bookmarks. The handlers in rows take their target from the event payload or from the presented
 * tab, and return without acting when it cannot be resolved. The real work is passed on to the
 * functions of browser_tabs.h and to the shell's services. The page menu works in two steps: a
 * snapshot of the presented tab is taken when the menu opens, and the chosen command is later
 * given to the handler kept in the shared installed slots. That handler must be installed before a
 * command is chosen, or the command is logged and dropped.
 */
#include "orvane/shell/runtime/browser_events.h"

#include <utility>

#include "chrome_rows.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/pins.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"
#include "orvane/windows/chrome/support.h"
#include "runtime_internal.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

using logic::BuiltinTextKey;

// Row keys with this prefix stand for a main surface, and the text after it is the surface id:
// "surface:main" yields "main".
constexpr std::string_view kSurfacePrefix = "surface:";
constexpr std::string_view kOvappPrefix = "ovapp:";

// The presented tab with its chrome entry, when both exist.
std::optional<BrowserTabChromeEntry> presented_entry() {
    // An id whose tab has no entry any more also ends as nullopt, so callers need only one check.
    const auto tab = presented_browser_tab_id();
    if (!tab) return std::nullopt;
    return browser_tab_entry_by_id(*tab);
}

// A tab without an entry counts as outside the compact group.
bool tab_compact_group_flag(std::string_view tab_id) {
    const auto entry = browser_tab_entry_by_id(tab_id);
    return entry && entry->compact_group;
}

bool presented_in_compact_group() {
    const auto tab = presented_browser_tab_id();
    return tab && tab_compact_group_flag(*tab);
}

// Scheme "orvane" with an empty or "newtab" host; `lower` is lower-cased.
bool is_new_tab_page_url(std::string_view lower) {
    constexpr std::string_view scheme = "orvane:";
    if (!lower.starts_with(scheme)) return false;
    auto rest = lower.substr(scheme.size());
    if (rest.starts_with("//")) rest.remove_prefix(2);
    // Without a separator find_first_of returns npos, and substr then takes the whole rest.
    const auto host = rest.substr(0, rest.find_first_of("/?#"));
    return host.empty() || host == "newtab";
}

void open_new_tab_for(const rows::RowContext& c) {
    // open_new_browser_tab logs its own failures; only a missing authority comes back.
    if (auto opened = open_new_browser_tab(c.owner, c.app.session_id); !opened)
        log::warn(kRuntimeLogTarget, "failed to open a new browser tab for {}: {}", c.owner, to_string(opened.error()));
}

// Acts on the tab named by the event's webtag, which need not be the presented one.
void with_aside_tab(const rows::RowContext& c, void (*command)(std::string_view)) {
    if (const auto tab = browser_aside_tab_id(c.event)) command(*tab);
}

void with_presented_tab(void (*command)(std::string_view)) {
    if (const auto tab = presented_browser_tab_id()) command(*tab);
}

}  // namespace

void install_page_menu_handler(std::shared_ptr<const PageMenuHandler> handler) {
    // The slot is read again when a menu command is chosen, so a new handler also serves a menu
    // that is already open.
    detail::StateRef()->installed.replace(&detail::Installed::page_menu_handler, std::move(handler));
}

// A payload without the key is passed over silently. A key that matches no tab is logged, as its
// tab may have closed since the row was drawn.
std::optional<std::string> browser_aside_tab_id(const ChromeEvent& event) {
    const auto key = chrome_payload_string(event, "webtag_key");
    if (!key) return std::nullopt;
    for (const auto& entry : browser_tab_entries()) {
        if (detail::tab_webtag(entry) == *key) return entry.tab_id;
    }
    log::warn(kRuntimeLogTarget, "browser aside webtag has no tab: {}", *key);
    return std::nullopt;
}

bool is_web_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// Trimming and lower-casing come first, so " JavaScript:x" is refused just like "javascript:x".
bool page_url_copyable(const std::optional<std::string>& url) {
    if (!url) return false;
    const auto trimmed = base::trim_white_space(*url);
    if (trimmed.empty()) return false;
    const auto lower = base::ascii_lower(trimmed);
    for (const std::string_view refused : {"ov:", "data:", "javascript:", "blob:"}) {
        if (lower.starts_with(refused)) return false;
    }
    return lower != "about:blank" && !is_new_tab_page_url(lower);
}

namespace rows {

void browser_new_tab(const RowContext& c) {
    // While the presented tab is in the compact group this button opens nothing;
    // main_workspace_add() has no such check.
    if (presented_in_compact_group()) return;
    open_new_tab_for(c);
}

void main_workspace_add(const RowContext& c) { open_new_tab_for(c); }

// One "tab_id" field carries several kinds of key: surfaces, ovapps, bookmarks and plain tab ids.
// The prefixed and looked-up kinds are tried first, and what remains is taken as a tab id.
void browser_tab_click(const RowContext& c) {
    const auto key = chrome_payload_string(c.event, "tab_id");
    if (!key) return;
    const bool compact = event_compact_group(c.event);
    if (key->starts_with(kSurfacePrefix)) {
        activate_main_surface(c.owner, std::string_view(*key).substr(kSurfacePrefix.size()));
        return;
    }
    // In browser-only mode the browser's own ovapp key selects a tab, so it is tested ahead of the
    // general ovapp branch, which would activate a pinned ovapp.
    if (browser_only_mode() && *key == std::string(kOvappPrefix) + std::string(kBrowserAppId)) {
        std::optional<std::string> tab;
        // The startup id can outlive its tab, hence the entry lookup. The presented tab and then
        // the main browser's current tab stand in for it.
        if (const auto startup = startup_browser_tab_id(); startup && browser_tab_entry_by_id(*startup)) {
            tab = startup;
        } else if (auto presented = presented_browser_tab_id()) {
            tab = std::move(presented);
        } else {
            tab = shell_services()->browser->main_browser_current_tab();
        }
        if (tab) select_browser_tab(c.owner, *tab);
        return;
    }
    if (const auto app = rows::ovapp_key_app(*key)) {
        activate_pinned_ovapp(*app);
        relayout_after_main_activation(c.owner, *app);
        return;
    }
    if (const auto bookmark = find_bookmark_by_key(*key)) {
        // open_browser_page() selects a tab that already shows the bookmark's page before it opens
        // a new one.
        open_browser_page(c.owner, c.app.session_id, bookmark->url, false);
        return;
    }
    if (compact) {
        const auto presented = presented_browser_tab_id();
        const auto clicked = browser_tab_entry_by_id(*key);
        // The two flags have to agree, not to be set: two tabs outside the compact group pass as
        // well.
        if (!presented || !clicked || tab_compact_group_flag(*presented) != clicked->compact_group) return;
    }
    select_browser_tab(c.owner, *key);
}

void browser_tab_close(const RowContext& c) {
    const auto key = chrome_payload_string(c.event, "tab_id");
    if (!key) return;
    if (key->starts_with(kSurfacePrefix)) {
        close_main_surface_tab(c.owner, std::string_view(*key).substr(kSurfacePrefix.size()));
        return;
    }
    if (const auto app = rows::ovapp_key_app(*key)) {
        close_sidebar_ovapp(c.owner, *app);
        return;
    }
    // A bookmark row has no tab to close, so its key must not reach the tab-closing calls below.
    if (find_bookmark_by_key(*key)) return;
    if (event_compact_group(c.event)) {
        close_compact_browser_tab(c.owner, *key);
    } else {
        close_browser_tab_entry(c.owner, *key);
    }
}

void browser_nav_back(const RowContext&) { with_presented_tab(browser_tab_back); }
void browser_nav_forward(const RowContext&) { with_presented_tab(browser_tab_forward); }
void browser_nav_reload(const RowContext&) { with_presented_tab(browser_tab_reload); }
void browser_panel_nav_back(const RowContext& c) { with_aside_tab(c, browser_tab_back); }
void browser_panel_nav_forward(const RowContext& c) { with_aside_tab(c, browser_tab_forward); }
void browser_panel_nav_reload(const RowContext& c) { with_aside_tab(c, browser_tab_reload); }

void browser_bookmark_toggle(const RowContext& c) {
    const auto entry = presented_entry();
    // Bookmarks are kept to web pages; a tab without a URL or with an internal page is left alone.
    if (!entry || !entry->url || !is_web_url(*entry->url)) return;
    auto services = shell_services();
    if (auto toggled = services->browser->toggle_bookmark(*entry->url, detail::browser_tab_display_title(*entry)); !toggled)
        log::warn(kRuntimeLogTarget, "failed to toggle the bookmark of tab {}: {}", entry->tab_id,
                  base::redact_url_credentials(to_string(toggled.error())));
    // Runs after a failed toggle too.
    services->windows->relayout_app_surface(c.owner);
}

void browser_page_menu(const RowContext& c) {
    const auto x = chrome_payload_i32(c.event, "screen_x").value_or(0);
    const auto y = chrome_payload_i32(c.event, "screen_y").value_or(0);
    const auto entry = presented_entry();
    if (!entry) return;
    const auto window = shell_host_window(c.owner);
    if (!window) return;
    auto services = shell_services();
    // Also guards the dereference of the URL in the next line, and enables the menu items that
    // only suit web pages.
    const bool web = entry->url && is_web_url(*entry->url);
    const bool bookmarked = web && services->browser->is_bookmarked(*entry->url);
    const bool pinned = entry->url && pinned_bookmark_for_url(*entry->url).has_value();
    const bool bookmarks = services->host->bookmarks_enabled();

    // The second argument of add() is the command the callback receives. Adding and removing a
    // bookmark share command 0, pinning and unpinning share 1, so the number alone does not tell
    // the direction.
    ActionMenu<std::uint8_t> menu;
    if (bookmarks)
        menu.add({rows::menu_text(bookmarked ? BuiltinTextKey::RemoveBookmark : BuiltinTextKey::AddBookmark), web, false, false,
                  static_cast<std::uint8_t>(bookmarked ? 6 : 5)},
                 0);
    menu.add({rows::menu_text(pinned ? BuiltinTextKey::Unpin : BuiltinTextKey::PinToSidebar), web, false, false,
              static_cast<std::uint8_t>(pinned ? 10 : 8)},
             1);
    menu.add({rows::menu_text(BuiltinTextKey::CopyLink), page_url_copyable(entry->url), false, false, 11}, 2);
    menu.add({rows::menu_text(BuiltinTextKey::OpenInSystemBrowser), web, false, false, 12}, 3);
    menu.separator();
    // Command numbers do not follow the display order: History is 6 and stands before Downloads
    // with 4. Moving a row must not renumber it, since the handler goes by the number.
    if (bookmarks) menu.add({rows::menu_text(BuiltinTextKey::ManageBookmarks), true, false, false, 7}, 5);
    menu.add({rows::menu_text(BuiltinTextKey::History), true, false, false, 16}, 6);
    menu.add({rows::menu_text(BuiltinTextKey::Downloads), true, false, false, kNoChromeIcon}, 4);
    menu.add({rows::menu_text(BuiltinTextKey::Settings), true, false, false, 3}, 7);
    menu.separator();
    menu.add({rows::menu_text(BuiltinTextKey::ClearSiteData), web, false, false, 17}, 8);

    // The choice owns copies of its texts because the callback may run after the event is gone.
    // The leading 0 is a placeholder that the chosen command replaces.
    PageMenuChoice base{0, std::string(c.owner), entry->tab_id, detail::browser_tab_display_title(*entry), entry->url};
    std::move(menu).show(*window, x, y, [base = std::move(base)](std::uint8_t command) {
        const auto handler = detail::StateRef()->installed.get(&detail::Installed::page_menu_handler);
        // A null pointer and an empty function both count as no handler.
        if (!handler || !*handler) {
            log::warn(kRuntimeLogTarget, "browser page menu command dropped: no handler installed");
            return;
        }
        // The lambda is not mutable, so its captured base is const and has to be copied before the
        // command is set.
        auto choice = base;
        choice.command = command;
        (*handler)(std::move(choice));
    });
}

}  // namespace rows
}  // namespace orvane::shell::runtime
