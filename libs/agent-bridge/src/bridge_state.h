#pragma once
// The state behind AgentBridge, and the lease on the registered bridge that
// the free functions forward through (orvane/base/owner_registration.h).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/owner_registration.h"
#include "ostrel/agent/agent_bridge.h"
#include "ostrel/agent/detect.h"
#include "ostrel/agent/session.h"
#include "ostrel/agent/tools.h"

namespace ostrel::agent {

struct AgentBridge::State {
    // Locked in this order, never the other way.
    std::mutex sessions_mutex;
    std::map<std::string, std::shared_ptr<SessionCore>> sessions;
    std::mutex owners_mutex;
    std::set<std::uint64_t> unloaded_owners;

    std::mutex deferred_mutex;
    DeferredTaskQueue deferred_queue;

    std::mutex tools_mutex;
    std::shared_ptr<const ToolServices> tools;

    std::shared_ptr<ProgramDetector> detector = ProgramDetector::create();
    mutable std::mutex granted_mutex;
    std::optional<std::vector<std::string>> granted_apps;  // set once
    std::atomic<std::uint64_t> next_owner{1};
    std::atomic<std::uint64_t> session_counter{0};  // mixed into session ids
};

// Kills what is left of the session's process group.
void terminate_session_group(SessionCore& session);

using BridgeLease = orvane::base::OwnerRegistration<AgentBridge>::Lease;
// The registered bridge for one short step; never held across a suspension.
BridgeLease registered_bridge();

}  // namespace ostrel::agent
