/*
 * Adds this layer's window rules to the surface:: graph operations: a URL request yields to a
 * shown surface that already has that URL, closing a surface takes the surfaces it owns along, and
 * focus follows activation and layer suppression. The graph comes in from the caller; no state is
 * kept and no lock is taken here, so the caller has to serialise access. Placing and showing both
 * look for a URL holder first and leave the graph as it was when they find one. The queries walk
 * nodes in graph order, which settles ties such as the fallback main or the side panel's edge.
 */
#include "orvane/ovapp/session/surface_graph.h"

#include <algorithm>
#include <set>

#include "orvane/base/text.h"
#include "orvane/surface/url_key.h"

namespace orvane::ovapp {
namespace {

// The URL a web content shows.
std::optional<std::string_view> web_url_of(const SurfaceContent& content) {
    if (content.kind == SurfaceContent::Kind::Url || is_url_request(content)) return content.text;
    return std::nullopt;
}

// Another shown surface that already presents the URL `node` asks for.
const SurfaceNode* arbitrated_holder(const SurfaceGraph& graph, const SurfaceNode& node) {
    // Only a URL request gives way to a holder. A node with plain Url content passes through here,
    // although it can itself be the holder that a later request finds.
    if (!is_url_request(node.content)) return nullptr;
    const auto wanted = surface::url_arbitration_key(node.content.text);
    for (const auto& other : graph.nodes) {
        // Hidden surfaces do not hold their URL, so a request is not turned away in favour of
        // something the user cannot see.
        if (other.id == node.id || other.hidden) continue;
        if (const auto url = web_url_of(other.content); url && surface::url_arbitration_key(*url) == wanted)
            return &other;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string_view> surface_role_text(std::uint8_t role) {
    switch (role) {
        case 0: return "main";
        case 1: return "aside";
        case 2: return "float";
        default: return std::nullopt;
    }
}

std::optional<std::string_view> surface_edge_text(std::uint8_t edge) {
    switch (edge) {
        case kEdgeLeft: return "left";
        case kEdgeRight: return "right";
        case kEdgeTop: return "top";
        case kEdgeBottom: return "bottom";
        default: return std::nullopt;
    }
}

std::optional<AsideLayer> content_layer_of(std::string_view word) {
    return surface::parse_aside_layer(base::trim_white_space(word));
}

SurfacePlacement place_window_surface(SurfaceGraph& graph, SurfaceNode node) {
    // The holder's id comes back with both flags false, so callers must go on with the returned id
    // and not with the one they asked for.
    if (const auto* holder = arbitrated_holder(graph, node)) return SurfacePlacement{holder->id, false, false};
    // Copied before the move below, because the requested id is still needed to tell whether the
    // graph chose another surface.
    const std::string id = node.id;
    const auto placed = surface::place_surface(graph, std::move(node));
    // Another id means the node did not get a surface under its own id; the second flag stays
    // false and nothing is activated.
    if (placed.id != id) return SurfacePlacement{placed.id, false, placed.overlay};
    if (placed.role == SurfaceNodeRole::Main) {
        (void)surface::activate_main_surface(graph, id);
        // Looked up with find, since indexing would create an empty record for an id that has
        // none.
        if (auto record = graph.records.find(id); record != graph.records.end()) record->second.renamable = true;
    }
    return SurfacePlacement{id, true, placed.overlay};
}

SurfaceCloseOutcome close_main_surface(SurfaceGraph& graph, std::string_view id) {
    SurfaceCloseOutcome outcome;
    outcome.id = std::string(id);
    auto closed = surface::close_surface(graph, id);
    // Both failures leave `removed` empty. A root main is refused, and other errors are reported
    // as NotFound.
    if (!closed) {
        outcome.tag = closed.error().kind == surface::CloseError::Kind::RootMain ? SurfaceCloseOutcome::Tag::Refused
                                                                                : SurfaceCloseOutcome::Tag::NotFound;
        return outcome;
    }
    outcome.removed = std::move(*closed);
    // Then, transitively, the surfaces the closed ones own.
    for (std::size_t at = 0; at < outcome.removed.size(); ++at) {
        // Ids are gathered first because close_surface changes graph.nodes, which must not happen
        // while it is being iterated.
        std::vector<std::string> owned;
        for (const auto& node : graph.nodes)
            if (node.owner && node.owner->key == outcome.removed[at]) owned.push_back(node.id);
        for (const auto& child : owned) {
            // A child may have gone with an earlier close, so a failure is passed over; the search
            // keeps an id from being listed twice.
            if (auto gone = surface::close_surface(graph, child))
                for (auto& removed : *gone)
                    if (std::ranges::find(outcome.removed, removed) == outcome.removed.end())
                        outcome.removed.push_back(std::move(removed));
        }
    }
    outcome.tag = SurfaceCloseOutcome::Tag::Closed;
    return outcome;
}

bool show_window_surface(SurfaceGraph& graph, std::string_view id) {
    const auto* node = find_surface_node(graph, id);
    if (!node || arbitrated_holder(graph, *node)) return false;
    return surface::show_surface(graph, id);
}

bool activate_window_main(SurfaceGraph& graph, std::string_view id) {
    const auto before = graph.generation;
    // Focus is assigned directly below, so a change of focus may not show in the generation; both
    // are compared to report a change.
    const auto focused = graph.focused;
    if (!surface::activate_main_surface(graph, id)) return false;
    graph.focused = std::string(id);
    return graph.generation != before || focused != graph.focused;
}

bool set_main_custom_title(SurfaceGraph& graph, std::string_view id, std::optional<std::string> title) {
    const auto* node = find_surface_node(graph, id);
    const auto record = graph.records.find(std::string(id));
    if (!node || node->role != SurfaceNodeRole::Main || record == graph.records.end()) return false;
    if (record->second.custom_title == title) return false;
    record->second.renamable = true;
    return surface::set_surface_custom_title(graph, id, title);
}

bool has_surface(const SurfaceGraph& graph, std::string_view id) { return find_surface_node(graph, id) != nullptr; }

bool can_focus(const SurfaceGraph& graph, std::string_view id) {
    const auto* node = find_surface_node(graph, id);
    return node && !node->hidden && !layer_is_suppressed(graph, node_layer(*node));
}

// The result tells whether the layer that was maximized still has a visible surface, not whether
// the call changed something.
bool clear_focused_layer(SurfaceGraph& graph) {
    if (!graph.maximized_layer) return false;
    const auto layer = *graph.maximized_layer;
    (void)surface::set_aside_layer_maximized(graph, layer, false);
    return has_visible_layer_surface(graph, layer);
}

bool set_layer_suppressed(SurfaceGraph& graph, AsideLayer layer, bool suppressed) {
    if (!surface::set_layer_collapsed(graph, layer, suppressed)) return false;
    // can_focus refuses a suppressed layer, so focus inside it is dropped here; focus in another
    // layer stays.
    if (suppressed && graph.focused) {
        const auto* node = find_surface_node(graph, *graph.focused);
        if (node && node_layer(*node) == layer) graph.focused.reset();
    }
    return true;
}

bool layer_is_suppressed(const SurfaceGraph& graph, AsideLayer layer) {
    return std::ranges::find(graph.collapsed_layers, layer) != graph.collapsed_layers.end();
}

bool has_visible_layer_surface(const SurfaceGraph& graph, AsideLayer layer) {
    return std::ranges::any_of(graph.nodes, [&](const SurfaceNode& n) { return !n.hidden && node_layer(n) == layer; });
}

std::optional<SurfaceEdge> side_panel_edge(const SurfaceGraph& graph) {
    for (const auto& node : graph.nodes) {
        if (node.role == SurfaceNodeRole::Aside && !node.hidden && node_layer(node) != AsideLayer::Native)
            return node.edge.value_or(SurfaceEdge::Right);
    }
    return std::nullopt;
}

std::optional<std::string> shown_main_of(const SurfaceGraph& graph) {
    // A current_main that no longer names a main, for instance after its close, is ignored in
    // favour of the first main in node order.
    if (graph.current_main && surface_role_of(graph, *graph.current_main) == 0) return graph.current_main;
    const auto mains = main_surface_nodes(graph);
    if (mains.empty()) return std::nullopt;
    return mains.front()->id;
}

// The pointers lead into graph.nodes, so use them before the graph changes.
std::vector<const SurfaceNode*> main_surface_nodes(const SurfaceGraph& graph) {
    std::vector<const SurfaceNode*> out;
    for (const auto& node : graph.nodes)
        if (node.role == SurfaceNodeRole::Main) out.push_back(&node);
    return out;
}

bool is_stable_root(const SurfaceGraph& graph, std::string_view id) { return surface::is_root_main(graph, id); }

}  // namespace orvane::ovapp
