// Tab operations beyond element work: opening a URL and waiting until the
// tab really shows it.
#include <fmt/format.h>

#include "automation_internal.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/browser/tabs.h"

namespace orvane::browser {

std::expected<std::string, BrowserError> open_and_wait_for_url(std::string_view url,
                                                               const std::optional<std::string>& tab_id) {
    TabOptions options;
    options.tab_id = tab_id;
    auto opened = open_tab(url, options);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (auto shown = activate_tab(*opened); !shown) return std::unexpected(std::move(shown.error()));
    const std::string wanted = url_compare_key(url);
    if (wanted.empty()) return *opened;
    const auto start = AutomationClock::now();
    for (;;) {
        for (const auto& tab : list_browser_tabs())
            if (tab.tab_id == *opened && tab.current_url && url_compare_key(*tab.current_url) == wanted) return *opened;
        // Whole seconds of at most 4: under 5 seconds in all.
        if (std::chrono::duration_cast<std::chrono::seconds>(AutomationClock::now() - start).count() > 4) break;
        pause_for(std::chrono::milliseconds(50));
    }
    return std::unexpected(BrowserError::timeout(5000, fmt::format("browser tab {} to load {}", *opened, wanted)));
}

}  // namespace orvane::browser
