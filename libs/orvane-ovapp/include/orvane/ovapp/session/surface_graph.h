#pragma once
// The operations on a window's surface graph that opening, closing, moving
// and focusing surfaces use, and the presentation derived from the graph:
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
// gives a slot selecting the current aside when it lies there, else the
// edge's last aside; floats in graph order.
WindowSurfacePresentation build_surface_presentation(const SurfaceGraph& graph, WindowSizeClass size_class);

// ---- words --------------------------------------------------------------------

// "main", "aside", "float"; none for 3 and above.
std::optional<std::string_view> surface_role_text(std::uint8_t role);
// "left", "right", "top", "bottom"; none for 4 and above.
std::optional<std::string_view> surface_edge_text(std::uint8_t edge);
// The layer a content word names after trimming: "panel", "ovapp", "browser"
// 0; "native" 1; anything else 2.
std::uint8_t content_layer_of(std::string_view word);
// The layer of a node's content: native content 1, anything else 0.
std::uint8_t node_layer(const SurfaceNode& node);

// ---- placement ------------------------------------------------------------------

struct SurfacePlacement {
    std::string id;       // the surface that now holds the content
    bool placed = false;  // the requested node was inserted or re-activated
    bool took_focus = false;
};

// Places `node` with its role and edge. A URL content marked `request` that
// another shown surface already presents is answered with that surface's id
// and nothing changes. Otherwise the node is inserted (or an existing node of its
// id re-activated: shown, with the new role, edge and content, keeping its
// title when the new content has none); a main becomes the current main, an
// aside the current aside; a node that the remembered pending focus names
// takes the focus. Bumps the generation.
SurfacePlacement place_surface(SurfaceGraph& graph, SurfaceNode node);

// The outcome of closing a surface.
struct SurfaceCloseOutcome {
    enum class Tag : std::uint8_t { Closed = 0, Refused = 1, NotFound = 2 };
    Tag tag = Tag::NotFound;
    std::vector<std::string> removed;  // Closed: every removed id, the closed one first
    std::string id;
};

// Closes a surface: refuses the stable root main, answers not found for an
// unknown id; otherwise removes the node and the nodes it owns. When it was
// the current main, the successor is the first main after it in graph order,
// else the nearest main before it, else none; when no main remains every
// aside goes too. A closed current aside makes the most recent other shown
// aside of its layer current. Focus on a removed id is dropped. Bumps the
// generation.
SurfaceCloseOutcome close_main_surface(SurfaceGraph& graph, std::string_view id);

// Shows a known surface again where it was: visible, with its role, edge and
// content, current in its slot (a main the current main, an aside the current
// aside), bumping the generation. False for an unknown id, and for a URL
// surface whose request another shown surface has taken over (nothing changes).
bool show_surface(SurfaceGraph& graph, std::string_view id);

// Makes a main-role id the current main, dropping the remembered focus and
// the focused layer; whether anything changed (then the generation is bumped).
bool activate_main_surface(SurfaceGraph& graph, std::string_view id);

// Main surfaces can be renamed: sets the node's custom title (none clears it)
// and bumps the generation; whether it changed.
bool set_surface_title(SurfaceGraph& graph, std::string_view id, std::optional<std::string> title);

// Hides an aside or float: a current aside hands over to the most recent
// other shown aside of its layer, the remembered focus moves off it. False for
// an unknown id or a main, which cannot be hidden; else bumps the generation.
bool hide_surface(SurfaceGraph& graph, std::string_view id);

bool has_surface(const SurfaceGraph& graph, std::string_view id);
// A shown node whose layer is not suppressed.
bool can_focus(const SurfaceGraph& graph, std::string_view id);
// Sets the focused layer to none; whether a shown surface held it.
bool clear_focused_layer(SurfaceGraph& graph);
// Adds or removes the layer in the suppressed set; whether the set changed.
// Adding also releases the focused layer and the remembered focus when they
// belong to that layer.
bool set_layer_suppressed(SurfaceGraph& graph, std::uint8_t layer, bool suppressed);
bool layer_is_suppressed(const SurfaceGraph& graph, std::uint8_t layer);
bool has_visible_layer_surface(const SurfaceGraph& graph, std::uint8_t layer);
// The edge of the window's side panel: the first shown aside whose content is
// not native; none without one.
std::optional<SurfaceEdge> side_panel_edge(const SurfaceGraph& graph);
// The main-role nodes in graph order.
std::vector<const SurfaceNode*> main_surface_nodes(const SurfaceGraph& graph);
bool is_stable_root(const SurfaceGraph& graph, std::string_view id);

}  // namespace orvane::ovapp
