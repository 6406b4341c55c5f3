/*
 * Puts the process-wide slots, caches and handlers of the mini-app runtime back to their empty
 * state, or installs a test's own provider and clocks. Each function takes a reference to the
 * state it needs and locks the mutex that guards the slot. Slots that own objects are mostly
 * swapped with a local, so that destructors run once the lock is gone. Surfaces take two steps:
 * the state table is emptied first, then the presentation layer and its handlers.
 */
#include "orvane/ovapp/testing/reset_hooks.h"

#include "bridge/process_state.h"
#include "common/process_state.h"
#include "core/process_state.h"
#include "manager/manager_internal.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/session/language_delivery.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "session/process_state.h"
#include "session/surface_internal.h"
#include "session/surface_tables.h"

namespace orvane::ovapp::testing {

void reset_platform_handle() {
    std::shared_ptr<const PlatformHandle> old;  // released after the lock
    // Declared before the lock guard so that it is destroyed after it: the mutex lives inside the
    // state this reference gives access to.
    const detail::CommonStateRef state;
    std::lock_guard lock(state->platform_mutex);
    old.swap(state->platform);
}

void reset_first_frame() { detail::CoreStateRef()->first_frame_seen.store(false); }

void set_registry_provider(std::shared_ptr<OvAppRegistryProvider> provider) {
    auto& slot = detail::process_registry_provider();
    std::lock_guard lock(slot.mutex);
    // After the swap the by-value parameter holds the former provider, which is released only
    // after the lock guard has gone.
    slot.provider.swap(provider);
}

void set_registry_clock(std::function<std::chrono::steady_clock::time_point()> monotonic,
                        std::function<std::int64_t()> unix_seconds) {
    const detail::CoreStateRef state;
    // Each clock is handled on its own, so a test may replace just one. An empty function is
    // turned into null rather than wrapped, since calling it would throw.
    state->registry_monotonic_clock.install(
        monotonic ? std::make_shared<detail::RegistryMonotonicClock>(std::move(monotonic)) : nullptr);
    state->registry_unix_clock.install(
        unix_seconds ? std::make_shared<detail::RegistryUnixClock>(std::move(unix_seconds)) : nullptr);
}

void reset_registry_caches() {
    const detail::CoreStateRef state;
    {
        // The caches are locked one after another, never nested, so this function imposes no lock
        // order on them.
        std::lock_guard lock(state->registry_memo.mutex);
        state->registry_memo.entries.clear();
    }
    {
        std::lock_guard lock(state->app_display_cache.mutex);
        state->app_display_cache.entries.clear();
    }
    std::lock_guard lock(state->registry_refresh.mutex);
    state->registry_refresh.attempts.clear();
    state->running_registry_refreshes->clear();
}

void reset_app_source_overrides() {
    std::unique_ptr<detail::AppSourceOverrideMap> old;  // released after the lock
    const detail::CommonStateRef state;
    std::lock_guard lock(state->app_source_mutex);
    // Leaves a null pointer, not an empty map, which is why app_source_override_map_exists reports
    // false afterwards.
    old.swap(state->app_sources);
}

bool app_source_override_map_exists() {
    const detail::CommonStateRef state;
    std::lock_guard lock(state->app_source_mutex);
    return state->app_sources != nullptr;
}

void reset_host_appearance() {
    write_host_appearance_override(std::uint8_t{0});
    // Once the override is gone the system preference decides, so a dark preference left by an
    // earlier test would show through without this.
    set_system_prefers_dark(false);
}

void reset_native_resource_grant_resolvers() {
    const detail::CoreStateRef state;
    state->app_resource_grant.install(nullptr);
    state->devtools_grant.install(nullptr);
}

void reset_ovapps_manager() {
    {
        std::shared_ptr<OvApps> old;
        old.swap(*detail::SessionStateRef()->manager.lock());  // released after the lock
    }
    publish_instance_map(nullptr);
    const detail::BridgeStateRef state;
    auto& profiles = state->test_profiles;
    std::lock_guard lock(profiles.mutex);
    profiles.roots.clear();
}

void reset_metadata_database() {
    std::shared_ptr<MetadataDatabase> old;  // the handle closes after the lock, with its last holder
    const detail::CoreStateRef state;
    std::lock_guard lock(state->metadata_database_mutex);
    old.swap(state->metadata_database);
}

namespace {

void reset_surface_publishing() {
    {
        const detail::SessionStateRef state;
        auto& layer = state->platform_layer;
        std::lock_guard lock(layer.mutex);
        layer.held.reset();
        layer.accepted.clear();
    }
    // The installers run after the block has released the layer's lock, so none of them is called
    // with it held.
    install_surface_presenter(nullptr);
    install_surface_window_command_sink(nullptr);
    install_handler(MainSurfaceChangeHandler{});
    install_surface_closed_notifier(nullptr);
}

}  // namespace

void reset_surface_states() {
    std::unordered_map<std::string, std::shared_ptr<SurfaceState>> old;  // released after the lock
    const detail::SessionStateRef state;
    auto& table = state->surface_states;
    {
        std::lock_guard lock(table.mutex);
        old.swap(table.states);
    }
    // The old surface states are still alive in the local map here; they are destroyed on return,
    // when the presenter and the handlers are already gone.
    reset_surface_publishing();
}

}  // namespace orvane::ovapp::testing
