#include "orvane/ovapp/mini_apps.h"

#include <tuple>

#include "core/process_state.h"
#include "session/process_state.h"

namespace orvane::ovapp {
namespace {

constinit base::OwnerRegistration<MiniApps> g_registered;

struct OwnStates {
    detail::CoreState core;
    detail::SessionState session;
};

// Leaked: detached tasks of a run without a host may read it until exit.
OwnStates& own_states() {
    static auto* states = new OwnStates;
    return *states;
}

}  // namespace

MiniApps::MiniApps()
    : core_(std::make_unique<detail::CoreState>()), session_(std::make_unique<detail::SessionState>()) {
    registered_ = g_registered.add(*this);
}

MiniApps::~MiniApps() {
    if (registered_) g_registered.remove(*this);
}

template <class State>
detail::StateRef<State>::StateRef()
    : lease_(g_registered),
      state_(lease_ ? std::get<State*>(std::tuple{lease_->core_.get(), lease_->session_.get()})
                    : std::get<State*>(std::tuple{&own_states().core, &own_states().session})) {}

template class detail::StateRef<detail::CoreState>;
template class detail::StateRef<detail::SessionState>;

}  // namespace orvane::ovapp
