#include <orvane/webview/navigation.h>

namespace orvane::webview {

void track_navigation_event(NavigationTracker& tracker, const NavigationEvent& event) noexcept {
    if (event.is_started()) {
        tracker.tracking = true;
        tracker.identity = event.identity();
        tracker.done = false;
        return;
    }
    if (tracker.tracking && event.identity() == tracker.identity) tracker.done = true;
}

}  // namespace orvane::webview
