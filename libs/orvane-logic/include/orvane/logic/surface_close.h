#pragma once
// Surface closes as the script API learns of them: the close-reason texts,
// the process-wide registries of visibility watchers and close waiters that
// surface handles register, and notify_surface_closed, through which the
// shell runtime reports every close it decides.
//
// Threads: any. Each registry has its own lock, held only for its map
// operation and never together with the other; reasons are sent after the
// lock is released.
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::logic {

// "user", "programmatic", "owner_closed", "app_closed", "reclaimed",
// "failed", "unknown".
inline constexpr std::string_view kSurfaceCloseReasons[] = {"user",      "programmatic", "owner_closed", "app_closed",
                                                            "reclaimed", "failed",       "unknown"};

// The reason trimmed and matched exactly: one of the texts above, "failed"
// also for "surface_failed", "unknown" for none or empty; anything else gives
// "unknown" after the warning "unknown surface close reason:
// surface_id=<id>, reason=<trimmed reason>" (target orvane_logic::surface).
std::string_view normalize_close_reason(std::string_view surface_id, std::optional<std::string_view> reason);

// Visibility values for one watcher of a surface; ends when the surface
// closes.
class SurfaceVisibilityChannel {
public:
    void send(bool visible);
    void close();
    // The next value; none once the channel has ended and is drained.
    std::optional<bool> receive();
    bool closed() const;
    // From now on each value goes to `deliver` (on the sending thread, no
    // lock held) instead of the queue; values queued before go first. The
    // channel's end drops it.
    void listen(std::function<void(bool)> deliver);

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<bool> values_;
    bool closed_ = false;
    std::function<void(bool)> deliver_;
};

// Registers a watcher of `surface_id` whose last value is `visible`; ended
// watchers of the id are dropped first.
std::shared_ptr<SurfaceVisibilityChannel> watch_surface_visibility(std::string_view surface_id, bool visible);
// Ends `channel` and takes it out of the registry (a watcher whose side went).
void unwatch_surface_visibility(std::string_view surface_id, const std::shared_ptr<SurfaceVisibilityChannel>& channel);
// Gives every watcher of `surface_id` whose last value differs `visible`.
void report_surface_visibility(std::string_view surface_id, bool visible);
// Sets the last value of every watcher of `surface_id` without sending, so
// that the same change reported later by the host is not passed on again.
void record_surface_visibility(std::string_view surface_id, bool visible);

// A one-shot wait for the close reason of `surface_id`.
std::future<std::string> wait_for_surface_close(std::string_view surface_id);

// A close waiter: called once, on the notifying thread with no registry lock
// held, with the normalised reason. A dropped waiter is never called.
using SurfaceCloseWaiter = std::function<void(std::string reason)>;
// Registers `waiter` under `surface_id`; the token removes it again.
std::uint64_t register_close_waiter(std::string_view surface_id, SurfaceCloseWaiter waiter);
// Removes the waiter of `token`, wherever it moved; nothing when it is gone.
void remove_close_waiter(std::uint64_t token);
// Drops every waiter of `surface_id`.
void drop_surface_close_waiters(std::string_view surface_id);
// Appends the waiters of `from` to those of `to` (a surface reused under
// another id): a close of `to` then reaches them.
void move_surface_close_waiters(std::string_view from, std::string_view to);

// The close of `surface_id` (trimmed; blank: false and nothing changes): its
// watchers' channels end, and its close waiters get the normalised reason.
// True when waiters were woken.
bool notify_surface_closed(std::string_view surface_id, std::string_view reason);

}  // namespace orvane::logic
