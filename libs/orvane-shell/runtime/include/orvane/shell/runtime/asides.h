#pragma once
// Asides beside the home mini-app's main: resolving a surface id, promoting a
// mini-app aside into the main area, closing any kind of aside, and the edge
// a side panel docks to.
//
// Threads: the calling shell thread. Failures are warnings, except the
// promotion's answer.
#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane/shell/runtime/services.h"

namespace orvane::shell::runtime {

// The special surface key of the shell terminal.
inline constexpr std::string_view kShellTerminalKey = "shell:terminal";
// set_panel_edge_override's "no override".
inline constexpr std::uint8_t kNoPanelEdge = 4;

// The declared surface with the id, else the first running app shown as an
// aside whose current surface id (else app id) is the id, else none.
std::optional<SurfaceTarget> find_ovapp_surface(std::string_view surface_id);

// Promotes the running aside named by the key into the main area; true when
// it became the main mini-app. A refused promotion puts the withdrawn panel
// page back.
bool promote_aside_to_main(std::string_view surface_key);
// Closes the aside: the shell terminal, a native side surface, a mini-app
// shown as an aside or a declared panel's mini-app.
void close_aside(std::string_view surface_key);

// Records the key's docking edge (0-3; kNoPanelEdge removes the override),
// updates the window host's panel tables and asks for a shell layout.
void set_panel_edge_override(std::string_view surface_key, std::uint8_t edge);
// The override, else the declared edge, else 1 (right).
std::uint8_t panel_edge(std::string_view surface_key);
// Inside a layout batch only marks a layout pending; otherwise lays the
// shell's main window out now.
void request_shell_layout();

// "left", "right", "top", "bottom" for 0-3; "right" otherwise.
std::string_view panel_edge_name(std::uint8_t edge);

}  // namespace orvane::shell::runtime
