#include "orvane/browser/browser.h"

#include "process_state.h"

namespace orvane::browser {
namespace {

constinit base::OwnerRegistration<detail::BrowserProcessState> g_registered;

// Leaked: detached tasks of a run without a host may read it until exit.
detail::BrowserProcessState& own_state() {
    static auto* state = new detail::BrowserProcessState;
    return *state;
}

}  // namespace

Browser::Browser() : state_(g_registered) {}

Browser::~Browser() = default;

detail::StateRef::StateRef() : base::StateRef<BrowserProcessState>(g_registered, own_state) {}

}  // namespace orvane::browser
