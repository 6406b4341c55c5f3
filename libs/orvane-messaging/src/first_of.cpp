#include "orvane/messaging/first_of.h"

#include <array>
#include <exception>
#include <memory>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orvane::messaging {
namespace {

// Both operations, their cancellation and the bookkeeping below run on one
// strand of the caller's executor. On a multi-threaded executor the library's
// own `||` lets the first operation to finish emit the other's cancellation on
// its own thread while the other is resuming on another thread (for instance
// from the blocking pool) and setting up its next wait: both then write the
// same cancellation slot. A cancellation of the whole race from outside is
// carried onto the strand the same way.
struct Race {
    explicit Race(asio::strand<asio::any_io_executor> on) : strand(std::move(on)) {}

    asio::strand<asio::any_io_executor> strand;
    std::array<asio::cancellation_signal, 2> signals;
    std::array<bool, 2> finished{false, false};
    std::array<std::exception_ptr, 2> errors;
    int outstanding = 2;
    bool started = false;
    int winner = -1;
    int first_failure = -1;
    asio::cancellation_type_t pending_cancel = asio::cancellation_type::none;
    // The caller's completion, run on the caller's executor.
    std::move_only_function<void(std::exception_ptr, std::size_t)> complete;

    // On the strand.
    void cancel_unfinished(asio::cancellation_type_t type) {
        if (!started) {
            pending_cancel = type;
            return;
        }
        for (std::size_t i = 0; i < signals.size(); ++i)
            if (!finished[i]) signals[i].emit(type);
    }

    // On the strand.
    void branch_done(std::size_t index, std::exception_ptr error) {
        finished[index] = true;
        if (error) {
            if (first_failure < 0) first_failure = static_cast<int>(index);
            errors[index] = std::move(error);
        } else if (winner < 0) {
            winner = static_cast<int>(index);
            cancel_unfinished(asio::cancellation_type::all);
        }
        if (--outstanding > 0) return;
        if (winner >= 0) {
            complete(nullptr, static_cast<std::size_t>(winner));
        } else {
            complete(std::make_exception_ptr(asio::multiple_exceptions(errors[first_failure])), 0);
        }
    }
};

struct InitiateRace {
    template <class Handler>
    void operator()(Handler handler, asio::awaitable<void> first, asio::awaitable<void> second) const {
        auto caller = asio::get_associated_executor(handler);
        auto race = std::make_shared<Race>(asio::make_strand(asio::any_io_executor(caller)));
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto work = asio::prefer(caller, asio::execution::outstanding_work.tracked);
        // The caller resumes on its own executor, after its cancellation slot
        // is cleared there, so that the slot never outlives the race.
        race->complete = [handler = std::move(handler), work](std::exception_ptr error, std::size_t winner) mutable {
            auto target = asio::prefer(work, asio::execution::outstanding_work.untracked);
            asio::post(target, [handler = std::move(handler), error, winner, work = std::move(work)]() mutable {
                auto s = asio::get_associated_cancellation_slot(handler);
                if (s.is_connected()) s.clear();
                std::move(handler)(error, winner);
            });
        };
        if (slot.is_connected()) {
            slot.assign([race](asio::cancellation_type_t type) {
                asio::dispatch(race->strand, [race, type] { race->cancel_unfinished(type); });
            });
        }
        asio::dispatch(race->strand, [race, first = std::move(first), second = std::move(second)]() mutable {
            std::array<asio::awaitable<void>, 2> operations{std::move(first), std::move(second)};
            for (std::size_t i = 0; i < operations.size(); ++i) {
                asio::co_spawn(race->strand, std::move(operations[i]),
                               asio::bind_cancellation_slot(race->signals[i].slot(), [race, i](std::exception_ptr e) {
                                   race->branch_done(i, std::move(e));
                               }));
            }
            race->started = true;
            if (race->pending_cancel != asio::cancellation_type::none) race->cancel_unfinished(race->pending_cancel);
        });
    }
};

}  // namespace

asio::awaitable<std::size_t> first_of(asio::awaitable<void> first, asio::awaitable<void> second) {
    asio::use_awaitable_t<> token;
    co_return co_await asio::async_initiate<asio::use_awaitable_t<>, void(std::exception_ptr, std::size_t)>(
        InitiateRace{}, token, std::move(first), std::move(second));
}

asio::awaitable<bool> finishes_within(asio::awaitable<void> operation, std::chrono::steady_clock::duration timeout) {
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    auto winner = co_await first_of(std::move(operation), timer.async_wait(asio::use_awaitable));
    co_return winner == 0;
}

}  // namespace orvane::messaging
