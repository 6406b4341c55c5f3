#pragma once
// The cap on live page web views across all running mini-apps: the web views
// of hidden tab-bar pages beyond the cap, or idle for 600 seconds, are
// discarded. A discarded page keeps its instance and its page service; its
// next showing makes a new web view (start_page_webview_creation).
//
// Threads: the check runs on its caller's thread and takes one lock at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvane::ovapp {

class PageInstance;

// 4 below 5 GiB of memory, else the whole GiB count, at most 16.
std::size_t page_webview_budget_for_memory(std::uint64_t total_bytes);
// The machine's physical memory (MemTotal of /proc/meminfo), or none.
std::optional<std::uint64_t> total_physical_memory();
// The budget in force: an installed override; else 8 without a platform
// handle or when the memory cannot be read; else by the memory.
std::size_t page_webview_budget();
// Replaces the budget for this process (none: back to the memory rule).
void set_page_webview_budget_override(std::optional<std::size_t> budget);

// Whether the page's app has a tab bar with an item for exactly its path.
bool is_tabbar_page(const PageInstance& page);

// The check with the budget in force, now.
void discard_hidden_tab_webviews();
// Over the running apps (the host surface owner excluded; opening or opened):
// live = the pages with a bound web view that is not pending; over = live -
// budget (0 when not above). Candidates are live tab-bar pages that are not
// eager, not departed, not on their app's page stack, of an app not in the
// foreground, oldest last use first (the last activity, or now without one;
// the app's background-since instant when later). take = max(over, the
// candidates idle 600 s or more), at most all candidates. Each taken page is
// checked again (eager, being created, app now in the foreground, now on the
// stack: kept) and its web view discarded; "discarded hidden-main tab WebView"
// (debug) for each taken page found.
void discard_hidden_tab_webviews(std::size_t budget, std::chrono::steady_clock::time_point now);

}  // namespace orvane::ovapp
