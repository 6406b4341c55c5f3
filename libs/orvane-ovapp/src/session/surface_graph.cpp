#include "orvane/ovapp/session/surface_graph.h"

#include <algorithm>
#include <set>

#include "orvane/base/text.h"
#include "orvane/surface/url_key.h"

namespace orvane::ovapp {
namespace {

SurfaceNode* find_mutable(SurfaceGraph& graph, std::string_view id) {
    auto it = std::find_if(graph.nodes.begin(), graph.nodes.end(), [&](const SurfaceNode& n) { return n.id == id; });
    return it == graph.nodes.end() ? nullptr : &*it;
}

// The URL a web content shows.
std::optional<std::string_view> web_url_of(const SurfaceContent& content) {
    if (content.kind == SurfaceContent::Kind::Url || is_url_request(content)) return content.text;
    return std::nullopt;
}

// Another shown surface that already presents the URL `node` asks for.
const SurfaceNode* arbitrated_holder(const SurfaceGraph& graph, const SurfaceNode& node) {
    if (!is_url_request(node.content)) return nullptr;
    const auto wanted = surface::url_arbitration_key(node.content.text);
    for (const auto& other : graph.nodes) {
        if (other.id == node.id || other.hidden) continue;
        if (const auto url = web_url_of(other.content); url && surface::url_arbitration_key(*url) == wanted)
            return &other;
    }
    return nullptr;
}

}  // namespace

WindowSurfacePresentation build_surface_presentation(const SurfaceGraph& graph, WindowSizeClass size_class) {
    WindowSurfacePresentation out;
    out.size_class = size_class == WindowSizeClass::Compact ? 0 : 1;

    PresentationSlot main_slot;
    main_slot.role = 0;
    std::vector<PresentationSlot> aside_slots;
    for (const auto& node : graph.nodes) {
        if (node.hidden) continue;
        out.surface_ids.push_back(node.id);
        switch (node.role) {
            case SurfaceNodeRole::Main: main_slot.surface_ids.push_back(node.id); break;
            case SurfaceNodeRole::Aside: {
                const auto edge = edge_code(node.edge);
                out.asides.push_back({node.id, edge});
                auto slot = std::find_if(aside_slots.begin(), aside_slots.end(),
                                         [&](const PresentationSlot& s) { return s.edge == edge; });
                if (slot == aside_slots.end()) {
                    aside_slots.push_back(PresentationSlot{.role = 1, .edge = edge});
                    slot = std::prev(aside_slots.end());
                }
                slot->surface_ids.push_back(node.id);
                break;
            }
            case SurfaceNodeRole::Float:
                out.floats.push_back({node.id, node.owner ? std::optional(node.owner->key) : std::nullopt});
                break;
        }
    }

    const auto fill = [&](PresentationSlot& slot, const std::optional<std::string>& preferred) {
        if (slot.surface_ids.empty()) return;
        const bool holds = preferred && std::ranges::find(slot.surface_ids, *preferred) != slot.surface_ids.end();
        slot.selected_id = holds ? *preferred : (slot.role == 0 ? slot.surface_ids.front() : slot.surface_ids.back());
        slot.visible = true;
        slot.selected = graph.focused == slot.selected_id;
        if (const auto* node = find_surface_node(graph, *slot.selected_id))
            slot.suppressed = layer_is_suppressed(graph, node_layer(*node));
    };
    fill(main_slot, graph.current_main);
    for (auto& slot : aside_slots) fill(slot, graph.current_aside);
    out.main = main_slot.selected_id;
    out.slots.push_back(std::move(main_slot));
    for (auto& slot : aside_slots) out.slots.push_back(std::move(slot));
    return out;
}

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

std::uint8_t content_layer_of(std::string_view word) {
    const auto layer = surface::parse_aside_layer(base::trim_white_space(word));
    if (!layer) return kLayerNone;
    return *layer == surface::AsideLayer::Native ? kLayerNative : kLayerContent;
}

std::uint8_t node_layer(const SurfaceNode& node) {
    return surface::layer_of(node.content) == surface::AsideLayer::Native ? kLayerNative : kLayerContent;
}

SurfacePlacement place_surface(SurfaceGraph& graph, SurfaceNode node) {
    if (const auto* holder = arbitrated_holder(graph, node)) return SurfacePlacement{holder->id, false, false};
    const std::string id = node.id;
    const auto role = node.role;
    // A re-placed surface keeps its titles.
    if (!graph.records.contains(id)) {
        auto record = surface::surface_content_label(node.content);
        record.renamable = role == SurfaceNodeRole::Main;
        graph.records.emplace(id, std::move(record));
    }
    node.hidden = false;
    if (auto* existing = find_mutable(graph, id)) *existing = std::move(node);
    else graph.nodes.push_back(std::move(node));
    if (role == SurfaceNodeRole::Main) graph.current_main = id;
    if (role == SurfaceNodeRole::Aside) graph.current_aside = id;
    SurfacePlacement placement{id, true, false};
    if (graph.pending_focus == id) {
        graph.pending_focus.reset();
        graph.focused = id;
        placement.took_focus = true;
    }
    ++graph.generation;
    return placement;
}

SurfaceCloseOutcome close_main_surface(SurfaceGraph& graph, std::string_view id) {
    SurfaceCloseOutcome outcome;
    outcome.id = std::string(id);
    if (graph.stable_root == id) {
        outcome.tag = SurfaceCloseOutcome::Tag::Refused;
        return outcome;
    }
    const auto* closed = find_surface_node(graph, id);
    if (!closed) return outcome;
    const auto closed_layer = node_layer(*closed);

    // The node and, transitively, the nodes it owns.
    std::set<std::string, std::less<>> gone{std::string(id)};
    outcome.removed.push_back(std::string(id));
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& node : graph.nodes) {
            if (node.owner && gone.contains(node.owner->key) && !gone.contains(node.id)) {
                gone.insert(node.id);
                outcome.removed.push_back(node.id);
                grew = true;
            }
        }
    }

    // The successor of a removed current main, by graph order around it.
    std::optional<std::string> successor = graph.current_main;
    if (graph.current_main && gone.contains(*graph.current_main)) {
        successor.reset();
        const auto at = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                     [&](const SurfaceNode& n) { return n.id == *graph.current_main; });
        const auto usable = [&](const SurfaceNode& n) { return n.role == SurfaceNodeRole::Main && !gone.contains(n.id); };
        if (auto after = std::find_if(std::next(at), graph.nodes.end(), usable); after != graph.nodes.end()) {
            successor = after->id;
        } else if (auto before = std::find_if(std::make_reverse_iterator(at), graph.nodes.rend(), usable);
                   before != graph.nodes.rend()) {
            successor = before->id;
        }
    }
    std::erase_if(graph.nodes, [&](const SurfaceNode& n) { return gone.contains(n.id); });
    graph.current_main = successor;

    if (main_surface_nodes(graph).empty()) {
        graph.current_main.reset();
        for (const auto& node : graph.nodes) {
            if (node.role == SurfaceNodeRole::Aside && !gone.contains(node.id)) {
                gone.insert(node.id);
                outcome.removed.push_back(node.id);
            }
        }
        std::erase_if(graph.nodes, [&](const SurfaceNode& n) { return gone.contains(n.id); });
    }
    if (graph.current_aside && gone.contains(*graph.current_aside)) {
        graph.current_aside.reset();
        for (auto it = graph.nodes.rbegin(); it != graph.nodes.rend(); ++it) {
            if (it->role == SurfaceNodeRole::Aside && !it->hidden && node_layer(*it) == closed_layer) {
                graph.current_aside = it->id;
                break;
            }
        }
    }
    for (const auto& removed : outcome.removed) graph.records.erase(removed);
    if (graph.focused && gone.contains(*graph.focused)) graph.focused.reset();
    if (graph.pending_focus && gone.contains(*graph.pending_focus)) graph.pending_focus.reset();
    ++graph.generation;
    outcome.tag = SurfaceCloseOutcome::Tag::Closed;
    return outcome;
}

bool show_surface(SurfaceGraph& graph, std::string_view id) {
    const auto* node = find_surface_node(graph, id);
    if (!node) return false;
    return place_surface(graph, *node).placed;
}

bool activate_main_surface(SurfaceGraph& graph, std::string_view id) {
    const auto* node = find_surface_node(graph, id);
    if (!node || node->role != SurfaceNodeRole::Main) return false;
    if (graph.current_main == id && !graph.focused && graph.focused_layer == kLayerNone) return false;
    graph.current_main = std::string(id);
    graph.focused.reset();
    graph.focused_layer = kLayerNone;
    ++graph.generation;
    return true;
}

bool hide_surface(SurfaceGraph& graph, std::string_view id) {
    auto* it = find_mutable(graph, id);
    if (!it || it->role == SurfaceNodeRole::Main) return false;
    it->hidden = true;
    const auto layer = node_layer(*it);
    const bool aside = it->role == SurfaceNodeRole::Aside;
    std::optional<std::string> successor;
    if (aside) {
        // The graph keeps asides in the order they came: the last shown one is the most recent.
        for (auto other = graph.nodes.rbegin(); other != graph.nodes.rend(); ++other) {
            if (other->role == SurfaceNodeRole::Aside && !other->hidden && node_layer(*other) == layer) {
                successor = other->id;
                break;
            }
        }
    }
    if (graph.current_aside == id) graph.current_aside = successor;
    if (graph.focused == id) graph.focused = aside ? successor : std::nullopt;
    if (graph.pending_focus == id) graph.pending_focus.reset();
    ++graph.generation;
    return true;
}

bool set_surface_title(SurfaceGraph& graph, std::string_view id, std::optional<std::string> title) {
    const auto* node = find_surface_node(graph, id);
    if (!node || node->role != SurfaceNodeRole::Main) return false;
    auto& record = graph.records[std::string(id)];
    if (record.custom_title == title) return false;
    record.custom_title = std::move(title);
    ++graph.generation;
    return true;
}

bool has_surface(const SurfaceGraph& graph, std::string_view id) { return find_surface_node(graph, id) != nullptr; }

bool can_focus(const SurfaceGraph& graph, std::string_view id) {
    const auto* node = find_surface_node(graph, id);
    return node && !node->hidden && !layer_is_suppressed(graph, node_layer(*node));
}

bool clear_focused_layer(SurfaceGraph& graph) {
    const auto layer = std::exchange(graph.focused_layer, kLayerNone);
    if (layer == kLayerNone) return false;
    ++graph.generation;
    return has_visible_layer_surface(graph, layer);
}

bool set_layer_suppressed(SurfaceGraph& graph, std::uint8_t layer, bool suppressed) {
    const bool changed = suppressed ? graph.suppressed_layers.insert(layer).second : graph.suppressed_layers.erase(layer) > 0;
    if (!changed) return false;
    if (suppressed) {
        if (graph.focused_layer == layer) graph.focused_layer = kLayerNone;
        if (graph.focused) {
            const auto* node = find_surface_node(graph, *graph.focused);
            if (node && node_layer(*node) == layer) graph.focused.reset();
        }
    }
    ++graph.generation;
    return true;
}

bool layer_is_suppressed(const SurfaceGraph& graph, std::uint8_t layer) {
    return graph.suppressed_layers.contains(layer);
}

bool has_visible_layer_surface(const SurfaceGraph& graph, std::uint8_t layer) {
    return std::ranges::any_of(graph.nodes, [&](const SurfaceNode& n) { return !n.hidden && node_layer(n) == layer; });
}

std::optional<SurfaceEdge> side_panel_edge(const SurfaceGraph& graph) {
    for (const auto& node : graph.nodes) {
        if (node.role == SurfaceNodeRole::Aside && !node.hidden && node_layer(node) != kLayerNative)
            return node.edge.value_or(SurfaceEdge::Right);
    }
    return std::nullopt;
}

std::vector<const SurfaceNode*> main_surface_nodes(const SurfaceGraph& graph) {
    std::vector<const SurfaceNode*> out;
    for (const auto& node : graph.nodes)
        if (node.role == SurfaceNodeRole::Main) out.push_back(&node);
    return out;
}

bool is_stable_root(const SurfaceGraph& graph, std::string_view id) { return graph.stable_root == id; }

}  // namespace orvane::ovapp
