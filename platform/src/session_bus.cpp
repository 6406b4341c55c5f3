#include "ostrel/pal/session_bus.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ostrel::pal {

std::optional<std::string> absent_session_bus_address(const EnvLookup& env) {
    if (const auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return std::nullopt;
    if (const auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        std::error_code ec;
        if (std::filesystem::is_socket(std::filesystem::path(*runtime) / "bus", ec)) return std::nullopt;
    }
    // A transport no client has: each connection fails with that reason.
    return "disabled:";
}

void use_only_a_running_session_bus() {
    if (const auto address = absent_session_bus_address()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
}

}  // namespace ostrel::pal
