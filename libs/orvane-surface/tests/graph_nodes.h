#pragma once
// Nodes for the graph tests.
#include <string>
#include <utility>

#include "orvane/surface/surface_graph.h"

namespace orvane::surface::test {

inline SurfaceNode node_of(std::string id, SurfaceRole role, SurfaceContent content) {
    SurfaceNode n;
    n.id = std::move(id);
    n.role = role;
    n.content = std::move(content);
    return n;
}
inline SurfaceNode main_node(const std::string& id) { return node_of(id, SurfaceRole::Main, SurfaceContent::ovapp(id)); }
// A URL aside (the panel layer) and a declared one (the native layer).
inline SurfaceNode panel(const std::string& id) {
    return node_of(id, SurfaceRole::Aside, SurfaceContent::url("https://panel.test/" + id, id));
}
inline SurfaceNode native(const std::string& id) {
    return node_of(id, SurfaceRole::Aside, SurfaceContent::declared("terminal", id));
}

}  // namespace orvane::surface::test
