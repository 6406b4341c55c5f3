#pragma once
#include <cstdint>

namespace orvane::ovapp {

// How an instance was created. Only Regular instances run every script-context
// extension; the others run only those registered for all instances.
enum class OvAppKind : std::uint8_t {
    Regular = 0,
    Home = 1,
    ControlSurface = 2,
};

}  // namespace orvane::ovapp
