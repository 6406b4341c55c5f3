/*
 * Works out whether to draw dark: an app's preference comes first, then the host override, then
 * the system setting.
 */
#include "orvane/ovapp/core/appearance.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "orvane/ovapp/common/platform_handle.h"
#include "core/process_state.h"

namespace orvane::ovapp {

std::uint8_t host_appearance_override() {
    const detail::CoreStateRef state;
    // Declared after `state`, so the lock is released before the reference goes.
    std::shared_lock lock(state->appearance.mutex);
    return state->appearance.override_value;
}

void write_host_appearance_override(std::uint8_t value) {
    const detail::CoreStateRef state;
    std::unique_lock lock(state->appearance.mutex);
    state->appearance.override_value = value;
}

bool system_prefers_dark() {
    return detail::CoreStateRef()->appearance.system_dark.load(std::memory_order_relaxed) != 0;
}

void set_system_prefers_dark(bool dark) {
    detail::CoreStateRef()->appearance.system_dark.store(dark ? 1 : 0, std::memory_order_relaxed);
}

// An override of 0 follows the system, which counts as light while no platform is set; a nonzero
// value other than Light means dark.
bool host_prefers_dark() {
    const auto value = host_appearance_override();
    if (value == static_cast<std::uint8_t>(HostAppearanceOverride::Light)) return false;
    if (value != 0) return true;
    return current_platform() != nullptr && system_prefers_dark();
}

// 0 defers to the host, 1 is light, and other values are dark.
bool appearance_is_dark(std::uint8_t preference) {
    if (preference == 0) return host_prefers_dark();
    return preference != 1;
}

}  // namespace orvane::ovapp
