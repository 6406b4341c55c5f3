#include "orvane/ovapp/session/surface_layout.h"

#include <algorithm>
#include <cmath>
#include <shared_mutex>

#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/surface_graph.h"

namespace orvane::ovapp {
WindowSizeClass surface_size_class(const std::shared_ptr<SurfaceState>& state) { return state->size_class; }

void set_surface_size_class(const std::shared_ptr<SurfaceState>& state, WindowSizeClass size_class) {
    state->size_class = size_class;
}

SurfaceLayoutPresentation derive_surface_presentation(const SurfaceGraph& graph, WindowSizeClass size_class) {
    SurfaceLayoutPresentation out;
    out.size_class = size_class;
    for (const auto& node : graph.nodes) {
        if (node.hidden) continue;
        if (node.role == SurfaceNodeRole::Main) {
            out.main_ids.push_back(node.id);
            if (graph.current_main ? graph.current_main == node.id : graph.focused == node.id)
                out.current_main = node.id;
        } else {
            out.aside_ids.push_back(node.id);
        }
    }
    if (!out.current_main && !out.main_ids.empty()) out.current_main = out.main_ids.front();
    const auto& g = graph.geometry;
    out.asides_docked = !out.aside_ids.empty() && size_class != WindowSizeClass::Compact &&
                        g[kWindowWidthIndex] - g[kContentWidthIndex] >= g[0] + g[1];
    return out;
}

bool has_main_surface(const SurfaceGraph& graph) {
    return std::any_of(graph.nodes.begin(), graph.nodes.end(),
                       [](const SurfaceNode& node) { return node.role == SurfaceNodeRole::Main; });
}

void place_surface(SurfaceGraph& graph, SurfaceNode node, SurfaceContent content, std::string title) {
    auto found = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                              [&](const SurfaceNode& existing) { return existing.id == node.id; });
    if (found == graph.nodes.end()) {
        install_main_surface(graph, std::move(node), std::move(content), std::move(title));
        return;
    }
    if (found->role == SurfaceNodeRole::Main && !found->hidden && found->content == content) return;
    node.role = SurfaceNodeRole::Main;
    node.content = std::move(content);
    place_surface(graph, std::move(node));
}

std::vector<std::shared_ptr<OvApp>> running_ovapps() { return running_instances(); }

}  // namespace orvane::ovapp
