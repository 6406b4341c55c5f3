/*
 * Publishes the process's app-service state through a single registration: the part adds its state
 * when constructed and removes it when destroyed, and references lease whatever is registered.
 */
#include "appservice/process_state.h"

#include "orvane/base/owned_state.h"

namespace orvane::ovapp::detail {
namespace {

constinit base::OwnerRegistration<AppServiceState> g_registered;

}  // namespace

AppServicePart::AppServicePart() { g_registered.add(state_); }

AppServicePart::~AppServicePart() { g_registered.remove(state_); }

// A counter, not a flag: two calls here need two run_logic_again calls before it is back at zero.
void AppServicePart::drop_queued_logic() { state_.running_executors->ending.fetch_add(1); }

void AppServicePart::run_logic_again() { state_.running_executors->ending.fetch_sub(1); }

bool AppServicePart::wait_for_executors(std::chrono::milliseconds grace) {
    auto& running = *state_.running_executors;
    std::unique_lock lock(running.mutex);
    return running.ended.wait_for(lock, grace, [&running] { return running.count == 0; });
}

AppServiceStateRef::AppServiceStateRef() : lease_(g_registered), state_(lease_ ? &*lease_ : nullptr) {
    if (!state_) base::no_owner_registered(typeid(AppServiceState));
}

}  // namespace orvane::ovapp::detail
