/*
 * Acts as a scripted web engine for tests: it logs controller creations, commands and finished
 * closes, and answers from rules, responders and canned values instead of driving a browser.
 * Creation and execution both log first, then copy the script under the mutex and answer with the
 * mutex released, either within the call or later from a UI timer task. One mutex guards the
 * script, the log and the withheld replies, and growth of the log wakes wait_until. Injected
 * events travel the other way, from the test through the UI thread to report_engine_event.
 */
#include <orvane/webview/testing/recording_engine.h>

#include <orvane/webview/ui_state.h>
#include <orvane/webview/ui_thread.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>

#include <pthread.h>

namespace orvane::webview {
namespace {

// Carries the webtag and identity given at creation, so that execute and finish_close can label
// their records without looking the view up.
struct RecordedController final : EngineController {
    std::string webtag;
    std::uint64_t native_identity = 0;
};

// The zeroed buffer makes a failed lookup yield an empty string.
std::string current_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

}  // namespace

// Affects later creations only: create_controller copies the rule when it starts, so an answer
// already delayed keeps the old one.
void RecordingEngine::set_create_rule(Rule rule) {
    std::lock_guard lock(mutex_);
    create_rule_ = std::move(rule);
}

void RecordingEngine::set_rule(WebViewCommandKind kind, Rule rule) {
    std::lock_guard lock(mutex_);
    rules_[kind] = std::move(rule);
}

// A responder takes precedence over a rule set for the same kind, and must answer the command
// itself.
void RecordingEngine::set_responder(WebViewCommandKind kind, Responder responder) {
    std::lock_guard lock(mutex_);
    responders_[kind] = std::move(responder);
}

void RecordingEngine::set_default_user_agent(std::string user_agent) {
    std::lock_guard lock(mutex_);
    canned_.default_user_agent = std::move(user_agent);
}
void RecordingEngine::set_current_url(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    canned_.current_url = std::move(url);
}
void RecordingEngine::set_cookies(std::vector<WebViewCookie> cookies) {
    std::lock_guard lock(mutex_);
    canned_.cookies = std::move(cookies);
}
void RecordingEngine::set_screenshot(std::vector<std::uint8_t> png) {
    std::lock_guard lock(mutex_);
    canned_.screenshot = std::move(png);
}
void RecordingEngine::set_devtools_result(std::string json_text) {
    std::lock_guard lock(mutex_);
    canned_.devtools_result = std::move(json_text);
}
// Held behind a shared pointer to const, so the copy of the canned values made for each command
// does not duplicate the whole JSON tree.
void RecordingEngine::set_eval_value(nlohmann::json value) {
    std::lock_guard lock(mutex_);
    canned_.eval_value = std::make_shared<const nlohmann::json>(std::move(value));
}
void RecordingEngine::set_network_capture(NetworkCaptureSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    canned_.network_capture = std::move(snapshot);
}

// Drops withheld replies unsent and resets the script and the log. Answers already handed to a UI
// timer task are not in the held lists, so they still arrive after this.
void RecordingEngine::clear() {
    std::vector<std::shared_ptr<WebViewCommand>> commands;
    std::vector<std::shared_ptr<ControllerReply>> creations;
    // These locals are declared outside the locked block so that their contents are destroyed
    // after the mutex is released: destroying a reply or a responder can run other code, which
    // might call back into this engine.
    std::map<WebViewCommandKind, Responder> responders;
    {
        std::lock_guard lock(mutex_);
        create_rule_ = Rule{};
        rules_.clear();
        responders.swap(responders_);
        canned_ = Canned{};
        records_.clear();
        commands.swap(held_commands_);
        creations.swap(held_creations_);
    }
}

std::vector<RecordingEngine::Record> RecordingEngine::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

// Creations and finished closes carry no kind, so the check on what was recorded comes before the
// comparison of kinds.
std::size_t RecordingEngine::command_count(std::string_view webtag, WebViewCommandKind kind) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const Record& r) {
        return r.what == Record::What::Command && r.kind == kind && r.webtag == webtag;
    }));
}

std::size_t RecordingEngine::finish_close_count(std::string_view webtag) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const Record& r) {
        return r.what == Record::What::FinishClose && r.webtag == webtag;
    }));
}

bool RecordingEngine::wait_until(const std::function<bool(const std::vector<Record>&)>& pred,
                                 std::chrono::milliseconds timeout) const {
    // The predicate runs without the lock, so it may ask the engine itself.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::vector<Record> snapshot;
        std::size_t seen;
        {
            std::lock_guard lock(mutex_);
            snapshot = records_;
            // The size ties the wait below to this snapshot. If it holds 3 records and a fourth
            // arrives while the predicate runs, 4 differs from 3, so the wait returns at once and
            // no wake is lost.
            seen = records_.size();
        }
        if (pred(snapshot)) return true;
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return records_.size() != seen; })) {
            // At the deadline the predicate gets one last look at the current log, again with the
            // lock released.
            snapshot = records_;
            lock.unlock();
            return pred(snapshot);
        }
    }
}

void RecordingEngine::inject(std::string webtag, std::uint64_t native_identity,
                             decltype(EngineEvent::record) record) {
    // The event's reply is discarded; inject_and_wait is the variant that returns it.
    run_on_ui_thread([event = EngineEvent{std::move(webtag), native_identity, std::move(record)}]() mutable {
        report_engine_event(std::move(event));
    });
}

EngineEventReply RecordingEngine::inject_and_wait(std::string webtag, std::uint64_t native_identity,
                                                  decltype(EngineEvent::record) record) {
    EngineEvent event{std::move(webtag), native_identity, std::move(record)};
    // Waiting here for a task queued to this same thread would block forever, so the event is
    // reported directly.
    if (on_webview_ui_thread()) return report_engine_event(std::move(event));
    std::promise<EngineEventReply> replied;
    auto reply = replied.get_future();
    // Capturing the promise by reference is sound because this function does not return until the
    // task has set it.
    run_on_ui_thread([&replied, event = std::move(event)]() mutable {
        try {
            replied.set_value(report_engine_event(std::move(event)));
        } catch (...) {
            // Hands an exception to the waiting caller, where get() rethrows it; otherwise the
            // promise would stay unset and the caller would hang.
            replied.set_exception(std::current_exception());
        }
    });
    return reply.get();
}

// The thread fields describe the calling thread, so this must run on the thread that carries out
// the recorded work, not be deferred to another.
void RecordingEngine::record(Record::What what, std::optional<WebViewCommandKind> kind, const std::string& webtag,
                             std::uint64_t native_identity, WebViewBounds initial_bounds) {
    {
        std::lock_guard lock(mutex_);
        records_.push_back(Record{what, kind, webtag, native_identity, std::this_thread::get_id(),
                                  current_thread_name(), on_webview_ui_thread(), Clock::now(), initial_bounds});
    }
    // Several waiters may hold different predicates, so all of them are woken.
    changed_.notify_all();
}

void RecordingEngine::create_controller(ControllerRequest request, ControllerReply reply) {
    record(Record::What::Create, std::nullopt, request.webtag, request.native_identity, request.initial_bounds);
    Rule rule;
    std::string user_agent;
    {
        std::lock_guard lock(mutex_);
        rule = create_rule_;
        user_agent = canned_.default_user_agent;
    }
    // Shared ownership lets the reply be either parked in the held list or captured by a timer
    // task.
    auto answer = std::make_shared<ControllerReply>(std::move(reply));
    switch (rule.action) {
        case Action::Never: {
            // Keeping the reply alive leaves the requester waiting; dropping it, as the next case
            // does, destroys it unsent. The rule's delay plays no part in either case.
            std::lock_guard lock(mutex_);
            held_creations_.push_back(std::move(answer));
            return;
        }
        case Action::Drop: return;
        case Action::Succeed:
        case Action::Fail: break;
    }
    // Starts as the failure, which only a Succeed rule replaces.
    ControllerResult result = std::unexpected(rule.error);
    if (rule.action == Action::Succeed) {
        auto controller = std::make_shared<RecordedController>();
        controller->webtag = request.webtag;
        controller->native_identity = request.native_identity;
        result = ControllerBundle{controller, request.parent, false, user_agent, nullptr};
    }
    if (rule.delay.count() == 0) {
        (*answer)(std::move(result));
        return;
    }
    schedule_ui_timer_task(Clock::now() + rule.delay,
                           [answer, result = std::move(result)]() mutable { (*answer)(std::move(result)); });
}

// As a real engine does, a web view moved to another window has it as its parent.
void RecordingEngine::follow_parent(const WebViewCommand& command, std::uint64_t native_identity) {
    std::optional<WindowHandle> next;
    if (const auto* moved = std::get_if<command::SetParent>(&command)) next = moved->parent;
    if (const auto* parked = std::get_if<command::Park>(&command)) next = parked->parking_parent;
    if (!next) return;
    // The view may already be gone when a delayed answer runs; then there is no parent to update.
    if (auto ui = find_webview_ui_state_by_identity(native_identity); ui && ui->parent) ui->parent->set(*next);
}

void RecordingEngine::succeed(WebViewCommand& command, const Canned& canned) {
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            // A close gets no answer here; its completion is logged separately by finish_close.
            if constexpr (std::is_same_v<C, command::Close>) {
                return;
            } else if constexpr (std::is_same_v<C, command::EvaluateScript>) {
                c.reply.send(EvalResult(canned.eval_value ? *canned.eval_value : nlohmann::json()));
            } else if constexpr (std::is_same_v<C, command::ReadUrl>) {
                c.reply.send(canned.current_url);
            } else if constexpr (std::is_same_v<C, command::CaptureScreenshot>) {
                c.reply.send(canned.screenshot);
            } else if constexpr (std::is_same_v<C, command::ListCookies>) {
                c.reply.send(canned.cookies);
            } else if constexpr (std::is_same_v<C, command::ReadNetworkCapture>) {
                c.reply.send(canned.network_capture);
            } else if constexpr (std::is_same_v<C, command::CallDevToolsMethod>) {
                c.reply.send(canned.devtools_result);
            } else if constexpr (std::is_same_v<C, command::Park>) {
                c.reply.send(ParkOutcome::Parked);
            } else {
                // Any command type without its own branch must have a reply that accepts a
                // UnitResult, so a new command with another result type needs a branch above.
                c.reply.send(UnitResult{});
            }
        },
        command);
}

UnitResult RecordingEngine::execute(EngineController& controller, WebViewCommand command) {
    // The cast relies on create_controller handing out no other controller type.
    auto& recorded = static_cast<RecordedController&>(controller);
    const auto kind = command_kind(command);
    // Logged before any responder or rule acts, so a test that sees the record cannot assume the
    // command has been answered yet.
    record(Record::What::Command, kind, recorded.webtag, recorded.native_identity);

    Rule rule;
    Responder responder;
    Canned canned;
    {
        std::lock_guard lock(mutex_);
        if (auto it = rules_.find(kind); it != rules_.end()) rule = it->second;
        if (auto it = responders_.find(kind); it != responders_.end()) responder = it->second;
        canned = canned_;
    }
    // The responder runs on a copy without the lock, so it may call the engine. It can move the
    // reply out to answer later; a reply left in the command goes unsent when the command is
    // destroyed on return.
    if (responder) {
        responder(command);
        return {};
    }
    auto held = std::make_shared<WebViewCommand>(std::move(command));
    // Copied because a delayed answer may run after the controller is gone.
    const auto identity = recorded.native_identity;
    switch (rule.action) {
        case Action::Never: {
            std::lock_guard lock(mutex_);
            held_commands_.push_back(std::move(held));
            return {};
        }
        case Action::Drop: return {};
        case Action::Succeed:
        case Action::Fail: break;
    }
    // The command sits behind a shared pointer, so this lambda can still send its reply although
    // its own captures are const.
    auto answer = [held, rule, canned = std::move(canned), identity] {
        if (rule.action == Action::Succeed) {
            // The parent changes before the reply goes out, so a caller woken by the reply already
            // sees the new window.
            follow_parent(*held, identity);
            succeed(*held, canned);
        } else {
            reply_with_error(*held, rule.error);
        }
    };
    if (rule.delay.count() == 0) {
        answer();
    } else {
        schedule_ui_timer_task(Clock::now() + rule.delay, std::move(answer));
    }
    // Scripted failures travel through the command's reply, not through this return value.
    return {};
}

void RecordingEngine::finish_close(EngineController& controller) {
    auto& recorded = static_cast<RecordedController&>(controller);
    record(Record::What::FinishClose, std::nullopt, recorded.webtag, recorded.native_identity);
}

}  // namespace orvane::webview
