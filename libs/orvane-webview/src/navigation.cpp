/*
 * Tracks whether the latest started navigation has ended and turns WebView2 error statuses into
 * outcomes.
 */
#include <orvane/webview/navigation.h>

#include <fmt/format.h>

namespace orvane::webview {

void track_navigation_event(NavigationTracker& tracker, const NavigationEvent& event) noexcept {
    // A new start replaces the tracked navigation, so a late end of the earlier one no longer
    // matches and leaves done false.
    if (event.is_started()) {
        tracker.tracking = true;
        tracker.identity = event.identity();
        tracker.done = false;
        return;
    }
    if (tracker.tracking && event.identity() == tracker.identity) tracker.done = true;
}

NavigationOutcome navigation_outcome_for_web_error_status(std::uint32_t status) {
    constexpr std::uint32_t kOperationCanceled = 14;
    if (status == kOperationCanceled) return NavigationCancelled{};
    auto failure_class = NavigationFailureClass::Other;
    // Status 3 falls in 1 to 5 and gives Certificate; 8 matches no branch and stays Other.
    if (status >= 1 && status <= 5) failure_class = NavigationFailureClass::Certificate;
    else if (status == 6 || (status >= 9 && status <= 12)) failure_class = NavigationFailureClass::ConnectionFailed;
    else if (status == 7) failure_class = NavigationFailureClass::TimedOut;
    else if (status == 13) failure_class = NavigationFailureClass::HostNotFound;
    return NavigationFailed{fmt::format("WebView2 web error status {}", status), std::nullopt, failure_class};
}

}  // namespace orvane::webview
