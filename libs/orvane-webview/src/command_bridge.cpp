#include <orvane/webview/command_bridge.h>

#include <orvane/webview/ui_state.h>

#include "host_commands.h"
#include "log_targets.h"
#include "web_message_now.h"

#include <orvane/base/text.h>
#include <orvane/log/logging.h>

#include <orvane/messaging/async_receive.h>

#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::webview {

namespace {

// The wait for a notification or the deadline as one operation: whichever of
// the notification (any thread), the timer or the caller's cancellation comes
// first takes the handler under the lock, and the others find it gone. The
// caller's executor may run on several threads; nothing is raced through
// coroutines of its own, so a wait costs no strand, spawn or exception.
struct InitiateNotifiedWait {
    template <class Handler>
    void operator()(Handler handler, messaging::OneshotReceiver<bool>* notify, asio::steady_timer* timer) const {
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        using Work = decltype(work);
        struct State {
            std::mutex mutex;
            std::optional<Handler> handler;
            std::optional<Work> work;
            bool armed = false;         // the initiation has set everything up
            std::optional<bool> early;  // the first outcome while it had not

            std::optional<std::pair<Handler, Work>> take_locked() {
                std::optional<std::pair<Handler, Work>> taken(std::in_place, std::move(*handler), std::move(*work));
                handler.reset();
                work.reset();
                return taken;
            }
            // The handler for whoever comes first; none for the others. An
            // outcome before the initiation is done is kept for its end: the
            // caller may not resume while the initiation still uses `notify`
            // and the timer.
            std::optional<std::pair<Handler, Work>> take(bool notified) {
                std::lock_guard lock(mutex);
                if (!handler) return std::nullopt;
                if (!armed) {
                    if (!early) early = notified;
                    return std::nullopt;
                }
                return take_locked();
            }
        };
        // As async_receive completes: posted through the executor under any
        // strand without holding its work, so that a notifying thread touches
        // nothing of the context after the post; the slot is cleared on the
        // handler's own executor before it runs.
        const auto finish = [](std::pair<Handler, Work> taken, bool notified) {
            auto target = asio::prefer(messaging::detail::plain_executor(taken.second),
                                       asio::execution::outstanding_work.untracked);
            asio::post(target, [taken = std::move(taken), notified]() mutable {
                auto on = taken.second;
                asio::dispatch(on, [taken = std::move(taken), notified]() mutable {
                    auto slot = asio::get_associated_cancellation_slot(taken.first);
                    if (slot.is_connected()) slot.clear();
                    std::move(taken.first)(notified);
                });
            });
        };
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto state = std::make_shared<State>();
        state->handler.emplace(std::move(handler));
        state->work.emplace(std::move(work));
        // The timer's and the slot's handlers run on the caller's executor while
        // the wait is pending, so `notify` is still there for them.
        timer->async_wait([state, notify, finish](const std::error_code&) {
            if (auto taken = state->take(false)) {
                notify->cancel_waker();
                finish(std::move(*taken), false);
            }
        });
        if (slot.is_connected()) {
            slot.assign([state, notify, finish](asio::cancellation_type_t) {
                if (auto taken = state->take(false)) {
                    notify->cancel_waker();
                    finish(std::move(*taken), false);
                }
            });
        }
        auto ready = notify->arm_waker([state, finish](messaging::RecvResult<bool> r) {
            if (auto taken = state->take(r.has_value() && *r)) finish(std::move(*taken), r.has_value() && *r);
        });
        if (ready) (void)state->take(ready->has_value() && **ready);
        bool notified = false;
        auto taken = [&]() -> std::optional<std::pair<Handler, Work>> {
            std::lock_guard lock(state->mutex);
            state->armed = true;
            if (!state->early || !state->handler) return std::nullopt;
            notified = *state->early;
            return state->take_locked();
        }();
        if (taken) {
            notify->cancel_waker();
            finish(std::move(*taken), notified);
        }
    }
};

}  // namespace

asio::awaitable<bool> async_wait_notified(messaging::OneshotReceiver<bool> notify, Clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    asio::use_awaitable_t<> token;
    co_return co_await asio::async_initiate<asio::use_awaitable_t<>, void(bool)>(InitiateNotifiedWait{}, token,
                                                                               &notify, &timer);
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
    // A delegate on the engine's reader may not wait: the reader carries the answer.
    if (unanswered.fetch_add(1, std::memory_order_relaxed) >= kUnansweredHostMessages && !taking_web_message_now()) {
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
