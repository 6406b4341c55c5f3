// Browser tab reactivation and discard, tab-strip activation and the
// browser-close suppression count.
#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <set>
#include <variant>

#include "orvane/base/text.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tabs.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/main_surface.h"
#include "orvane/shell/runtime/state.h"
#include "runtime_internal.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

namespace chrome = windows::chrome;

// Zero can mean "not computed" because tab_limit_for_memory() returns at least 4.
std::atomic<std::uint32_t>& limit_cache() {  // 0 until computed
    static std::atomic<std::uint32_t> limit{0};
    return limit;
}

constexpr std::string_view kNewTabUrl = "orvane://newtab";
constexpr std::string_view kNoAuthority = "native browser runtime authority is not initialized";

// The internal page an "orvane://" URL names by its authority (scheme and
// name in any case), if any.
std::optional<std::string> internal_page_name(std::string_view url) {
    const auto parts = ovapp::split_uri(url);
    if (!parts || base::ascii_lower(parts->scheme) != "orvane" || !parts->host) return std::nullopt;
    const auto name = base::ascii_lower(*parts->host);
    for (std::string_view page : {"settings", "bookmarks", "history", "downloads"})
        if (name == page) return name;
    return std::nullopt;
}

bool same_page(const ShellServices& services, std::string_view wanted, std::string_view shown) {
    const auto wanted_page = internal_page_name(wanted);
    const auto shown_page = internal_page_name(shown);
    if (wanted_page && shown_page) return *wanted_page == *shown_page;
    if (wanted.starts_with("http://") || wanted.starts_with("https://"))
        return services.browser->normalised_url(wanted) == services.browser->normalised_url(shown);
    return wanted == shown;
}

// Removing the id before appending it keeps it unique in the list. The end of the list is the most
// recently used tab.
void touch_tab_order(std::vector<std::string>& order, const std::string& id) {
    std::erase(order, id);
    order.push_back(id);
}

}  // namespace

// ---- the live-tab limit ---------------------------------------------------------

std::uint32_t tab_limit_for_memory(std::optional<std::uint64_t> total_bytes) {
    // When the memory size is unknown, a middle value is used.
    if (!total_bytes) return 8;
    // The shift rounds down to whole GiB: 7.7 GiB gives 7 tabs, 3.9 GiB gives 3 and is raised to
    // 4, and 64 GiB is capped at 16.
    const auto gib = *total_bytes >> 30;
    if (gib < 5) return 4;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(gib, 16));
}

std::uint32_t live_browser_tab_limit() {
    if (const auto cached = limit_cache().load()) return cached;
    std::optional<std::uint64_t> total;
    struct sysinfo info {};
    // totalram counts in units of mem_unit bytes. It is widened before the multiplication so that
    // the product does not overflow where unsigned long has 32 bits.
    if (::sysinfo(&info) == 0) total = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    const auto limit = tab_limit_for_memory(total);
    std::uint32_t expected = 0;
    // Stores only while the cache is still 0. If another thread has set a value in between, that
    // value stays, and the second load returns it to both callers.
    limit_cache().compare_exchange_strong(expected, limit);
    return limit_cache().load();
}

// Storing 0, from nullopt or from an explicit 0, makes the next call compute the limit from memory
// again.
void set_live_browser_tab_limit_for_testing(std::optional<std::uint32_t> limit) { limit_cache().store(limit.value_or(0)); }

// ---- discard --------------------------------------------------------------------

void discard_background_browser_tabs(std::optional<std::string> protected_tab) {
    // Works in three steps: it gathers the known and guarded tabs, picks the victims under the
    // discard lock, then releases the lock to discard them. The browser service is thus not called
    // with the lock held, which would deadlock if it came back to functions that take the same
    // mutex.
    auto services = shell_services();
    std::vector<std::string> known_order;
    for (const auto& entry : browser_tab_entries()) known_order.push_back(entry.tab_id);
    const std::set<std::string, std::less<>> known(known_order.begin(), known_order.end());

    // These tabs are passed over whatever their age: the main browser's current one, the presented
    // one and the one the caller is about to show.
    std::set<std::string, std::less<>> guarded;
    if (auto current = services->browser->main_browser_current_tab()) guarded.insert(*current);
    if (auto presented = presented_browser_tab_id()) guarded.insert(*presented);
    if (protected_tab) guarded.insert(*protected_tab);

    const auto limit = live_browser_tab_limit();
    std::vector<std::string> victims;
    {
        const detail::StateRef ref;
        auto& state = ref->discard;
        std::lock_guard lock(state.mutex);
        // Closed tabs leave both lists first, otherwise they would pile up.
        std::erase_if(state.order, [&](const std::string& id) { return !known.contains(id); });
        std::erase_if(state.discarded, [&](const std::string& id) { return !known.contains(id); });
        // Tabs not seen before join at the recent end, in the order of their entries.
        for (const auto& id : known_order)
            if (std::ranges::find(state.order, id) == state.order.end()) state.order.push_back(id);
        // Comes after the additions, so the protected tab ends up as the most recent of all.
        if (protected_tab && known.contains(*protected_tab)) touch_tab_order(state.order, *protected_tab);

        const auto live = static_cast<std::size_t>(
            std::ranges::count_if(known_order, [&](const std::string& id) { return !state.discarded.contains(id); }));
        // The comparison keeps the unsigned subtraction from wrapping round when fewer tabs are
        // live than allowed.
        std::size_t excess = live > limit ? live - limit : 0;
        // Runs from the least recently used tab. With a limit of 4, live tabs a to f, and a and f
        // guarded, the excess is 2 and b and c are picked. If too few tabs are unguarded, the
        // number stays above the limit.
        for (const auto& id : state.order) {
            if (excess == 0) break;
            if (!known.contains(id) || state.discarded.contains(id) || guarded.contains(id)) continue;
            victims.push_back(id);
            --excess;
        }
    }
    for (const auto& victim : victims) {
        // This initial error stands when the id does not parse; otherwise the service's answer
        // replaces it.
        std::expected<void, ShellError> discarded =
            std::unexpected(ShellError::refused("tab_id must be a valid runtime browser tab id"));
        if (const auto id = browser::parse_tab_id(victim)) discarded = services->browser->discard_browser_tab(*id);
        if (!discarded) {
            log::warn(kRuntimeLogTarget, "failed to discard background browser tab {}: {}", victim, to_string(discarded.error()));
            // A tab that could not be discarded is not marked, so it still counts as live and can
            // be picked again in the next pass.
            continue;
        }
        // The lock is taken anew for each mark, after the service has confirmed the discard.
        const detail::StateRef ref;
        auto& state = ref->discard;
        std::lock_guard lock(state.mutex);
        state.discarded.insert(victim);
    }
}

// Returns a copy made under the lock, least recently used tab first.
std::vector<std::string> tab_activation_order() {
    const detail::StateRef ref;
    auto& state = ref->discard;
    std::lock_guard lock(state.mutex);
    return state.order;
}

std::vector<std::string> discarded_tab_ids() {
    const detail::StateRef ref;
    auto& state = ref->discard;
    std::lock_guard lock(state.mutex);
    return {state.discarded.begin(), state.discarded.end()};
}

// ---- reactivation -------------------------------------------------------------------

void reactivate_browser_tab(std::string_view owner_app_id, std::string_view tab_id, bool allow_blank,
                            std::optional<std::string> target_surface_id, PlatformCompletion completion) {
    // Reports a failure that happens before the presentation starts. Later ones are reported by
    // the presentation task, which takes over the completion.
    auto fail = [&](const std::string& text) {
        log::warn(kRuntimeLogTarget, "failed to reactivate browser tab {}: {}", tab_id, text);
        if (completion) completion(std::unexpected(platform::PlatformError::platform(text)));
    };
    const auto id = browser::parse_tab_id(tab_id);
    if (!id) return fail("tab_id must be a valid runtime browser tab id");
    auto services = shell_services();
    // Restoring comes first: if it fails, neither the active tab nor the presentation generation
    // has changed.
    if (auto restored = services->browser->restore_browser_tab(*id); !restored) return fail(to_string(restored.error()));
    services->browser->set_active_browser_tab(*id);
    {
        const detail::StateRef ref;
        auto& state = ref->discard;
        std::lock_guard lock(state.mutex);
        // The mark must go before the discard pass below. While marked, the tab would not count as
        // live, and the pass would allow one tab too many.
        if (auto it = state.discarded.find(*id); it != state.discarded.end()) state.discarded.erase(it);
    }
    discard_background_browser_tabs(*id);
    // Advancing the generation makes a presentation still under way give up. This happens only
    // after the restore has succeeded, so a failed request does not disturb it.
    const auto generation = advance_browser_presentation_generation();
    // Only queues the work; the function returns before the tab is shown, and the completion tells
    // the result.
    present_browser_tab({*id, std::string(owner_app_id), std::move(target_surface_id), allow_blank,
                         std::move(completion), generation});
}

void activate_browser_tab(std::string_view owner_app_id, std::string_view tab_id, bool allow_blank) {
    // No completion is passed, so failures show up in the log alone.
    reactivate_browser_tab(owner_app_id, tab_id, allow_blank, std::nullopt, nullptr);
}

// ---- the tab strip ----------------------------------------------------------------

void select_browser_tab(std::string_view owner_app_id, std::string_view tab_id) {
    auto services = shell_services();
    const auto current = services->browser->main_browser_current_tab();
    // Selecting the tab that is already current adds no suppression.
    const bool counted = !current || *current != tab_id;
    // Added before the tab is activated, so the count is already in place when the switch begins.
    if (counted) add_browser_close_suppression();
    if (services->browser->browser_has_tab(tab_id)) return activate_browser_tab(owner_app_id, tab_id, false);
    // Takes back the count added above. Left standing, it would be used up by some later close
    // that has nothing to do with this click.
    if (counted) (void)consume_browser_close_suppression();
    log::warn(kRuntimeLogTarget, "browser tab no longer exists: {}", tab_id);
    services->windows->relayout_app_surface(owner_app_id);
}

void relayout_after_main_activation(std::string_view owner_app_id, std::string_view app_id) {
    (void)update_chrome_view_state(app_id, [](ChromeViewState& view) { view.group_collapsed = false; });
    auto services = shell_services();
    services->windows->relayout_app_surface(owner_app_id);
    // Owner and activated app may be the same, in which case one layout pass is enough.
    if (app_id != owner_app_id) services->windows->relayout_app_surface(app_id);
}

// Activates the surface first, then presents it, then redraws the layout. A failure in either of
// the first two steps is logged and ends the call.
void activate_main_surface(std::string_view owner_app_id, std::string_view surface_id) {
    auto services = shell_services();
    if (!services->ovapps->find_running_ovapp(owner_app_id)) return;
    const auto content = services->ovapps->find_app_surface(owner_app_id, surface_id);
    if (!content) return;
    const auto* native = std::get_if<chrome::NativeContent>(&*content);
    // Browser content comes in two forms: a type of its own, or native content whose capability is
    // "browser".
    const bool browser =
        std::holds_alternative<chrome::BrowserContent>(*content) || (native && native->capability == "browser");
    if (!browser && !services->ovapps->activate_app_main_surface(owner_app_id, surface_id)) {
        log::warn(kRuntimeLogTarget, "failed to activate Windows main surface {}", surface_id);
        return;
    }
    if (auto error = present_main_surface(owner_app_id, surface_id)) {
        log::warn(kRuntimeLogTarget, "failed to present Windows main surface {}: {}", surface_id, *error);
        return;
    }
    // Browser surfaces skip both the activation above and the layout below. A presentation that
    // carries a target surface does these itself in PresentationTask.
    if (browser) return;
    if (const auto* app = std::get_if<chrome::OvappContent>(&*content)) {
        // The app shown inside the surface can differ from the surface's owner, so its own group
        // is expanded and its layout redrawn too.
        relayout_after_main_activation(owner_app_id, app->app_id);
    } else if (const auto* page = std::get_if<chrome::PageContent>(&*content)) {
        relayout_after_main_activation(owner_app_id, page->app_id);
    } else {
        services->windows->relayout_app_surface(owner_app_id);
    }
}

// Brings a pinned ovapp to the main area: it is started if it is not running, focused if it
// already has its place there, and otherwise promoted from the aside.
void activate_pinned_ovapp(std::string_view app_id) {
    auto services = shell_services();
    const auto running = services->ovapps->find_running_ovapp(app_id);
    (void)dismiss_browser_presentation();
    if (!running) return services->main_area->start_open_pinned_ovapp(app_id);
    if (running->placement != 1) return services->main_area->focus_main_ovapp(app_id);
    auto surface = running->current_surface_id;
    // Surface ids are tried in order: the current one, the one known for the pinned app, and last
    // the app id itself.
    if (!surface) surface = services->ovapps->pinned_ovapp_surface_id(app_id);
    if (!surface) surface = std::string(app_id);
    if (services->main_area->promote_aside_to_main(app_id, *surface)) return;
    // Promotion failed, so the aside is closed and the app opened afresh. That needs the old
    // instance to be gone; if it still runs, the failure is logged and nothing is started.
    services->main_area->close_aside(app_id);
    if (!services->ovapps->find_running_ovapp(app_id)) {
        services->main_area->start_open_pinned_ovapp(app_id);
    } else {
        log::warn(kRuntimeLogTarget, "failed to close pinned ovapp aside before promotion: {}", app_id);
    }
}

// Returns false without a warning when the app does not run or has no view for its page; only a
// failed presentation is logged.
bool present_current_ovapp_main(std::string_view app_id) {
    auto services = shell_services();
    services->windows->dismiss_tabbar_overflow(app_id);
    const auto app = services->ovapps->find_running_ovapp(app_id);
    if (!app) return false;
    std::string path = app->current_page_path.value_or("");
    // Before the first navigation there is no current path, and the initial page takes its place.
    if (path.empty()) path = app->initial_page_path;
    const auto page = services->ovapps->page_view(app_id, path);
    if (!page) return false;
    log::debug(kRuntimeLogTarget, "presenting current Windows ovapp main appid={} path={} webtag={}", app_id, path,
               page->webtag);
    // Owner and window record are set before the surface is presented, in the same order as in
    // PresentationTask::prime_layout().
    register_layout_owner(page->webtag, std::string(app_id));
    publish_shell_window_record(page->webtag, build_shell_window_record(*app, path));
    auto presented = services->windows->present_surface(page->webtag);
    if (!presented)
        log::warn(kRuntimeLogTarget, "failed to present current ovapp main {}:{}: {}", app_id, path,
                  windows::to_string(presented.error()));
    return presented.has_value();
}

std::expected<std::string, ShellError> open_or_navigate_browser_page(std::string_view owner_app_id,
                                                                      std::uint64_t owner_session_id,
                                                                      std::string_view url,
                                                                      std::optional<std::string_view> tab_id,
                                                                      bool native) {
    auto services = shell_services();
    // Without native control a given tab is navigated and its own id returned, while a missing one
    // leads to a new tab owned by the caller's session.
    if (!native) {
        // A given tab is loaded, never traded for a new one beside it.
        if (tab_id) {
            if (auto sent = services->browser->navigate_tab(*tab_id, url); !sent) return std::unexpected(sent.error());
            return std::string(*tab_id);
        }
        return services->browser->open_owned_browser_tab(url, owner_app_id, owner_session_id);
    }
    if (!browser::browser_native_control_authority()) return std::unexpected(ShellError::unavailable(std::string(kNoAuthority)));
    // A new tab is tied to the owner only outside browser-only mode. In that mode, or with a given
    // tab, the browser service gets the URL together with the optional tab id.
    if (!tab_id && !browser_only_mode()) return services->browser->open_new_tab_for_owner(owner_app_id, owner_session_id, url);
    return services->browser->open_browser_url_in_tab(url, tab_id);
}

void open_browser_page(std::string_view owner_app_id, std::uint64_t owner_session_id, std::string_view url,
                       bool native) {
    auto services = shell_services();
    // The first tab that shows the same page is reused, so a repeated request does not open
    // duplicates.
    std::optional<std::string> match;
    for (const auto& entry : browser_tab_entries()) {
        if (entry.url && same_page(*services, url, *entry.url)) {
            match = entry.tab_id;
            break;
        }
    }
    if (!match) {
        auto opened = open_or_navigate_browser_page(owner_app_id, owner_session_id, url, std::nullopt, native);
        if (!opened) {
            log::error(kRuntimeLogTarget, "failed to open browser page {} for {}: {}", base::redact_url_credentials(url), owner_app_id,
                       to_string(opened.error()));
            return;
        }
        return activate_browser_tab(owner_app_id, *opened, false);
    }
    if (internal_page_name(url) && url.find_first_of("?#") != std::string_view::npos) {
        if (auto sent = open_or_navigate_browser_page(owner_app_id, owner_session_id, url, *match, native); !sent)
            log::error(kRuntimeLogTarget, "failed to navigate browser page {}: {}", base::redact_url_credentials(url), to_string(sent.error()));
    }
    // Reached after a failed navigation too, so the matching tab still comes to the front.
    select_browser_tab(owner_app_id, *match);
}

std::expected<void, ShellError> open_new_browser_tab(std::string_view owner_app_id, std::uint64_t owner_session_id) {
    // Checked here as well as in open_or_navigate_browser_page(), so that a missing authority is
    // returned to the caller and not merely logged like the failures below.
    if (!browser::browser_native_control_authority()) return std::unexpected(ShellError::unavailable(std::string(kNoAuthority)));
    const bool only = browser_only_mode();
    auto opened = open_or_navigate_browser_page(owner_app_id, owner_session_id, kNewTabUrl, std::nullopt, true);
    if (!opened) {
        if (only) {
            log::error(kRuntimeLogTarget, "failed to open browser-only tab: {}", to_string(opened.error()));
        } else {
            log::error(kRuntimeLogTarget, "failed to open new browser tab for {}: {}", owner_app_id, to_string(opened.error()));
        }
        // The failure is already logged, so the caller sees success and does not log it twice.
        return {};
    }
    // In browser-only mode the tab is activated for the browser's app id, whatever owner asked for
    // it.
    activate_browser_tab(only ? kBrowserAppId : owner_app_id, *opened, false);
    return {};
}

std::optional<windows::WindowHandle> browser_tab_host_window(std::string_view key) {
    const auto entry = browser_tab_entry_by_id(key);
    if (!entry) return std::nullopt;
    return shell_services()->windows->capture_target_window(detail::tab_webtag(*entry));
}

bool window_usable_for_tab_switcher(std::optional<windows::WindowHandle> window) {
    return window && shell_services()->windows->is_visible_not_minimised(*window);
}

namespace {
// Shared by the three commands below; the last argument only names the command in the log.
void run_tab_command(std::string_view tab_id, ShellBrowserServices::TabCommand command, std::string_view what) {
    if (auto done = shell_services()->browser->run_tab_command(tab_id, command); !done)
        log::warn(kRuntimeLogTarget, "browser {} failed for tab {}: {}", what, tab_id, to_string(done.error()));
}
}  // namespace

void browser_tab_back(std::string_view tab_id) { run_tab_command(tab_id, ShellBrowserServices::TabCommand::Back, "back"); }
void browser_tab_forward(std::string_view tab_id) {
    run_tab_command(tab_id, ShellBrowserServices::TabCommand::Forward, "forward");
}
void browser_tab_reload(std::string_view tab_id) {
    run_tab_command(tab_id, ShellBrowserServices::TabCommand::Reload, "reload");
}

// ---- browser-close suppression --------------------------------------------------

void add_browser_close_suppression() {
    const detail::StateRef ref;
    auto& s = ref->suppression;
    std::lock_guard lock(s.mutex);
    // Stops at the maximum, since wrapping round to 0 would lose all pending suppressions at once.
    if (s.count < std::numeric_limits<std::uint32_t>::max()) ++s.count;
}

// True means that one suppression was pending and is now used up. After two additions, three calls
// give true, true and false.
bool consume_browser_close_suppression() {
    const detail::StateRef ref;
    auto& s = ref->suppression;
    std::lock_guard lock(s.mutex);
    if (s.count == 0) return false;
    --s.count;
    return true;
}

}  // namespace orvane::shell::runtime
