#pragma once
// The synchronous command bridge: callers on any thread operate one web view by
// appending a WebViewCommand to its queue; the UI thread drains the queue in
// order and hands each command to the engine, which answers on the command's
// reply channel. When the engine gave the web view a direct lane (command.h) and
// nothing is queued or running, a caller off the UI thread hands the command to
// the lane on its own thread instead, so it still runs in order. Callers then
// wait for the answer in one of three patterns:
//
//   wait            post, wait up to 10 s (4 s for screenshots and DevTools), pass the
//                   reply on. On the UI thread a call for a web view that is busy at
//                   this moment fails at once ("Cannot {} from WebView UI thread") and
//                   sends nothing: waiting would deadlock.
//   post-and-check  post; on the UI thread look once without waiting (an error reply
//                   fails, anything else succeeds); elsewhere wait up to 10 s.
//   fire-and-forget post and drop the reply.
//
// Waits on the UI thread keep its loop turning (tasks, timers and engine
// callbacks run inside them); blocking waits elsewhere sleep in 10 ms slices;
// coroutine waits resume on the reply itself. A wait that
// times out does not withdraw its command: it may still run, and its late reply
// is dropped.
//
// Error texts (all WebViewError::Kind::WebView):
//   "Cannot {operation} from WebView UI thread"            busy web view, wait pattern
//   "WebView UI thread did not reply"                      reply channel closed
//   "WebView UI thread did not reply: timed out waiting on channel"  wait pattern limit
//   "WebView command timed out"                            post-and-check limit
//   "run WebView command: {error as displayed}"            engine error, post-and-check
// With the wait pattern the engine's error reaches the caller unchanged.
#include <orvane/webview/command.h>
#include <orvane/webview/limits.h>
#include <orvane/webview/types.h>
#include <orvane/webview/ui_thread.h>

#include <orvane/messaging/channel.h>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::webview {

// What addresses one web view: its command queue and its UI key. UI key 0
// addresses no web view (commands sent to it wait in the queue).
struct WebViewAddress {
    std::shared_ptr<WebViewCommandQueue> queue;
    std::uint64_t ui_key = 0;
};

// The operation text of this bridge's own synchronous operations.
inline constexpr std::string_view kSyncCommandLabel = "run synchronous WebView command";
// The reply channel's time-out text.
inline constexpr std::string_view kChannelTimeoutText = "timed out waiting on channel";

// ---------------------------------------------------------------- posting and draining

// Any thread. Appends the command; with a non-zero UI key makes sure it will be
// drained: at once inside this call on the UI thread, else by a posted task.
// Off the UI thread the web view's direct lane may take it first (try_direct).
// Once the UI thread is stopped the queue is emptied instead, so the reply
// channels of its commands close.
void post_webview_command(const std::shared_ptr<WebViewCommandQueue>& queue, std::uint64_t ui_key,
                          WebViewCommand command);

// UI thread only. Runs the queued commands of one web view in order while its
// record is free. Without a record (never created, or closed) or once closed,
// queued commands are discarded. The first Close marks the record closing,
// raises its webtag's close count and posts finish_webview_close with a
// deadline; later commands keep running until the close finishes.
void drain_webview_commands(std::uint64_t ui_key, const std::shared_ptr<WebViewCommandQueue>& queue);

// ---------------------------------------------------------------- waiting

// Each wait gives the reply, Closed when the reply channel closed unanswered, or
// Timeout at the deadline.

// Threads other than the UI thread: waits for the reply in 10 ms slices.
template <class T>
messaging::RecvResult<T> wait_reply_pumping(messaging::OneshotReceiver<T>& rx, Clock::time_point deadline) {
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return std::unexpected(messaging::RecvError::Timeout);
        auto got = rx.receive_until(std::min(deadline, now + kWaitSlice));
        if (got || got.error() == messaging::RecvError::Closed) return got;
    }
}

// The UI thread: looks at the channel, and between looks runs the loop's events.
// A reply sent from another thread without a task wakes it too.
template <class T>
messaging::RecvResult<T> wait_reply_on_ui_thread(messaging::OneshotReceiver<T>& rx, Clock::time_point deadline) {
    const UiThreadWait waiting;
    for (;;) {
        auto got = rx.try_receive();
        if (got || got.error() == messaging::RecvError::Closed) return got;
        const auto now = Clock::now();
        if (now >= deadline) return std::unexpected(messaging::RecvError::Timeout);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pump_ui_once(std::min<std::chrono::milliseconds>(left, kWaitSlice));
    }
}

// Whichever of the two fits the calling thread.
template <class T>
messaging::RecvResult<T> wait_reply(messaging::OneshotReceiver<T>& rx, Clock::time_point deadline) {
    return on_webview_ui_thread() ? wait_reply_on_ui_thread(rx, deadline) : wait_reply_pumping(rx, deadline);
}

// A coroutine on an Asio executor: waits for a notification on `notify` (true)
// or the deadline (false) without blocking its thread. One compiled body serves
// every reply type (the race with the timer is costly to instantiate).
asio::awaitable<bool> async_wait_notified(messaging::OneshotReceiver<bool> notify, Clock::time_point deadline);

// A coroutine on an Asio executor: waits without blocking its thread and
// resumes as soon as the reply (or the channel's end) arrives, or at the deadline.
template <class T>
asio::awaitable<messaging::RecvResult<T>> async_wait_reply(messaging::OneshotReceiver<T> rx,
                                                           Clock::time_point deadline) {
    if (on_webview_ui_thread()) co_return wait_reply_on_ui_thread(rx, deadline);
    // A reply already there needs no timer.
    if (auto got = rx.try_receive(); got || got.error() == messaging::RecvError::Closed) co_return got;
    struct Slot {
        std::mutex mutex;
        std::optional<messaging::RecvResult<T>> result;
        messaging::OneshotSender<bool> notify;
    };
    auto slot = std::make_shared<Slot>();
    auto [notify_tx, notify_rx] = messaging::oneshot<bool>();
    slot->notify = std::move(notify_tx);
    auto ready = rx.arm_waker([slot](messaging::RecvResult<T> r) {
        messaging::OneshotSender<bool> notify;
        {
            std::lock_guard lock(slot->mutex);
            slot->result = std::move(r);
            notify = std::move(slot->notify);
        }
        (void)notify.send(true);
    });
    if (ready) co_return std::move(*ready);
    co_await async_wait_notified(std::move(notify_rx), deadline);
    rx.cancel_waker();  // a waker still armed stores Cancelled
    std::lock_guard lock(slot->mutex);
    if (slot->result && (*slot->result || slot->result->error() != messaging::RecvError::Cancelled))
        co_return std::move(*slot->result);
    co_return std::unexpected(messaging::RecvError::Timeout);
}

// ---------------------------------------------------------------- the wait pattern

enum class CallFailure : std::uint8_t {
    BusyOnUiThread,  // nothing was sent
    NoReply,         // the reply channel closed
    TimedOut,
};

// The wait pattern's failure for a wait that ended without a reply.
inline CallFailure call_failure_of(messaging::RecvError e) noexcept {
    return e == messaging::RecvError::Closed ? CallFailure::NoReply : CallFailure::TimedOut;
}

// The WebView error for a failure of the wait pattern, filled with `operation`
// where the text names one.
WebViewError webview_call_error(CallFailure failure, std::string_view operation);

// The wait pattern: `make` turns a reply sender into the command to send. Any
// thread; blocks for at most `limit`.
template <class R, class Make>
std::expected<R, CallFailure> send_and_wait(const WebViewAddress& address, Make&& make,
                                            Clock::duration limit) {
    const bool on_ui = on_webview_ui_thread();
    if (on_ui && ui_command_in_progress(address.ui_key)) return std::unexpected(CallFailure::BusyOnUiThread);
    auto [tx, rx] = messaging::oneshot<R>();
    post_webview_command(address.queue, address.ui_key, make(std::move(tx)));
    auto got = wait_reply(rx, Clock::now() + limit);
    if (got) return std::move(*got);
    return std::unexpected(call_failure_of(got.error()));
}

// What turns a reply sender into the command to send, with its type erased so
// that the coroutines below are compiled once per reply type, not per caller.
template <class R>
using MakeCommand = std::move_only_function<WebViewCommand(messaging::OneshotSender<R>)>;

template <class R>
asio::awaitable<std::expected<R, CallFailure>> async_send_and_wait_erased(WebViewAddress address,
                                                                          MakeCommand<R> make,
                                                                          Clock::duration limit) {
    if (on_webview_ui_thread() && ui_command_in_progress(address.ui_key))
        co_return std::unexpected(CallFailure::BusyOnUiThread);
    auto [tx, rx] = messaging::oneshot<R>();
    post_webview_command(address.queue, address.ui_key, make(std::move(tx)));
    auto got = co_await async_wait_reply(std::move(rx), Clock::now() + limit);
    if (got) co_return std::move(*got);
    co_return std::unexpected(call_failure_of(got.error()));
}

// The wait pattern as a coroutine that does not block its thread.
template <class R, class Make>
asio::awaitable<std::expected<R, CallFailure>> async_send_and_wait(WebViewAddress address, Make make,
                                                                   Clock::duration limit) {
    return async_send_and_wait_erased<R>(std::move(address), MakeCommand<R>(std::move(make)), limit);
}

// The wait pattern for commands whose reply is std::expected<T, WebViewError>:
// failures of the bridge become webview_call_error with `operation`.
template <class T, class Make>
std::expected<T, WebViewError> call_webview(const WebViewAddress& address, std::string_view operation,
                                            Make&& make, Clock::duration limit) {
    auto r = send_and_wait<std::expected<T, WebViewError>>(address, std::forward<Make>(make), limit);
    if (!r) return std::unexpected(webview_call_error(r.error(), operation));
    return std::move(*r);
}

template <class T>
asio::awaitable<std::expected<T, WebViewError>> async_call_webview_erased(
    WebViewAddress address, std::string_view operation, MakeCommand<std::expected<T, WebViewError>> make,
    Clock::duration limit) {
    auto r = co_await async_send_and_wait_erased<std::expected<T, WebViewError>>(std::move(address),
                                                                                 std::move(make), limit);
    if (!r) co_return std::unexpected(webview_call_error(r.error(), operation));
    co_return std::move(*r);
}

// `operation` must outlive the coroutine (the labels are static texts).
template <class T, class Make>
asio::awaitable<std::expected<T, WebViewError>> async_call_webview(WebViewAddress address,
                                                                   std::string_view operation, Make make,
                                                                   Clock::duration limit) {
    return async_call_webview_erased<T>(std::move(address), operation,
                                        MakeCommand<std::expected<T, WebViewError>>(std::move(make)), limit);
}

// ---------------------------------------------------------------- synchronous operations
// Any thread. Limits come from webview_time_limits(). Each sends one command.

UnitResult webview_load_url(const WebViewAddress& view, std::string url);                      // wait
UnitResult webview_load_html(const WebViewAddress& view, std::string html, std::string base_url,
                             std::optional<std::string> document_url,
                             std::optional<std::string> content_security_policy = std::nullopt);  // post-and-check
UnitResult webview_execute_script(const WebViewAddress& view, std::string script);             // post-and-check
UnitResult webview_post_message(const WebViewAddress& view, std::string message);              // wait
// The same message, returning once it is handed to the engine instead of once
// the page's listeners have run: the page's answer (or the engine's failure)
// is dropped. Up to kUnansweredHostMessages of them per web view; past that,
// as webview_post_message, except from a delegate's take_web_message_now,
// which may not wait.
UnitResult webview_hand_over_message(const WebViewAddress& view, std::string message);
// Fire-and-forget; always success. The target only ever sees the message while
// the document of `document_generation` is current.
UnitResult webview_post_document_message(const WebViewAddress& view, std::uint64_t document_generation,
                                         std::shared_ptr<DocumentMessageTarget> target,
                                         std::string message);
UnitResult webview_clear_all_browsing_data(const WebViewAddress& view);                        // wait
UnitResult webview_clear_browsing_data(const WebViewAddress& view, bool site_data,
                                       std::optional<std::uint64_t> since_ms);                 // wait
// validate_user_agent_override first (a refused text is never sent), then wait.
UnitResult webview_set_user_agent(const WebViewAddress& view, std::optional<std::string> user_agent);
UnitResult webview_reload(const WebViewAddress& view);                                          // wait
UnitResult webview_go_back(const WebViewAddress& view);                                         // wait
UnitResult webview_go_forward(const WebViewAddress& view);                                      // wait
UnitResult webview_set_cookie(const WebViewAddress& view, WebViewCookieSetRequest request);    // wait
UnitResult set_webview_visible(const WebViewAddress& view, bool visible);                      // post-and-check
UnitResult webview_set_parent(const WebViewAddress& view, WindowHandle parent);                // post-and-check
UnitResult notify_webview_parent_moved(const WebViewAddress& view);                            // post-and-check
void set_webview_color_scheme(const WebViewAddress& view, std::uint8_t scheme);                // fire-and-forget
void post_webview_close(const WebViewAddress& view);                                           // Close, no reply

// The window host's commands, post-and-check.
// Without corners the web view keeps the corner style it last had.
UnitResult webview_set_bounds(const WebViewAddress& view, WebViewBounds bounds,
                              std::optional<CornerStyle> corners = std::nullopt);
UnitResult webview_focus(const WebViewAddress& view);
UnitResult webview_show(const WebViewAddress& view);
UnitResult webview_set_rasterization_scale(const WebViewAddress& view, double scale);
// The parking outcome when the reply was seen; none when called on the UI thread
// and the command has not run yet.
std::expected<std::optional<ParkOutcome>, WebViewError> webview_park(const WebViewAddress& view,
                                                                     WindowHandle expected_parent,
                                                                     WindowHandle parking_parent);

// None, or a text that is not blank and holds no CR, LF or NUL: success. Blank:
// "custom user-agent override must not be empty"; CR, LF or NUL anywhere:
// "custom user-agent override must not contain CR, LF, or NUL".
UnitResult validate_user_agent_override(const std::optional<std::string>& user_agent);

}  // namespace orvane::webview
