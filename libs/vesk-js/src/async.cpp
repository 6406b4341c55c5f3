/*
 * Bridges script promises to asio coroutines and tracks the coroutines started for a context so
 * that they can be cancelled and waited for. A wait hands the context a settle callback that owns
 * a PendingAwait; settling, cancellation, abort and destruction all meet in its finish(), which
 * posts the coroutine's continuation to the loop. Tracked tasks are listed in a TaskRegistry in
 * the context's store, shared by spawning, counting and closing. Closing refuses new tasks,
 * cancels the listed ones, then waits for each to end.
 */
#include "vesk/async.h"

#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <orvane/log/logging.h>

#include "state.h"

namespace vesk {

namespace {

constexpr std::string_view kAsyncLogTarget = "vesk::async";

// One pending await_value: completes its handler exactly once, posted to the
// loop, or drops it when the loop is already being destroyed.
template <typename Handler>
class PendingAwait final : public detail::AwaitSlot,
                           public std::enable_shared_from_this<PendingAwait<Handler>> {
public:
    PendingAwait(Handler handler, detail::RuntimeState& runtime)
        : handler_(std::move(handler)), runtime_(runtime) {}

    // Runs when the last owner lets go, for example when the settle callback is destroyed
    // uncalled. The waiting coroutine then gets E_ABORT instead of staying suspended.
    ~PendingAwait() override {
        if (handler_) finish(std::unexpected(host_error(kCodeAbort, "promise was released without settling")), false);
    }

    // Separate from the constructor because shared_from_this() needs an owning shared_ptr. The
    // slot holds only a weak reference, so a connected signal does not keep the wait alive.
    void attach_cancellation() {
        slot_ = asio::get_associated_cancellation_slot(*handler_);
        if (slot_.is_connected()) {
            std::weak_ptr<PendingAwait> weak = this->shared_from_this();
            slot_.assign([weak](asio::cancellation_type) {
                if (auto self = weak.lock()) self->finish(std::unexpected(host_error(kCodeAbort, "cancelled")), true);
            });
        }
    }

    void settle(Result<Value> outcome) { finish(std::move(outcome), false); }
    void abort(Error error) override { finish(std::unexpected(std::move(error)), false); }

private:
    // The first caller wins. If a cancellation arrives and the promise settles afterwards, the
    // second call finds no handler and its outcome is discarded.
    void finish(Result<Value> outcome, bool from_cancellation) {
        if (!handler_) return;
        auto handler = std::move(*handler_);
        // A moved-from optional still counts as holding a value, so without this reset the guard
        // above would let a second completion through.
        handler_.reset();
        // The slot's handler is running when we come from it; it must not be
        // destroyed under itself.
        if (!from_cancellation && slot_.is_connected()) slot_.clear();
        if (runtime_.loop_closing || !runtime_.io) return;  // dropped with its frame
        auto executor = asio::get_associated_executor(handler, runtime_.io->get_executor());
        // Posted, not called directly, so the coroutine does not resume inside the promise
        // callback, the signal's emit or this object's destructor.
        asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
        });
    }

    std::optional<Handler> handler_;
    // A plain reference that even the destructor may read through, so a pending wait must not
    // outlive the runtime state.
    detail::RuntimeState& runtime_;
    asio::cancellation_slot slot_;
};

struct TrackedTask {
    asio::cancellation_signal signal;
    // The waiter of close_tracked_tasks, woken when the task ends.
    std::move_only_function<void()> on_finished;
    // Set before the signal is emitted, so a task whose coroutine has not begun yet ends in
    // run_tracked without running its body.
    bool cancel_requested = false;
    bool finished = false;
};

// One per context, kept in its store. Once closing is set, nothing here clears it again.
struct TaskRegistry {
    bool closing = false;
    std::vector<std::shared_ptr<TrackedTask>> tasks;
};

asio::awaitable<void> run_tracked(std::shared_ptr<TrackedTask> tracked, asio::awaitable<void> task) {
    if (tracked->cancel_requested) co_return;
    co_await std::move(task);
}

// The initiation of one wait; kept out of coroutine expressions on purpose:
// g++ 12 destroys lambda temporaries inside `co_await` expressions twice.
// It gives up its context and value once started, so a pending wait does not
// keep the context alive.
struct SettleInitiation {
    Context context;
    Value value;

    template <typename Handler>
    void operator()(Handler handler) {
        Context context = std::move(this->context);
        Value value = std::move(this->value);
        auto pending = std::make_shared<PendingAwait<Handler>>(std::move(handler), context.state().runtime);
        pending->attach_cancellation();
        // The list holds weak references, so it does not prolong a wait; entries of completed
        // waits are pruned whenever a new one starts.
        auto& awaits = context.state().awaits;
        std::erase_if(awaits, [](const auto& weak) { return weak.expired(); });
        awaits.push_back(pending);
        // The callback carries the strong reference that keeps the wait alive after this function
        // returns.
        context.when_settled(value, [pending](Result<Value> outcome) { pending->settle(std::move(outcome)); });
    }
};

asio::awaitable<Result<Value>> wait_settled(Context context, Value value) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Result<Value>)>(
        SettleInitiation{std::move(context), std::move(value)}, asio::use_awaitable);
}

}  // namespace

asio::awaitable<Result<Value>> await_value(Context context, Value value) {
    if (!context) co_return std::unexpected(host_error(kCodeAbort, "context released"));
    // A value that is not an object cannot be a promise, so a number such as 5 comes straight back
    // without a suspension.
    if (!value.is_object()) co_return value;
    auto waiting = wait_settled(std::move(context), std::move(value));
    Result<Value> outcome = co_await std::move(waiting);
    co_return outcome;
}

asio::awaitable<Result<Value>> eval_and_await(Context context, std::string source,
                                              std::string file_name) {
    if (!context) co_return std::unexpected(host_error(kCodeAbort, "context released"));
    auto value = context.eval(source, {.file_name = file_name});
    if (!value) co_return std::unexpected(std::move(value.error()));
    auto waiting = await_value(std::move(context), std::move(*value));
    Result<Value> outcome = co_await std::move(waiting);
    co_return outcome;
}

// Returns false once closing has begun; the task is then destroyed without having run.
bool spawn_tracked(const Context& context, asio::awaitable<void> task) {
    auto registry = context.store().get_or_emplace<TaskRegistry>();
    if (registry->closing) return false;
    // Finished tasks leave the list only at the next spawn, which is why tracked_task_count
    // filters them out.
    std::erase_if(registry->tasks, [](const auto& tracked) { return tracked->finished; });
    auto& io = context.runtime().io();
    auto tracked = std::make_shared<TrackedTask>();
    registry->tasks.push_back(tracked);
    // The completion handler shares ownership of the record, so the cancellation signal outlives
    // the coroutine bound to it even after the registry has dropped the entry.
    asio::co_spawn(io, run_tracked(tracked, std::move(task)),
                   asio::bind_cancellation_slot(tracked->signal.slot(), [tracked](std::exception_ptr error) {
                       tracked->finished = true;
                       // The waker is moved out before it is called, and finished is already true
                       // by then, so the woken closer sees the final state.
                       if (auto wake = std::move(tracked->on_finished)) {
                           tracked->on_finished = nullptr;
                           wake();
                       }
                       if (!error) return;
                       try {
                           std::rethrow_exception(error);
                       } catch (const asio::system_error& e) {
                           // Asio reports cancellation as this error, so an ordinary shutdown is
                           // logged at debug level and not as a failure.
                           if (e.code() == asio::error::operation_aborted)
                               orvane::log::debug(kAsyncLogTarget, "tracked task cancelled");
                           else
                               orvane::log::error(kAsyncLogTarget, "tracked task failed: {}", e.what());
                       } catch (const std::exception& e) {
                           orvane::log::error(kAsyncLogTarget, "tracked task failed: {}", e.what());
                       } catch (...) {
                           orvane::log::error(kAsyncLogTarget, "tracked task failed");
                       }
                   }));
    return true;
}

// Uses get, so asking for the count does not create a registry.
std::size_t tracked_task_count(const Context& context) {
    auto registry = context.store().get<TaskRegistry>();
    if (!registry) return 0;
    return static_cast<std::size_t>(std::count_if(registry->tasks.begin(), registry->tasks.end(),
                                                  [](const auto& tracked) { return !tracked->finished; }));
}

asio::awaitable<void> close_tracked_tasks(Context context) {
    if (!context) co_return;
    auto registry = context.store().get_or_emplace<TaskRegistry>();
    registry->closing = true;
    // The local list keeps the records alive across the suspensions below. The registry is left
    // empty, so tracked_task_count gives 0 from here on, and a second close returns without
    // waiting.
    auto tasks = std::move(registry->tasks);
    registry->tasks.clear();
    for (auto& tracked : tasks) {
        if (tracked->finished) continue;
        tracked->cancel_requested = true;
        tracked->signal.emit(asio::cancellation_type::terminal);
    }
    for (auto& tracked : tasks) {
        // Checked again because tasks can end while an earlier one is awaited. With tasks A and B,
        // if B ends during the wait for A, a waker set on B now would never be called.
        if (tracked->finished) continue;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&tracked](auto handler) {
                auto executor = asio::get_associated_executor(handler);
                // The waker posts the continuation, so closing resumes after the task's completion
                // handler has returned, not inside it.
                tracked->on_finished = [handler = std::move(handler), executor]() mutable {
                    asio::post(executor, std::move(handler));
                };
            },
            asio::use_awaitable);
    }
}

}  // namespace vesk
