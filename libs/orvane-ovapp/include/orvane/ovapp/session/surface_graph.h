#pragma once
// The window's own operations over its surface graph (those the shared graph
// lacks: web page take-over, owned surfaces, layer suppression). What the
// window shows is the graph's presentation (orvane/surface/surface_presentation.h).
//
// Threads: every function takes a graph its caller holds the graph lock of
// (or a private copy); none locks anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ovapp/session/surface_state.h"

namespace orvane::ovapp {

// ---- words --------------------------------------------------------------------

// "main", "aside", "float"; none for 3 and above.
std::optional<std::string_view> surface_role_text(std::uint8_t role);
// "left", "right", "top", "bottom"; none for 4 and above.
std::optional<std::string_view> surface_edge_text(std::uint8_t edge);
// The layer a content word names after trimming: "panel", "ovapp", "browser"
// the panel layer, "native" the native one; none for anything else.
std::optional<AsideLayer> content_layer_of(std::string_view word);
inline AsideLayer node_layer(const SurfaceNode& node) { return surface::layer_of(node.content); }

// ---- the window's operations over the graph -------------------------------------

struct SurfacePlacement {
    std::string id;       // the surface that now holds the content
    bool placed = false;  // the requested node was inserted or re-activated
    bool overlay = false; // an aside drawn over the main rather than docked beside it
};

// Places `node` with its role and edge (surface::place_surface). A web page
// request that another shown surface already presents is answered with that
// surface's id and nothing changes. A main becomes the current main and, like
// every main, can be renamed.
SurfacePlacement place_window_surface(SurfaceGraph& graph, SurfaceNode node);

// The outcome of closing a surface.
struct SurfaceCloseOutcome {
    enum class Tag : std::uint8_t { Closed = 0, Refused = 1, NotFound = 2 };
    Tag tag = Tag::NotFound;
    std::vector<std::string> removed;  // Closed: every removed id, the closed one first
    std::string id;
};

// Closes a surface (surface::close_surface) and then the surfaces it owns:
// refuses the root main, answers not found for an unknown id.
SurfaceCloseOutcome close_main_surface(SurfaceGraph& graph, std::string_view id);

// Shows a known surface again (surface::show_surface). False for an unknown
// id, and for a web page whose request another shown surface has taken over
// (nothing changes).
bool show_window_surface(SurfaceGraph& graph, std::string_view id);

// Makes a main-role id the current main; whether anything changed.
bool activate_window_main(SurfaceGraph& graph, std::string_view id);

// Main surfaces can be renamed: sets the custom title (none clears it);
// whether it changed.
bool set_main_custom_title(SurfaceGraph& graph, std::string_view id, std::optional<std::string> title);

bool has_surface(const SurfaceGraph& graph, std::string_view id);
// A shown node whose layer is not collapsed.
bool can_focus(const SurfaceGraph& graph, std::string_view id);
// Ends a maximised layer; whether a shown surface is in it.
bool clear_focused_layer(SurfaceGraph& graph);
// Collapses or expands the layer; whether that changed. Collapsing also moves
// the focus off the layer, to the current main.
bool set_layer_suppressed(SurfaceGraph& graph, AsideLayer layer, bool suppressed);
bool layer_is_suppressed(const SurfaceGraph& graph, AsideLayer layer);
bool has_visible_layer_surface(const SurfaceGraph& graph, AsideLayer layer);
// The edge of the window's side panel: the first shown aside whose content is
// not native; none without one.
std::optional<SurfaceEdge> side_panel_edge(const SurfaceGraph& graph);
// The main the window shows: the current main, else the first.
std::optional<std::string> shown_main_of(const SurfaceGraph& graph);
// The main-role nodes in graph order.
std::vector<const SurfaceNode*> main_surface_nodes(const SurfaceGraph& graph);
bool is_stable_root(const SurfaceGraph& graph, std::string_view id);

}  // namespace orvane::ovapp
