#pragma once
// The state behind a library's free functions, held by the library's owner
// object: the owner keeps it in an OwnedState, which registers it, and each
// free function reaches it through a StateRef, which leases the registered
// state or, while none is registered (command-line runs, tests that build no
// owner), takes the library's fallback.
//
// Per library: one `constinit OwnerRegistration<State>` at namespace scope, a
// fallback function, and a StateRef subclass whose default constructor hands
// both in, so that call sites read `StateRef()->member`.
//
// Threads: any thread; see owner_registration.h.
#include <memory>

#include "orvane/base/owner_registration.h"

namespace orvane::base {

template <class State>
class OwnedState {
public:
    explicit OwnedState(OwnerRegistration<State>& registration)
        : state_(std::make_unique<State>()), entry_(registration, *state_) {}
    OwnedState(const OwnedState&) = delete;
    OwnedState& operator=(const OwnedState&) = delete;

    State& operator*() const { return *state_; }
    State* operator->() const { return state_.get(); }

private:
    std::unique_ptr<State> state_;
    typename OwnerRegistration<State>::Entry entry_;  // after state_: unregistered before it goes
};

// The registered state or the fallback; a registered one stays while this lives.
template <class State>
class StateRef {
public:
    StateRef(OwnerRegistration<State>& registration, State& (*fallback)())
        : lease_(registration), state_(lease_ ? &*lease_ : &fallback()) {}
    StateRef(const StateRef&) = delete;
    StateRef& operator=(const StateRef&) = delete;

    State* operator->() const { return state_; }
    State& operator*() const { return *state_; }

private:
    typename OwnerRegistration<State>::Lease lease_;
    State* state_;
};

}  // namespace orvane::base
