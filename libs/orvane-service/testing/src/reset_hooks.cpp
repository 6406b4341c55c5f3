/*
 * Puts the library's process-wide state back between tests, so that what one test installed or
 * queued does not reach the next. Slots are emptied by installing null or by their own reset,
 * queues are cleared in place, and the intent store is overwritten with a fresh one.
 */
#include "orvane/service/testing/reset_hooks.h"

#include "orvane/app_context/testing/reset_hooks.h"
#include "orvane/service/navigation_intents.h"
#include "process_state.h"

namespace orvane::service::testing {

void reset_app_link_handler() { detail::app_link_handler_slot().install(nullptr); }

void reset_native_runtime() {
    detail::native_runtime_slot().install(nullptr);
    app_context::testing::reset_app_data_dir();
}

void reset_navigation_dispatch() {
    auto& state = detail::navigation_dispatch_state();
    state.notice.install(nullptr);
    state.page_opener.install(nullptr);
    state.app_opener.install(nullptr);
    state.page_validator.install(nullptr);
    state.waiter_starter.install(nullptr);
    {
        // The block ends this handle's life before the taps are fetched, so the two queues are not
        // held together.
        auto queue = pending_activations();
        queue->clear();
        state.host_ready.store(false);
        state.next_sequence.store(0);
    }
    auto taps = pending_notification_taps();
    taps->clear();
}

void reset_navigation_intents() {
    auto store = lock_navigation_intents();
    *store = NavigationIntentStore{};
}

void reset_navigation_routes() { detail::navigation_route_slot().reset(); }

}  // namespace orvane::service::testing
