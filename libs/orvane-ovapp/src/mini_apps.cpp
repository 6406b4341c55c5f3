#include "orvane/ovapp/mini_apps.h"

#include <tuple>

#include "appservice/process_state.h"
#include "bridge/process_state.h"
#include "common/process_state.h"
#include "core/process_state.h"
#include "device/process_state.h"
#include "page/process_state.h"
#include "session/process_state.h"
#include "update/process_state.h"

namespace orvane::ovapp {
namespace {

constinit base::OwnerRegistration<MiniApps> g_registered;

// The common and script-runtime layers keep their own.
struct OwnStates {
    detail::CoreState core;
    detail::PageState page;
    detail::UpdateState update;
    detail::SessionState session;
    detail::DeviceState device;
    detail::BridgeState bridge;
};

// Leaked: detached tasks of a run without a host may read it until exit.
OwnStates& own_states() {
    static auto* states = new OwnStates;
    return *states;
}

}  // namespace

MiniApps::MiniApps()
    : common_(std::make_unique<detail::CommonPart>()),
      appservice_(std::make_unique<detail::AppServicePart>()),
      core_(std::make_unique<detail::CoreState>()),
      page_(std::make_unique<detail::PageState>()),
      update_(std::make_unique<detail::UpdateState>()),
      session_(std::make_unique<detail::SessionState>()),
      device_(std::make_unique<detail::DeviceState>()),
      bridge_(std::make_unique<detail::BridgeState>()) {
    registered_ = g_registered.add(*this);
}

MiniApps::~MiniApps() {
    if (registered_) g_registered.remove(*this);
}

template <class State>
detail::StateRef<State>::StateRef()
    : lease_(g_registered),
      state_(lease_ ? std::get<State*>(std::tuple{lease_->core_.get(), lease_->page_.get(), lease_->update_.get(),
                                                  lease_->session_.get(), lease_->device_.get(), lease_->bridge_.get()})
                    : std::get<State*>(std::tuple{&own_states().core, &own_states().page, &own_states().update,
                                                  &own_states().session, &own_states().device,
                                                  &own_states().bridge})) {}

template class detail::StateRef<detail::CoreState>;
template class detail::StateRef<detail::PageState>;
template class detail::StateRef<detail::SessionState>;
template class detail::StateRef<detail::DeviceState>;
template class detail::StateRef<detail::UpdateState>;
template class detail::StateRef<detail::BridgeState>;

}  // namespace orvane::ovapp
