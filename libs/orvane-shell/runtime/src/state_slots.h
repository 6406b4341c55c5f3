#pragma once
// The process-wide slots of state.h, one per (type, tag), here so that the
// library's test support can empty them between tests.
#include <map>
#include <mutex>
#include <string>

#include "orvane/shell/runtime/state.h"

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

}  // namespace orvane::shell::runtime::detail
