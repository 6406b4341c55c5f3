#pragma once
// The surface commands of a sidebar row's menu and of its inline rename:
// rename, reset name, close, restart, clear cache, uninstall and the entries a
// mini-app adds itself. A command carries the graph generation of the moment
// its menu or editor opened and does nothing once the graph has moved on.
//
// Failures are warnings under kRuntimeLogTarget (restart and uninstall under
// the mini-app's own log).
//
// Threads: the window thread; restarts and uninstalls run on their own
// named threads "orvane-ovapp-restart-<id>" and "orvane-ovapp-uninstall-<id>",
// which the host's stop joins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/shell/runtime/tab_entry_menus.h"

namespace orvane::shell::runtime {

struct SurfaceCommand {
    std::string surface_id;
    std::optional<std::string> title;  // rename only
    SurfaceMenuAction action;
    std::uint64_t generation = 0;
};

// Applies the command to the owner's surface graph, closes what removed
// surfaces provided, presents the successor main and lays the window out.
void apply_surface_command(std::string_view owner_app_id, SurfaceCommand command);

}  // namespace orvane::shell::runtime
