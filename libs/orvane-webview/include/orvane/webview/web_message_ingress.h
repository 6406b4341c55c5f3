#pragma once
// Web-message ingress: the messages pages post to the host arrive on the web-view
// UI thread or an engine's reader thread, where no page logic may run. Each web view's messages go into its own
// bounded queue and are handed, in order and one at a time, to its delegate's
// on_web_message on one of four worker threads ("orvane-web-message-worker-0" to
// "-3", named "ov-webmsg-0" to "ov-webmsg-3" for the kernel; started with the first
// queued message, ended by the host's stop: stop_web_message_workers). Up to four
// web views are served in parallel. A message that finds nothing of its web
// view's queued or being delivered is first offered on the engine's reader to
// the delegate's take_web_message_now (never on the UI thread, never after the
// workers' stop); one the delegate leaves is queued ahead of any that came
// meanwhile.
//
// Limits (limits.h), tested on the text's length before it is queued, in this
// order, each with its drop reason:
//   longer than 65,536 bytes                        "message_too_large"
//   the ingress is closed                           "ingress_closed"
//   1,024 messages already queued                   "queue_count_limit"
//   queued bytes plus this text above 1,048,576     "queue_byte_limit"
// A dropped message is lost whole; the page is not told. Each reason has its own
// counter per web view (saturating, never reset), and a drop is logged at warn
// level only when its counter becomes a power of two (1, 2, 4, 8, ...):
// "Dropping WebView message reason={} count={} ({webtag})".
//
// A message is stamped with the web view's current document generation on
// receipt; when the document has been replaced by the time it would be delivered,
// it is dropped ("Dropping WebView message after its document generation was
// revoked ({})"). A message without a generation (none was current) is always
// delivered. A message that finds no delegate installed is dropped, not kept.
// A delegate that throws is logged ("WebView message delegate panicked;
// continuing ingress drain") and delivery goes on with the next message.
#include <orvane/webview/delegate.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::webview {

class WebViewSession;

enum class WebMessageDropReason : std::uint8_t { MessageTooLarge, IngressClosed, QueueCountLimit, QueueByteLimit };

// "message_too_large", "ingress_closed", "queue_count_limit", "queue_byte_limit".
std::string_view to_string(WebMessageDropReason reason) noexcept;

// One web view's queue, made with its session and shared with the worker
// draining it. Any thread.
class WebMessageIngress {
public:
    struct DropCounts {
        std::uint64_t message_too_large = 0;
        std::uint64_t queue_count_limit = 0;
        std::uint64_t queue_byte_limit = 0;
        std::uint64_t ingress_closed = 0;
        friend bool operator==(const DropCounts&, const DropCounts&) = default;
    };

    explicit WebMessageIngress(std::string webtag) : webtag_(std::move(webtag)) {}
    WebMessageIngress(const WebMessageIngress&) = delete;
    WebMessageIngress& operator=(const WebMessageIngress&) = delete;

    DropCounts drop_counts() const;
    std::size_t queued_messages() const;
    std::uint64_t queued_bytes() const;
    bool is_closed() const;

private:
    friend void enqueue_web_message(const std::shared_ptr<WebViewSession>&, std::string, bool, std::string);
    friend void close_web_message_ingress(WebMessageIngress&);
    friend struct WebMessageDrain;

    const std::string webtag_;
    mutable std::mutex mutex_;
    std::deque<WebMessage> queue_;
    std::uint64_t queued_bytes_ = 0;
    DropCounts drops_;
    bool scheduled_ = false;   // a drain job is queued at or running on a worker
    bool closed_ = false;      // set once, never cleared
    bool delivering_ = false;  // a worker is delivering a popped message
};

// Queues one message of `session`'s page (from its top document, or a child
// frame when `from_subframe`), applying the limits above, and makes sure a worker
// will deliver it. Called by the engine-event handling (report_engine_web_message),
// on the UI thread or the engine's reader of page messages.
void enqueue_web_message(const std::shared_ptr<WebViewSession>& session, std::string message, bool from_subframe,
                         std::string source_uri);

// Closes the queue for good and discards its backlog (the counters stay). Later
// messages are dropped as "ingress_closed". Called when the session is destroyed
// or replaced, and when delivery becomes impossible. Any thread.
void close_web_message_ingress(WebMessageIngress& ingress);

// The workers' end, at the host's stop after the engine's (the UI thread's):
// the drains already queued still run, later messages are dropped as when the
// executor stopped, and the workers are joined, so that no delivery reaches
// the page layers while they are torn down. False when a delivery was still
// running after `grace` (that worker is left to the process's end; a later
// call waits for it again). Never starts them. Any thread but a worker.
bool stop_web_message_workers(std::chrono::milliseconds grace);

}  // namespace orvane::webview
