#pragma once
// The aside lanes of a graph: the asides of one layer share a lane, a column
// beside the main with one active aside, so there are at most two. Which lanes
// are on screen depends on the size class's lane limit and, outside the
// compact class, on the width left beside the main.
//
// Threads: pure functions over a graph the caller holds.
#include <optional>
#include <string>
#include <vector>

#include "orvane/surface/surface_graph.h"

namespace orvane::surface {

struct AsideLane {
    std::vector<std::string> ids;  // members in node order
    std::optional<std::string> active;
    AsideLayer layer = AsideLayer::Panel;
    bool shown = false;      // on screen
    bool overlay = false;    // drawn over the main instead of beside it
    bool collapsed = false;  // its layer is collapsed
    bool maximized = false;  // covers the main area
    std::optional<SurfaceEdge> edge;
    friend bool operator==(const AsideLane&, const AsideLane&) = default;
};

// The lanes in lane order (the most recently focused layer first), the first
// `limit` that are not collapsed marked shown.
std::vector<AsideLane> aside_lanes(const SurfaceGraph& graph, std::size_t limit);
// The lanes with `shown` recomputed for the size class's limit and the width
// beside the main; what docking is decided on.
std::vector<AsideLane> fitted_aside_lanes(const SurfaceGraph& graph);
// The fitted lanes with the compact, overlay-aside and maximised marks.
std::vector<AsideLane> marked_aside_lanes(const SurfaceGraph& graph);
// Whether the first fitted lane that lists `id` with an active aside is shown.
bool aside_is_docked(const std::vector<AsideLane>& fitted, std::string_view id);

}  // namespace orvane::surface
