#pragma once
// The process-wide slots of the runtime's files (state.h's, one per (type,
// tag), the tab discard bookkeeping, the close suppression count and the aside
// navigation state), here so that the library's test support can empty them
// between tests. Product code reaches each only through its own file.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"

namespace orvane::shell::runtime::detail {

// A value behind its own lock; leaked, since detached threads may read it at exit.
template <class T>
struct Slot {
    std::mutex mutex;
    T value{};
    T get() {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(T next) {
        std::lock_guard lock(mutex);
        value = std::move(next);
    }
};

template <class T>
Slot<T>& slot_of(int tag) {
    // One slot per (type, tag); the tag tells apart slots of one type.
    // Leaked with its lock: read by window and runtime threads until exit.
    static auto* slots = new std::map<int, Slot<T>>;
    static auto* guard = new std::mutex;
    std::lock_guard lock(*guard);
    return (*slots)[tag];
}

enum SlotTag : int {
    kPresentedTab,
    kStartupTab,
    kBrowserMainTabs,
    kPinsCopy,
    kSidebarActions,
    kSidebarOrder,
    kLastTabStrip,
    kHeaderLogo,
    kHeaderOverflowWarning,
    kChromeViewStates,
    kCoveredMain,
    kLayoutApp,
};

using ViewStates = std::map<std::string, ChromeViewState, std::less<>>;
using TabMap = std::map<std::string, std::string, std::less<>>;

// browser_tabs.cpp: the discard bookkeeping (not persisted: every tab is live
// at start-up) and the count of browser closes whose relayout is suppressed.
struct TabDiscardState {
    std::mutex mutex;
    std::vector<std::string> order;  // least recently activated first, each id once
    std::set<std::string, std::less<>> discarded;
};
TabDiscardState& tab_discard_state();
struct CloseSuppressionCount {
    std::mutex mutex;
    std::uint32_t count = 0;
};
CloseSuppressionCount& close_suppression_count();

// succession.cpp: the aside browser's navigation state.
struct AsideNavSlot {
    std::mutex mutex;
    AsideBrowserNavState state;
};
AsideNavSlot& aside_nav_slot();

}  // namespace orvane::shell::runtime::detail
