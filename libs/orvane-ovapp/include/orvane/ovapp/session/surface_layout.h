#pragma once
// The window-width side of a window's surface state: its size class, the
// presentation derived from its graph (what the window must show), placing an
// app's main surface, and the list of running apps that a size-class change
// must reach.
//
// Geometry lives in the graph's geometry values: [0] the main surface's
// minimum width, [1] an aside's width, [2] the window width, [3] the content
// width (kept within 0 and the window width by set_surface_geometry_offset),
// [4] the size-class hysteresis margin.
//
// Threads: any thread. Functions taking a SurfaceGraph or a SurfaceState's
// size class expect the caller to hold that state's graph lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/ovapp/session/surface_state.h"

namespace orvane::ovapp {

class OvApp;

inline constexpr std::size_t kWindowWidthIndex = 2;
inline constexpr std::size_t kContentWidthIndex = 3;
inline constexpr std::size_t kHysteresisIndex = 4;

// The class a width falls in, and the class after a resize with hysteresis.
using surface::next_size_class;
using surface::size_class_of_width;

// The stored size class of a state (medium until one is stored), read and
// written under the state's graph lock.
WindowSizeClass surface_size_class(const std::shared_ptr<SurfaceState>& state);
void set_surface_size_class(const std::shared_ptr<SurfaceState>& state, WindowSizeClass size_class);

// What a window must show, derived from its graph; compared to decide whether
// a change needs publishing.
struct SurfaceLayoutPresentation {
    std::vector<std::string> main_ids;          // visible mains, in node order
    std::optional<std::string> current_main;    // the focused main, else the first
    std::vector<std::string> aside_ids;         // visible asides, in node order
    bool asides_docked = false;  // the window minus the content width fits a main and an aside
    WindowSizeClass size_class = WindowSizeClass::Medium;
    friend bool operator==(const SurfaceLayoutPresentation&, const SurfaceLayoutPresentation&) = default;
};
SurfaceLayoutPresentation derive_surface_presentation(const SurfaceGraph& graph, WindowSizeClass size_class);

// Whether the graph holds a main surface.
bool has_main_surface(const SurfaceGraph& graph);

// Inserts `node` as a main surface showing `content` titled `title`, or, when the graph has
// a node of that id, makes it a visible main again with that content. Bumps
// the generation on every change.
void place_surface(SurfaceGraph& graph, SurfaceNode node, SurfaceContent content, std::string title);

// Every app in the manager's instance map (empty without a manager), in no
// order.
std::vector<std::shared_ptr<OvApp>> running_ovapps();

}  // namespace orvane::ovapp
