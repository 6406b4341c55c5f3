#include "orvane/control_runtime/extra_namespaces.h"

#include <algorithm>
#include <array>

namespace orvane::control_runtime {
namespace {

constexpr std::array<std::string_view, 8> kReservedNamespaces = {"app",  "browser", "control", "desktop",
                                                                 "echo", "ovapp",   "runner",  "session"};

}  // namespace

bool is_reserved_control_namespace(std::string_view name) {
    return std::find(kReservedNamespaces.begin(), kReservedNamespaces.end(), name) != kReservedNamespaces.end();
}

}  // namespace orvane::control_runtime
