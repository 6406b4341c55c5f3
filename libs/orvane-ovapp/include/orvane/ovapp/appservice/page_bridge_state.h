#pragma once
// The logic side's bridge record of one page: where answers for a page
// document go (BridgeRoute), the page's PageBridgeState behind one
// asynchronous lock, the channels the page opened toward logic with their
// listeners, and the cancel signal that ties running work to a page document
// or to one channel.
//
// Threads: PageBridgeState and ChannelListeners belong to the app's logic
// worker: their lock and cells are taken on that thread only. BridgeRoute,
// the one-shot ends and the cancel signal ends are thread-safe.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include <orvane/messaging/channel.h>
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {
class PageService;
}

namespace orvane::ovapp::bridge {

// The id of one session work of a page document (unsigned 64-bit counter).
using SessionWorkId = std::uint64_t;

// Where answers for one page document go: the session id of a version-3
// session and an opaque reply target that page hosting's post reads.
struct BridgeRoute {
    std::optional<std::string> session_id;
    std::shared_ptr<const void> target;
    std::uint64_t target_a = 0;
    std::uint64_t target_b = 0;
};

// ---- Cancel signal -------------------------------------------------------------

namespace detail {
struct CancelState;
}

// A watched boolean, false until fired. Sender handles are shared: the signal
// counts as dropped once the last handle is gone without firing, and that
// also ends every receiver's wait. Once fired it stays fired.
class CancelSignalSender {
public:
    void fire() const;
    bool fired() const;
    // True when both handles belong to one signal.
    bool same_signal(const CancelSignalSender& other) const { return core_ == other.core_; }

private:
    friend class CancelSignalReceiver;
    friend std::pair<CancelSignalSender, class CancelSignalReceiver> cancel_signal();
    friend CancelSignalReceiver subscribe(const CancelSignalSender& sender);
    struct Core;
    std::shared_ptr<Core> core_;
};

class CancelSignalReceiver {
public:
    CancelSignalReceiver() = default;
    bool fired() const;
    // Completes with true once the signal fires, false once every sender
    // handle is gone without firing (at once in either case when it already
    // happened). A cancelled wait leaves nothing behind; it then gives false.
    asio::awaitable<bool> wait() const;

    // A callback-style wait: `done` runs once, with the outcome above, on the
    // thread that fires or drops the signal (or at once). Dropping the
    // returned handle before then takes the callback out.
    class Waiting {
    public:
        Waiting() = default;
        Waiting(Waiting&& other) noexcept
            : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
        Waiting& operator=(Waiting&& other) noexcept;
        ~Waiting() { reset(); }
        void reset();

    private:
        friend class CancelSignalReceiver;
        std::weak_ptr<detail::CancelState> state_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Waiting on_end(std::move_only_function<void(bool fired)> done) const;

    // Callbacks waiting on the signal (for tests of clean-up).
    std::size_t waiting_count() const;

private:
    friend std::pair<CancelSignalSender, CancelSignalReceiver> cancel_signal();
    friend CancelSignalReceiver subscribe(const CancelSignalSender& sender);
    friend class CancelSignalSender;
    std::shared_ptr<detail::CancelState> state_;
};

std::pair<CancelSignalSender, CancelSignalReceiver> cancel_signal();
// A new receiver of the signal of `sender`.
CancelSignalReceiver subscribe(const CancelSignalSender& sender);

// ---- Access-checked cell ---------------------------------------------------------

// A single-threaded cell that checks its use: shared borrows read, an
// exclusive borrow writes; an exclusive borrow while any other borrow is
// held (or a shared one while an exclusive is) is a fatal error.
template <class T>
class AccessCell {
public:
    explicit AccessCell(T value = T{}) : value_(std::move(value)) {}

    class Shared {
    public:
        explicit Shared(const AccessCell& cell) : cell_(&cell) {
            if (cell.exclusive_) fatal("already mutably borrowed");
            ++cell.shared_;
        }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        ~Shared() { --cell_->shared_; }
        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

    private:
        const AccessCell* cell_;
    };
    class Exclusive {
    public:
        explicit Exclusive(AccessCell& cell) : cell_(&cell) {
            if (cell.exclusive_ || cell.shared_ != 0) fatal("already borrowed");
            cell.exclusive_ = true;
        }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        ~Exclusive() { cell_->exclusive_ = false; }
        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

    private:
        AccessCell* cell_;
    };

    Shared borrow() const { return Shared(*this); }
    Exclusive borrow_mut() { return Exclusive(*this); }

    // Reads without a borrow, for the collector's marking pass only.
    const T& unchecked() const { return value_; }

private:
    [[noreturn]] static void fatal(const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
    T value_;
    mutable std::size_t shared_ = 0;
    mutable bool exclusive_ = false;
};

// ---- Asynchronous lock -----------------------------------------------------------

// An asynchronous mutex for tasks of one logic worker: lock() suspends the
// task, not the thread. Waiters are served in the order they came.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() {
            if (auto* m = std::exchange(mutex_, nullptr)) m->release();
        }
        bool owns_lock() const { return mutex_ != nullptr; }

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    // The guard, or none when the waiting task was cancelled.
    asio::awaitable<std::optional<Guard>> lock();
    // The guard when the mutex is free now.
    std::optional<Guard> try_lock();
    bool locked() const;

private:
    void release();
    mutable std::mutex mutex_;
    bool locked_ = false;
    // A hand-over sends true (a one-shot signal, whose wait is compiled once).
    std::deque<messaging::OneshotSender<bool>> waiters_;
};

// ---- Records ---------------------------------------------------------------------

// The listeners of one channel the page opened, shared by its entry and the
// channel object's `on` function.
struct ChannelListeners {
    std::uint64_t data_generation = 0;
    std::uint64_t close_generation = 0;
    std::uint64_t counter = 0;
    std::optional<vesk::Value> data_listener;
    std::optional<vesk::Value> close_listener;

    void gc_mark(const vesk::GcMarker& mark) const;
};
using SharedChannelListeners = std::shared_ptr<AccessCell<ChannelListeners>>;

// Completion of one piece of work on a channel (the open, then each delivery).
using DeliveryDone = messaging::OneshotSender<bool>;
using DeliveryTurn = messaging::OneshotReceiver<bool>;

struct ChannelEntry {
    std::optional<DeliveryTurn> pending_delivery;
    std::optional<BridgeRoute> route;
    CancelSignalSender cancel;
    SharedChannelListeners listeners;
    std::uint64_t token = 0;
    std::uint64_t seq = 0;  // of the next "ch.data" the logic sends
};

// A state patch waiting for its "state.ack".
struct PendingStateAck {
    std::optional<SessionWorkId> binding;
    std::optional<BridgeRoute> route;
    vesk::Value callback;
};

// The logic side's bridge record of one page. Initial values as below.
struct PageBridgeState {
    std::optional<SessionWorkId> current_binding;
    std::optional<SessionWorkId> highest_binding;
    std::map<std::uint64_t, PendingStateAck> pending_acks;  // by rev
    std::map<std::pair<std::string, SessionWorkId>, ChannelEntry> channels;
    std::map<SessionWorkId, CancelSignalSender> cancel_signals;
    std::uint64_t rev = 0;
    std::uint64_t next_channel_token = 0;
    bool snapshot_needed = true;

    // Every script value the record keeps (acknowledgement callbacks, channel
    // listeners) reaches the collector. Runs on the worker between steps.
    void gc_mark(const vesk::GcMarker& mark) const;
};

// One page's state behind its asynchronous lock, shared by every copy of the
// page service and every task working for it.
struct SharedPageBridgeState {
    AsyncMutex mutex;
    PageBridgeState state;
};

// ---- Steps -----------------------------------------------------------------------

// Whether `binding` is the current binding of the page service's state;
// false for none.
asio::awaitable<bool> is_current_binding(appservice::PageService service, std::optional<SessionWorkId> binding);

// One delivery on a channel, as take_channel_for_delivery hands it out.
struct ChannelDelivery {
    std::optional<DeliveryTurn> previous;  // the work before this one
    DeliveryDone done;                     // completes or drops to release the next one
    std::optional<BridgeRoute> route;
    CancelSignalReceiver cancel;     // the channel's own signal
    CancelSignalSender cancel_sender;
    std::uint64_t token = 0;
    SessionWorkId binding = 0;
};

// Locks the page's state, finds the channel (id, binding) and makes this
// delivery the channel's pending one; none when there is no such channel.
asio::awaitable<std::optional<ChannelDelivery>> take_channel_for_delivery(appservice::PageService service,
                                                                          std::string channel_id,
                                                                          SessionWorkId binding);

enum class ChannelTurn : std::uint8_t { GoOn, Cancelled };

// Waits for a delivery's turn: Cancelled at once when the signal fired, GoOn
// at once without a previous delivery, else the first of the previous one
// ending (completed or dropped: GoOn) and the signal firing or being dropped
// (Cancelled).
asio::awaitable<ChannelTurn> wait_channel_turn(std::optional<DeliveryTurn> previous, CancelSignalReceiver cancel);

// Removes the channel entry at `key` when it carries `token`.
asio::awaitable<void> remove_channel_if_current(appservice::PageService service,
                                                std::pair<std::string, SessionWorkId> key, std::uint64_t token);

}  // namespace orvane::ovapp::bridge
