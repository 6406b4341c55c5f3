/*
 * Coordinates coroutines that deliver to the channels of a page. It builds on a one-shot cancel
 * signal, which ends as fired or as dropped, and on a mutex that is awaited instead of blocking
 * its thread. The steps at the end lock the page's state, look up or change an entry, and give the
 * lock back. Deliveries on one channel form a chain: each takes the turn left by the one before
 * and leaves its own, then waits for the earlier one or for the cancel signal.
 */
#include "orvane/ovapp/appservice/page_bridge_state.h"

#include "orvane/ovapp/appservice/page_service.h"

#include <functional>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/this_coro.hpp>

#include <orvane/messaging/async_receive.h>

#include "common/signal_wait.h"

namespace orvane::ovapp::bridge {

// ---- Cancel signal -------------------------------------------------------------

namespace detail {
// State shared by one signal's senders and receivers. At most one of `fired` and `dropped` becomes
// true, and it stays so; from then on `waiting` stays empty, because on_end() no longer registers
// anything.
struct CancelState {
    std::mutex mutex;
    bool fired = false;
    bool dropped = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::move_only_function<void(bool)>> waiting;

    // Ends the signal (fired, or dropped unfired) once and wakes every waiter.
    void end(bool firing) {
        std::map<std::uint64_t, std::move_only_function<void(bool)>> woken;
        {
            std::lock_guard lock(mutex);
            // The first end wins: after fire(), the end(false) from the last sender's destruction
            // returns here, so the signal still reads as fired.
            if (fired || dropped) return;
            (firing ? fired : dropped) = true;
            // The callbacks are taken out under the lock but run without it, so one may call
            // fired() or reset() on this same signal without deadlocking on the non-recursive
            // mutex.
            woken.swap(waiting);
        }
        for (auto& [id, done] : woken) done(firing);
    }
};
}  // namespace detail

// Shared by all copies of a sender, so the signal counts as dropped only when the last copy goes.
// It cannot be copied itself, since the destructor of a copy would end the signal early.
struct CancelSignalSender::Core {
    std::shared_ptr<detail::CancelState> state = std::make_shared<detail::CancelState>();
    Core() = default;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core() { state->end(false); }
};

std::pair<CancelSignalSender, CancelSignalReceiver> cancel_signal() {
    CancelSignalSender sender;
    sender.core_ = std::make_shared<CancelSignalSender::Core>();
    CancelSignalReceiver receiver;
    receiver.state_ = sender.core_->state;
    return {std::move(sender), std::move(receiver)};
}

// A sender without a core gives a receiver without a state: its fired() is false, and on_end()
// reports a drop at once.
CancelSignalReceiver subscribe(const CancelSignalSender& sender) {
    CancelSignalReceiver receiver;
    if (sender.core_) receiver.state_ = sender.core_->state;
    return receiver;
}

void CancelSignalSender::fire() const {
    if (core_) core_->state->end(true);
}

bool CancelSignalSender::fired() const {
    if (!core_) return false;
    std::lock_guard lock(core_->state->mutex);
    return core_->state->fired;
}

bool CancelSignalReceiver::fired() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->fired;
}

// Calls `done` once with how the signal ended. If it has already ended, `done` runs right here on
// the caller's thread, before the return, and the returned Waiting is empty; otherwise it runs
// later on the thread that ends the signal.
CancelSignalReceiver::Waiting CancelSignalReceiver::on_end(std::move_only_function<void(bool fired)> done) const {
    bool fired = false;
    {
        // A receiver of no signal counts as dropped.
        std::unique_lock<std::mutex> lock;
        if (state_) {
            lock = std::unique_lock(state_->mutex);
            if (!state_->fired && !state_->dropped) {
                Waiting w;
                w.state_ = state_;
                w.id_ = state_->next_id++;
                state_->waiting.emplace(w.id_, std::move(done));
                return w;
            }
            fired = state_->fired;
        }
    }
    done(fired);
    return {};
}

std::size_t CancelSignalReceiver::waiting_count() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size();
}

CancelSignalReceiver::Waiting& CancelSignalReceiver::Waiting::operator=(Waiting&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

// Takes the callback back if it is still registered. Once end() has swapped the map out there is
// nothing to find, and this does not wait for a callback that is already running.
void CancelSignalReceiver::Waiting::reset() {
    auto state = std::exchange(state_, {}).lock();
    if (!state) return;
    std::move_only_function<void(bool)> removed;  // released outside the lock
    std::lock_guard lock(state->mutex);
    if (auto found = state->waiting.find(id_); found != state->waiting.end()) {
        removed = std::move(found->second);
        state->waiting.erase(found);
    }
}

// True only when the signal fired; a dropped signal and a cancelled wait both give false.
asio::awaitable<bool> CancelSignalReceiver::wait() const {
    auto [sender, receiver] = messaging::oneshot<bool>();
    auto waiting = on_end([sender = std::move(sender)](bool fired) mutable { (void)sender.send(fired); });
    auto outcome = co_await ovapp::detail::receive_signal(receiver);
    co_return outcome ? *outcome : false;
}

// ---- Asynchronous lock -----------------------------------------------------------

asio::awaitable<std::optional<AsyncMutex::Guard>> AsyncMutex::lock() {
    std::optional<messaging::OneshotReceiver<bool>> turn;
    {
        std::lock_guard lock(mutex_);
        if (!locked_) {
            locked_ = true;
        } else {
            auto [sender, receiver] = messaging::oneshot<bool>();
            waiters_.push_back(std::move(sender));
            turn = std::move(receiver);
        }
    }
    if (!turn) co_return Guard(this);
    auto got = co_await ovapp::detail::receive_signal(*turn);
    // The releasing task left `locked_` true when it handed over, so the Guard only takes on a
    // lock that is already held.
    if (got) co_return Guard(this);
    // Cancelled: a hand-over that came meanwhile made this task the owner.
    if (turn->try_receive()) release();
    co_return std::nullopt;
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

bool AsyncMutex::locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

// Hands the lock on without clearing `locked_`, so no newcomer can slip in between. With B and C
// queued and B's receiver gone, the send to B fails, the loop pops C, and C becomes the owner; the
// flag is cleared only when the queue is empty.
void AsyncMutex::release() {
    for (;;) {
        messaging::OneshotSender<bool> next;
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        // The lock passes straight to the next waiter that still waits.
        if (next.send(true)) return;
    }
}

// ---- Records ---------------------------------------------------------------------

void ChannelListeners::gc_mark(const vesk::GcMarker& mark) const {
    if (data_listener) mark(*data_listener);
    if (close_listener) mark(*close_listener);
}

void PageBridgeState::gc_mark(const vesk::GcMarker& mark) const {
    for (const auto& [rev, ack] : pending_acks) mark(ack.callback);
    for (const auto& [key, entry] : channels)
        if (entry.listeners) entry.listeners->unchecked().gc_mark(mark);
}

// ---- Steps -----------------------------------------------------------------------

asio::awaitable<bool> is_current_binding(appservice::PageService service, std::optional<SessionWorkId> binding) {
    if (!binding) co_return false;
    const auto page = service.bridge_state();
    auto guard = co_await page->mutex.lock();
    if (!guard) co_return false;
    co_return page->state.current_binding == binding;
}

asio::awaitable<std::optional<ChannelDelivery>> take_channel_for_delivery(appservice::PageService service,
                                                                          std::string channel_id,
                                                                          SessionWorkId binding) {
    const auto page = service.bridge_state();
    auto guard = co_await page->mutex.lock();
    if (!guard) co_return std::nullopt;
    auto found = page->state.channels.find({std::move(channel_id), binding});
    if (found == page->state.channels.end()) co_return std::nullopt;
    auto& entry = found->second;
    auto [done, turn] = messaging::oneshot<bool>();
    ChannelDelivery delivery;
    // Links this delivery into the chain under the page lock, so the order of taking is the order
    // of delivery. The first gets whatever the entry held, the second gets the receiver paired
    // with the first one's `done`, and so on.
    delivery.previous = std::exchange(entry.pending_delivery, std::move(turn));
    delivery.done = std::move(done);
    delivery.route = entry.route;
    delivery.cancel = subscribe(entry.cancel);
    // Sharing the sender keeps the signal from ending as dropped when the entry is erased while
    // this delivery is under way.
    delivery.cancel_sender = entry.cancel;
    delivery.token = entry.token;
    delivery.binding = binding;
    co_return delivery;
}

asio::awaitable<ChannelTurn> wait_channel_turn(std::optional<DeliveryTurn> previous, CancelSignalReceiver cancel) {
    // Looked at before `previous`, so a fired signal cancels even a delivery that has nobody to
    // wait for.
    if (cancel.fired()) co_return ChannelTurn::Cancelled;
    if (!previous) co_return ChannelTurn::GoOn;

    // The first of the two ends the race; the other's wait is taken back. The
    // turn goes as a signal, true for GoOn.
    struct Race {
        std::mutex mutex;
        std::optional<messaging::OneshotSender<bool>> out;
        // Swapping `out` away under the lock lets only the first caller send; a later one finds it
        // empty and does nothing.
        void finish(ChannelTurn turn) {
            std::optional<messaging::OneshotSender<bool>> sender;
            {
                std::lock_guard lock(mutex);
                sender.swap(out);
            }
            if (sender) (void)sender->send(turn == ChannelTurn::GoOn);
        }
    };
    auto [sender, outcome] = messaging::oneshot<bool>();
    auto race = std::make_shared<Race>();
    race->out = std::move(sender);
    // The flag is ignored: a dropped signal cancels the turn just as a fired one does.
    auto waiting = cancel.on_end([race](bool) { race->finish(ChannelTurn::Cancelled); });
    auto before = std::make_shared<DeliveryTurn>(std::move(*previous));
    const auto executor = co_await asio::this_coro::executor;
    // The result is ignored too: an earlier delivery that went away without sending must not hold
    // up the ones behind it.
    messaging::async_receive(*before, asio::bind_executor(executor, [race, before](messaging::RecvResult<bool>) {
                                 race->finish(ChannelTurn::GoOn);
                             }));
    auto turn = co_await ovapp::detail::receive_signal(outcome);
    before->cancel_waker();
    co_return turn && *turn ? ChannelTurn::GoOn : ChannelTurn::Cancelled;
}

// The token guards against removing a successor: if the channel was replaced under the same key
// since the caller read its token, the new entry stays.
asio::awaitable<void> remove_channel_if_current(appservice::PageService service,
                                                std::pair<std::string, SessionWorkId> key, std::uint64_t token) {
    const auto page = service.bridge_state();
    auto guard = co_await page->mutex.lock();
    if (!guard) co_return;
    auto found = page->state.channels.find(key);
    if (found == page->state.channels.end() || found->second.token != token) co_return;
    auto removed = std::move(found->second);  // released after the lock
    page->state.channels.erase(found);
    // Unlocked by hand because `removed` is destroyed before `guard`. Its destruction may drop the
    // last cancel sender and so run waiters' callbacks, which should not happen under the page
    // lock.
    guard->unlock();
}

}  // namespace orvane::ovapp::bridge
