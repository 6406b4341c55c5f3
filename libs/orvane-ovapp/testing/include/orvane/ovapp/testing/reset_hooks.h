#pragma once
// Test-only hooks for the process-wide state of the mini-app runtime. A test
// binary runs many tests in one process; these calls put the slots back between
// tests. Never call them from product code. They are defined in the testing
// target, over the state that the library's internal headers declare.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvane::ovapp {
struct PlatformHandle;
class OvAppRegistryProvider;
}  // namespace orvane::ovapp

namespace orvane::ovapp::testing {

// Empties the platform slot.
void reset_platform_handle();

// Lets the first-frame handler run once more.
void reset_first_frame();

// Replaces the registered registry provider (null: none registered).
void set_registry_provider(std::shared_ptr<OvAppRegistryProvider> provider);

// Replaces the clocks of the registry records: the monotonic instant behind the
// memo and the refresh-attempt table, and the Unix seconds of fetched_at and the
// staleness checks. Empty functions restore the real clocks.
void set_registry_clock(std::function<std::chrono::steady_clock::time_point()> monotonic,
                        std::function<std::int64_t()> unix_seconds);

// Empties the registry record memo, the app-display cache, the refresh-attempt
// table and the set of running background refreshes.
void reset_registry_caches();

// Removes the app-source override map, as before it was first created.
void reset_app_source_overrides();
// Whether the app-source override map has been created.
bool app_source_override_map_exists();

// Empties the host appearance override (back to "follow the system").
void reset_host_appearance();

// Empties the native resource grant resolver slots.
void reset_native_resource_grant_resolvers();

// Empties the manager singleton and the test-profile map.
void reset_ovapps_manager();

// Empties the window surface state table and the platform surface layer
// (held presentation, presenter, window-command sink, main-change handler,
// surface-closed notifier).
void reset_surface_states();

// Empties the metadata database slot; the handle closes once its last holder
// drops it.
void reset_metadata_database();

}  // namespace orvane::ovapp::testing
