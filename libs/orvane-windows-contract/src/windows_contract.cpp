#include "orvane/windows/windows_contract.h"

#include "process_state.h"

namespace orvane::windows {
namespace {

constinit base::OwnerRegistration<detail::ContractState> g_registered;

}  // namespace

WindowsContract::WindowsContract() : state_(g_registered) {}

WindowsContract::~WindowsContract() = default;

detail::StateRef::StateRef() : base::StateRef<ContractState>(g_registered) {}

}  // namespace orvane::windows
