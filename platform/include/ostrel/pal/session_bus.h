#pragma once
// The session bus is used where one runs, never started for the host.
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/pal/environment.h"

namespace ostrel::pal {

// What a D-Bus client reports when the process has no session bus, in place
// of its own complaint about the address below, which means nothing to a person.
inline constexpr std::string_view kNoSessionBusText = "no session bus is available";

// The session-bus address for the process's D-Bus clients when no session
// bus runs: one they fail on at once. None when one runs: named by
// DBUS_SESSION_BUS_ADDRESS, or listening at $XDG_RUNTIME_DIR/bus. Without
// such an address, a client would start a bus for the X display itself
// (dbus-launch), and that bus outlives the process.
std::optional<std::string> absent_session_bus_address(const EnvLookup& env = system_env);

// Sets that address in the environment when no session bus runs. Before any
// thread starts: it changes the environment.
void use_only_a_running_session_bus();

// True when the environment's session-bus address is the one above: a client
// then answers kNoSessionBusText without trying it.
bool session_bus_absent(const EnvLookup& env = system_env);

}  // namespace ostrel::pal
