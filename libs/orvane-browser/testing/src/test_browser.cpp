/*
 * Gives a test its own browser whose favicon fetches are dropped from construction on, and lets
 * the test replace the spawner or ask about a tab's startup under the tab table's mutex.
 */
#include "orvane/browser/testing/test_browser.h"

#include <mutex>

#include "orvane/browser/tabs.h"
#include "process_state.h"

namespace orvane::browser::testing {

TestBrowser::TestBrowser() {
    set_tab_favicon_spawn([](std::function<void()>) {});
}

void set_tab_favicon_spawn(std::function<void(std::function<void()>)> spawn) {
    // Declared before the lock, so it is destroyed after the unlock.
    const detail::StateRef held;
    std::lock_guard lock(held->tabs.mutex);
    held->tabs.favicon_spawn = std::move(spawn);
}

bool tab_startup_finished(std::string_view tab_id) {
    const auto id = parse_tab_id(tab_id);
    if (!id) return false;
    const detail::StateRef held;
    std::lock_guard lock(held->tabs.mutex);
    const auto found = held->tabs.tabs.find(*id);
    return found != held->tabs.tabs.end() && !found->second.startup_pending;
}

}  // namespace orvane::browser::testing
