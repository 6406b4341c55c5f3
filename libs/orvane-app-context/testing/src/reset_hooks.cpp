/*
 * Empties four slots with reset() in one call, and the app data directory slot separately by
 * installing a null pointer.
 */
#include "orvane/app_context/testing/reset_hooks.h"

#include "slots.h"

namespace orvane::app_context::testing {

void reset_process_slots() {
    detail::app_config_slot().reset();
    detail::service_env_slot().reset();
    detail::host_feature_flags_slot().reset();
    detail::display_language_provider_slot().reset();
}

void reset_app_data_dir() { detail::app_data_dir_slot().install(nullptr); }

}  // namespace orvane::app_context::testing
