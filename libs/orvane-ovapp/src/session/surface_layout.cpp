/*
 * Puts content into a graph as a main surface, installing an unknown id and placing a known one
 * again, and answers small questions about graphs and running apps.
 */
#include "orvane/ovapp/session/surface_layout.h"

#include <algorithm>

#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/surface_graph.h"

namespace orvane::ovapp {
WindowSizeClass surface_size_class(const std::shared_ptr<SurfaceState>& state) { return state->graph.size_class; }

bool has_main_surface(const SurfaceGraph& graph) {
    return std::any_of(graph.nodes.begin(), graph.nodes.end(),
                       [](const SurfaceNode& node) { return node.role == SurfaceNodeRole::Main; });
}

void place_surface(SurfaceGraph& graph, SurfaceNode node, SurfaceContent content, std::string title) {
    const auto* found = find_surface_node(graph, node.id);
    if (!found) {
        install_main_surface(graph, std::move(node), std::move(content), std::move(title));
        return;
    }
    // A visible main with the same content is left alone, so repeating a request does not activate
    // it again. `title` is used just for a new surface.
    if (found->role == SurfaceNodeRole::Main && !found->hidden && found->content == content) return;
    node.role = SurfaceNodeRole::Main;
    node.content = std::move(content);
    (void)place_window_surface(graph, std::move(node));
}

std::vector<std::shared_ptr<OvApp>> running_ovapps() { return running_instances(); }

}  // namespace orvane::ovapp
