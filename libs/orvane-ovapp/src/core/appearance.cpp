#include "orvane/ovapp/core/appearance.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::ovapp {
namespace {

struct OverrideCell {
    std::shared_mutex mutex;
    std::uint8_t value = 0;
};

// Created on first use, by the first reader or the setter.
OverrideCell& override_cell() {
    static OverrideCell cell;
    return cell;
}

std::atomic<std::uint8_t> g_system_dark{0};

}  // namespace

std::uint8_t host_appearance_override() {
    auto& cell = override_cell();
    std::shared_lock lock(cell.mutex);
    return cell.value;
}

void write_host_appearance_override(std::uint8_t value) {
    auto& cell = override_cell();
    std::unique_lock lock(cell.mutex);
    cell.value = value;
}

bool system_prefers_dark() { return g_system_dark.load(std::memory_order_relaxed) != 0; }
void set_system_prefers_dark(bool dark) { g_system_dark.store(dark ? 1 : 0, std::memory_order_relaxed); }

bool host_prefers_dark() {
    const auto value = host_appearance_override();
    if (value == static_cast<std::uint8_t>(HostAppearanceOverride::Light)) return false;
    if (value != 0) return true;
    return current_platform() != nullptr && system_prefers_dark();
}

bool appearance_is_dark(std::uint8_t preference) {
    if (preference == 0) return host_prefers_dark();
    return preference != 1;
}

}  // namespace orvane::ovapp
