#pragma once
// Every time limit and size of the WebView host in one place.
//
// The fixed values are constexpr. The long waits (command replies, creation,
// close) are read from one process-wide record so that tests can shorten them;
// production never changes them and keeps the defaults below.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvane::webview {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits for a reply poll in slices this long, so a waiter notices its deadline
// and a nested UI-thread wait keeps the loop turning.
inline constexpr milliseconds kWaitSlice{10};
// A creation for a webtag whose previous web view is still closing retries this often ...
inline constexpr milliseconds kClosingRetryDelay{20};
// ... and a close that waits for the web view to be free or its parent to retire this often.
inline constexpr milliseconds kCloseRetryDelay{100};
// Largest delay the UI timer can be armed with (the 32-bit millisecond range).
inline constexpr std::uint32_t kMaxUiTimerDelayMs = 4'294'967'295u;
// Stack of the web-view UI thread: engine callbacks run on it, nested waits deepen it.
inline constexpr std::size_t kUiThreadStackBytes = 2u * 1024u * 1024u;

// ---------------------------------------------------------------- web-message ingress
// What one page can make the host hold of the messages it posts. Each limit is
// checked on the message's length before anything reads its content.

// Largest message text, in UTF-8 bytes: larger messages are dropped whole,
// never delivered in part.
inline constexpr std::size_t kMaxWebMessageBytes = 65'536;
// Messages queued per web view: a page posting faster than its delegate reads
// loses messages instead of growing the host's memory.
inline constexpr std::size_t kMaxQueuedWebMessages = 1'024;
// Bytes of message text queued per web view: with the count above, a flooding
// page pins at most 1 MiB.
inline constexpr std::uint64_t kMaxQueuedWebMessageBytes = 1'048'576;
// Worker threads delivering messages: up to this many web views are served in
// parallel, each by one worker at a time.
inline constexpr std::size_t kWebMessageWorkers = 4;
// Host messages handed over without waiting (webview_hand_over_message) whose
// answer has not come, per web view: past them a sender waits as a waiting post
// does, so it cannot run ahead of a slow page without bound.
inline constexpr std::size_t kUnansweredHostMessages = 64;

// The configurable waits.
struct WebViewTimeLimits {
    // A synchronous command's wait for its reply.
    milliseconds command_reply{10'000};
    // A screenshot's or a DevTools method's wait for its reply.
    milliseconds devtools_reply{4'000};
    // A capture beyond the viewport's wait: a page cut at 16384 x 16384 CSS
    // pixels takes the engine seconds to paint and encode.
    milliseconds capture_reply{60'000};
    // How long WebViewBuilder::create waits for the UI thread's creation task.
    milliseconds create_deadline{30'000};
    // How long a close waits for the parent window's retirement.
    milliseconds close_deadline{10'000};
    // How long a creation waits for a closing web view of the same webtag.
    milliseconds closing_replacement_wait{2'000};

    friend bool operator==(const WebViewTimeLimits&, const WebViewTimeLimits&) = default;
};

// The limits in force; the defaults above until set_webview_time_limits.
WebViewTimeLimits webview_time_limits() noexcept;

// Replaces the limits for the rest of the process (tests shorten them). Any thread;
// waits already running keep the deadline they computed.
void set_webview_time_limits(const WebViewTimeLimits& limits) noexcept;

}  // namespace orvane::webview
