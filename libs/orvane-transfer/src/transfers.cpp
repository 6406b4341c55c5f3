#include "orvane/transfer/transfers.h"

#include "process_state.h"

namespace orvane::transfer {
namespace {

constinit base::OwnerRegistration<detail::TransferState> g_registered;

}  // namespace

Transfers::Transfers() : state_(g_registered) {}

Transfers::~Transfers() = default;

detail::StateRef::StateRef() : base::StateRef<TransferState>(g_registered) {}

}  // namespace orvane::transfer
