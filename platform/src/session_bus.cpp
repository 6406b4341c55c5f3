/*
 * Settles whether D-Bus clients have a session bus to use, and if not, stores an address that
 * makes their connections fail. session_bus_absent later recognises that same address.
 */
#include "ostrel/pal/session_bus.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ostrel::pal {

namespace {

// A transport no client has: each connection fails with that reason.
constexpr std::string_view kAbsentAddress = "disabled:";

}  // namespace

std::optional<std::string> absent_session_bus_address(const EnvLookup& env) {
    if (const auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return std::nullopt;
    if (const auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        std::error_code ec;
        // Tests only that the socket exists, not that it answers; an error counts as no socket.
        if (std::filesystem::is_socket(std::filesystem::path(*runtime) / "bus", ec)) return std::nullopt;
    }
    return std::string(kAbsentAddress);
}

bool session_bus_absent(const EnvLookup& env) {
    const auto address = env("DBUS_SESSION_BUS_ADDRESS");
    return address && *address == kAbsentAddress;
}

void use_only_a_running_session_bus() {
    // Overwriting is needed because the variable may be set but empty.
    if (const auto address = absent_session_bus_address()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
}

}  // namespace ostrel::pal
