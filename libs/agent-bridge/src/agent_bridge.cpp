#include "ostrel/agent/agent_bridge.h"

#include <mutex>
#include <utility>

#include "bridge_state.h"

namespace ostrel::agent {
namespace {

constinit orvane::base::OwnerRegistration<AgentBridge> g_registration;

}  // namespace

BridgeLease registered_bridge() { return g_registration.lease(); }

AgentBridge::AgentBridge() : state_(std::make_unique<State>()), registered_(g_registration, *this) {}

AgentBridge::~AgentBridge() {
    registered_.end();
    std::lock_guard lock(state_->sessions_mutex);
    for (const auto& [id, session] : state_->sessions) terminate_session_group(*session);
}

bool AgentBridge::set_granted_apps(std::vector<std::string> app_ids) {
    std::lock_guard lock(state_->granted_mutex);
    if (state_->granted_apps) return false;
    state_->granted_apps = std::move(app_ids);
    return true;
}

bool AgentBridge::granted(std::string_view app_id) const {
    std::lock_guard lock(state_->granted_mutex);
    if (!state_->granted_apps) return false;
    for (const auto& granted : *state_->granted_apps)
        if (granted == app_id) return true;
    return false;
}

std::shared_ptr<ProgramDetector> AgentBridge::detector() const { return state_->detector; }

std::uint64_t AgentBridge::next_owner_id() { return state_->next_owner.fetch_add(1); }

}  // namespace ostrel::agent
