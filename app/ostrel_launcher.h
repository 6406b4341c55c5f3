#pragma once
// What the `ostrel` launcher and the host it starts agree on.

namespace ostrel {

// The host's file, beside the launcher in an install.
inline constexpr const char* kHostExecutableName = "ostrel-host";
// Names the launcher in the host's environment; the host takes it out at start.
inline constexpr const char* kLauncherVariable = "OSTREL_LAUNCHER";

}  // namespace ostrel
