#pragma once
// The tab bridge: what a tab's web view delegate does with a message its
// document posts. Only trusted control documents hold credentials; anything
// else is counted as one of fourteen rejection reasons and dropped. A
// rejection is logged as "[BrowserInbound] rejected reason={} count={}" only
// when its count becomes a power of two.
//
// Threads: messages arrive one at a time per web view on a web-message
// worker. The document table, the console window and the counters are each
// locked alone; the dispatcher runs with none of them held.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/browser/browser_error.h"
#include "orvane/browser/document_session.h"

namespace orvane::browser {

enum class BrowserInboundRejection : std::uint8_t {
    Oversized,
    MalformedEnvelope,
    UnsupportedVersion,
    UnsupportedKind,
    WrongBinding,
    WrongNativeView,
    StaleGeneration,
    ChildFrame,
    UnprovenFrame,
    UnsupportedTransport,
    Android2122UnprovenTransport,
    SessionNotReady,
    ConsoleRateLimited,
    DispatchFailed,
};
inline constexpr std::size_t kInboundRejectionCount = 14;
std::string_view to_string(BrowserInboundRejection reason);

inline constexpr std::size_t kMaxInboundMessageBytes = 65'536;
inline constexpr std::uint32_t kConsoleLinesPerSecond = 32;

// One posted message, as the web-view host hands it over.
struct InboundWebMessage {
    std::string text;
    std::uint64_t native_view_id = 0;
    std::optional<std::uint64_t> document_generation;
    std::uint8_t frame_kind = 0;      // 0 top-level, 1 child, else unproven
    std::uint8_t transport_kind = 0;  // 0, 1, 3, 4 proven; 2 unproven; else unsupported
    std::optional<std::string> source;
    std::optional<std::string> extra;
};

// The first reading of a message: its envelope fields, borrowed from the text.
struct BorrowedEnvelopeProbe {
    std::optional<std::uint8_t> v;
    std::optional<std::string_view> kind;
    std::optional<std::string_view> session_id;
    std::optional<std::string_view> secret;
    bool console = false;
    std::optional<std::string_view> level;
    std::optional<std::string> message;  // may hold escapes, so decoded
};
// None when the text is not an envelope: not an object or a 7-element array,
// a repeated key, a wrong type, "v" outside 0..255, or "kind", "sessionId",
// "secret" or "level" written with an escape.
std::optional<BorrowedEnvelopeProbe> read_envelope_probe(std::string_view text);

// The rejection counters of one web view (saturating).
class RejectionCounters {
public:
    // Counts one rejection; logs it when the new count is a power of two.
    std::uint64_t record(BrowserInboundRejection reason);
    std::uint64_t count(BrowserInboundRejection reason) const;

private:
    mutable std::mutex mutex_;
    std::array<std::uint64_t, kInboundRejectionCount> counts_{};
};

// What the tab bridge reaches outside the browser core.
class TabBridgeHost {
public:
    virtual ~TabBridgeHost() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // The browser app runs and its tab page is bound to the tab's current web view.
    virtual bool resolve_tab_page() = 0;
    // The page's new bridge session for an accepted hello, and the session it
    // replaced (if any); none when the native host is gone or the page has no
    // bridge document.
    struct OpenedSession {
        std::string session_id;
        CancelHandle session;
        CancelHandle replaced;
    };
    virtual std::optional<OpenedSession> open_bridge_session(const DocumentSlot& slot) = 0;
    // The page bridge's check that the document may call as a browser caller.
    // A refusal is CallerRefused with its reason.
    virtual std::expected<void, BrowserError> authorize(const InboundWebMessage& message, const DocumentSlot& slot) = 0;
    // Whether the page bridge is closed (then a message is dropped unrecorded).
    virtual bool bridge_closed() = 0;
    // The document is still the page's current bridge binding.
    virtual bool document_current(const DocumentSlot& slot) = 0;
    // The frame's admission or dispatch failure.
    virtual std::expected<void, ovapp::OvAppError> dispatch(const InboundWebMessage& message,
                                                            const DocumentSlot& slot) = 0;
    // The delegate's console operation: level 0 to 4.
    virtual void console(std::uint8_t level, std::string_view text) = 0;
};

// The tab bridge state of one tab web view.
class TabBridge {
public:
    TabBridge(std::shared_ptr<BrowserDocumentTable> table, std::chrono::steady_clock::time_point console_start)
        : table_(std::move(table)), console_start_(console_start) {}

    // Admits or refuses one message; never fails outward. The refusal, if any.
    std::optional<BrowserInboundRejection> handle(TabBridgeHost& host, const InboundWebMessage& message);

    const RejectionCounters& counters() const { return counters_; }

    // The delegate's current web view; a message from another is refused.
    void set_native_view(std::optional<std::uint64_t> view);

private:
    std::optional<BrowserInboundRejection> admit(TabBridgeHost& host, const InboundWebMessage& message);

    std::shared_ptr<BrowserDocumentTable> table_;
    RejectionCounters counters_;
    std::mutex console_mutex_;
    std::chrono::steady_clock::time_point console_start_;
    std::uint32_t console_count_ = 0;
    std::mutex view_mutex_;
    std::optional<std::uint64_t> native_view_;
};

// The console level code of a console line's "level".
std::uint8_t console_level_code(std::optional<std::string_view> level);

}  // namespace orvane::browser
