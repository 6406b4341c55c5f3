#include "orvane/ovapp/mini_apps.h"

#include <tuple>
#include <utility>

#include "orvane/ovapp/common/async_runtime.h"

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

// For an owner destroyed without the host's earlier end (a test's).
constexpr std::chrono::seconds kEndGrace{10};

}  // namespace

MiniApps::MiniApps() : MiniApps(MiniAppsGiven{}) {}

MiniApps::MiniApps(MiniAppsGiven given)
    : given_(std::move(given)),
      common_(std::make_unique<detail::CommonPart>()),
      appservice_(std::make_unique<detail::AppServicePart>()),
      core_(std::make_unique<detail::CoreState>()),
      page_(std::make_unique<detail::PageState>()),
      update_(std::make_unique<detail::UpdateState>()),
      session_(std::make_unique<detail::SessionState>()),
      device_(std::make_unique<detail::DeviceState>()),
      bridge_(std::make_unique<detail::BridgeState>()) {
    core_->registry_monotonic_clock = given_.monotonic_clock;
    core_->registry_unix_clock = given_.unix_clock;
    g_registered.add(*this);
}

MiniApps::~MiniApps() {
    // The shared runtime's tasks read this state until the runtime stops: the
    // last owner to go stops it first when it still runs (code run without
    // the host's stop, which comes before).
    if (g_registered.count() == 1) (void)stop_shared_runtime(kEndGrace);
    // While this still serves: the pages' ends release their components
    // through the core part.
    (void)end_running_apps(kEndGrace);
    g_registered.remove(*this);
}

bool MiniApps::end_running_apps(std::chrono::milliseconds grace) {
    // An app ends once its queued logic has gone (the messages hold it): a
    // page's onLoad or a call still queued is dropped, not run, as the host
    // may be ending and that logic took a loaded machine past the grace.
    appservice_->drop_queued_logic();
    // Taken out of the slots first: an app's end may look the slots up.
    std::shared_ptr<OvApps> manager;
    {
        std::lock_guard lock(session_->manager.mutex);
        manager = std::move(session_->manager.manager);
    }
    std::shared_ptr<const InstanceMap> running;
    {
        std::lock_guard lock(core_->published_instances.mutex);
        running = std::move(core_->published_instances.map);
    }
    manager.reset();
    running.reset();
    const bool ended = appservice_->wait_for_executors(grace);
    // Executors that outlast the end (its grace ran out, or a caller keeps its
    // workers) run the logic of apps started after it.
    appservice_->run_logic_again();
    return ended;
}

std::shared_ptr<OvAppRegistryProvider> detail::given_registry() {
    const auto owner = g_registered.lease();
    return owner && owner->given_.registry ? owner->given_.registry() : nullptr;
}

template <class State>
detail::StateRef<State>::StateRef() : lease_(g_registered), state_(nullptr) {
    if (!lease_) base::no_owner_registered(typeid(State));
    state_ = std::get<State*>(std::tuple{lease_->core_.get(), lease_->page_.get(), lease_->update_.get(),
                                         lease_->session_.get(), lease_->device_.get(), lease_->bridge_.get()});
}

template class detail::StateRef<detail::CoreState>;
template class detail::StateRef<detail::PageState>;
template class detail::StateRef<detail::SessionState>;
template class detail::StateRef<detail::DeviceState>;
template class detail::StateRef<detail::UpdateState>;
template class detail::StateRef<detail::BridgeState>;

}  // namespace orvane::ovapp
