#include "ostrel/tv/bridge/dialogue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/async.h>

#include "orvane/base/thread_set.h"
#include "orvane/messaging/async_receive.h"
#include "ostrel/tv/bridge/device.h"
#include "ostrel/tv/bridge/errors.h"

namespace ostrel::tv::bridge {

// What wakes the script side: the flow's outcome, or a cancel.
struct FlowDone {
    std::expected<void, vesk::Error> outcome;
};
struct CancelAsked {};
using DialogueWake = std::variant<FlowDone, CancelAsked>;

class DialogueState {
public:
    DialogueState(std::string label, orvane::messaging::ChannelSender<nlohmann::ordered_json> events,
                  orvane::messaging::ChannelSender<DialogueWake> wake)
        : label_(std::move(label)), events_(std::move(events)), wake_(std::move(wake)) {}

    const std::string& label() const { return label_; }

    void emit(nlohmann::ordered_json event) {
        std::lock_guard lock(mutex_);
        if (events_) (void)events_->try_send(std::move(event));
    }

    // Script side: false once the flow has ended.
    bool push(DialogueCommand command) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return false;
            commands_.push_back(std::move(command));
        }
        changed_.notify_all();
        return true;
    }

    void release_sender() {
        {
            std::lock_guard lock(mutex_);
            --senders_;
        }
        changed_.notify_all();
    }

    // An explicit cancel() or the context's teardown.
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            // The script side hears of the cancel before the flow can end on it.
            if (wake_) (void)wake_->try_send(CancelAsked{});
            wake_.reset();
            stop_.store(true);
        }
        changed_.notify_all();
    }

    // The end of the dialogue: later commands are refused, the event stream
    // ends after what was sent, and a flow still running stops at its next wait.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            stop_.store(true);
            events_.reset();
            wake_.reset();
            commands_.clear();
        }
        changed_.notify_all();
    }

    std::expected<DialogueCommand, vesk::Error> next_command() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_.load() || !commands_.empty() || senders_ <= 0; });
        if (stop_.load()) return std::unexpected(cancelled_error());
        if (!commands_.empty()) {
            auto command = std::move(commands_.front());
            commands_.pop_front();
            return command;
        }
        return std::unexpected(tv_api_error(kCodeCancelled, "abandoned"));
    }

    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex_);
        return !changed_.wait_for(lock, duration, [&] { return stop_.load(); });
    }

    vesk::Error cancelled_error() const { return tv_api_error(kCodeCancelled, label_ + " cancelled"); }
    const std::atomic<bool>& stop_flag() const { return stop_; }

private:
    const std::string label_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<orvane::messaging::ChannelSender<nlohmann::ordered_json>> events_;
    std::optional<orvane::messaging::ChannelSender<DialogueWake>> wake_;
    std::deque<DialogueCommand> commands_;
    int senders_ = 2;  // submitCode and resendCode
    bool finished_ = false;
    std::atomic<bool> stop_{false};
};

void DialogueIo::emit(nlohmann::ordered_json event) const { state_->emit(std::move(event)); }

void DialogueIo::emit_code_event(std::string_view what, bool retry) const {
    nlohmann::ordered_json event;
    event["kind"] = "code";
    event["code"] = what;
    event["retry"] = retry;
    emit(std::move(event));
}

std::expected<DialogueCommand, vesk::Error> DialogueIo::next_command() const { return state_->next_command(); }
bool DialogueIo::cancelled() const { return state_->stop_flag().load(); }
vesk::Error DialogueIo::cancelled_error() const { return state_->cancelled_error(); }
bool DialogueIo::pause(std::chrono::milliseconds duration) const { return state_->pause(duration); }
const std::atomic<bool>& DialogueIo::stop_flag() const { return state_->stop_flag(); }

std::expected<bool, vesk::Error> WrongCodeCounter::count_failure(TvErrorKind kind) {
    if (kind != TvErrorKind::WrongCode) return false;
    if (++count > 4) return std::unexpected(tv_api_error(kCodeWrongCode, "5 wrong codes; start again"));
    return true;
}

namespace {

// A sending end of the command queue, held by submitCode or resendCode.
struct CommandSender {
    std::shared_ptr<DialogueState> state;
    explicit CommandSender(std::shared_ptr<DialogueState> s) : state(std::move(s)) {}
    CommandSender(const CommandSender&) = delete;
    CommandSender& operator=(const CommandSender&) = delete;
    ~CommandSender() { state->release_sender(); }
};

vesk::Result<vesk::Value> settled_promise(const vesk::Context& context, std::optional<vesk::Error> failure) {
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    if (failure)
        (void)promise->reject(*failure);
    else
        (void)promise->resolve(context.undefined());
    return promise->promise;
}

vesk::Result<vesk::Value> queue_command(const vesk::CallInfo& call, const CommandSender& sender,
                                        DialogueCommand command) {
    std::optional<vesk::Error> refused;
    if (!sender.state->push(std::move(command)))
        refused = tv_api_error(kCodeInvalidArg, fmt::format("the {} has finished", sender.state->label()));
    return settled_promise(call.context, std::move(refused));
}

// Ends the dialogue however the coroutine leaves (teardown included).
struct FinishOnExit {
    std::shared_ptr<DialogueState> state;
    ~FinishOnExit() { state->finish(); }
};

asio::awaitable<void> run_dialogue_flow(vesk::Context context, std::shared_ptr<DialogueState> state,
                                        orvane::messaging::ChannelReceiver<DialogueWake> wake,
                                        orvane::messaging::ChannelSender<DialogueWake> done, DialogueFlow flow,
                                        vesk::PromiseCapability promise) {
    FinishOnExit finish{state};
    std::move_only_function<void()> job = [state, done = std::move(done), flow = std::move(flow)]() mutable {
        std::expected<void, vesk::Error> outcome;
        const DialogueIo io(state);
        if (io.cancelled()) {
            outcome = std::unexpected(io.cancelled_error());
        } else {
            try {
                outcome = flow(io);
            } catch (const std::exception& e) {
                outcome = std::unexpected(
                    tv_api_error(kCodeInternal, fmt::format("tv task {} panicked: {}", state->label(), e.what())));
            } catch (...) {
                outcome = std::unexpected(tv_api_error(kCodeInternal, fmt::format("tv task {} panicked", state->label())));
            }
        }
        // The flow's own references go before the script side hears of the end.
        flow = nullptr;
        (void)done.try_send(FlowDone{std::move(outcome)});
    };
    // A thread of the flow's own: a flow may wait for a code without end, and
    // on the shared pool a few such waits would stall all its other work. The
    // host's stop cancels it as the script could.
    auto started = orvane::base::background_threads().start({"tv-flow"}, std::move(job),
                                                            [weak = std::weak_ptr<DialogueState>(state)] {
                                                                if (auto held = weak.lock()) held->cancel();
                                                            });
    if (!started) {
        (void)promise.reject(tv_api_error(kCodeInternal, fmt::format("tv task {} could not start", state->label())));
        co_return;
    }
    auto got = co_await orvane::messaging::async_receive(wake, asio::use_awaitable);
    if (!got) {
        // Cancelled: the context is going and its promises stay pending.
        // Closed: the flow's thread ended without an outcome.
        if (got.error() == orvane::messaging::RecvError::Closed)
            (void)promise.reject(tv_api_error(kCodeInternal, fmt::format("tv task {} was cancelled", state->label())));
        co_return;
    }
    if (auto* flow_done = std::get_if<FlowDone>(&*got)) {
        if (flow_done->outcome)
            (void)promise.resolve(context.undefined());
        else
            (void)promise.reject(flow_done->outcome.error());
    } else {
        (void)promise.reject(state->cancelled_error());
    }
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    // The white space of the script language's String.prototype.trim.
    static constexpr std::string_view kSpaces[] = {
        "\t", "\n", "\v", "\f", "\r", " ", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
        "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
    for (bool changed = true; changed && !text.empty();) {
        changed = false;
        for (auto space : kSpaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                changed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                changed = true;
            }
        }
    }
    return text;
}

vesk::Result<vesk::Value> start_dialogue(const vesk::Context& context, std::string label, DialogueFlow flow) {
    auto [event_sender, event_receiver] = orvane::messaging::unbounded_channel<nlohmann::ordered_json>();
    auto [wake_sender, wake_receiver] = orvane::messaging::unbounded_channel<DialogueWake>();
    auto state = std::make_shared<DialogueState>(std::move(label), std::move(event_sender), wake_sender);

    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    // A closing context drops the flow unrun; its result stays pending.
    if (!vesk::spawn_tracked(context, run_dialogue_flow(context, state, std::move(wake_receiver), std::move(wake_sender),
                                                        std::move(flow), *promise)))
        state->finish();

    auto events = json_event_stream(std::move(event_receiver), context);
    if (!events) return std::unexpected(std::move(events.error()));

    auto submit_sender = std::make_shared<CommandSender>(state);
    auto resend_sender = std::make_shared<CommandSender>(state);
    auto submit = context.new_function(
        "submitCode", 1,
        vesk::with_arity_check(1, [submit_sender](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            auto text = call.arg(0).to_string();
            if (!text) {
                vesk::Error refused = vesk::host_error("E_TYPE", text.error().message);
                refused.name = "TypeError";
                return std::unexpected(std::move(refused));
            }
            return queue_command(call, *submit_sender, DialogueCommand{std::string(trim_unicode_space(*text))});
        }));
    auto resend = context.new_function("resendCode", 0, [resend_sender](const vesk::CallInfo& call) {
        return queue_command(call, *resend_sender, DialogueCommand{});
    });
    // Holds the state, not a sending end: releasing this function cancels nothing.
    auto cancel = context.new_function("cancel", 0, [state](const vesk::CallInfo& call) {
        state->cancel();
        return settled_promise(call.context, std::nullopt);
    });

    auto object = context.new_object();
    for (auto& [name, value] : {std::pair<std::string_view, vesk::Value>{"result", promise->promise},
                                {"events", *events},
                                {"submitCode", submit},
                                {"resendCode", resend},
                                {"cancel", cancel}}) {
        if (auto set = object.set(name, value); !set) {
            state->finish();
            return std::unexpected(std::move(set.error()));
        }
    }
    return object;
}

vesk::Result<vesk::Value> failed_dialogue(const vesk::Context& context, std::string label, vesk::Error failure) {
    return start_dialogue(context, std::move(label),
                          [failure = std::move(failure)](const DialogueIo&) -> std::expected<void, vesk::Error> {
                              return std::unexpected(failure);
                          });
}

}  // namespace ostrel::tv::bridge
