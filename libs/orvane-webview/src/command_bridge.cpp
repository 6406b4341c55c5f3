#include <orvane/webview/command_bridge.h>

#include <orvane/webview/ui_state.h>

#include "host_commands.h"
#include "log_targets.h"

#include <orvane/base/text.h>
#include <orvane/log/logging.h>

#include <orvane/messaging/async_receive.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace orvane::webview {

namespace detail {

// Reaches the parts of an AwaitedWake that the wait and the watch work with.
struct WakeAccess {
    static std::mutex& mutex(AwaitedWake& w) { return w.mutex_; }
    static bool& begun(AwaitedWake& w) { return w.begun_; }
    static std::optional<bool>& early(AwaitedWake& w) { return w.early_; }
    static std::move_only_function<void(bool)>& resume(AwaitedWake& w) { return w.resume_; }
    static Clock::time_point& deadline(AwaitedWake& w) { return w.deadline_; }
    static std::uint64_t& watch_entry(AwaitedWake& w) { return w.watch_entry_; }
    static void end(AwaitedWake& w, bool value) { w.end(value); }
};

}  // namespace detail

namespace {

using detail::AwaitedWake;
using detail::WakeAccess;

// The deadlines of every pending coroutine wait, on one thread started with the
// first. It sleeps until the earliest deadline it planned for: a wait that ends
// first leaves the plan as it is, and a later deadline, which is what nearly
// every new wait brings, needs no wake. Never destroyed: a wait may still be
// pending at the process's end.
class DeadlineWatch {
public:
    static DeadlineWatch& instance() {
        static auto* watch = new DeadlineWatch();
        return *watch;
    }

    // With the wait's own lock held, before anything can end it.
    void add(const std::shared_ptr<AwaitedWake>& wait, Clock::time_point deadline) {
        std::lock_guard lock(mutex_);
        const std::uint64_t entry = ++last_entry_;
        entries_.emplace(Key{deadline, entry}, wait);
        WakeAccess::deadline(*wait) = deadline;
        WakeAccess::watch_entry(*wait) = entry;
        if (!thread_started_) {
            thread_started_ = true;
            planned_ = deadline;
            std::thread([this] { run(); }).detach();
            return;
        }
        if (deadline < planned_) {
            planned_ = deadline;
            changed_.notify_one();
        }
    }

    // Whoever ended the wait, outside the wait's lock.
    void remove(AwaitedWake& wait) {
        std::lock_guard lock(mutex_);
        auto& entry = WakeAccess::watch_entry(wait);
        if (entry == 0) return;
        entries_.erase(Key{WakeAccess::deadline(wait), entry});
        entry = 0;
    }

private:
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    DeadlineWatch() = default;

    void run() {
        pthread_setname_np(pthread_self(), "ov-deadlines");
        std::vector<std::shared_ptr<AwaitedWake>> due;
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = Clock::now();
            while (!entries_.empty() && entries_.begin()->first.first <= now) {
                auto wait = std::move(entries_.begin()->second);
                entries_.erase(entries_.begin());
                WakeAccess::watch_entry(*wait) = 0;
                due.push_back(std::move(wait));
            }
            if (!due.empty()) {
                lock.unlock();
                for (auto& wait : due) WakeAccess::end(*wait, false);
                due.clear();
                lock.lock();
                continue;
            }
            if (entries_.empty()) {
                planned_ = Clock::time_point::max();
                changed_.wait(lock);
            } else {
                planned_ = entries_.begin()->first.first;
                changed_.wait_until(lock, planned_);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, std::shared_ptr<AwaitedWake>> entries_;
    std::uint64_t last_entry_ = 0;
    Clock::time_point planned_ = Clock::time_point::max();  // when the thread wakes next
    bool thread_started_ = false;
};

// The wait as one operation: whichever of the wake (any thread), the deadline
// (the watch's thread) or the caller's cancellation comes first takes the
// resumption under the wait's lock, and the others find it gone. The caller's
// executor may run on several threads; nothing is raced through coroutines of
// its own, so a wait costs no strand, spawn, timer or exception.
struct InitiateWokenWait {
    template <class Handler>
    void operator()(Handler handler, std::shared_ptr<AwaitedWake> wait, Clock::time_point deadline) const {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        // As async_receive completes: posted through the executor under any
        // strand without holding its work, so that a waking thread touches
        // nothing of the context after the post; the slot is cleared on the
        // handler's own executor before it runs.
        auto resume = [handler = std::move(handler), work = std::move(work)](bool value) mutable {
            auto target = asio::prefer(messaging::detail::plain_executor(work),
                                       asio::execution::outstanding_work.untracked);
            asio::post(target, [handler = std::move(handler), work = std::move(work), value]() mutable {
                auto on = work;
                asio::dispatch(on, [handler = std::move(handler), work = std::move(work), value]() mutable {
                    auto slot = asio::get_associated_cancellation_slot(handler);
                    if (slot.is_connected()) slot.clear();
                    std::move(handler)(value);
                });
            });
        };
        // Assigned before anything can end the wait: its end clears the slot.
        if (slot.is_connected())
            slot.assign([wait](asio::cancellation_type_t) { WakeAccess::end(*wait, false); });
        std::optional<bool> at_once;
        {
            std::lock_guard lock(WakeAccess::mutex(*wait));
            WakeAccess::begun(*wait) = true;
            if (auto early = WakeAccess::early(*wait)) at_once = *early;
            else if (deadline <= Clock::now()) at_once = false;
            else {
                WakeAccess::resume(*wait) = std::move(resume);
                DeadlineWatch::instance().add(wait, deadline);
            }
        }
        if (at_once) resume(*at_once);
    }
};

}  // namespace

void detail::AwaitedWake::wake(bool value) { end(value); }

void detail::AwaitedWake::end(bool value) {
    std::move_only_function<void(bool)> resume;
    {
        std::lock_guard lock(mutex_);
        if (!begun_) {
            if (!early_) early_ = value;
            return;
        }
        resume = std::move(resume_);
        resume_ = nullptr;
    }
    if (!resume) return;
    DeadlineWatch::instance().remove(*this);
    resume(value);
}

asio::awaitable<bool> async_wait_woken(std::shared_ptr<detail::AwaitedWake> wake, Clock::time_point deadline) {
    asio::use_awaitable_t<> token;
    co_return co_await asio::async_initiate<asio::use_awaitable_t<>, void(bool)>(InitiateWokenWait{}, token,
                                                                               std::move(wake), deadline);
}

asio::awaitable<bool> async_wait_notified(messaging::OneshotReceiver<bool> notify, Clock::time_point deadline) {
    auto wake = std::make_shared<detail::AwaitedWake>();
    auto ready = notify.arm_waker([wake](messaging::RecvResult<bool> r) { wake->wake(r.has_value() && *r); });
    if (ready) co_return ready->has_value() && **ready;
    const bool woken = co_await async_wait_woken(wake, deadline);
    notify.cancel_waker();
    co_return woken;
}
namespace {

// Releases a record's exclusive use however the engine call ends.
class InUse {
public:
    explicit InUse(WebViewUiState& state) : state_(state) { state_.in_use = true; }
    ~InUse() { state_.in_use = false; }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

private:
    WebViewUiState& state_;
};


// Marks a command taken from a queue as finished however its run ends.
class Running {
public:
    explicit Running(WebViewCommandQueue& queue) : queue_(queue) {}
    ~Running() { queue_.finished(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    WebViewCommandQueue& queue_;
};

// The wait pattern for unit replies with this bridge's own operation text.
template <class Make>
UnitResult wait_unit(const WebViewAddress& view, Make&& make) {
    return call_webview<void>(view, kSyncCommandLabel, std::forward<Make>(make), webview_time_limits().command_reply);
}

// The post-and-check pattern. Returns the reply when one was seen.
template <class T, class Make>
std::expected<std::optional<std::expected<T, WebViewError>>, WebViewError> post_and_check(
    const WebViewAddress& view, Make&& make) {
    using R = std::expected<T, WebViewError>;
    auto [tx, rx] = messaging::oneshot<R>();
    post_webview_command(view.queue, view.ui_key, make(std::move(tx)));
    messaging::RecvResult<R> got = std::unexpected(messaging::RecvError::Empty);
    if (on_webview_ui_thread()) {
        got = rx.try_receive();
    } else {
        got = wait_reply_pumping(rx, Clock::now() + webview_time_limits().command_reply);
        if (!got && got.error() == messaging::RecvError::Closed)
            return std::unexpected(WebViewError::web_view("WebView UI thread did not reply"));
        if (!got) return std::unexpected(WebViewError::web_view("WebView command timed out"));
    }
    if (!got) return std::optional<R>();
    if (!got->has_value())
        return std::unexpected(
            WebViewError::web_view(fmt::format("run WebView command: {}", to_string(got->error()))));
    return std::optional<R>(std::move(*got));
}

template <class Make>
UnitResult post_and_check_unit(const WebViewAddress& view, Make&& make) {
    auto r = post_and_check<void>(view, std::forward<Make>(make));
    if (!r) return std::unexpected(r.error());
    return {};
}

// Drains a web view's commands on the UI thread. One that a stopping UI thread
// drops unrun clears the queue as it goes: its callers hear so at once instead
// of waiting out their deadline, which may hold what the host's end waits for.
class DrainTask {
public:
    DrainTask(std::shared_ptr<WebViewCommandQueue> queue, std::uint64_t ui_key)
        : queue_(std::move(queue)), ui_key_(ui_key) {}
    DrainTask(DrainTask&& other) noexcept : queue_(std::move(other.queue_)), ui_key_(other.ui_key_) {}
    DrainTask& operator=(DrainTask&&) = delete;
    ~DrainTask() {
        if (queue_) queue_->clear();
    }
    void operator()() {
        const auto queue = std::move(queue_);
        drain_webview_commands(ui_key_, queue);
    }

private:
    std::shared_ptr<WebViewCommandQueue> queue_;
    std::uint64_t ui_key_;
};

}  // namespace

void post_webview_command(const std::shared_ptr<WebViewCommandQueue>& queue, std::uint64_t ui_key,
                          WebViewCommand command) {
    const bool on_ui = on_webview_ui_thread();
    if (ui_key != 0 && !on_ui && queue->try_direct(command)) return;
    queue->push(std::move(command));
    if (ui_key == 0) return;
    if (on_ui) {
        drain_webview_commands(ui_key, queue);
        return;
    }
    // A stopped UI thread never drains it: the callers hear so now, not at their deadline.
    if (!run_on_ui_thread(DrainTask(queue, ui_key))) queue->clear();
}

void drain_webview_commands(std::uint64_t ui_key, const std::shared_ptr<WebViewCommandQueue>& queue) {
    auto state = find_webview_ui_state(ui_key);
    if (!state) {
        queue->clear();
        return;
    }
    for (;;) {
        if (state->closed) {
            queue->clear();
            return;
        }
        // A command further up this thread's stack is running: the outer drain
        // resumes with the rest when it returns.
        if (state->in_use) return;
        std::optional<WebViewCommand> command;
        {
            InUse use(*state);
            command = queue->pop();
        }
        if (!command) return;
        // Until it has run, a direct-lane command must not overtake it.
        const Running running(*queue);
        if (std::holds_alternative<command::Close>(*command)) {
            if (!state->closing) {
                state->closing = true;
                raise_pending_webview_closes(state->webtag);
                const auto deadline = ui_clock_now() + webview_time_limits().close_deadline;
                run_on_ui_thread([ui_key, deadline] { finish_webview_close(ui_key, deadline); });
            }
            continue;
        }
        UnitResult result;
        {
            InUse use(*state);
            if (state->engine && state->controller) {
                if (!execute_on_host(*state, *command))
                    result = state->engine->execute(*state->controller, std::move(*command));
            } else {
                result = std::unexpected(WebViewError::web_view("WebView controller is gone"));
            }
        }
        if (!result)
            orvane::log::error(kTargetController, "WebView command failed for {}: {}", state->webtag,
                               to_string(result.error()));
    }
}

WebViewError webview_call_error(CallFailure failure, std::string_view operation) {
    switch (failure) {
        case CallFailure::BusyOnUiThread:
            return WebViewError::web_view(fmt::format("Cannot {} from WebView UI thread", operation));
        case CallFailure::NoReply:
            return WebViewError::web_view("WebView UI thread did not reply");
        case CallFailure::TimedOut:
            break;
    }
    return WebViewError::web_view(fmt::format("WebView UI thread did not reply: {}", kChannelTimeoutText));
}

UnitResult webview_load_url(const WebViewAddress& view, std::string url) {
    return wait_unit(view, [&](UnitReply tx) { return command::LoadUrl{std::move(url), std::move(tx)}; });
}

UnitResult webview_load_html(const WebViewAddress& view, std::string html, std::string base_url,
                             std::optional<std::string> document_url,
                             std::optional<std::string> content_security_policy) {
    return post_and_check_unit(view, [&](UnitReply tx) {
        return command::LoadHtml{std::move(html), std::move(base_url), std::move(document_url),
                                 std::move(content_security_policy), std::move(tx)};
    });
}

UnitResult webview_execute_script(const WebViewAddress& view, std::string script) {
    return post_and_check_unit(view,
                               [&](UnitReply tx) { return command::ExecuteScript{std::move(script), std::move(tx)}; });
}

UnitResult webview_post_message(const WebViewAddress& view, std::string message) {
    return wait_unit(view, [&](UnitReply tx) { return command::PostMessage{std::move(message), std::move(tx)}; });
}

UnitResult webview_hand_over_message(const WebViewAddress& view, std::string message) {
    auto& unanswered = view.queue->unanswered_messages();
    if (unanswered.fetch_add(1, std::memory_order_relaxed) >= kUnansweredHostMessages) {
        unanswered.fetch_sub(1, std::memory_order_relaxed);
        return webview_post_message(view, std::move(message));
    }
    auto [tx, rx] = messaging::oneshot<UnitResult>();
    // The receiver lives in its own waker until the answer, or the command's
    // end without one, counts the message answered. The queue holds the
    // command, which holds the waker: the waker does not hold the queue.
    auto kept = std::make_shared<messaging::OneshotReceiver<UnitResult>>(std::move(rx));
    auto answered = kept->arm_waker(
        [queue = std::weak_ptr<WebViewCommandQueue>(view.queue), kept](messaging::RecvResult<UnitResult> r) {
            if (auto live = queue.lock()) live->unanswered_messages().fetch_sub(1, std::memory_order_relaxed);
            if (r && !*r) orvane::log::debug(kTargetController, "A host message failed: {}", to_string(r->error()));
        });
    if (answered) unanswered.fetch_sub(1, std::memory_order_relaxed);
    post_webview_command(view.queue, view.ui_key, command::PostMessage{std::move(message), std::move(tx)});
    return {};
}

UnitResult webview_post_document_message(const WebViewAddress& view, std::uint64_t document_generation,
                                         std::shared_ptr<DocumentMessageTarget> target, std::string message) {
    auto [tx, rx] = messaging::oneshot<UnitResult>();
    post_webview_command(view.queue, view.ui_key,
                         command::PostDocumentMessage{std::move(message), std::move(target),
                                                      document_generation, std::move(tx)});
    return {};
}

UnitResult webview_clear_all_browsing_data(const WebViewAddress& view) {
    return wait_unit(view, [](UnitReply tx) { return command::ClearAllBrowsingData{std::move(tx)}; });
}

UnitResult webview_clear_browsing_data(const WebViewAddress& view, bool site_data,
                                       std::optional<std::uint64_t> since_ms) {
    return wait_unit(view, [&](UnitReply tx) {
        return command::ClearBrowsingData{since_ms, site_data, std::move(tx)};
    });
}

UnitResult validate_user_agent_override(const std::optional<std::string>& user_agent) {
    if (!user_agent) return {};
    if (orvane::base::trim_white_space(*user_agent).empty())
        return std::unexpected(WebViewError::web_view("custom user-agent override must not be empty"));
    if (user_agent->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return std::unexpected(
            WebViewError::web_view("custom user-agent override must not contain CR, LF, or NUL"));
    return {};
}

UnitResult webview_set_user_agent(const WebViewAddress& view, std::optional<std::string> user_agent) {
    if (auto valid = validate_user_agent_override(user_agent); !valid) return valid;
    return wait_unit(view,
                     [&](UnitReply tx) { return command::SetUserAgent{std::move(user_agent), std::move(tx)}; });
}

UnitResult webview_reload(const WebViewAddress& view) {
    return wait_unit(view, [](UnitReply tx) { return command::Reload{std::move(tx)}; });
}

UnitResult webview_go_back(const WebViewAddress& view) {
    return wait_unit(view, [](UnitReply tx) { return command::GoBack{std::move(tx)}; });
}

UnitResult webview_go_forward(const WebViewAddress& view) {
    return wait_unit(view, [](UnitReply tx) { return command::GoForward{std::move(tx)}; });
}

UnitResult webview_set_cookie(const WebViewAddress& view, WebViewCookieSetRequest request) {
    return wait_unit(view, [&](UnitReply tx) { return command::SetCookie{std::move(request), std::move(tx)}; });
}

UnitResult set_webview_visible(const WebViewAddress& view, bool visible) {
    return post_and_check_unit(view, [&](UnitReply tx) { return command::SetVisible{visible, std::move(tx)}; });
}

UnitResult webview_set_parent(const WebViewAddress& view, WindowHandle parent) {
    return post_and_check_unit(view, [&](UnitReply tx) { return command::SetParent{parent, std::move(tx)}; });
}

UnitResult notify_webview_parent_moved(const WebViewAddress& view) {
    return post_and_check_unit(view, [](UnitReply tx) { return command::NotifyParentMoved{std::move(tx)}; });
}

void set_webview_color_scheme(const WebViewAddress& view, std::uint8_t scheme) {
    auto [tx, rx] = messaging::oneshot<UnitResult>();
    post_webview_command(view.queue, view.ui_key, command::SetColorScheme{scheme, std::move(tx)});
}

void post_webview_close(const WebViewAddress& view) {
    post_webview_command(view.queue, view.ui_key, command::Close{});
}

UnitResult webview_set_bounds(const WebViewAddress& view, WebViewBounds bounds, std::optional<CornerStyle> corners) {
    return post_and_check_unit(view, [&](UnitReply tx) { return command::SetBounds{bounds, corners, std::move(tx)}; });
}

UnitResult webview_focus(const WebViewAddress& view) {
    return post_and_check_unit(view, [](UnitReply tx) { return command::Focus{std::move(tx)}; });
}

UnitResult webview_show(const WebViewAddress& view) {
    return post_and_check_unit(view, [](UnitReply tx) { return command::Show{std::move(tx)}; });
}

UnitResult webview_set_rasterization_scale(const WebViewAddress& view, double scale) {
    return post_and_check_unit(view,
                               [&](UnitReply tx) { return command::SetRasterizationScale{scale, std::move(tx)}; });
}

std::expected<std::optional<ParkOutcome>, WebViewError> webview_park(const WebViewAddress& view,
                                                                     WindowHandle expected_parent,
                                                                     WindowHandle parking_parent) {
    auto r = post_and_check<ParkOutcome>(view, [&](ResultReply<ParkOutcome> tx) {
        return command::Park{expected_parent, parking_parent, std::move(tx)};
    });
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<ParkOutcome>();
    return std::optional<ParkOutcome>(***r);
}

}  // namespace orvane::webview
