#include "orvane/browser/browser.h"

#include "process_state.h"

namespace orvane::browser {
namespace {

constinit base::OwnerRegistration<Browser> g_registered;

// Leaked: detached tasks of a run without a host may read it until exit.
detail::BrowserProcessState& own_state() {
    static auto* state = new detail::BrowserProcessState;
    return *state;
}

}  // namespace

Browser::Browser() : state_(std::make_unique<detail::BrowserProcessState>()) { registered_ = g_registered.add(*this); }

Browser::~Browser() {
    if (registered_) g_registered.remove(*this);
}

detail::StateRef::StateRef() : lease_(g_registered), state_(lease_ ? lease_->state_.get() : &own_state()) {}

}  // namespace orvane::browser
