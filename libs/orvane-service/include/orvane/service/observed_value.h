#pragma once
// A process-wide latest value with a revision, watched without backlog.
//
// Publications are taken only in revision order: one whose revision is not
// newer than the held one is dropped (the very first is taken whatever its
// revision). A watcher holds at most one pending value: a slow reader sees only
// the newest value that differs from what it delivered last, and a change
// undone before it was read leaves nothing pending.
//
// Threads: any thread publishes; a watcher is polled by one task at a time.
// Lock order: the value's lock, then a watcher's; wakers run with no lock held.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::service {

// Wakes the task that polled a watcher. `task` tells two wakers of one task
// apart from those of another.
struct ObserverWaker {
    const void* task = nullptr;
    std::function<void()> wake;
};

template <class T>
class ObservedValue {
    struct Watcher {
        std::mutex mutex;
        std::optional<T> pending;
        std::optional<T> last;
        std::optional<ObserverWaker> waker;
    };

public:
    // A subscription: dropping it leaves the value at once.
    class Handle {
    public:
        Handle(Handle&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_), watcher_(std::move(other.watcher_)) {}
        Handle& operator=(Handle&&) = delete;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle() {
            if (owner_) owner_->unsubscribe(id_);
        }

        // One poll: the pending value, taken; or none, with `waker` kept to be
        // woken when a value becomes pending.
        std::optional<T> next(ObserverWaker waker) {
            std::lock_guard lock(watcher_->mutex);
            auto value = std::exchange(watcher_->pending, std::nullopt);
            if (!value) {
                if (!watcher_->waker || watcher_->waker->task != waker.task) watcher_->waker = std::move(waker);
                return std::nullopt;
            }
            watcher_->last = *value;
            return value;
        }

    private:
        friend class ObservedValue;
        Handle(ObservedValue* owner, std::uint64_t id, std::shared_ptr<Watcher> watcher)
            : owner_(owner), id_(id), watcher_(std::move(watcher)) {}
        ObservedValue* owner_;
        std::uint64_t id_;
        std::shared_ptr<Watcher> watcher_;
    };

    void publish(std::uint64_t revision, T value) {
        std::vector<std::function<void()>> wake;
        {
            std::lock_guard lock(mutex_);
            if (value_ && revision_ >= revision) return;
            revision_ = revision;
            if (value_ && *value_ == value) return;
            value_ = std::move(value);
            for (auto& [id, watcher] : watchers_) {
                std::lock_guard watcher_lock(watcher->mutex);
                // A change and its undoing cancel out.
                if (watcher->last && *watcher->last == *value_) {
                    watcher->pending.reset();
                    continue;
                }
                watcher->pending = *value_;
                if (watcher->waker) wake.push_back(std::move(std::exchange(watcher->waker, std::nullopt)->wake));
            }
        }
        for (auto& w : wake)
            if (w) w();
    }

    // Reading the value and registering happen under one lock, so no
    // publication falls between them.
    Handle watch() {
        auto watcher = std::make_shared<Watcher>();
        std::lock_guard lock(mutex_);
        const auto id = next_id_++;
        watcher->pending = value_;
        watchers_.emplace_back(id, watcher);
        return Handle(this, id, std::move(watcher));
    }

    std::optional<T> value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    std::uint64_t revision() const {
        std::lock_guard lock(mutex_);
        return revision_;
    }
    // Watcher ids in list order.
    std::vector<std::uint64_t> watcher_ids() const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> ids;
        for (const auto& entry : watchers_) ids.push_back(entry.first);
        return ids;
    }

private:
    // The last entry takes the place of the removed one.
    void unsubscribe(std::uint64_t id) {
        std::shared_ptr<Watcher> released;
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < watchers_.size(); ++i) {
            if (watchers_[i].first != id) continue;
            released = std::move(watchers_[i].second);
            if (i + 1 != watchers_.size()) watchers_[i] = std::move(watchers_.back());
            watchers_.pop_back();
            return;
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Watcher>>> watchers_;
    std::optional<T> value_;
    std::uint64_t revision_ = 0;
    std::uint64_t next_id_ = 0;
};

}  // namespace orvane::service
