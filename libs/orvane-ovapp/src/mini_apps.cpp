#include "orvane/ovapp/mini_apps.h"

#include <tuple>

#include "appservice/process_state.h"
#include "bridge/process_state.h"
#include "core/process_state.h"
#include "session/process_state.h"
#include "update/process_state.h"

namespace orvane::ovapp {
namespace {

constinit base::OwnerRegistration<MiniApps> g_registered;

// The script-runtime layer keeps its own.
struct OwnStates {
    detail::CoreState core;
    detail::UpdateState update;
    detail::SessionState session;
    detail::BridgeState bridge;
};

// Leaked: detached tasks of a run without a host may read it until exit.
OwnStates& own_states() {
    static auto* states = new OwnStates;
    return *states;
}

}  // namespace

MiniApps::MiniApps()
    : appservice_(std::make_unique<detail::AppServicePart>()),
      core_(std::make_unique<detail::CoreState>()),
      update_(std::make_unique<detail::UpdateState>()),
      session_(std::make_unique<detail::SessionState>()),
      bridge_(std::make_unique<detail::BridgeState>()) {
    registered_ = g_registered.add(*this);
}

MiniApps::~MiniApps() {
    if (registered_) g_registered.remove(*this);
}

template <class State>
detail::StateRef<State>::StateRef()
    : lease_(g_registered),
      state_(lease_ ? std::get<State*>(std::tuple{lease_->core_.get(), lease_->update_.get(), lease_->session_.get(),
                                                  lease_->bridge_.get()})
                    : std::get<State*>(std::tuple{&own_states().core, &own_states().update, &own_states().session,
                                                  &own_states().bridge})) {}

template class detail::StateRef<detail::CoreState>;
template class detail::StateRef<detail::UpdateState>;
template class detail::StateRef<detail::SessionState>;
template class detail::StateRef<detail::BridgeState>;

}  // namespace orvane::ovapp
