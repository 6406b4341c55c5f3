#pragma once
// Managed surfaces: surfaces of the home control mini-app's window that the
// platform asks the shell to open or close by id, with an optional role and
// docking edge. A request is completed exactly once.
//
// Threads: the caller's thread; a completion may be called later from
// another task.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/shell/runtime/services.h"

namespace orvane::shell::runtime {

// The edge a side panel docks to; None keeps the declared edge.
enum class PanelEdge : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3, None = 4 };

// "left", "right", "top", "bottom" (exact) after trimming white space; empty
// or absent gives None; anything else none.
std::optional<PanelEdge> parse_panel_edge(const std::optional<std::string>& edge);

// Opens or closes the managed surface; true when the request was taken on
// (its completion called or handed on), false when the caller answers it.
bool present_managed_surface(std::string_view surface_id, bool open, const std::optional<std::string>& role,
                             const std::optional<std::string>& edge, PlatformCompletion completion);

// The tray's activator: an open with no role, no edge and no completion.
bool activate_tray_surface(std::string_view surface_id);

// The home control mini-app runs and its presentation lists the id among its
// visible aside surfaces.
bool is_home_aside_surface(std::string_view surface_id);

// The platform's destroy hook: closes the surface's mini-app (or the backend
// surface of a "terminal" or native one), drops its edge override, presents
// the owner's next main after a main, and relayouts the owner. True when the
// surface was taken and destroyed; false for an unknown surface, kind or role,
// without a shell owner, or when the destroy failed.
bool handle_managed_surface_destroy(std::string_view surface_id, std::string_view kind, std::string_view role);

// The platform's request hook: a request nobody took is completed with
// AssetNotFound "managed surface request rejected: {id}". Always true.
bool handle_managed_surface_request(std::string_view surface_id, bool open, const std::optional<std::string>& role,
                                    const std::optional<std::string>& edge, PlatformCompletion completion);

}  // namespace orvane::shell::runtime
