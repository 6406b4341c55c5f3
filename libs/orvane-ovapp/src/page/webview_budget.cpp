// The live page web-view budget and the discard of hidden tab pages' web views.
#include "orvane/ovapp/page/webview_budget.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/common/shutdown_gate.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "common/log_line.h"
#include "page/process_state.h"

namespace orvane::ovapp {
namespace {

using Clock = std::chrono::steady_clock;

using detail::kNoBudgetOverride;
// A candidate unused for this long is discarded even when the budget is not exceeded.
constexpr std::chrono::seconds kIdleLimit{600};

// A snapshot of one page taken while scanning. It can be out of date by the time a web view is
// discarded, so the decisive conditions are read again then.
struct Candidate {
    std::shared_ptr<OvApp> app;
    std::shared_ptr<PageInstance> page;
    Clock::time_point last_use;
    bool foreground = false;
    bool on_stack = false;
    bool tab_page = false;
    bool eager = false;
    bool departed = false;
    bool live = false;
};

// Pages the host opened itself load eagerly and stay.
bool eager_load(const PageInstance& page) { return page.eager_load || page.launch_page; }

// Returns a copy, so the session lock is not held while the caller works with the ids.
std::set<std::string> page_stack_ids(const OvApp& app) {
    auto session = app.lock_page_session();
    return {session->page_stack.begin(), session->page_stack.end()};
}

}  // namespace

std::size_t page_webview_budget_for_memory(std::uint64_t total_bytes) {
    const auto gib = total_bytes >> 30;
    if (gib < 5) return 4;
    return static_cast<std::size_t>(std::min<std::uint64_t>(gib, 16));
}

// Reads the MemTotal line of /proc/meminfo; a missing file, line or number, or a unit other than
// kB, gives nullopt. For "MemTotal: 16384000 kB" it returns 16777216000 bytes, which is 15 whole
// GiB and so a budget of 15.
std::optional<std::uint64_t> total_physical_memory() {
    const auto meminfo = base::read_file_bytes("/proc/meminfo", base::kMaxSystemFileBytes);
    if (!meminfo) return std::nullopt;
    for (const auto line : base::text_lines(*meminfo)) {
        if (!line.starts_with("MemTotal:")) continue;
        std::istringstream fields(std::string(line.substr(9)));
        std::uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib >> unit) || unit != "kB") return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

// An override wins; otherwise the budget follows physical memory, and is 8 when there is no
// platform or the memory size can't be read.
std::size_t page_webview_budget() {
    if (const auto fixed = detail::PageStateRef()->webview_budget_override.load(); fixed != kNoBudgetOverride)
        return fixed;
    if (!current_platform()) return 8;
    const auto memory = total_physical_memory();
    return memory ? page_webview_budget_for_memory(*memory) : 8;
}

// Zero is the mark for no override, so passing nullopt or 0 returns to the computed budget.
void set_page_webview_budget_override(std::optional<std::size_t> budget) {
    detail::PageStateRef()->webview_budget_override.store(budget.value_or(kNoBudgetOverride));
}

// False for a page without a path or whose app is gone, as well as for one the tab bar does not
// list.
bool is_tabbar_page(const PageInstance& page) {
    if (page.path.empty()) return false;
    auto app = page.app.lock();
    if (!app) return false;
    const auto tab_bar = current_tab_bar(*app);
    return tab_bar && tabbar_page_index(tab_bar->items, page.path).has_value();
}

void discard_hidden_tab_webviews() { discard_hidden_tab_webviews(page_webview_budget(), Clock::now()); }

// Discards the larger of two numbers of web views: those over the budget and those idle too long.
// With a budget of 8, 11 live and 1 idle candidate, it takes 3; with only 2 candidates, it takes
// 2.
void discard_hidden_tab_webviews(std::size_t budget, Clock::time_point now) {
    std::vector<Candidate> records;
    for (const auto& app : running_instances()) {
        if (app->app_id() == kHostSurfaceOwner) continue;
        const auto state = app->session_state();
        // Apps in other states are left out entirely, so their pages neither count against the
        // budget nor get discarded.
        if (state != SessionState::Opening && state != SessionState::Opened) continue;
        const auto on_stack = page_stack_ids(*app);
        const auto background_since = app->lock_instance_state()->background_since;
        const bool foreground = app->foreground().load();
        const auto tab_bar = current_tab_bar(*app);
        for (const auto& page : app_page_snapshot(*app)) {
            Candidate record;
            record.app = app;
            record.page = page;
            {
                std::lock_guard lock(page->binding_mutex);
                // A page with no recorded activity counts as used just now, which keeps it from
                // looking idle.
                record.last_use = page->last_activity.value_or(now);
                record.live = page->webview != nullptr && page->webview_discarded.load() == 0;
            }
            // Going to the background counts as a use. A page last touched 20 minutes ago in an
            // app hidden 5 minutes ago has been idle for 5 minutes.
            if (background_since && *background_since > record.last_use) record.last_use = *background_since;
            record.foreground = foreground;
            record.on_stack = on_stack.contains(page->instance_id);
            record.tab_page = tab_bar && !page->path.empty() && tabbar_page_index(tab_bar->items, page->path);
            record.eager = eager_load(*page);
            record.departed = page_is_departed(*page);
            records.push_back(std::move(record));
        }
    }

    // Counts every live web view, including those on screen, although only hidden tab pages can be
    // given up for them.
    const auto live = static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
                                                             [](const Candidate& r) { return r.live; }));
    // The comparison guards the unsigned subtraction, which would wrap around when fewer are live
    // than the budget allows.
    const std::size_t over = live > budget ? live - budget : 0;
    std::vector<Candidate> candidates;
    for (auto& record : records) {
        if (record.live && record.tab_page && !record.eager && !record.departed && !record.foreground &&
            !record.on_stack)
            candidates.push_back(std::move(record));
    }
    // Longest unused first, so the idle candidates form the front of the list and taking that many
    // takes exactly those.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.last_use < b.last_use; });
    const auto idle = static_cast<std::size_t>(std::count_if(candidates.begin(), candidates.end(), [&](const Candidate& r) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - r.last_use) >= kIdleLimit;
    }));
    const auto take = std::min(std::max(over, idle), candidates.size());

    for (std::size_t i = 0; i < take; ++i) {
        const auto& chosen = candidates[i];
        auto& page = *chosen.page;
        // No lock was held since the scan, so the app may have come forward or the page may have
        // been put on the stack or begun a new web view. Such a page is spared, and no other
        // candidate takes its place.
        const bool keep = eager_load(page) || page.webview_creating.load() != 0 || chosen.app->foreground().load() ||
                          page_stack_ids(*chosen.app).contains(page.instance_id);
        if (!keep) discard_page_webview(page);
        detail::log_event(log::Level::Debug, {chosen.app->app_id(), page.path}, "discarded hidden-main tab WebView");
    }
}

}  // namespace orvane::ovapp
