#pragma once
// AgentBridge: the agent bridge's state for the process. It holds the session
// registry with the owners whose script contexts were torn down, the program
// detector with its cache, the agent-granted app list, the session owner
// counter, and what the host hands in (the deferred task queue, the tool
// services).
//
// The host builds one after the shared async runtime and before the product,
// which fills it at start. The first one built registers itself; the free
// functions of session.h, script_api.h, detect.h and tools.h forward to it
// and answer as their headers say while none is registered (a second one, as
// in tests, is reached only through its members). Tests build their own.
//
// Threads: any thread. The destructor must not run on the shared runtime's
// threads: it waits for forwarded calls in flight.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/owner_registration.h"

namespace ostrel::agent {

class ProgramDetector;

class AgentBridge {
public:
    AgentBridge();
    // Unregisters (waiting for forwarded calls in flight), then kills the
    // process group of every session still registered: the programs must not
    // outlive the host. Tasks still running on the shared runtime keep their
    // sessions and find no registry any more.
    ~AgentBridge();
    AgentBridge(const AgentBridge&) = delete;
    AgentBridge& operator=(const AgentBridge&) = delete;

    // The agent-granted app ids, set once; gives whether this call set them.
    // Until then every caller is refused.
    bool set_granted_apps(std::vector<std::string> app_ids);
    // Whether `app_id` is on the list (exact comparison).
    bool granted(std::string_view app_id) const;

    // The detector of the agent programs, created with the bridge.
    std::shared_ptr<ProgramDetector> detector() const;

    // A new session owner id: 1, 2, ... in the order asked.
    std::uint64_t next_owner_id();

    struct State;  // the registry and holders, private to the library's sources
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
    orvane::base::OwnerRegistration<AgentBridge>::Entry registered_;  // last: unregistered first
};

}  // namespace ostrel::agent
