#pragma once
// The registered owner object of a library, for the free functions that
// forward to it. The host builds the owner, which registers itself; a free
// function takes a lease for as long as it uses the owner, and the owner's
// destructor unregisters and waits until no lease uses it. Later calls find
// none and answer as their headers say.
//
// Owners nest: one built while another is registered serves until it goes,
// then the one below serves again. A test builds its own owner above the one
// its binary runs on.
//
// Define one per library at namespace scope with `constinit`: it holds only
// atomics and a fixed table, so static destruction leaves it usable.
//
// Threads: any thread. A lease may be taken while another is held (a
// forwarded call that calls another); the owner must not be destroyed from
// within a lease of its own.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace orvane::base {

template <class T>
class OwnerRegistration {
public:
    constexpr OwnerRegistration() = default;
    OwnerRegistration(const OwnerRegistration&) = delete;
    OwnerRegistration& operator=(const OwnerRegistration&) = delete;

    // Registers `owner` above those registered; it serves from now on.
    void add(T& owner) {
        std::lock_guard lock(mutex_);
        if (depth_ == stack_.size()) {
            // A programming error: owners of one library are never nested this deep.
            std::fputs("owner registration: too many nested owners\n", stderr);
            std::abort();
        }
        stack_[depth_++] = &owner;
        owner_.store(&owner);
    }

    // Unregisters `owner` (the one below the top serves again when it was the
    // top) and returns once no lease uses it.
    void remove(T& owner) {
        {
            std::lock_guard lock(mutex_);
            std::size_t at = depth_;
            while (at > 0 && stack_[at - 1] != &owner) --at;
            if (at == 0) return;
            for (; at < depth_; ++at) stack_[at - 1] = stack_[at];
            stack_[--depth_] = nullptr;
            owner_.store(depth_ ? stack_[depth_ - 1] : nullptr);
        }
        for (std::size_t held = leases_.load(); held != 0; held = leases_.load()) leases_.wait(held);
    }

    // How many owners are registered.
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return depth_;
    }

    // The registered owner, kept for as long as the lease lives; false when none.
    class Lease {
    public:
        explicit Lease(OwnerRegistration& registration) : registration_(registration) {
            // Counted before the owner is read: remove() clears the owner, then
            // waits for the count, so a lease either sees none or is waited for.
            registration_.leases_.fetch_add(1);
            owner_ = registration_.owner_.load();
        }
        ~Lease() {
            if (registration_.leases_.fetch_sub(1) == 1) registration_.leases_.notify_all();
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        T* operator->() const { return owner_; }
        T& operator*() const { return *owner_; }
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        OwnerRegistration& registration_;
        T* owner_ = nullptr;
    };

    Lease lease() { return Lease(*this); }

    // An owner's registration for as long as it lives. Held as the owner's
    // last member, it goes before the rest: calls in flight end while the
    // owner is still whole.
    class Entry {
    public:
        Entry(OwnerRegistration& registration, T& owner)
            : registration_(registration), owner_(owner) {
            registration_.add(owner_);
        }
        ~Entry() { end(); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        // Unregisters now, for a destructor whose own work must follow the
        // last forwarded call.
        void end() {
            if (std::exchange(added_, false)) registration_.remove(owner_);
        }

    private:
        OwnerRegistration& registration_;
        T& owner_;
        bool added_ = true;
    };

private:
    std::atomic<T*> owner_{nullptr};  // the top of stack_, read without the lock
    std::atomic<std::size_t> leases_{0};
    std::mutex mutex_;
    std::array<T*, 8> stack_{};
    std::size_t depth_ = 0;
};

}  // namespace orvane::base
