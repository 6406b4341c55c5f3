#pragma once
// The window-width side of a window's surface state: its size class, placing
// an app's main surface, and the list of running apps that a size-class
// change must reach. The widths and the size class live in the graph
// (surface::resize_surface_graph moves them).
//
// Threads: any thread. Functions taking a SurfaceGraph or a SurfaceState's
// size class expect the caller to hold that state's graph lock.
#include <memory>
#include <string>
#include <vector>

#include "orvane/ovapp/session/surface_state.h"

namespace orvane::ovapp {

class OvApp;

// The class a width falls in, and the class after a resize with hysteresis.
using surface::next_size_class;
using surface::size_class_of_width;

// The stored size class of a state (medium until a resize moves it).
WindowSizeClass surface_size_class(const std::shared_ptr<SurfaceState>& state);

// Whether the graph holds a main surface.
bool has_main_surface(const SurfaceGraph& graph);

// Inserts `node` as a main surface showing `content` titled `title`, or,
// when the graph has a node of that id, makes it a visible main again with
// that content.
void place_surface(SurfaceGraph& graph, SurfaceNode node, SurfaceContent content, std::string title);

// Every app in the manager's instance map (empty without a manager), in no
// order.
std::vector<std::shared_ptr<OvApp>> running_ovapps();

}  // namespace orvane::ovapp
