#include <orvane/webview/web_message_ingress.h>

#include <orvane/webview/limits.h>
#include <orvane/webview/navigation_normalizer.h>
#include <orvane/webview/session.h>
#include <orvane/webview/ui_thread.h>

#include "fatal.h"
#include "log_targets.h"
#include "web_message_now.h"

#include <orvane/log/logging.h>
#include <orvane/messaging/channel.h>

#include <fmt/format.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

namespace orvane::webview {

namespace {

// The kind byte of every message this host builds.
constexpr std::uint8_t kWebMessageKind = 3;

std::uint64_t& drop_counter(WebMessageIngress::DropCounts& counts, WebMessageDropReason reason) {
    switch (reason) {
        case WebMessageDropReason::MessageTooLarge: return counts.message_too_large;
        case WebMessageDropReason::IngressClosed: return counts.ingress_closed;
        case WebMessageDropReason::QueueCountLimit: return counts.queue_count_limit;
        case WebMessageDropReason::QueueByteLimit: break;
    }
    return counts.queue_byte_limit;
}

}  // namespace

// One scheduled drain of one ingress.
struct WebMessageDrain {
    std::shared_ptr<WebMessageIngress> ingress;
    std::weak_ptr<WebViewSession> session;

    void run();
    // Delivers one popped message; false when the delegate threw.
    bool deliver(const WebMessage& message);
    // Offers a message that found nothing ahead of it to the delegate on this thread.
    static void take_now(const std::shared_ptr<WebViewSession>& session, PageWebViewDelegate& delegate,
                         WebMessage message);
};

namespace {

// Started by the first scheduled drain, ended by stop_web_message_workers.
// Never destroyed, so a worker left in a delivery past the stop's grace still
// has its pool.
struct WorkerPool {
    std::mutex mutex;
    bool started = false;
    bool stopped = false;
    // Set once the workers run and cleared by the stop: every drain reads it
    // without the lock. The senders and threads do not change after the start.
    std::atomic<bool> running{false};
    std::vector<messaging::ChannelSender<WebMessageDrain>> senders;  // in worker order
    std::atomic<std::uint64_t> next{0};
    std::vector<std::jthread> threads;
    std::condition_variable ended_changed;
    std::size_t ended = 0;  // under `mutex`
    std::size_t taking_now = 0;  // deliveries on an engine's reader, under `mutex`
    bool joined = false;
};

WorkerPool& worker_pool() {
    static auto* pool = new WorkerPool();
    return *pool;
}

// A drain without an ingress ends the worker that takes it.
void worker_main(std::size_t index, messaging::ChannelReceiver<WebMessageDrain> jobs) {
    const auto short_name = fmt::format("ov-webmsg-{}", index);
    pthread_setname_np(pthread_self(), short_name.c_str());
    orvane::log::debug(kTargetWebview, "WebView message worker orvane-web-message-worker-{} started", index);
    while (auto job = jobs.receive()) {
        if (!job->ingress) break;
        job->run();
    }
    auto& pool = worker_pool();
    {
        std::lock_guard lock(pool.mutex);
        ++pool.ended;
    }
    pool.ended_changed.notify_all();
}

// The pool with its workers started; null once they are stopped.
WorkerPool* running_pool() {
    auto& pool = worker_pool();
    if (pool.running.load(std::memory_order_acquire)) return &pool;
    std::lock_guard lock(pool.mutex);
    if (pool.stopped) return nullptr;
    if (!pool.started) {
        for (std::size_t i = 0; i < kWebMessageWorkers; ++i) {
            auto [tx, rx] = messaging::unbounded_channel<WebMessageDrain>();
            try {
                pool.threads.emplace_back([i, rx = std::move(rx)]() mutable { worker_main(i, std::move(rx)); });
            } catch (const std::system_error&) {
                fatal("failed to start fixed WebView message worker");
            }
            pool.senders.push_back(std::move(tx));
        }
        pool.started = true;
        pool.running.store(true, std::memory_order_release);
    }
    return &pool;
}

}  // namespace

std::string_view to_string(WebMessageDropReason reason) noexcept {
    switch (reason) {
        case WebMessageDropReason::MessageTooLarge: return "message_too_large";
        case WebMessageDropReason::IngressClosed: return "ingress_closed";
        case WebMessageDropReason::QueueCountLimit: return "queue_count_limit";
        case WebMessageDropReason::QueueByteLimit: break;
    }
    return "queue_byte_limit";
}

WebMessageIngress::DropCounts WebMessageIngress::drop_counts() const {
    std::lock_guard lock(mutex_);
    return drops_;
}

std::size_t WebMessageIngress::queued_messages() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::uint64_t WebMessageIngress::queued_bytes() const {
    std::lock_guard lock(mutex_);
    return queued_bytes_;
}

bool WebMessageIngress::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

namespace {

thread_local bool in_take_now = false;

// Makes sure a worker will deliver what `ingress` holds.
void schedule_drain(const std::shared_ptr<WebMessageIngress>& ingress, const std::shared_ptr<WebViewSession>& session) {
    auto* pool = running_pool();
    const auto worker = pool ? pool->next.fetch_add(1) % kWebMessageWorkers : 0;
    if (!pool || !pool->senders[worker].try_send(WebMessageDrain{ingress, session})) {
        close_web_message_ingress(*ingress);
        orvane::log::error(kTargetWebview, "Dropping WebView message queue because the fixed executor stopped ({})",
                           session->webtag());
    }
}

// A delivery on the caller's thread, counted so that the workers' stop waits
// for it as for theirs; none once they are stopped.
bool begin_taking_now() {
    auto& pool = worker_pool();
    std::lock_guard lock(pool.mutex);
    if (pool.stopped) return false;
    ++pool.taking_now;
    return true;
}

void end_taking_now() {
    auto& pool = worker_pool();
    {
        std::lock_guard lock(pool.mutex);
        --pool.taking_now;
    }
    pool.ended_changed.notify_all();
}

}  // namespace

bool taking_web_message_now() noexcept { return in_take_now; }

// The message is offered while the ingress counts it as being delivered, so
// that a message queued meanwhile waits behind it. One the delegate leaves goes
// first into the queue; the rest go to a worker.
void WebMessageDrain::take_now(const std::shared_ptr<WebViewSession>& session, PageWebViewDelegate& delegate,
                               WebMessage message) {
    const auto& ingress = session->web_message_ingress();
    const std::size_t size = message.message.size();
    bool taken = true;
    in_take_now = true;
    try {
        taken = delegate.take_web_message_now(message);
    } catch (...) {
        orvane::log::error(kTargetWebview, "WebView message delegate panicked; continuing ingress drain");
    }
    in_take_now = false;
    end_taking_now();
    {
        std::lock_guard lock(ingress->mutex_);
        ingress->delivering_ = false;
        if (ingress->closed_) {
            ingress->scheduled_ = false;
            return;
        }
        if (taken) {
            ingress->queued_bytes_ -= size;
        } else {
            ingress->queue_.push_front(std::move(message));
        }
        if (ingress->queue_.empty()) {
            ingress->scheduled_ = false;
            return;
        }
    }
    schedule_drain(ingress, session);
}

void enqueue_web_message(const std::shared_ptr<WebViewSession>& session, std::string message, bool from_subframe,
                         std::string source_uri) {
    const auto& ingress = session->web_message_ingress();
    // Looked up before the ingress lock: the normaliser has its own.
    const auto generation = current_document_generation(session->native_identity());
    const std::size_t size = message.size();
    // Off the UI thread (the engine's reader) a delegate may take it at once.
    auto delegate = on_webview_ui_thread() ? nullptr : session->delegate();
    if (delegate && !begin_taking_now()) delegate.reset();

    std::optional<WebMessageDropReason> dropped;
    std::uint64_t count = 0;
    bool schedule = false;
    bool now = false;
    {
        std::lock_guard lock(ingress->mutex_);
        if (size > kMaxWebMessageBytes) {
            dropped = WebMessageDropReason::MessageTooLarge;
        } else if (ingress->closed_) {
            dropped = WebMessageDropReason::IngressClosed;
        } else if (ingress->queue_.size() >= kMaxQueuedWebMessages) {
            dropped = WebMessageDropReason::QueueCountLimit;
        } else if (ingress->queued_bytes_ > kMaxQueuedWebMessageBytes - size) {
            dropped = WebMessageDropReason::QueueByteLimit;
        }
        if (dropped) {
            auto& counter = drop_counter(ingress->drops_, *dropped);
            if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
            count = counter;
        } else {
            // Counted as queued while it is offered: the limits of later messages see it.
            ingress->queued_bytes_ += size;
            now = delegate && !ingress->scheduled_ && !ingress->closed_;
            if (now) {
                ingress->scheduled_ = true;
                ingress->delivering_ = true;
            } else {
                ingress->queue_.push_back(WebMessage{generation, WebMessageSource{std::move(source_uri), std::nullopt},
                                                     session->native_identity(), from_subframe, kWebMessageKind,
                                                     std::move(message)});
                schedule = !std::exchange(ingress->scheduled_, true);
            }
        }
    }
    if (delegate && !now) end_taking_now();
    if (now) {
        WebMessageDrain::take_now(session, *delegate,
                             WebMessage{generation, WebMessageSource{std::move(source_uri), std::nullopt},
                                        session->native_identity(), from_subframe, kWebMessageKind,
                                        std::move(message)});
        return;
    }
    if (dropped) {
        // A flooding page drops at a high rate: log at power-of-two counts only.
        if (std::has_single_bit(count))
            orvane::log::warn(kTargetWebview, "Dropping WebView message reason={} count={} ({})", to_string(*dropped),
                              count, session->webtag());
        return;
    }
    if (!schedule) return;  // the drain already queued or running reaches it
    schedule_drain(ingress, session);
}

bool stop_web_message_workers(std::chrono::milliseconds grace) {
    auto& pool = worker_pool();
    std::unique_lock lock(pool.mutex);
    if (!pool.stopped) {
        pool.stopped = true;
        pool.running.store(false, std::memory_order_release);
        // Behind the drains already queued, which still run.
        for (auto& sender : pool.senders) (void)sender.try_send(WebMessageDrain{});
    }
    if (!pool.ended_changed.wait_for(lock, grace,
                                     [&] { return pool.ended == pool.threads.size() && pool.taking_now == 0; })) {
        orvane::log::warn(kTargetWebview, "a WebView message worker is still delivering; left to the process's end");
        return false;
    }
    if (std::exchange(pool.joined, true)) return true;
    lock.unlock();
    for (auto& thread : pool.threads) thread.join();
    orvane::log::debug(kTargetWebview, "WebView message workers stopped");
    return true;
}

void close_web_message_ingress(WebMessageIngress& ingress) {
    std::deque<WebMessage> discarded;
    std::lock_guard lock(ingress.mutex_);
    ingress.closed_ = true;
    discarded.swap(ingress.queue_);
    ingress.queued_bytes_ = 0;
    // A delivering worker clears it on its next pass.
    if (!ingress.delivering_) ingress.scheduled_ = false;
}

void WebMessageDrain::run() {
    auto& in = *ingress;
    for (;;) {
        WebMessage message;
        {
            std::lock_guard lock(in.mutex_);
            if (in.closed_ || in.queue_.empty()) {
                in.scheduled_ = false;
                return;
            }
            message = std::move(in.queue_.front());
            in.queue_.pop_front();
            if (in.queued_bytes_ < message.message.size()) fatal("queued WebView message byte ledger underflow");
            in.queued_bytes_ -= message.message.size();
            in.delivering_ = true;
        }
        const bool delivered = deliver(message);
        {
            std::lock_guard lock(in.mutex_);
            in.delivering_ = false;
        }
        if (!delivered) orvane::log::error(kTargetWebview, "WebView message delegate panicked; continuing ingress drain");
    }
}

bool WebMessageDrain::deliver(const WebMessage& message) {
    auto live = session.lock();
    if (!live) {
        close_web_message_ingress(*ingress);
        return true;
    }
    if (message.document_generation &&
        current_document_generation(live->native_identity()) != message.document_generation) {
        orvane::log::debug(kTargetWebview, "Dropping WebView message after its document generation was revoked ({})",
                           ingress->webtag_);
        return true;
    }
    auto delegate = live->delegate();
    if (!delegate) {
        orvane::log::debug(kTargetWebview, "Dropping WebView message before delegate installation ({})",
                           ingress->webtag_);
        return true;
    }
    try {
        delegate->on_web_message(message);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace orvane::webview
