#pragma once
// The one registered owner object of a library, for the free functions that
// forward to it. The host builds the owner, which registers itself; a free
// function takes a lease for as long as it uses the owner, and the owner's
// destructor unregisters and waits until no lease uses it. Later calls find
// none and answer as their headers say.
//
// Define one per library at namespace scope with `constinit`: it holds only
// atomics, so static destruction leaves it usable.
//
// Threads: any thread. A lease may be taken while another is held (a
// forwarded call that calls another); the owner must not be destroyed from
// within a lease of its own.
#include <atomic>
#include <cstddef>
#include <utility>

namespace orvane::base {

template <class T>
class OwnerRegistration {
public:
    constexpr OwnerRegistration() = default;
    OwnerRegistration(const OwnerRegistration&) = delete;
    OwnerRegistration& operator=(const OwnerRegistration&) = delete;

    // False when another owner is registered: that one stays.
    bool add(T& owner) {
        T* none = nullptr;
        return owner_.compare_exchange_strong(none, &owner);
    }

    // Unregisters `owner` (when it is the registered one) and returns once no
    // lease uses it.
    void remove(T& owner) {
        T* expected = &owner;
        if (!owner_.compare_exchange_strong(expected, nullptr)) return;
        for (std::size_t held = leases_.load(); held != 0; held = leases_.load()) leases_.wait(held);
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
            : registration_(registration), owner_(owner), added_(registration.add(owner)) {}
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
        bool added_;
    };

private:
    std::atomic<T*> owner_{nullptr};
    std::atomic<std::size_t> leases_{0};
};

}  // namespace orvane::base
