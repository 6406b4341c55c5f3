/*
 * Keeps the process-wide table of browser tabs and carries a tab through opening, loading,
 * discarding, reactivating and closing. A tab is a table entry under a canonical id plus a web
 * view made for one (session, generation) pair; reports that carry an outdated pair are dropped,
 * so a replaced web view cannot write over its successor. Table work runs under the state lock,
 * while web views are made, navigated and torn down, and hooks called, after it is released. Steps
 * that follow such a gap look the tab up again. The selected tab and the active standalone tab sit
 * in cells with locks of their own.
 */
#include "orvane/browser/tabs.h"
#include "orvane/log/log_text.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_internal.h"
#include "process_state.h"
#include "tab_state.h"
#include "orvane/browser/tab_documents.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/ovapp/update/update_check.h"
#include "orvane/webview/session.h"
#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/browser_control.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/service/favicon.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/browser/page_registries.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/surface/url_key.h"

namespace orvane::browser {
namespace {

constexpr std::string_view kNewTabUrl = "orvane://newtab";
constexpr std::string_view kTabClosedEvent = "__orvaneBrowserTabClosed";

using detail::BrowserState;
using detail::TabEntry;

// The counters only grow, so within a process no order or generation is handed out twice, even
// across different tabs. A drawn tab number can still meet an id that a caller chose, which
// open_tab checks for.
std::atomic<std::uint64_t> g_tab_ids{1};
std::atomic<std::uint64_t> g_generations{1};
std::atomic<std::uint64_t> g_orders{1};

// The spellings that is_new_tab_url accepts become one address here, so the later steps of
// open_tab store and compare a single form.
std::string tab_url_text(std::string_view url) {
    const auto trimmed = base::trim_white_space(url);
    if (is_new_tab_url(trimmed)) return std::string(kNewTabUrl);
    return std::string(trimmed);
}

// The engine reports an internal page's address with the root path it adds
// ("orvane://history/"); the tab keeps it as it was opened, so a wait for the
// opened address and the address shown agree.
std::string internal_address_as_opened(std::string address) {
    if (url_scheme(address) != "orvane" || !address.ends_with('/')) return address;
    const auto rest = std::string_view(address).substr(address.find("://") + 3);
    if (rest.size() > 1 && rest.find_first_of("/?#") == rest.size() - 1) address.pop_back();
    return address;
}

BrowserError invalid_parameter(std::string text) {
    return BrowserError::from_app(ovapp::OvAppError::invalid_parameter(std::move(text)));
}

// Gives the canonical form under which the table stores a tab: " Tab-7 " becomes "tab-7", while
// "tab 7" and "" are refused. Lookups that skip this step must be given an id that already went
// through it.
std::expected<std::string, BrowserError> validate_tab_id(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
    if (trimmed.empty()) return std::unexpected(invalid_parameter("tab_id is required"));
    std::string out;
    for (char c : trimmed) {
        // Plain ASCII ranges, so the answer does not depend on the locale, and a byte of a
        // multi-byte character is refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok)
            return std::unexpected(invalid_parameter("tab_id must contain only ASCII letters, digits, '-' or '_'"));
        out.push_back(base::ascii_lower(c));
    }
    return out;
}

// Two owners asking for the same id get different tabs.
std::string owner_scoped_id(std::string_view base, const TabOwner& owner) {
    // The same app, session and base give the same text and so the same id, which lets an owner
    // find its own tab again on a second open. A new session of that app gets a different text.
    const auto text = fmt::format("owner:{}:{}:{}", owner.app_id, owner.session_id, base);
    std::uint32_t h = 0x84222325u;
    for (unsigned char byte : text) h = (h ^ byte) * 0x1B3u;
    // Eight lower-case hex digits and a dash stay within the characters validate_tab_id accepts
    // and leave the id unchanged by its lower-casing.
    return fmt::format("{}-{:08x}", base, h);
}

// Under the state lock: adds the entry as the newest, dropping the oldest beyond the limit.
void push_closed(BrowserState& state, ClosedBrowserTab closed) {
    // New entries go to the back, so the front is the oldest. The size test also keeps the
    // subtraction below from reaching before the beginning of a short list.
    state.recently_closed.push_back(std::move(closed));
    if (state.recently_closed.size() > kMaxRecentlyClosedTabs)
        state.recently_closed.erase(state.recently_closed.begin(),
                                    state.recently_closed.end() - std::ptrdiff_t(kMaxRecentlyClosedTabs));
}

// What a closed tab leaves in the recently-closed list: only ordinary tabs
// showing a web address.
std::optional<ClosedBrowserTab> closed_entry_of(const TabEntry& entry) {
    if (entry.ephemeral || entry.standalone || entry.reuse_for_open_url) return std::nullopt;
    // A tab that has not finished its first load has no current address yet; the one it was asked
    // to open stands in for it.
    const auto& url = entry.current_url ? entry.current_url : entry.pending_url;
    if (!url) return std::nullopt;
    const auto scheme = url_scheme(*url);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // The entry gets an id of its own, unrelated to the tab's, by which reopen_closed_tab picks
    // it. The owner's app and session are kept so that the tab can be reopened for the same owner.
    return ClosedBrowserTab{entry.owner_session_id, base::uuid_v4(), *url, entry.title.value_or(""),
                            entry.owner_appid};
}

// Copies everything out, so the result stays usable after the caller lets go of the state lock.
BrowserTabInfo info_of(const std::string& id, const TabEntry& entry) {
    return BrowserTabInfo{id,           tab_page_path(id),  entry.session_id,      entry.current_url,
                          entry.title, entry.can_go_back, entry.can_go_forward};
}

}  // namespace

// For callers that need the canonical id but not the reason for a refusal.
std::optional<std::string> parse_tab_id(std::string_view text) {
    auto id = validate_tab_id(text);
    if (!id) return std::nullopt;
    return std::move(*id);
}

// "tab-3" gives "/tabs/tab-3". The same path finds the tab's page in the browser app and, with the
// session, its web view, so every step on a tab has to build it here from the canonical id.
std::string tab_page_path(std::string_view tab_id) { return fmt::format("/tabs/{}", tab_id); }

// An invalid id or a tab not in the table counts as not standalone, so false does not prove that
// the tab exists.
bool is_standalone_tab(std::string_view tab_id) {
    auto id = parse_tab_id(tab_id);
    if (!id) return false;
    const detail::StateRef held;
    auto& state = held->tabs;
    std::lock_guard lock(state.mutex);
    auto found = state.tabs.find(*id);
    return found != state.tabs.end() && found->second.standalone;
}

std::expected<std::string, BrowserError> resolve_internal_navigation(std::string_view url) {
    if (url_scheme(base::trim_white_space(url)) == "orvane")
        return std::unexpected(BrowserError::from_app(
            ovapp::OvAppError::unsupported_operation("orvane:// navigation requires sealed native browser authority")));
    // The scheme test looks past surrounding white space, but the address is handed back exactly
    // as it came.
    return std::string(url);
}

// Opens a new tab or sends an existing one to the address. The id is settled first, then the entry
// is inserted or updated under the lock, and after that the web view is made or navigated without
// it. A new tab whose web view cannot be made is taken out of the table again, so a failed open
// leaves no empty tab behind.
std::expected<std::string, BrowserError> open_tab(std::string_view url, TabOptions options) {
    auto app = browser_ovapp();
    if (!app) return std::unexpected(app.error());
    const std::uint64_t browser_session = (*app)->session_id();
    // Only the session number is needed from here on, so the app is let go before the longer work
    // starts.
    app->reset();

    const std::string address = tab_url_text(url);
    // An internal address no route serves is refused now, not left to a blank tab.
    if (url_scheme(address) == "orvane" && resolve_internal_url(address).kind == InternalRoute::Kind::Unregistered)
        return std::unexpected(BrowserError::from_app(ovapp::OvAppError::resource_not_found(
            "browser internal route not registered for url: " + address)));
    // The id comes from one of three places: the caller's own, the route name of an internal page,
    // or, when both are missing, a number drawn below. With the route name, a second open of the
    // same internal page lands on the tab that already shows it.
    std::optional<std::string> id;
    if (options.tab_id) {
        auto valid = validate_tab_id(*options.tab_id);
        if (!valid) return std::unexpected(valid.error());
        id = std::move(*valid);
    } else if (auto route = internal_route_name(url); route && !is_new_tab_url(url)) {
        // One tab per internal page; every new tab is a tab of its own.
        id = std::move(*route);
    }
    const detail::StateRef held;
    auto& state = held->tabs;
    // A drawn id needs no owner in it, since it is already checked against the whole table.
    if (id && options.owner) id = owner_scoped_id(*id, *options.owner);

    // Takes the state lock itself, so it is called where this function does not hold it.
    const auto remove_entry = [&](const std::string& tab) {
        std::lock_guard lock(state.mutex);
        state.tabs.erase(tab);
    };
    bool reopened = false;
    std::optional<TabGeneration> created;  // a new tab's pair, whose web view is still to be made
    std::shared_ptr<UrlCallbackRecord> url_callback;
    {
        // Looking the id up and inserting it happen under one lock, so two concurrent opens of the
        // same id make one tab: the second finds the entry of the first and takes the reopen path.
        std::lock_guard lock(state.mutex);
        // Drawn under the lock that inserts it, so no other call takes it between.
        while (!id) {
            auto drawn = fmt::format("tab-{}", g_tab_ids.fetch_add(1));
            // A caller may have named its tab "tab-5" itself; the loop then goes on to "tab-6".
            if (!state.tabs.contains(drawn)) id = std::move(drawn);
        }
        if (auto found = state.tabs.find(*id); found != state.tabs.end()) {
            auto& entry = found->second;
            // Tested before anything is written, so a refused reopen leaves the existing tab as it
            // was.
            if (entry.ephemeral != options.ephemeral || entry.standalone != options.standalone)
                return std::unexpected(
                    invalid_parameter("an existing browser tab cannot change data mode or standalone status"));
            // A web view of an ended browser session never finishes this tab's startup.
            if (entry.session_id != browser_session) entry.startup_pending = false;
            // The generation stays as it is while the session moves on. If the browser session did
            // change, the navigation below finds no web view for it and makes one.
            entry.session_id = browser_session;
            entry.url_callback = options.url_callback;
            // The web view was created with this same record, so the store reaches it without
            // making it again.
            entry.url_callback_record->url_callback.store(options.url_callback);
            // An open without an address just brings the tab forward; a pending address from an
            // earlier open stays.
            if (!address.empty()) entry.pending_url = address;
            reopened = true;
        } else {
            TabEntry entry;
            if (options.owner) {
                entry.owner_appid = options.owner->app_id;
                entry.owner_session_id = options.owner->session_id;
            }
            if (!address.empty()) {
                entry.pending_url = address;
                entry.opened_url_key = surface::url_arbitration_key(address);
            }
            entry.url_callback_record->url_callback.store(options.url_callback);
            entry.session_id = browser_session;
            // The table itself is unordered. This number gives the listing order and is not
            // touched by a reopen, so a tab keeps its place.
            entry.order = g_orders.fetch_add(1);
            entry.generation = g_generations.fetch_add(1);
            entry.url_callback = options.url_callback;
            entry.ephemeral = options.ephemeral;
            entry.standalone = options.standalone;
            entry.reuse_for_open_url = options.reuse_for_open_url;
            // Read out now, because the entry is moved into the table two lines further on.
            created = TabGeneration{entry.session_id, entry.generation};
            url_callback = entry.url_callback_record;
            // The entry goes in before its web view is made, so reports from the new web view find
            // a tab with a matching pair.
            state.tabs.emplace(*id, std::move(entry));
        }
    }
    const std::string path = tab_page_path(*id);
    if (created) {
        if (auto made = create_tab_webview(path, browser_session, *id, created->generation, options.ephemeral,
                                           url_callback);
            !made) {
            remove_entry(*id);
            return std::unexpected(made.error());
        }
    } else if (reopened && !address.empty()) {
        // The lock was released since the entry was updated, so the tab may have been closed in
        // between. Its generation and startup flag are read afresh and together.
        std::uint64_t generation = 0;
        bool startup_pending = false;
        {
            std::lock_guard lock(state.mutex);
            const auto found = state.tabs.find(*id);
            if (found == state.tabs.end())
                return std::unexpected(BrowserError::from_app(
                    ovapp::OvAppError::resource_not_found("browser tab not found: " + log::echoed_input(*id))));
            generation = found->second.generation;
            startup_pending = found->second.startup_pending;
        }
        // A running startup task loads the pending address itself.
        if (!startup_pending) {
            auto loaded = navigate_tab_webview(path, browser_session, generation, address);
            if (loaded) {
                // Another call may have closed the tab while the navigation ran, so the entry is
                // looked up again and not assumed to be there.
                std::lock_guard lock(state.mutex);
                if (const auto found = state.tabs.find(*id); found != state.tabs.end()) {
                    found->second.pending_url.reset();
                    found->second.current_url = address;
                }
            } else if (loaded.error().kind == ovapp::OvAppError::Kind::ResourceNotFound) {
                // No web view in this browser session: make one under a new generation.
                std::optional<TabGeneration> fresh;
                bool ephemeral = false;
                {
                    std::lock_guard lock(state.mutex);
                    // The startup flag is tested once more because another open may have begun
                    // making the web view meanwhile. In that case fresh stays empty here, and that
                    // startup loads the pending address.
                    if (const auto found = state.tabs.find(*id);
                        found != state.tabs.end() && !found->second.startup_pending) {
                        auto& entry = found->second;
                        // With the new generation, late reports made for an earlier web view of
                        // this tab no longer match.
                        entry.generation = g_generations.fetch_add(1);
                        // Raised before the web view exists, so an open arriving in the meantime
                        // leaves its address to the startup and does not navigate.
                        entry.startup_pending = true;
                        entry.discarded = false;
                        fresh = TabGeneration{entry.session_id, entry.generation};
                        ephemeral = entry.ephemeral;
                        url_callback = entry.url_callback_record;
                    }
                }
                if (fresh) {
                    if (auto made = create_tab_webview(path, browser_session, *id, fresh->generation, ephemeral,
                                                       url_callback);
                        !made) {
                        // The tab goes even though it existed before this call, since it has no
                        // web view to show.
                        remove_entry(*id);
                        return std::unexpected(made.error());
                    }
                }
            } else {
                // The navigation was refused for another reason. The address is withdrawn from
                // pending, and the tab keeps its web view and the address it showed.
                std::lock_guard lock(state.mutex);
                if (const auto found = state.tabs.find(*id); found != state.tabs.end())
                    found->second.pending_url.reset();
                return std::unexpected(BrowserError::from_app(loaded.error()));
            }
        }
    }
    // Selection comes before the notification, so a listener that asks for the current tab already
    // sees this one. A standalone tab lives outside the main browser and leaves the selection
    // there alone.
    if (!options.standalone) (void)select_tab(*id);
    notify_tab_change();
    return std::move(*id);
}

// Opens a tab on behalf of an app that must be running in exactly the session given. A leftover
// request from session 4 is refused once the app runs as session 5. On success the inner optional
// holds an id.
std::expected<std::optional<std::string>, BrowserError> open_owned_browser_tab(std::string_view url,
                                                                               std::string_view owner_app_id,
                                                                               std::uint64_t owner_session_id) {
    const std::string_view trimmed = base::trim_white_space(owner_app_id);
    // Session 0 stands for no session and is refused like a blank app id.
    if (owner_session_id == 0 || trimmed.empty())
        return std::unexpected(invalid_parameter("owner_appid and owner_session_id are required"));
    auto owner = ovapp::lookup_ovapp(trimmed);
    if (!owner)
        return std::unexpected(BrowserError::from_app(ovapp::OvAppError::resource_not_found(
            fmt::format("owner ovapp not found for browser tab operation: {}", trimmed))));
    if (owner->session_id() != owner_session_id)
        return std::unexpected(invalid_parameter(fmt::format("owner session mismatch for {}: expected {}, got {}",
                                                             trimmed, owner->session_id(), owner_session_id)));
    // The app was needed for the session check alone and is let go before the open.
    owner.reset();
    TabOptions options;
    // An internal route is one tab for everybody.
    if (!internal_route_name(url) || is_new_tab_url(url)) options.owner = TabOwner{std::string(trimmed), owner_session_id};
    auto opened = open_tab(url, std::move(options));
    if (!opened) return std::unexpected(opened.error());
    return std::optional<std::string>(std::move(*opened));
}

// Copies the tabs under the lock and sorts the copies after it is released, which keeps the time
// others wait short.
std::vector<BrowserTabInfo> list_browser_tabs() {
    std::vector<std::pair<std::uint64_t, BrowserTabInfo>> ordered;
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        for (const auto& [id, entry] : state.tabs) ordered.emplace_back(entry.order, info_of(id, entry));
    }
    // Order numbers are unique, so the result is the same on each call as long as the table does
    // not change.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<BrowserTabInfo> out;
    out.reserve(ordered.size());
    for (auto& [order, info] : ordered) out.push_back(std::move(info));
    return out;
}

// Finds the tabs that may be reused for an address, oldest first. Both sides are turned into keys,
// so spellings with the same key match.
std::vector<std::string> find_tabs_by_url(std::string_view url) {
    const auto key = tab_url_key(url);
    std::vector<std::pair<std::uint64_t, std::string>> found;
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        for (const auto& [id, entry] : state.tabs) {
            // Ordinary tabs of the main browser are left out unless they were opened for reuse. A
            // tab with a URL callback is never offered.
            if (!(entry.standalone || entry.reuse_for_open_url) || entry.url_callback) continue;
            // A tab still on its way to its first page matches by the address it was asked to
            // open.
            const auto& shown = entry.current_url ? entry.current_url : entry.pending_url;
            if (shown && tab_url_key(*shown) == key) found.emplace_back(entry.order, id);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& [order, id] : found) out.push_back(std::move(id));
    return out;
}

// The cell may still name a tab that has since gone or been docked; main_browser_current_tab is
// the one that copes with that.
std::optional<std::string> selected_browser_tab() { return detail::StateRef()->selected_tab.get(); }

// Takes the tab out of the table first and then releases what hung on it: document records,
// console capture, pages and web view. A valid id whose tab is already gone is a success, though a
// selection still pointing at it is repaired. With `remember`, the tab may enter the
// recently-closed list.
std::expected<void, BrowserError> remove_tab(std::string_view tab_id, bool remember) {
    const auto id = parse_tab_id(tab_id);
    if (!id) return std::unexpected(invalid_parameter("tab_id must be a valid runtime browser tab id"));
    const std::string path = tab_page_path(*id);
    std::shared_ptr<webview::WebViewSession> live;
    // The web view has to be found before the erase, because tab_live_webview checks the pair
    // against the table and would give null afterwards.
    std::optional<TabGeneration> pair = tab_generation(*id);
    if (pair) live = tab_live_webview(*id, path, pair->session_id, pair->generation);
    bool removed = false;
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        if (const auto found = state.tabs.find(*id); found != state.tabs.end()) {
            // Remembering and erasing share one lock, so of two concurrent closes just the one
            // that finds the tab adds an entry.
            if (remember) {
                if (auto closed = closed_entry_of(found->second)) push_closed(state, std::move(*closed));
            }
            state.tabs.erase(found);
            removed = true;
        }
    }
    if (removed) {
        // Page automation's records of the tab go with it, each under its own lock.
        remove_document_refs(*id);
        remove_console_capture(*id);
        // The tab's page in the browser app goes with it.
        if (auto app = browser_ovapp()) {
            // The home page lets go of the tab's web view when it was bound to it.
            if (auto home = ovapp::find_page_instance_by_path(**app, browser_home_page_path(**app));
                home && live && page_shows_webview(*home, live->native_identity()))
                ovapp::page_unbind_webview(*home);
            if (auto page = ovapp::find_page_instance_by_path(**app, path)) {
                ovapp::page_unbind_webview(*page);
                ovapp::remove_page_instances(**app, {page->instance_id});
            }
        }
        // Comes after the pages have let go of the web view. A live web view implies that the pair
        // was read.
        if (live) teardown_tab_webview(path, pair->session_id, live);
    }
    bool selection_changed = false;
    // The tab is no longer in the table, so the fallback gives the oldest tab left in the main
    // browser: with orders 3, 5 and 8 and tab 3 closed, tab 5 is selected next. With none left,
    // the selection is cleared.
    if (detail::StateRef()->selected_tab.get() == *id) {
        const auto next = main_browser_current_tab();
        detail::StateRef()->selected_tab.set(next ? std::optional(next->tab_id) : std::nullopt);
        selection_changed = true;
    }
    if (detail::StateRef()->active_standalone_tab.get() == *id) detail::StateRef()->active_standalone_tab.set(std::nullopt);
    // Another call removed the tab, so the closed hook is left to that call and does not run twice
    // for one removal.
    if (!removed) {
        if (selection_changed) notify_tab_change();
        return {};
    }
    // Sent once the table and both cells are up to date, so a listener that reads them back does
    // not meet the closed tab.
    notify_tab_change();
    call_tab_closed_hook(*id);
    return {};
}

std::expected<void, BrowserError> close_tab(std::string_view tab_id, std::string_view reason) {
    // Asked before the removal, which takes the owner away with the entry.
    const auto owner = tab_owner_appid(tab_id);
    if (auto removed = remove_tab(tab_id, true); !removed) return removed;
    // A tab that was already gone has no owner here, so a repeated close publishes no second
    // event. The reason is the caller's text; the replace handler below turns invalid UTF-8 in it
    // into replacement characters where the default would throw.
    if (owner) {
        nlohmann::ordered_json payload;
        payload["id"] = tab_id;
        payload["reason"] = reason;
        (void)ovapp::publish_app_event(*owner, kTabClosedEvent,
                                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    log::debug(kLogTarget, "[InternalBrowser] closed tab {} ({})", tab_id, reason);
    return {};
}

std::shared_ptr<webview::WebViewSession> tab_live_webview(std::string_view tab_id, std::string_view tab_page_path,
                                                          std::uint64_t session_id, std::uint64_t generation) {
    // The web view's tag is built from path and session without the generation. This check is
    // therefore what keeps a caller with an old generation from getting the web view that took its
    // place.
    if (!tab_generation_matches(tab_id, session_id, generation)) return nullptr;
    return webview::find_webview(tab_webtag(tab_page_path, session_id));
}

// Only an app's own entries from another session are turned away. An entry of app A in session 4
// is kept for A in session 4 and for app B, but not for A in session 5.
bool closed_tab_kept_for_owner_session(const ClosedBrowserTab& entry, std::string_view app_id,
                                       std::uint64_t session_id) {
    if (!entry.owner_appid || *entry.owner_appid != app_id) return true;
    return entry.owner_session_id == session_id;
}

std::vector<ClosedBrowserTab> list_recently_closed_tabs() {
    const detail::StateRef held;
    auto& state = held->tabs;
    std::lock_guard lock(state.mutex);
    // The list grows at the back, so reading it backwards puts the newest first.
    return {state.recently_closed.rbegin(), state.recently_closed.rend()};
}

// Reopens the entry of the given id, or the newest one without an id, and activates the tab. An
// owned entry goes back to its owner, which has to be running in the same session still; otherwise
// the open fails and the entry returns to the list.
std::expected<std::string, BrowserError> reopen_closed_tab(std::optional<std::string_view> entry_id) {
    const detail::StateRef held;
    auto& state = held->tabs;
    ClosedBrowserTab closed;
    {
        // Taken off under the lock, so a concurrent reopen cannot take it too.
        std::lock_guard lock(state.mutex);
        auto& list = state.recently_closed;
        // The search runs from the back. Without an id the condition holds at once, which picks
        // the newest entry.
        const auto chosen = std::find_if(list.rbegin(), list.rend(),
                                         [&](const ClosedBrowserTab& c) { return !entry_id || c.id == *entry_id; });
        if (chosen == list.rend())
            return std::unexpected(BrowserError::from_app(ovapp::OvAppError::resource_not_found("no recently closed tab")));
        closed = std::move(*chosen);
        // A reverse iterator's base points one element further on. In [a, b, c] with b chosen,
        // chosen.base() is at c, and stepping once before taking the base gives b, the one to
        // erase.
        list.erase(std::next(chosen).base());
    }
    std::expected<std::string, BrowserError> opened;
    if (closed.owner_appid && closed.owner_session_id) {
        // An opened owned tab always has an id.
        auto owned = open_owned_browser_tab(closed.url, *closed.owner_appid, *closed.owner_session_id);
        if (owned) opened = std::move(*owned).value_or(std::string());
        else opened = std::unexpected(std::move(owned.error()));
    } else {
        opened = open_tab(closed.url);
    }
    if (!opened) {
        // The entry comes back as the newest one, whatever place it had before. The lock is taken
        // again because it could not be held across the open.
        std::lock_guard lock(state.mutex);
        push_closed(state, std::move(closed));
        return opened;
    }
    // Shows the old title until the page reports its own. No pair is given, so it applies whatever
    // generation the tab got, and the missing address leaves the one just opened alone.
    update_tab_page_info(*opened, std::nullopt, std::nullopt, closed.title);
    (void)activate_tab(*opened);
    return opened;
}

namespace {

// What `read` takes, under the state lock, from the tab the text names; none
// for an invalid id or a tab not in the table.
template <class Read>
auto read_tab(std::string_view text, Read read) -> std::optional<decltype(read(std::string(), TabEntry()))> {
    const auto id = parse_tab_id(text);
    if (!id) return std::nullopt;
    const detail::StateRef held;
    auto& state = held->tabs;
    std::lock_guard lock(state.mutex);
    const auto found = state.tabs.find(*id);
    if (found == state.tabs.end()) return std::nullopt;
    // The reader runs while the table is locked, so it should copy what it needs and not call back
    // into the tab functions. When it returns an optional itself, the result is nested, and
    // callers flatten it with value_or.
    return read(found->first, found->second);
}

}  // namespace

std::optional<BrowserTabInfo> tab_info_by_id(std::string_view text) { return read_tab(text, info_of); }

// Gives the selected tab, or the oldest one of the main browser when the selection is empty, gone
// or docked. The stored selection is not changed by the fallback.
std::optional<BrowserTabInfo> main_browser_current_tab() {
    // The cell's lock is taken and released before the table's, so the two are not held together
    // here.
    const auto selected = detail::StateRef()->selected_tab.get();
    const detail::StateRef held;
    auto& state = held->tabs;
    std::lock_guard lock(state.mutex);
    if (selected) {
        const auto found = state.tabs.find(*selected);
        if (found != state.tabs.end() && !found->second.standalone) return info_of(found->first, found->second);
    }
    // The selected tab is gone: the oldest tab left in the main browser.
    const std::pair<const std::string, TabEntry>* oldest = nullptr;
    // The table has no order of its own, so the lowest order number has to be searched for. The
    // pointer stays good because the lock is held until the copy is made.
    for (const auto& tab : state.tabs) {
        if (!tab.second.standalone && (!oldest || tab.second.order < oldest->second.order)) oldest = &tab;
    }
    if (!oldest) return std::nullopt;
    return info_of(oldest->first, oldest->second);
}

// Returns whether the selection changed, not whether the tab exists. The text is stored as it
// comes, so callers pass the canonical id; another spelling would not match a table key.
bool select_tab(std::string_view text) {
    // Asked before the cell is locked, since the answer needs the table's lock.
    if (is_standalone_tab(text)) return false;
    const detail::StateRef cell_owner;
    auto& cell = cell_owner->selected_tab;
    std::lock_guard lock(cell.mutex);
    if (cell.value == text) return false;
    cell.value = std::string(text);
    return true;
}

std::optional<BrowserTabPlacement> tab_placement(std::string_view text) {
    return read_tab(text, [](const std::string&, const TabEntry& entry) {
        return BrowserTabPlacement{entry.standalone, entry.ephemeral, entry.url_callback};
    });
}

// Takes a tab out of the main browser and hands it to `owner`. The conditions are tested under the
// same lock as the change, so a refusal leaves the tab and its former owner as they were.
std::expected<void, platform::PlatformError> dock_tab_outside_main_browser(std::string_view text,
                                                                           const TabOwner& owner) {
    using platform::PlatformError;
    const auto id = parse_tab_id(text);
    if (!id) return std::unexpected(PlatformError::invalid_parameter(fmt::format("invalid tab id: {}", text)));
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        const auto found = state.tabs.find(*id);
        if (found == state.tabs.end()) return std::unexpected(PlatformError::asset_not_found("browser tab " + *id));
        auto& entry = found->second;
        if (entry.standalone)
            return std::unexpected(
                PlatformError::invalid_parameter(fmt::format("browser tab {} is already docked", *id)));
        // Such a tab answers its opener, which the side panel would cut it off from.
        if (entry.url_callback || entry.ephemeral)
            return std::unexpected(
                PlatformError::not_supported("a URL-callback or ephemeral tab cannot move into the side panel"));
        entry.standalone = true;
        entry.owner_appid = owner.app_id;
        entry.owner_session_id = owner.session_id;
    }
    // The table's lock is released by now. The selection is cleared only if it names this tab, and
    // main_browser_current_tab then falls back to the oldest one left.
    const detail::StateRef cell_owner;
    auto& cell = cell_owner->selected_tab;
    std::lock_guard lock(cell.mutex);
    if (cell.value == *id) cell.value.reset();
    return {};
}

// The way back from dock_tab_outside_main_browser. The owner set on docking stays with the tab, so
// it remains the one told when the tab closes.
std::expected<void, BrowserError> move_tab_to_main_browser(std::string_view text) {
    using ovapp::OvAppError;
    const auto refuse = [](OvAppError error) { return std::unexpected(from_ovapp_error(error)); };
    const auto id = parse_tab_id(text);
    if (!id) return refuse(OvAppError::invalid_parameter(fmt::format("invalid tab id: {}", text)));
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        const auto found = state.tabs.find(*id);
        if (found == state.tabs.end()) return refuse(OvAppError::resource_not_found("browser tab " + *id));
        auto& entry = found->second;
        if (!entry.standalone)
            return refuse(OvAppError::invalid_parameter(fmt::format("browser tab {} is not docked", *id)));
        if (entry.url_callback)
            return refuse(OvAppError::unsupported_operation("a URL-callback tab cannot move into the main browser"));
        if (entry.ephemeral)
            return refuse(OvAppError::unsupported_operation("an ephemeral tab cannot move into the main browser"));
        // Has to be cleared before the selection below, because select_tab refuses a standalone
        // tab.
        entry.standalone = false;
    }
    (void)select_tab(*id);
    notify_tab_change();
    return {};
}

}  // namespace orvane::browser

namespace orvane::browser {

// The pair tells which web view the tab currently stands for. Session and generation are read
// under one lock, so they belong together.
std::optional<TabGeneration> tab_generation(std::string_view tab_id) {
    return read_tab(tab_id, [](const std::string&, const TabEntry& entry) {
        return TabGeneration{entry.session_id, entry.generation};
    });
}

bool tab_generation_matches(std::string_view tab_id, std::uint64_t session_id, std::uint64_t generation) {
    // An absent tab gives an empty optional, which equals no pair, so a closed tab matches
    // nothing.
    return tab_generation(tab_id) == TabGeneration{session_id, generation};
}

bool tab_reuse_for_open_url(std::string_view tab_id) {
    return read_tab(tab_id, [](const std::string&, const TabEntry& entry) { return entry.reuse_for_open_url; })
        .value_or(false);
}

std::optional<std::string> tab_owner_appid(std::string_view tab_id) {
    // The reader's result is itself optional, so a tab without an owner and a missing tab both
    // come out as none.
    return read_tab(tab_id, [](const std::string&, const TabEntry& entry) { return entry.owner_appid; })
        .value_or(std::nullopt);
}

// Hands out the tab's icon bytes without copying them, null when there are none. The bytes are
// const and a new icon replaces the pointer, so a reader keeps a complete icon even if the tab
// changes or closes.
std::shared_ptr<const std::vector<std::uint8_t>> tab_shared_handle(std::string_view tab_id) {
    return read_tab(tab_id, [](const std::string&, const TabEntry& entry) { return entry.favicon; }).value_or(nullptr);
}

namespace {

// Tabs whose visits reach the browsing history: ephemeral, URL-callback and docked tabs stay out
// of it.
bool is_history_tab(const TabEntry& entry) { return !entry.ephemeral && !entry.url_callback && !entry.standalone; }

std::optional<std::string> trimmed_text(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto trimmed = base::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

// Stores what a page reports about itself. Without a pair the update applies to whatever
// generation the tab has. The two texts differ when blank: a blank address clears the current one,
// while a blank title leaves the old title standing. A missing value changes nothing.
void update_tab_page_info(std::string_view tab_id, std::optional<TabGeneration> pair,
                          std::optional<std::string_view> url, std::optional<std::string_view> title) {
    const auto id = parse_tab_id(tab_id);
    if (!id) return;
    bool changed = false;
    std::optional<std::pair<std::string, std::string>> history;
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        const auto found = state.tabs.find(*id);
        if (found == state.tabs.end()) return;
        auto& entry = found->second;
        if (pair && (entry.session_id != pair->session_id || entry.generation != pair->generation)) return;
        if (url) {
            auto next = trimmed_text(url);
            if (next) next = internal_address_as_opened(std::move(*next));
            if (next != entry.current_url) {
                entry.current_url = std::move(next);
                changed = true;
            }
        }
        if (auto next = trimmed_text(title)) {
            // Noted even when the title text is the same. If two pages in a row are both called
            // "Docs", the title now belongs to the second address, and history_title_for_load
            // relies on that.
            entry.title_url = entry.current_url;
            if (next != entry.title) {
                entry.title = *next;
                changed = true;
                // Copied out here, since the hook runs after the lock is released.
                if (is_history_tab(entry) && entry.current_url) history.emplace(*entry.current_url, *next);
            }
        }
    }
    if (changed) notify_tab_change();
    if (history) call_history_hook(history->first, history->second);
}

// Applies one report of a web view to its tab. Address, title and icon reports must match the
// tab's pair, and the change hook runs for reports that alter something.
void apply_tab_page_event(const TabPageEventContext& context, const TabPageEvent& event) {
    using Kind = TabPageEvent::Kind;
    const auto& pair = context.pair;
    switch (event.kind) {
        case Kind::Url:
        case Kind::Title: {
            // The load-error page never replaces the tab's own address and title.
            if (context.showing_load_error) return;
            // A report without text is passed on as an empty one, which clears the address but
            // leaves the title, as update_tab_page_info treats them.
            const std::optional<std::string_view> text =
                event.text ? std::optional<std::string_view>(*event.text) : std::optional<std::string_view>("");
            if (event.kind == Kind::Url) update_tab_page_info(context.tab_id, pair, text, std::nullopt);
            else update_tab_page_info(context.tab_id, pair, std::nullopt, text);
            return;
        }
        case Kind::Favicon: {
            const auto id = parse_tab_id(context.tab_id);
            if (!id) return;
            bool changed = false;
            std::optional<std::string> cache_for;
            std::shared_ptr<const std::vector<std::uint8_t>> bytes;
            {
                const detail::StateRef held;
                auto& state = held->tabs;
                std::lock_guard lock(state.mutex);
                const auto found = state.tabs.find(*id);
                if (found == state.tabs.end()) return;
                auto& entry = found->second;
                if (entry.session_id != pair.session_id || entry.generation != pair.generation) return;
                if (event.favicon && !event.favicon->empty()) {
                    // The same icon reported again neither notifies nor writes the cache once
                    // more.
                    if (!entry.favicon || *entry.favicon != *event.favicon) {
                        bytes = std::make_shared<const std::vector<std::uint8_t>>(*event.favicon);
                        entry.favicon = bytes;
                        // Kept with the icon so that show_tab_favicon can tell an icon of the site
                        // now shown from one left by another site.
                        entry.favicon_origin =
                            entry.current_url ? service::favicon_origin_key(*entry.current_url) : std::nullopt;
                        changed = true;
                        // Icons of ephemeral tabs stay in memory and are not written to the
                        // favicon cache.
                        if (!entry.ephemeral && entry.current_url) cache_for = entry.current_url;
                    }
                } else if (entry.favicon) {
                    entry.favicon.reset();
                    entry.favicon_origin.reset();
                    changed = true;
                }
            }
            // Writing the file waits until the lock is released. An address to cache for is set
            // only together with the bytes, so they are not null here.
            if (cache_for) {
                if (auto platform = ovapp::current_platform())
                    (void)service::cache_favicon(platform->data_dir, *cache_for, *bytes);
            }
            if (changed) notify_tab_change();
            return;
        }
        case Kind::History: {
            // Applied to the tab of that id whatever its generation.
            const auto id = parse_tab_id(context.tab_id);
            if (!id) return;
            bool changed = false;
            {
                const detail::StateRef held;
                auto& state = held->tabs;
                std::lock_guard lock(state.mutex);
                const auto found = state.tabs.find(*id);
                if (found == state.tabs.end()) return;
                auto& entry = found->second;
                // Worked out before the two assignments, which would otherwise make both
                // comparisons equal.
                changed = entry.can_go_back != event.can_go_back || entry.can_go_forward != event.can_go_forward;
                entry.can_go_back = event.can_go_back;
                entry.can_go_forward = event.can_go_forward;
            }
            if (changed) notify_tab_change();
            return;
        }
    }
}

// Drops a background tab's web view but keeps its entry with address, title and place in the list.
// reactivate_browser_tab makes a new web view from that entry.
std::expected<void, BrowserError> discard_browser_tab(std::string_view tab_id) {
    const auto id = parse_tab_id(tab_id);
    if (!id) return std::unexpected(BrowserError::tab_not_found(tab_id));
    if (const auto active = main_browser_current_tab(); active && active->tab_id == *id)
        return std::unexpected(
            BrowserError::from_app(ovapp::OvAppError::unsupported_operation("cannot discard the active browser tab")));
    const std::string path = tab_page_path(*id);
    // Pair and web view are fetched while the old generation still stands; after the change below
    // the lookup would give null and nothing would be torn down.
    const auto pair = tab_generation(*id);
    auto live = pair ? tab_live_webview(*id, path, pair->session_id, pair->generation) : nullptr;
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        const auto found = state.tabs.find(*id);
        if (found == state.tabs.end()) return std::unexpected(BrowserError::tab_not_found(tab_id));
        // A new generation first, so reports of the dropped web view are stale.
        found->second.generation = g_generations.fetch_add(1);
        found->second.discarded = true;
        // The startup of the dropped web view can no longer clear this flag, because its pair has
        // gone stale. Left raised, it would make open_tab leave an address to a startup that never
        // loads it.
        found->second.startup_pending = false;
    }
    if (live) teardown_tab_webview(path, pair->session_id, live);
    return {};
}

// Gives the tab's valid pair, first making a new web view if the tab was discarded. For a tab that
// was not discarded nothing changes, so repeated calls return the same pair.
std::expected<TabGeneration, BrowserError> reactivate_browser_tab(std::string_view tab_id) {
    const auto id = parse_tab_id(tab_id);
    if (!id) return std::unexpected(BrowserError::tab_not_found(tab_id));
    TabGeneration pair;
    bool recreate = false;
    bool ephemeral = false;
    std::shared_ptr<UrlCallbackRecord> url_callback;
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        const auto found = state.tabs.find(*id);
        if (found == state.tabs.end()) return std::unexpected(BrowserError::tab_not_found(tab_id));
        auto& entry = found->second;
        // Testing and clearing the mark under one lock means that of two concurrent calls just one
        // makes the web view.
        if (entry.discarded) {
            entry.generation = g_generations.fetch_add(1);
            entry.discarded = false;
            entry.startup_pending = true;
            // The new web view shows what the dropped one showed, not the new-tab page.
            if (!entry.pending_url) entry.pending_url = entry.current_url;
            recreate = true;
            ephemeral = entry.ephemeral;
            url_callback = entry.url_callback_record;
        }
        pair = TabGeneration{entry.session_id, entry.generation};
    }
    if (recreate) {
        if (auto made = create_tab_webview(tab_page_path(*id), pair.session_id, *id, pair.generation, ephemeral,
                                           std::move(url_callback));
            !made) {
            // Unlike a failed open_tab, the tab stays in the table. With the flag lowered, a later
            // open with an address acts on the tab itself and does not wait for a startup that is
            // not running.
            detail::finish_tab_startup(*id, pair);
            return std::unexpected(made.error());
        }
    }
    return pair;
}

// Looks in three places in turn: the active standalone tab, the main browser's current tab, then
// the oldest tab of the table. None means that the table had no tabs.
std::optional<BrowserTabInfo> current_tab_summary() {
    {
        const detail::StateRef cell_owner;
        auto& cell = cell_owner->active_standalone_tab;
        // The table's lock is taken inside this one, so code that holds the table's lock must not
        // wait for this cell, or the two could block each other.
        std::lock_guard lock(cell.mutex);
        if (cell.value) {
            // A cell naming a tab that has gone is passed over, and the search goes on.
            if (auto info = tab_info_by_id(*cell.value)) return info;
        }
    }
    if (auto main = main_browser_current_tab()) return main;
    auto tabs = list_browser_tabs();
    if (tabs.empty()) return std::nullopt;
    return std::move(tabs.front());
}

// Makes the tab the current one without calling the selection hook; activate_tab adds that. The
// info returned was read before the selection changed.
std::expected<BrowserTabInfo, BrowserError> select_browser_tab(std::string_view text) {
    const auto id = parse_tab_id(text);
    if (!id) return std::unexpected(BrowserError::tab_not_found(text));
    auto read = read_tab(*id, [](const std::string& tab, const TabEntry& entry) {
        return std::pair(info_of(tab, entry), entry.standalone);
    });
    if (!read) return std::unexpected(BrowserError::tab_not_found(text));
    auto& [info, standalone] = *read;
    // Choosing a tab of the main browser clears the active standalone tab, which
    // current_tab_summary would otherwise still prefer. Choosing a standalone tab leaves the main
    // browser's selection as it is.
    detail::StateRef()->active_standalone_tab.set(standalone ? std::optional(*id) : std::nullopt);
    if (!standalone && select_tab(*id)) notify_tab_change();
    return std::move(info);
}

std::expected<BrowserTabInfo, BrowserError> activate_tab(std::string_view text) {
    auto info = select_browser_tab(text);
    if (!info) return info;
    // The hook runs even if the tab was selected already, so activating it again still reaches the
    // listener.
    if (!is_standalone_tab(info->tab_id)) call_tab_selection_hook(info->tab_id);
    return info;
}

}  // namespace orvane::browser

namespace orvane::browser {

// None means that the load must not enter the history: the pair is stale or the tab keeps none. An
// empty string means that it may, but its title is not known yet.
std::optional<std::string> history_title_for_load(std::string_view tab_id, TabGeneration pair, std::string_view url) {
    return read_tab(tab_id, [&](const std::string&, const TabEntry& entry) -> std::optional<std::string> {
               if (entry.session_id != pair.session_id || entry.generation != pair.generation) return std::nullopt;
               if (!is_history_tab(entry)) return std::nullopt;
               // Right after a move from page A to page B the tab still carries A's title.
               // title_url is then A's address, so B gets an empty title and not the wrong one.
               return entry.title_url == url ? entry.title.value_or("") : std::string();
           })
        .value_or(std::nullopt);
}

std::optional<std::string> tab_restore_address(std::string_view tab_id, TabGeneration pair) {
    return read_tab(tab_id, [&](const std::string&, const TabEntry& entry) -> std::optional<std::string> {
               if (entry.session_id != pair.session_id || entry.generation != pair.generation) return std::nullopt;
               // A pending address is where the tab was last sent, so it wins over the page still
               // showing.
               return entry.pending_url ? entry.pending_url : entry.current_url;
           })
        .value_or(std::nullopt);
}

}  // namespace orvane::browser

namespace orvane::browser::detail {
namespace {

// Calls `change` under the state lock with the entry, or with null when the tab is gone or its
// pair differs, so each caller has to handle null. The id is looked up as given and must be
// canonical.
template <class Change>
auto change_tab(std::string_view tab_id, TabGeneration pair, Change change) {
    const detail::StateRef held;
    auto& state = held->tabs;
    std::lock_guard lock(state.mutex);
    const auto found = state.tabs.find(std::string(tab_id));
    TabEntry* entry = nullptr;
    if (found != state.tabs.end() && found->second.session_id == pair.session_id &&
        found->second.generation == pair.generation)
        entry = &found->second;
    return change(entry);
}

std::optional<std::string> trimmed_url(std::optional<std::string_view> url) {
    if (!url) return std::nullopt;
    const auto trimmed = base::trim_white_space(*url);
    if (trimmed.empty()) return std::nullopt;
    return internal_address_as_opened(std::string(trimmed));
}

}  // namespace

std::optional<std::optional<std::string>> startup_pending_url(std::string_view tab_id, TabGeneration pair) {
    return change_tab(tab_id, pair, [](TabEntry* entry) -> std::optional<std::optional<std::string>> {
        if (!entry) return std::nullopt;
        // A tab with nothing pending comes back as a filled outer optional around an empty one,
        // which keeps it apart from a tab that is gone.
        return entry->pending_url;
    });
}

void record_tab_loaded_url(std::string_view tab_id, TabGeneration pair, std::string_view url) {
    const bool changed = change_tab(tab_id, pair, [&](TabEntry* entry) {
        if (!entry) return false;
        auto loaded = trimmed_url(url);
        // A different pending address stays. If B was asked for while A was loading, the end of
        // A's load must not wipe out B.
        if (trimmed_url(entry->pending_url) == loaded) entry->pending_url.reset();
        entry->current_url = std::move(loaded);
        return true;
    });
    if (changed) notify_tab_change();
}

std::optional<std::string> next_startup_url(std::string_view tab_id, TabGeneration pair, std::string_view url) {
    return change_tab(tab_id, pair, [&](TabEntry* entry) -> std::optional<std::string> {
        if (!entry) return std::nullopt;
        // Say the startup loaded A and an open has set B meanwhile: B is returned and the flag
        // stays up. After B's load the two agree, so the call clears both and returns none.
        if (entry->pending_url && base::trim_white_space(*entry->pending_url) != base::trim_white_space(url))
            return entry->pending_url;
        entry->pending_url.reset();
        entry->startup_pending = false;
        return std::nullopt;
    });
}

void finish_tab_startup(std::string_view tab_id, TabGeneration pair) {
    change_tab(tab_id, pair, [](TabEntry* entry) {
        // A stale pair gives null here, so a late call for an old web view does not end the
        // startup of the newer one.
        if (entry) entry->startup_pending = false;
    });
}

// Removes nothing but the table entry: pages, web view, selection and the recently-closed list are
// left to the caller, unlike in remove_tab.
bool remove_tab_with_pair(std::string_view tab_id, TabGeneration pair) {
    const detail::StateRef held;
    auto& state = held->tabs;
    std::lock_guard lock(state.mutex);
    const auto found = state.tabs.find(std::string(tab_id));
    if (found == state.tabs.end() || found->second.session_id != pair.session_id ||
        found->second.generation != pair.generation)
        return false;
    state.tabs.erase(found);
    return true;
}

std::optional<TabSnapshot> tab_snapshot(std::string_view canonical_id) {
    const detail::StateRef held;
    auto& state = held->tabs;
    std::lock_guard lock(state.mutex);
    // No trimming or lower-casing takes place, so "Tab-3" does not find "tab-3".
    const auto found = state.tabs.find(std::string(canonical_id));
    if (found == state.tabs.end()) return std::nullopt;
    const auto& entry = found->second;
    // Pair and addresses are copied under one lock, so the addresses belong to that generation.
    return TabSnapshot{found->first, {entry.session_id, entry.generation}, entry.pending_url, entry.current_url};
}

std::vector<TabSnapshot> all_tab_snapshots() {
    std::vector<std::pair<std::uint64_t, TabSnapshot>> ordered;
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        for (const auto& [id, entry] : state.tabs)
            ordered.emplace_back(entry.order, TabSnapshot{id, {entry.session_id, entry.generation}, entry.pending_url,
                                                          entry.current_url});
    }
    // Sorted after the lock is released, by the same order numbers as list_browser_tabs, so both
    // give tabs in the same sequence.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TabSnapshot> out;
    for (auto& [order, snapshot] : ordered) out.push_back(std::move(snapshot));
    return out;
}

}  // namespace orvane::browser::detail
