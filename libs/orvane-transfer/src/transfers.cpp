#include "orvane/transfer/transfers.h"

#include "process_state.h"

namespace orvane::transfer {
namespace {

constinit base::OwnerRegistration<detail::TransferState> g_registered;

// Leaked: downloads on worker threads of a run without a host may end until exit.
detail::TransferState& own_state() {
    static auto* state = new detail::TransferState;
    return *state;
}

}  // namespace

Transfers::Transfers() : state_(g_registered) {}

Transfers::~Transfers() = default;

detail::StateRef::StateRef() : base::StateRef<TransferState>(g_registered, own_state) {}

}  // namespace orvane::transfer
