// Successors of closed entries, closing tab-strip entries, leaving the
// browser, and the close pass after the browser's tabs changed.
#include "orvane/shell/runtime/succession.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <variant>

#include "orvane/log/logging.h"
#include "orvane/windows/contract_registries.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/main_surface.h"
#include "orvane/shell/runtime/state.h"
#include "state_slots.h"
#include "orvane/windows/chrome/keys.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/host_backend.h"
#include "runtime_internal.h"

namespace orvane::shell::runtime {
namespace {

namespace chrome = windows::chrome;

// Marks successor keys that name a main surface: "surface:notes" stands for the surface id
// "notes".
constexpr std::string_view kSurfaceKeyPrefix = "surface:";

// `Some("id")` or `None`, the way the exit warning writes ids.
std::string debug_form(const std::optional<std::string>& id) { return id ? "Some(\"" + *id + "\")" : "None"; }

}  // namespace

// Closes up to three providers behind one removed surface: its browser tab, its native surface and
// its ovapp. They are independent, so a failure is logged and the next is still tried.
void detail::close_surface_providers(std::string_view owner, std::string_view surface_id,
                                     const std::optional<chrome::HostSurfaceContent>& content) {
    auto services = shell_services();
    if (const auto tab = browser_main_tab(surface_id)) {
        // Forgotten before the tab is closed. If the mapping were still there, a close pass would
        // find its tab gone and treat the surface as one whose browser the user closed.
        forget_browser_main_tab(surface_id);
        if (auto closed = services->browser->close_browser_tab(*tab); !closed)
            log::warn(kRuntimeLogTarget, "failed to close browser provider for {}: {}", surface_id, to_string(closed.error()));
    }
    if (windows::backend_is_surface_open(surface_id)) {
        if (auto closed = windows::backend_close_surface(surface_id); !closed)
            log::warn(kRuntimeLogTarget, "failed to close native provider for {}: {}", surface_id,
                      windows::to_string(closed.error()));
    }
    if (!content) return;
    // Content that is the owner itself is skipped, otherwise closing one of its surfaces would
    // close the owner app.
    if (const auto* app = std::get_if<chrome::OvappContent>(&*content); app && app->app_id != owner) {
        if (auto closed = services->ovapps->close_ovapp(app->app_id); !closed)
            log::warn(kRuntimeLogTarget, "failed to close ovapp provider {}: {}", app->app_id, to_string(closed.error()));
    }
}

// Takes the first entry that is both in the main area and current. Called after a close, it gives
// the successor the surface graph has settled on.
std::optional<std::string> detail::graph_main_surface(std::string_view owner) {
    for (const auto& entry : shell_services()->ovapps->app_surface_entries(owner))
        if (entry.main_area && entry.current) return entry.surface_id;
    return std::nullopt;
}

namespace {

void close_tab_logged(std::string_view tab_id) {
    if (auto closed = shell_services()->browser->close_browser_tab(tab_id); !closed)
        log::error(kRuntimeLogTarget, "failed to close browser tab {}: {}", tab_id, to_string(closed.error()));
}

// The shell owner: the home control mini-app when it runs.
std::optional<std::string> running_shell_owner() {
    // No owner comes back if the home app is unset or not running; the close pass then skips the
    // sweep and the final relayout.
    auto owner = chrome::home_control_app_id();
    if (owner && !shell_services()->ovapps->find_running_ovapp(*owner)) return std::nullopt;
    return owner;
}

// Brings the remembered surface-to-tab pairs in line with the live tabs. A live tab refreshes its
// surface's title; a vanished one has its mapping dropped and its surface closed.
void sweep_browser_mains(const std::optional<std::string>& owner) {
    // A copy, so forgetting a mapping inside the loop does not disturb the iteration.
    const auto pairs = browser_main_tab_pairs();
    if (pairs.empty() || !owner) return;
    auto services = shell_services();
    for (const auto& [surface, tab] : pairs) {
        if (const auto entry = browser_tab_entry_by_id(tab)) {
            if (surface.empty()) continue;
            // Publishes only when the call reports true, so the other titles cause no publishing.
            if (services->ovapps->set_surface_record_text(*owner, surface, detail::browser_tab_display_title(*entry)))
                services->ovapps->publish_app_surfaces(*owner);
            continue;
        }
        forget_browser_main_tab(surface);
        auto removed = services->ovapps->close_app_surface_for_reason(*owner, surface, "user");
        if (removed) {
            // The successor is looked up after the removal; before it, the closing surface could
            // still be the current one.
            if (const auto next = detail::graph_main_surface(*owner)) {
                if (auto error = activate_and_present_main_surface(*owner, *next))
                    log::warn(kRuntimeLogTarget, "failed to present successor after browser close {}: {}", *next,
                              *error);
            }
        } else if (auto error = present_main_surface(*owner, surface)) {
            // Reached when the surface was not removed: the same surface is presented again, and
            // this logs the error if that fails too.
            log::warn(kRuntimeLogTarget, "failed to restore closed Windows browser root {}: {}", surface, *error);
        }
    }
}

// Repairs the presentation when its tab is gone. Outside browser-only mode that means going back
// to the covered main; in browser-only mode another tab is put in its place.
void reconcile_presented_tab(const std::optional<std::string>& owner) {
    auto services = shell_services();
    std::optional<std::string_view> owner_view;
    if (owner) owner_view = *owner;
    if (!browser_only_mode() && !has_ordinary_browser_tab()) {
        // The main is restored only if a presentation was really dismissed, so a pass with no
        // browser showing leaves the current main alone.
        if (dismiss_browser_presentation()) restore_covered_main(owner_view);
        return;
    }
    const auto presented = presented_browser_tab_id();
    // Nothing presented, or a presented tab that still has an entry, needs no repair.
    if (!presented || browser_tab_entry_by_id(*presented)) return;
    (void)dismiss_browser_presentation();
    if (!browser_only_mode()) return restore_covered_main(owner_view);
    // The browser's current tab comes first, then the start-up tab, which is used only while it
    // still has an entry. With neither, nothing is presented.
    auto replacement = services->browser->main_browser_current_tab();
    if (!replacement) {
        replacement = startup_browser_tab_id();
        if (replacement && !browser_tab_entry_by_id(*replacement)) replacement.reset();
    }
    if (!replacement) return;
    // dismiss_browser_presentation ran above, so the replacement is recorded again here before it
    // is activated.
    set_presented_browser_tab(*replacement);
    activate_browser_tab(kBrowserAppId, *replacement, false);
}

void mirror_aside_navigation() {
    // Stays at its default when no compact tab is shown, which clears the flags left by an earlier
    // one.
    AsideBrowserNavState next;
    for (const auto& tab : shell_services()->browser->list_browser_tabs()) {
        // The first compact tab whose surface is shown supplies the flags; later ones are not
        // looked at.
        if (!tab.compact_group || !chrome::is_surface_shown(detail::tab_webtag(tab))) continue;
        next = {tab.can_go_back, tab.can_go_forward};
        break;
    }
    bool changed = false;
    {
        // The inner block releases the lock before the repaint below, because painting the header
        // may read aside_browser_nav_state, which takes the same mutex.
        const detail::StateRef ref;
        auto& slot = ref->aside_nav;
        std::lock_guard lock(slot.mutex);
        changed = slot.state != next;
        slot.state = next;
    }
    // Repaints on a change only, so passes that find the same flags cause no drawing.
    if (changed) windows::backend_repaint_surface_header(windows::kAsidePanelSurfaceId);
}

}  // namespace

// ---- successors ----------------------------------------------------------------

KeySet single_key_set(std::string_view key) { return KeySet{std::string(key)}; }

bool is_successor_candidate(const KeySet& excluded, std::string_view key) { return !excluded.contains(key); }

namespace {
// The first accepted key after the closing key in `keys`, else the nearest
// accepted one before it; none when the closing key is not there.
std::optional<std::string> nearest_candidate(const std::vector<std::string>& keys, const KeySet& excluded,
                                             std::string_view closing_key) {
    // The closing key must still be in the list, so callers look for the successor before they
    // close. With a, b, c, d and the closing key excluded, closing b gives c and closing d gives
    // c.
    const auto at = std::ranges::find(keys, closing_key);
    if (at == keys.end()) return std::nullopt;
    for (auto it = std::next(at); it != keys.end(); ++it)
        if (is_successor_candidate(excluded, *it)) return *it;
    // Steps back before reading, so the search starts just before the closing key and can still
    // reach the first element.
    for (auto it = at; it != keys.begin();) {
        --it;
        if (is_successor_candidate(excluded, *it)) return *it;
    }
    return std::nullopt;
}
}  // namespace

// Works on the remembered sidebar order, where ovapps, surfaces and tabs can be neighbours;
// present_successor_key then tells them apart by their prefix.
std::optional<std::string> successor_main_key(const KeySet& excluded, std::string_view closing_key) {
    return nearest_candidate(sidebar_order(), excluded, closing_key);
}

// Picks the action from the key's form: an ovapp prefix activates the app, "surface:" activates a
// main surface, and anything else is taken as a tab id. No key means leaving the browser.
void present_successor_key(std::string_view owner_app_id, const std::optional<std::string>& key) {
    if (!key) return close_presented_browser(owner_app_id);
    if (auto app = chrome::strip_ovapp_key_prefix(*key)) return activate_pinned_ovapp(*app);
    // A declared main surface is activated as one; the tab selection would
    // find no tab under its key.
    if (key->starts_with(kSurfaceKeyPrefix))
        return activate_main_surface(owner_app_id, std::string_view(*key).substr(kSurfaceKeyPrefix.size()));
    select_browser_tab(owner_app_id, *key);
}

// In browser-only mode the last non-compact tab is blanked instead of closed, so the window keeps
// a root tab. True tells the caller not to close it.
bool reset_browser_only_root_tab(std::string_view tab_id, bool compact_group) {
    if (compact_group || !browser_only_mode()) return false;
    auto entries = browser_tab_entries();
    // Compact tabs do not count: one root tab beside two compact ones is still the last root.
    std::erase_if(entries, [](const BrowserTabChromeEntry& e) { return e.compact_group; });
    if (entries.size() != 1 || entries.front().tab_id != tab_id) return false;
    if (auto loaded = shell_services()->browser->navigate_tab(tab_id, "about:blank"); !loaded)
        log::error(kRuntimeLogTarget, "failed to reset the browser-only root tab: {}", to_string(loaded.error()));
    // True even when the navigation failed, so the tab stays open in that case too.
    return true;
}

// Compact and standalone tabs do not count, so the browser can be left while some of those are
// still open.
bool has_ordinary_browser_tab() {
    auto services = shell_services();
    return std::ranges::any_of(browser_tab_entries(), [&](const BrowserTabChromeEntry& e) {
        return !e.compact_group && !services->browser->is_standalone_tab(e.tab_id);
    });
}

// Closes the surface record first, then the providers of each removed id, then presents what the
// graph now calls current. Returns false, with no provider closed, if nothing was removed.
bool close_owned_main_surface(std::string_view owner_app_id, std::string_view surface_id, std::string_view reason) {
    auto services = shell_services();
    // Read before the close, because the record that holds the content is about to go.
    const auto content = services->ovapps->find_app_surface(owner_app_id, surface_id);
    const auto removed = services->ovapps->close_app_surface_for_reason(owner_app_id, surface_id, reason);
    if (!removed || removed->empty()) return false;
    for (const auto& id : *removed) detail::close_surface_providers(owner_app_id, id, content);
    if (const auto next = detail::graph_main_surface(owner_app_id)) {
        if (auto error = activate_and_present_main_surface(owner_app_id, *next))
            log::warn(kRuntimeLogTarget, "failed to present successor main surface {}: {}", *next, *error);
    }
    services->windows->relayout_app_surface(owner_app_id);
    return true;
}

// Returns an error text, or nothing on success, so callers test the result for failure.
std::optional<std::string> activate_and_present_main_surface(std::string_view owner_app_id,
                                                             std::string_view surface_id) {
    auto services = shell_services();
    const auto content = services->ovapps->find_app_surface(owner_app_id, surface_id);
    if (!content) return "unknown main surface: " + std::string(surface_id);
    const auto* native = std::get_if<chrome::NativeContent>(&*content);
    const bool browser =
        std::holds_alternative<chrome::BrowserContent>(*content) || (native && native->capability == "browser");
    // Browser content, including native content with the "browser" capability, skips the ovapp
    // activation and goes straight to presentation.
    if (!browser && !services->ovapps->activate_app_main_surface(owner_app_id, surface_id))
        return "failed to activate main surface: " + std::string(surface_id);
    return present_main_surface(owner_app_id, surface_id);
}

// ---- closing tab-strip entries ------------------------------------------------------

void close_main_surface_tab(std::string_view owner_app_id, std::string_view surface_id) {
    if (!shell_services()->ovapps->find_running_ovapp(owner_app_id)) return;
    (void)close_owned_main_surface(owner_app_id, surface_id, "user");
}

void close_sidebar_ovapp(std::string_view owner_app_id, std::string_view app_id) {
    auto services = shell_services();
    if (!services->ovapps->ovapp_shown_in_home_main(app_id)) return;
    // An app under a presented browser tab is not what the user sees, so closing it must not
    // switch the view.
    const bool current_main = !presented_browser_tab_id() && services->ovapps->current_main_ovapp_id() == app_id;
    const std::string key = "ovapp:" + std::string(app_id);
    std::optional<std::string> successor;
    // Chosen while the app is still open: once its key has left the sidebar order, no neighbour
    // could be found.
    if (current_main) successor = successor_main_key(single_key_set(key), key);
    if (auto closed = services->ovapps->close_ovapp(app_id); !closed)
        log::error(kRuntimeLogTarget, "failed to close sidebar ovapp {}: {}", app_id, to_string(closed.error()));
    // The owner's surface record is closed under the app's id even if closing the app failed, but
    // only while the owner runs.
    if (services->ovapps->find_running_ovapp(owner_app_id))
        (void)services->ovapps->close_app_surface_for_reason(owner_app_id, app_id, "user");
    if (current_main) present_successor_key(owner_app_id, successor);
    services->windows->relayout_app_surface(owner_app_id);
}

// Closes one tab from the strip. If it was presented, its sidebar neighbour takes over; if not,
// the browser stays up as long as an ordinary tab remains.
void close_browser_tab_entry(std::string_view owner_app_id, std::string_view tab_id) {
    auto services = shell_services();
    if (reset_browser_only_root_tab(tab_id, false)) return services->windows->relayout_app_surface(owner_app_id);
    // Captured before the close, since the presented id can change once the tab is gone.
    const bool presented = presented_browser_tab_id() == tab_id;
    std::optional<std::string> successor;
    if (presented) successor = successor_main_key(single_key_set(tab_id), tab_id);
    close_tab_logged(tab_id);
    if (presented) {
        present_successor_key(owner_app_id, successor);
    } else if (!has_ordinary_browser_tab()) {
        // A background tab was closed and no ordinary tab is left, so the browser presentation is
        // dropped as well.
        close_presented_browser(owner_app_id);
    }
    services->windows->relayout_app_surface(owner_app_id);
}

void close_compact_browser_tab(std::string_view owner_app_id, std::string_view tab_id) {
    const auto presented = presented_browser_tab_id();
    if (!presented) return;
    const auto closing = browser_tab_entry_by_id(tab_id);
    const auto shown = browser_tab_entry_by_id(*presented);
    // Acts only if the closing tab and the presented one are both compact or both not. A presented
    // id without an entry counts as not compact.
    if (!closing || closing->compact_group != (shown && shown->compact_group)) return;
    auto services = shell_services();
    if (reset_browser_only_root_tab(tab_id, closing->compact_group))
        return services->windows->relayout_app_surface(owner_app_id);
    const bool is_presented = *presented == tab_id;
    std::optional<std::string> successor;
    if (is_presented) {
        // Successors come from the same group, in entry order. With A compact, B ordinary and C
        // compact, closing A picks C and passes over B; with no C there is no successor and the
        // browser is left.
        std::vector<std::string> group;
        for (const auto& entry : browser_tab_entries())
            if (entry.compact_group == closing->compact_group) group.push_back(entry.tab_id);
        successor = nearest_candidate(group, single_key_set(tab_id), tab_id);
    }
    close_tab_logged(tab_id);
    if (is_presented) present_successor_key(owner_app_id, successor);
    services->windows->relayout_app_surface(owner_app_id);
}

// ---- leaving the browser ----------------------------------------------------------

void restore_covered_main(std::optional<std::string_view> owner_app_id) {
    auto services = shell_services();
    // Tries three mains in turn: the current ovapp, the shell's main group, then the given owner.
    // The first that can be shown ends the search.
    const auto current = services->ovapps->current_main_ovapp_id();
    if (current && present_current_ovapp_main(*current)) return;
    // An error and a plain false both fall through to the owner; only the error is logged here.
    if (auto restored = services->windows->restore_shell_main_group(); !restored) {
        log::warn(kRuntimeLogTarget, "failed to restore covered main after browser exit: {}",
                  windows::to_string(restored.error()));
    } else if (*restored) {
        return;
    }
    std::optional<std::string> owner;
    if (owner_app_id) owner = std::string(*owner_app_id);
    // Skipped when the owner is the current app, which has already been tried above.
    if (owner && owner != current && present_current_ovapp_main(*owner)) return;
    log::warn(kRuntimeLogTarget, "browser exit had no live ovapp main to restore (active={}, fallback={})",
              debug_form(current), debug_form(owner));
}

// Does nothing more when no presentation was dismissed, so repeated calls do not switch the main
// again.
void close_presented_browser(std::string_view owner_app_id) {
    if (dismiss_browser_presentation()) restore_covered_main(owner_app_id);
}

// ---- the close pass ------------------------------------------------------------------

std::uint64_t browser_close_generation() { return detail::StateRef()->close_generation.load(); }

// Schedules one close pass for a burst of tab changes; the work itself is done in
// reconcile_browser_close.
void browser_tabs_changed() {
    // Without a shell (its owner gone at exit, or none built) there is nothing to reconcile.
    if (!detail::StateRef()->installed.get(&detail::Installed::services)) return;
    // Each call takes a new number and a callback runs only if its number is still the latest.
    // Three quick calls numbered 5, 6 and 7 lead to one pass, from 7.
    const auto generation = detail::StateRef()->close_generation.fetch_add(1) + 1;
    // With no ordinary tab left the wait is zero, so the empty browser is left without the
    // debounce delay.
    const auto delay = has_ordinary_browser_tab() ? std::chrono::nanoseconds(kBrowserCloseDebounce)
                                                  : std::chrono::nanoseconds(0);
    shell_timer()->after(delay, [generation] {
        {
            // The services may have gone while the timer ran, so they are checked again. The block
            // ends the StateRef before the pass, which therefore does not keep the state's owner
            // alive.
            const detail::StateRef ref;
            if (!ref->installed.get(&detail::Installed::services) || ref->close_generation.load() != generation) return;
        }
        reconcile_browser_close();
    });
}

// The owner is found once and used for the whole pass. Surfaces are swept before the presentation
// is repaired, so a covered main is restored from surfaces already brought up to date.
void reconcile_browser_close() {
    auto services = shell_services();
    discard_background_browser_tabs(services->browser->main_browser_current_tab());
    const auto owner = running_shell_owner();
    sweep_browser_mains(owner);
    reconcile_presented_tab(owner);
    mirror_aside_navigation();
    // The suppression is consumed on the left of the && so that it is used up even without an
    // owner; swapping the operands would carry it over to a later pass.
    if (!consume_browser_close_suppression() && owner) services->windows->relayout_app_surface(*owner);
}

// Returns the flags stored by the last close pass, without asking the browser again.
AsideBrowserNavState aside_browser_nav_state() {
    const detail::StateRef ref;
    auto& slot = ref->aside_nav;
    std::lock_guard lock(slot.mutex);
    return slot.state;
}

}  // namespace orvane::shell::runtime
