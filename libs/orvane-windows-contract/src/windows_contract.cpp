#include "orvane/windows/windows_contract.h"

#include "process_state.h"

namespace orvane::windows {
namespace {

constinit base::OwnerRegistration<detail::ContractState> g_registered;

// Leaked: window and worker threads of a run without a host may call in until exit.
detail::ContractState& own_state() {
    static auto* state = new detail::ContractState;
    return *state;
}

}  // namespace

WindowsContract::WindowsContract() : state_(g_registered) {}

WindowsContract::~WindowsContract() = default;

detail::StateRef::StateRef() : base::StateRef<ContractState>(g_registered, own_state) {}

}  // namespace orvane::windows
