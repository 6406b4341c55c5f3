// The window system's side of an assistive bridge: change reports and the
// drawn items a window's owner gives.
#include "state.h"

namespace ostrel::winsys {

namespace detail {

// The listener is copied out under the lock and called after it is released, so it may itself call
// accessible_items or set another listener. The shared pointer keeps it alive if it is replaced
// during the call.
void report_accessibility(Hwnd hwnd, AccessibilityChange change) {
    std::shared_ptr<const AccessibilityChangeListener> listener;
    {
        std::lock_guard lock(sys().mutex);
        listener = sys().accessibility_changes;
    }
    if (listener) (*listener)(hwnd, change);
}

}  // namespace detail

void set_accessibility_change_listener(AccessibilityChangeListener listener) {
    std::lock_guard lock(detail::sys().mutex);
    // An empty function is stored as a null pointer, the one case report_accessibility tests
    // before calling.
    detail::sys().accessibility_changes =
        listener ? std::make_shared<const AccessibilityChangeListener>(std::move(listener)) : nullptr;
}

void notify_accessibility_change(Hwnd hwnd, AccessibilityChange change) { detail::report_accessibility(hwnd, change); }

std::expected<void, Error> set_accessible_items(Hwnd hwnd, std::shared_ptr<AccessibleItems> items) {
    std::shared_ptr<AccessibleItems> old;  // released outside the lock
    {
        std::lock_guard lock(detail::sys().mutex);
        auto w = detail::find_locked(hwnd);
        if (!w) return std::unexpected(Error::InvalidWindow);
        old = std::exchange(w->accessible_items, std::move(items));
    }
    // Reported only after the unlock, since the report takes the same mutex; a listener that asks
    // for the items then finds the new ones.
    detail::report_accessibility(hwnd, AccessibilityChange::Items);
    return {};
}

// Null stands both for an unknown window and for one without items.
std::shared_ptr<AccessibleItems> accessible_items(Hwnd hwnd) {
    std::lock_guard lock(detail::sys().mutex);
    auto w = detail::find_locked(hwnd);
    return w ? w->accessible_items : nullptr;
}

}  // namespace ostrel::winsys
