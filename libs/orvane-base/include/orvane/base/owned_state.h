#pragma once
// The state behind a library's free functions, held by the library's owner
// object: the owner keeps it in an OwnedState, which registers it, and each
// free function reaches it through a StateRef, which leases the registered
// state. Reaching it with no owner built is a fault of the caller: the
// process ends with the state's name and the call's stack.
//
// Per library: one `constinit OwnerRegistration<State>` at namespace scope
// and a StateRef subclass whose default constructor hands it in, so that call
// sites read `StateRef()->member`.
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

// Ends the process: `state` was reached with no owner registered.
[[noreturn]] void no_owner_registered(const std::type_info& state);

// The registered state; it stays while this lives.
template <class State>
class StateRef {
public:
    explicit StateRef(OwnerRegistration<State>& registration) : lease_(registration) {
        if (!lease_) no_owner_registered(typeid(State));
        state_ = &*lease_;
    }
    StateRef(const StateRef&) = delete;
    StateRef& operator=(const StateRef&) = delete;

    State* operator->() const { return state_; }
    State& operator*() const { return *state_; }

private:
    typename OwnerRegistration<State>::Lease lease_;
    State* state_ = nullptr;
};

}  // namespace orvane::base
