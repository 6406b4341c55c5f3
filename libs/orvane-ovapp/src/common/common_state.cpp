#include "common/process_state.h"

namespace orvane::ovapp::detail {
namespace {

constinit base::OwnerRegistration<CommonState> g_registered;

// Leaked: worker threads of a run without a host may read it until exit.
CommonState& own_state() {
    static auto* state = new CommonState;
    return *state;
}

}  // namespace

CommonPart::CommonPart() : state_(g_registered) {}

CommonStateRef::CommonStateRef() : base::StateRef<CommonState>(g_registered, &own_state) {}

}  // namespace orvane::ovapp::detail
