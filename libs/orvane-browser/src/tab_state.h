#pragma once
// The tab table's steps that the tab web views, close and the tab commands
// take. Each works under the state lock for one read or write and checks the
// tab's (session, generation) pair where one is given; none calls a hook.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <expected>
#include <memory>

#include "orvane/browser/tabs.h"

namespace orvane::webview {
class WebViewSession;
}

namespace orvane::browser::detail {

// Applies the browser-wide user agent (when one is set) to a new tab web view,
// under the user-agent lock so that it never races a browser-wide change.
std::expected<void, std::string> apply_browser_user_agent(const std::shared_ptr<webview::WebViewSession>& view);

// The tab's pending address when the tab still has `pair`; none (outer) when
// it is gone or its pair changed.
std::optional<std::optional<std::string>> startup_pending_url(std::string_view tab_id, TabGeneration pair);

// A load of `url` ended well: the pending address is cleared when it is the
// same (trimmed), the current one becomes `url`. Notifies the hook.
void record_tab_loaded_url(std::string_view tab_id, TabGeneration pair, std::string_view url);
// The startup task's next address after its load of `url`, well or not: the
// pending one when it differs (trimmed); otherwise the pending address is
// cleared and the startup is over, in the same step, so that an open which
// saw the startup running never leaves its address behind.
std::optional<std::string> next_startup_url(std::string_view tab_id, TabGeneration pair, std::string_view url);
// No startup task runs for the tab: its web view was not made.
void finish_tab_startup(std::string_view tab_id, TabGeneration pair);
// Removes the tab when it still has `pair`; whether it did.
bool remove_tab_with_pair(std::string_view tab_id, TabGeneration pair);

// What the tab commands copy out of one tab.
struct TabSnapshot {
    std::string tab_id;
    TabGeneration pair;
    std::optional<std::string> pending_url;
    std::optional<std::string> current_url;
};
std::optional<TabSnapshot> tab_snapshot(std::string_view canonical_id);
// Every tab, in table order.
std::vector<TabSnapshot> all_tab_snapshots();

}  // namespace orvane::browser::detail
