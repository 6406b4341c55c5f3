/*
 * Keeps the process-wide WebView time limits as atomic millisecond counts, read and replaced
 * through two free functions. Each field is loaded and stored by itself, so a read that runs
 * beside a write can return some old and some new limits.
 */
#include <orvane/webview/limits.h>

#include <atomic>

namespace orvane::webview {
namespace {

struct Stored {
    // Defaults in milliseconds, in force until the setter runs: 10'000 is ten seconds.
    std::atomic<std::int64_t> command_reply{10'000};
    std::atomic<std::int64_t> devtools_reply{4'000};
    std::atomic<std::int64_t> capture_reply{60'000};
    std::atomic<std::int64_t> create_deadline{30'000};
    std::atomic<std::int64_t> close_deadline{10'000};
    std::atomic<std::int64_t> closing_replacement_wait{2'000};
};
Stored g_limits;

}  // namespace

WebViewTimeLimits webview_time_limits() noexcept {
    return {milliseconds(g_limits.command_reply.load()), milliseconds(g_limits.devtools_reply.load()),
            milliseconds(g_limits.capture_reply.load()), milliseconds(g_limits.create_deadline.load()), milliseconds(g_limits.close_deadline.load()),
            milliseconds(g_limits.closing_replacement_wait.load())};
}

// Stores the counts unchecked, zero and negative ones included; a later read sees them at once.
void set_webview_time_limits(const WebViewTimeLimits& l) noexcept {
    g_limits.command_reply.store(l.command_reply.count());
    g_limits.devtools_reply.store(l.devtools_reply.count());
    g_limits.capture_reply.store(l.capture_reply.count());
    g_limits.create_deadline.store(l.create_deadline.count());
    g_limits.close_deadline.store(l.close_deadline.count());
    g_limits.closing_replacement_wait.store(l.closing_replacement_wait.count());
}

}  // namespace orvane::webview
