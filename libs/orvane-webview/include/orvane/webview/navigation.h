#pragma once
// Navigation events as the WebView host hands them to a web view's delegate,
// and the tracker that tells when one navigation has come to an end.
//
// Every navigation the host sees has a process-wide navigation identity; every
// committed document of a web view has a per-web-view document generation.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::webview {

enum class NavigationFailureClass : std::uint8_t { HostNotFound, ConnectionFailed, TimedOut, Certificate, Other };

enum class NavigationEndReason : std::uint8_t { Reset, Cancelled };

// How a navigation completed, as the engine reports it.
struct NavigationSucceeded {
    std::string url;  // the web view's URL at completion
    friend bool operator==(const NavigationSucceeded&, const NavigationSucceeded&) = default;
};
struct NavigationFailed {
    std::string message;
    std::optional<std::string> url;
    NavigationFailureClass failure_class = NavigationFailureClass::Other;
    friend bool operator==(const NavigationFailed&, const NavigationFailed&) = default;
};
struct NavigationCancelled {
    friend bool operator==(const NavigationCancelled&, const NavigationCancelled&) = default;
};
using NavigationOutcome = std::variant<NavigationSucceeded, NavigationFailed, NavigationCancelled>;

// The outcome for an engine that reports failures as web error statuses:
// 14 (operation cancelled) is Cancelled; any other status is Failed with the
// message "WebView2 web error status {status}", no URL, and the class 1-5
// Certificate, 6 and 9-12 ConnectionFailed, 7 TimedOut, 13 HostNotFound, else Other.
NavigationOutcome navigation_outcome_for_web_error_status(std::uint32_t status);

struct NavigationEvent {
    struct Started {
        std::string url;
        std::uint64_t identity = 0;
        friend bool operator==(const Started&, const Started&) = default;
    };
    struct Finished {
        std::string url;
        std::uint64_t identity = 0;
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    struct Failed {
        std::string message;
        std::optional<std::string> url;
        NavigationFailureClass failure_class = NavigationFailureClass::Other;
        std::uint64_t identity = 0;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Ended {
        std::uint64_t identity = 0;
        NavigationEndReason reason = NavigationEndReason::Reset;
        friend bool operator==(const Ended&, const Ended&) = default;
    };

    std::variant<Started, Finished, Failed, Ended> event;

    // The navigation identity the event belongs to.
    std::uint64_t identity() const noexcept {
        return std::visit([](const auto& e) { return e.identity; }, event);
    }
    bool is_started() const noexcept { return std::holds_alternative<Started>(event); }

    friend bool operator==(const NavigationEvent&, const NavigationEvent&) = default;
};

// A change of what the page shows about itself.
struct PageInfoChanged {
    struct Favicon {
        std::optional<std::vector<std::uint8_t>> png;
        friend bool operator==(const Favicon&, const Favicon&) = default;
    };
    struct Url {
        std::optional<std::string> url;
        friend bool operator==(const Url&, const Url&) = default;
    };
    struct Title {
        std::optional<std::string> title;
        friend bool operator==(const Title&, const Title&) = default;
    };
    struct History {
        bool can_go_back = false;
        bool can_go_forward = false;
        friend bool operator==(const History&, const History&) = default;
    };

    std::variant<Favicon, Url, Title, History> change;

    friend bool operator==(const PageInfoChanged&, const PageInfoChanged&) = default;
};

// Follows one navigation: the latest one started.
struct NavigationTracker {
    bool tracking = false;
    std::uint64_t identity = 0;  // the navigation being followed
    bool done = false;           // it has finished, failed or ended
};

// A Started event starts following its navigation (done false); any later event
// of the same identity marks it done; events of other navigations change
// nothing. Callers hold their own lock around the tracker.
void track_navigation_event(NavigationTracker& tracker, const NavigationEvent& event) noexcept;

}  // namespace orvane::webview
