/*
 * Holds the single registration through which CommonPart publishes its state and CommonStateRef
 * finds it.
 */
#include "common/process_state.h"

namespace orvane::ovapp::detail {
namespace {

// Constant initialization makes it usable from other static constructors.
constinit base::OwnerRegistration<CommonState> g_registered;

}  // namespace

CommonPart::CommonPart() : state_(g_registered) {}

CommonStateRef::CommonStateRef() : base::StateRef<CommonState>(g_registered) {}

}  // namespace orvane::ovapp::detail
