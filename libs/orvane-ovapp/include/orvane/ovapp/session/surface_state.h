#pragma once
// Window surface states: one process-wide table from surface id to the state
// of a window's surfaces, always used under the key "primary" (the main
// window). A record holds the window's surface graph: its surfaces (main and
// aside), which one has the focus, and a generation bumped on every change.
// A mini-app registers its main surface in it when its session opens.
//
// Threads: any thread. The table's lock is held only for a lookup or insert;
// a record's graph lock and its publication lock are taken one at a time and
// never while the table's lock is held.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::ovapp {

class OvApp;

inline constexpr std::string_view kPrimarySurfaceId = "primary";

// What a surface shows. Kinds 0 and 1 are mini-app content (main and aside).
struct SurfaceContent {
    std::uint8_t kind = 0;
    std::string app_id;
    std::string title;
    friend bool operator==(const SurfaceContent&, const SurfaceContent&) = default;
};

enum class SurfaceNodeRole : std::uint8_t { Main = 0, Aside = 1 };

// A window's width class: compact below 600, medium from 600 to 840, expanded
// above 840 (surface_layout.h derives and stores it).
enum class WindowSizeClass : std::uint8_t { Compact = 0, Medium = 1, Expanded = 2 };

struct SurfaceNode {
    std::string id;
    SurfaceNodeRole role = SurfaceNodeRole::Main;
    std::optional<std::string> page;
    std::optional<std::string> parent;
    bool visible = true;
    SurfaceContent content;
    friend bool operator==(const SurfaceNode&, const SurfaceNode&) = default;
};

// The surfaces of one window.
struct SurfaceGraph {
    std::vector<SurfaceNode> nodes;
    std::optional<std::string> focused;
    std::optional<std::string> pending_focus;
    std::uint64_t generation = 0;
    // The layout's initial geometry; the fourth value stays between 0 and the
    // third.
    std::array<double, 6> geometry{360.0, 240.0, 700.0, 0.0, 24.0, 0.0};
};

// Graph operations.
SurfaceGraph surface_graph_snapshot(const SurfaceGraph& graph);
const SurfaceNode* find_surface_node(const SurfaceGraph& graph, std::string_view id);
// The node's role as a number; 3 when there is no such node.
std::uint8_t surface_role_of(const SurfaceGraph& graph, std::string_view id);
// Adds `node` as a main surface showing `content`.
void install_main_surface(SurfaceGraph& graph, SurfaceNode node, SurfaceContent content);
// Sets the title text of the node's content; false without such a node.
bool set_surface_record_string(SurfaceGraph& graph, std::string_view id, std::string title);
// Makes an existing visible surface the focused one and drops a pending
// focus; bumps the generation when the focus changed. False when the node is
// missing or hidden.
bool focus_surface(SurfaceGraph& graph, std::string_view id);
// The graph's setter of its fourth geometry value (kept within 0 and the third).
void set_surface_geometry_offset(SurfaceGraph& graph, double value);

// One window's surface state.
struct SurfaceState {
    explicit SurfaceState(std::string id, std::shared_ptr<const PlatformHandle> platform)
        : surface_id(std::move(id)), platform(std::move(platform)) {}

    const std::string surface_id;
    const std::shared_ptr<const PlatformHandle> platform;  // of the instance that created the record

    std::mutex graph_mutex;
    SurfaceGraph graph;                                   // under graph_mutex
    WindowSizeClass size_class = WindowSizeClass::Medium;  // under graph_mutex

    // The publication state: revision of the last publication (starts at 1).
    std::mutex publication_mutex;
    std::uint64_t publication_revision = 1;
    std::uint64_t published_generation = 0;

    std::mutex flag_mutex;
    bool flag = false;  // cleared before every publication of an app's surfaces
};

// Gets or creates the record of `surface_id`; a new record keeps `platform`.
std::shared_ptr<SurfaceState> surface_state_for(std::string_view surface_id,
                                                const std::shared_ptr<const PlatformHandle>& platform);

// Bumps the record's publication revision and hands the surfaces to the
// platform surface layer.
void publish_app_surfaces(SurfaceState& state);

// The app's main surface in the "primary" graph: surface id = app id, main
// role, no page, no parent.
SurfaceNode primary_surface_entry(const OvApp& app);

// Registers the app's main surface in the "primary" record (added with its
// display name as title, or its title refreshed), focuses it and publishes.
void register_primary_surface(const OvApp& app);

// A snapshot of the graph in which visible mini-app surfaces carry the app's
// display name as title when one is known.
SurfaceGraph surface_snapshot_with_titles(SurfaceState& state);

// The content of a visible node; none for a missing or hidden one.
std::optional<SurfaceContent> surface_content(SurfaceState& state, std::string_view surface_id);

}  // namespace orvane::ovapp
