#pragma once
// The window's own operations over its surface graph (those the shared graph
// lacks: web page take-over, owned surfaces, layer suppression) and the
// presentation derived from the graph:
// the slots the window shows (the main slot first, then one per aside edge),
// the floats and the main surface, stamped with a revision when published.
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

// ---- presentation -------------------------------------------------------------

// One layout slot of the window.
struct PresentationSlot {
    std::vector<std::string> surface_ids{};
    std::optional<std::string> selected_id{};
    std::uint8_t role = 0;  // 0 the main slot, 1 an aside slot
    std::uint8_t edge = kEdgeNone;
    bool visible = false;     // the slot shows its selected surface
    bool selected = false;    // the slot holds the focus (surface or layer)
    bool suppressed = false;  // the selected surface's layer is suppressed
    friend bool operator==(const PresentationSlot&, const PresentationSlot&) = default;
};

struct PresentationAside {
    std::string surface_id;
    std::uint8_t edge = kEdgeRight;
    friend bool operator==(const PresentationAside&, const PresentationAside&) = default;
};

struct PresentationFloat {
    std::string surface_id;
    std::optional<std::string> owner;
    friend bool operator==(const PresentationFloat&, const PresentationFloat&) = default;
};

// What a window shows, as published to the platform surface layer.
struct WindowSurfacePresentation {
    std::vector<std::string> surface_ids;  // every shown surface, in graph order
    std::vector<PresentationAside> asides;
    std::vector<PresentationSlot> slots;
    std::vector<PresentationFloat> floats;
    std::optional<std::string> main;
    std::uint8_t size_class = 1;  // 0 compact, 1 regular
    std::uint64_t revision = 0;
    friend bool operator==(const WindowSurfacePresentation&, const WindowSurfacePresentation&) = default;
};

// The presentation of `graph` (revision 0): the main slot holds the main-role
// surfaces and selects the current main; each aside edge with a shown aside
// gives a slot selecting its most recently focused shown aside; floats in
// graph order. A slot is suppressed when the layer of what it selects is
// collapsed.
WindowSurfacePresentation build_surface_presentation(const SurfaceGraph& graph);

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
// The main-role nodes in graph order.
std::vector<const SurfaceNode*> main_surface_nodes(const SurfaceGraph& graph);
bool is_stable_root(const SurfaceGraph& graph, std::string_view id);

}  // namespace orvane::ovapp
