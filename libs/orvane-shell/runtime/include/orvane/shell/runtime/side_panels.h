#pragma once
// Side panels of the home control mini-app's window: a declared native panel
// (the terminal, drawn by the window host) or another mini-app shown as an
// aside. Showing a mini-app panel whose window does not exist yet starts one
// open of that mini-app however often it is asked for; every waiting
// completion is answered with its result.
//
// Threads: show and close run on the caller's (window) thread; the panel's
// open runs on the shared asynchronous runtime.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/shell/runtime/services.h"

namespace orvane::shell::runtime {

// The native panel through the host backend, with the placeholder "Terminal
// runtime is disabled"; the backend's error text otherwise.
std::optional<std::string> present_terminal_panel(std::string_view surface_id, std::string_view title,
                                                  std::uint8_t edge);

// Shows the target as a side panel at the edge (4: the declared one). False
// only when a native panel failed to show. The completion is answered once:
// now, or when the panel's open ends.
bool show_side_panel(std::string_view home_app_id, std::string_view surface_id, const SurfaceTarget& target,
                     std::uint8_t edge, PlatformCompletion completion);
// Closes the panel; the first error's text, if any (later steps still run).
std::optional<std::string> close_side_panel(std::string_view home_app_id, std::string_view surface_id,
                                            const SurfaceTarget& target);

}  // namespace orvane::shell::runtime
