#pragma once
// Side controls: small interactive items the chrome draws beside a window's
// frame (side 0 left of it, 1 right of it; 2 and 3 not beside the frame).
// Written by the chrome's owner, read by the window host's hit tests.
//
// Threads: any thread; one lock, held only to copy the list.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orvane::windows {

struct SideControl {
    std::string key;
    std::uint8_t side = 0;
    friend bool operator==(const SideControl&, const SideControl&) = default;
};

namespace detail {
struct SideControlRegistry {
    std::mutex lock;
    std::vector<SideControl> items;
};
inline SideControlRegistry& side_control_registry() {
    static SideControlRegistry registry;
    return registry;
}
}  // namespace detail

// Replaces the registry's items (in order).
inline void set_side_controls(std::vector<SideControl> items) {
    auto& r = detail::side_control_registry();
    std::lock_guard guard(r.lock);
    r.items = std::move(items);
}

// A copy of the items in registry order.
inline std::vector<SideControl> side_controls() {
    auto& r = detail::side_control_registry();
    std::lock_guard guard(r.lock);
    return r.items;
}

}  // namespace orvane::windows
