#include "orvane/surface/surface_lanes.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace orvane::surface {
namespace {

struct SortedLane {
    AsideLane lane;
    std::tuple<bool, std::size_t, std::size_t> key;
};

bool visible_member(const SurfaceGraph& g, const AsideLane& lane, std::string_view id) {
    if (std::ranges::find(lane.ids, id) == lane.ids.end()) return false;
    const auto* n = find_surface_node(g, id);
    return n && !n->hidden;
}

}  // namespace

std::vector<AsideLane> aside_lanes(const SurfaceGraph& graph, std::size_t limit) {
    std::vector<SortedLane> lanes;
    std::size_t aside_pos = 0;
    std::vector<std::size_t> last_member_pos;
    for (const auto& n : graph.nodes) {
        if (n.role != SurfaceRole::Aside) continue;
        const AsideLayer layer = layer_of(n.content);
        auto it = std::ranges::find_if(lanes, [&](const SortedLane& l) { return l.lane.layer == layer; });
        if (it == lanes.end()) {
            AsideLane lane;
            lane.layer = layer;
            lane.collapsed = std::ranges::find(graph.collapsed_layers, layer) != graph.collapsed_layers.end();
            lanes.push_back({std::move(lane), {}});
            last_member_pos.push_back(0);
            it = std::prev(lanes.end());
        }
        it->lane.ids.push_back(n.id);
        if (n.edge) it->lane.edge = n.edge;
        last_member_pos[static_cast<std::size_t>(it - lanes.begin())] = aside_pos++;
    }
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        auto& lane = lanes[i].lane;
        if (graph.focused && visible_member(graph, lane, *graph.focused)) {
            lane.active = graph.focused;
        } else {
            for (auto it = graph.aside_recency.rbegin(); it != graph.aside_recency.rend(); ++it)
                if (visible_member(graph, lane, *it)) {
                    lane.active = *it;
                    break;
                }
        }
        const auto order = std::ranges::find(graph.layer_order, lane.layer);
        const bool ordered = order != graph.layer_order.end();
        const auto member = last_member_pos[i];
        lanes[i].key = {ordered, ordered ? static_cast<std::size_t>(order - graph.layer_order.begin()) : member, member};
    }
    // The most recently focused layer first; never-focused lanes after, the later member first.
    std::ranges::stable_sort(lanes, [](const SortedLane& a, const SortedLane& b) { return a.key > b.key; });
    std::vector<AsideLane> out;
    out.reserve(lanes.size());
    std::size_t shown = 0;
    for (auto& l : lanes) {
        if (!l.lane.collapsed && shown < limit) {
            l.lane.shown = true;
            ++shown;
        }
        out.push_back(std::move(l.lane));
    }
    return out;
}

std::vector<AsideLane> fitted_aside_lanes(const SurfaceGraph& graph) {
    auto lanes = aside_lanes(graph, graph.nodes.size());
    const std::size_t limit = graph.lane_limits[std::to_underlying(graph.size_class)];
    const bool compact = graph.size_class == WindowSizeClass::Compact;
    const double available = std::max(0.0, graph.window_width - graph.reserved_width);
    double used = graph.main_min_width;
    std::size_t shown = 0;
    for (auto& lane : lanes) {
        lane.shown = false;
        if (!lane.active || lane.collapsed || shown >= limit) continue;
        if (compact || lane.edge == SurfaceEdge::Top || lane.edge == SurfaceEdge::Bottom) {
            lane.shown = true;
        } else if (used + graph.aside_width <= available) {
            lane.shown = true;
            used += graph.aside_width;
        }
        if (lane.shown) ++shown;
    }
    return lanes;
}

std::vector<AsideLane> marked_aside_lanes(const SurfaceGraph& graph) {
    auto lanes = fitted_aside_lanes(graph);
    const bool compact = graph.size_class == WindowSizeClass::Compact;
    if (compact)
        for (auto& lane : lanes)
            if (lane.shown) lane.overlay = true;
    if (graph.overlay_aside) {
        const auto lane = std::ranges::find_if(
            lanes, [&](const AsideLane& l) { return std::ranges::find(l.ids, *graph.overlay_aside) != l.ids.end(); });
        if (lane != lanes.end() && !lane->collapsed && (compact || !lane->shown)) {
            lane->shown = true;
            lane->active = graph.overlay_aside;
            lane->overlay = true;
        }
    }
    if (graph.maximized_layer) {
        const auto lane = std::ranges::find_if(lanes, [&](const AsideLane& l) {
            return l.layer == *graph.maximized_layer && l.shown && !l.collapsed;
        });
        if (lane != lanes.end() && !lane->overlay) {
            lane->maximized = true;
            lane->overlay = true;
        }
    }
    return lanes;
}

bool aside_is_docked(const std::vector<AsideLane>& fitted, std::string_view id) {
    const auto lane = std::ranges::find_if(fitted, [&](const AsideLane& l) {
        return l.active && std::ranges::find(l.ids, id) != l.ids.end();
    });
    return lane != fitted.end() && lane->shown;
}

}  // namespace orvane::surface
