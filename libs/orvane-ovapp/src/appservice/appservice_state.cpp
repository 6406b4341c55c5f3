#include "appservice/process_state.h"

namespace orvane::ovapp::detail {
namespace {

constinit base::OwnerRegistration<AppServiceState> g_registered;

// Leaked: logic workers of a run without a host may read it until exit.
AppServiceState& own_state() {
    static auto* state = new AppServiceState;
    return *state;
}

}  // namespace

AppServicePart::AppServicePart() { registered_ = g_registered.add(state_); }

AppServicePart::~AppServicePart() {
    if (registered_) g_registered.remove(state_);
}

AppServiceStateRef::AppServiceStateRef() : lease_(g_registered), state_(lease_ ? &*lease_ : &own_state()) {}

}  // namespace orvane::ovapp::detail
