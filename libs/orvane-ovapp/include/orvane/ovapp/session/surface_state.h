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
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/surface/surface_graph.h"

namespace orvane::ovapp {

class OvApp;

inline constexpr std::string_view kPrimarySurfaceId = "primary";

// What a surface shows: a mini-app (kind 0), a page of one (1), a web page
// by URL (2), native content declared by the host (3) or other content (4).
// Kinds 0 and 1 are mini-app content.
inline constexpr std::uint8_t kContentOvapp = 0;
inline constexpr std::uint8_t kContentOvappPage = 1;
inline constexpr std::uint8_t kContentUrl = 2;
inline constexpr std::uint8_t kContentNative = 3;
inline constexpr std::uint8_t kContentOther = 4;
struct SurfaceContent {
    std::uint8_t kind = 0;
    std::string app_id{};
    std::string title;
    std::optional<std::string> page{};  // kind 1: the page path
    std::string url{};                  // kind 2; the native content's name for kind 3
    std::optional<std::string> key{};   // kind 3: the declared surface's instance key
    // Kind 2: another surface showing the same URL may take the request over.
    bool request = false;
    friend bool operator==(const SurfaceContent&, const SurfaceContent&) = default;
};
inline bool is_ovapp_content(const SurfaceContent& content) { return content.kind <= kContentOvappPage; }

using SurfaceNodeRole = surface::SurfaceRole;

// Edges of a surface: 0 left, 1 right, 2 top, 3 bottom, 4 none.
inline constexpr std::uint8_t kEdgeLeft = 0;
inline constexpr std::uint8_t kEdgeRight = 1;
inline constexpr std::uint8_t kEdgeTop = 2;
inline constexpr std::uint8_t kEdgeBottom = 3;
inline constexpr std::uint8_t kEdgeNone = 4;

// Content layers: 0 mini-app and browser content, 1 native content, 2 none.
inline constexpr std::uint8_t kLayerContent = 0;
inline constexpr std::uint8_t kLayerNative = 1;
inline constexpr std::uint8_t kLayerNone = 2;

// How an overlay is dismissed and decorated.
struct SurfaceInteraction {
    bool close_button = false;
    std::uint8_t dismiss = 1;  // 0 tap outside, 1 manual
    bool modal = false;
    friend bool operator==(const SurfaceInteraction&, const SurfaceInteraction&) = default;
};

// A window's width class: compact below 600, medium from 600 to 840, expanded
// above 840 (surface_layout.h derives and stores it).
using surface::WindowSizeClass;

struct SurfaceNode {
    std::string id;
    SurfaceNodeRole role = SurfaceNodeRole::Main;
    std::optional<std::string> page;
    std::optional<std::string> parent;  // the owner; closing it closes this node too
    bool visible = true;                // false: hidden
    SurfaceContent content;
    std::uint8_t edge = kEdgeNone;
    std::optional<SurfaceInteraction> interaction;
    // The name the user gave the surface's row; kept apart from the content's
    // title, which the content refreshes.
    std::optional<std::string> custom_title;
    friend bool operator==(const SurfaceNode&, const SurfaceNode&) = default;
};

// The surfaces of one window, in graph order.
struct SurfaceGraph {
    std::vector<SurfaceNode> nodes;
    std::optional<std::string> focused;  // the remembered focused surface
    std::optional<std::string> pending_focus;
    std::optional<std::string> current_main;
    std::optional<std::string> current_aside;
    std::optional<std::string> stable_root;  // a main that can be neither closed nor moved
    std::uint8_t focused_layer = kLayerNone;
    std::set<std::uint8_t> suppressed_layers;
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

namespace bridge {
class AsyncMutex;
}

// The key of a surface operation lock: a surface id and the optional key of
// a declared surface opened with one.
struct SurfaceOperationKey {
    std::string id;
    std::optional<std::string> key;
    friend bool operator==(const SurfaceOperationKey&, const SurfaceOperationKey&) = default;
};
struct SurfaceOperationKeyHash {
    std::size_t operator()(const SurfaceOperationKey& key) const;
};

// A surface the host configuration declares (content kind "ovapp", "native"
// or "url" with its name).
struct DeclaredSurface {
    std::string id;
    std::string content_kind;
    std::string content_name;
};

// One window's surface state. Lock order: the graph lock alone; the
// main-changed, suppressed-surface and reported-main locks one at a time
// after it was released.
struct SurfaceState {
    explicit SurfaceState(std::string id, std::shared_ptr<const PlatformHandle> platform)
        : surface_id(std::move(id)), platform(std::move(platform)) {}

    const std::string surface_id;
    const std::shared_ptr<const PlatformHandle> platform;  // of the instance that created the record

    std::mutex graph_mutex;
    SurfaceGraph graph;                                   // under graph_mutex
    WindowSizeClass size_class = WindowSizeClass::Medium;  // under graph_mutex
    // The surface revision: raised under graph_mutex for every publication.
    std::uint64_t publication_revision = 1;

    // Set when a close changed the current main; while set, publishing does
    // not report main changes.
    std::mutex main_changed_mutex;
    bool main_changed = false;

    // The main slot's selected surface last found suppressed.
    std::mutex suppressed_mutex;
    std::optional<std::string> suppressed_surface;

    // The main surface last reported to the main-change handler.
    std::mutex reported_main_mutex;
    std::optional<std::string> reported_main;

    // Surface operation locks (weak: a lock lives while someone holds it).
    std::mutex operation_locks_mutex;
    std::unordered_map<SurfaceOperationKey, std::weak_ptr<bridge::AsyncMutex>, SurfaceOperationKeyHash> operation_locks;

    // The host configuration's declared surfaces.
    std::mutex declared_mutex;
    std::vector<DeclaredSurface> declared;
};

// Sets the state's main-changed flag.
void set_main_changed(SurfaceState& state, bool changed);

// Gets or creates the record of `surface_id`; a new record keeps `platform`.
std::shared_ptr<SurfaceState> surface_state_for(std::string_view surface_id,
                                                const std::shared_ptr<const PlatformHandle>& platform);

// publish_app_surfaces: session/surface_publish.h.
void publish_app_surfaces(SurfaceState& state);

// The app's main surface in the "primary" graph: surface id = app id, main
// role, no page, no parent.
SurfaceNode primary_surface_entry(const OvApp& app);

// Registers the app's main surface in the "primary" record (added with its
// display name as title, or its title refreshed), makes it the current main,
// focuses it and publishes.
void register_primary_surface(const OvApp& app);

// A snapshot of the graph in which visible mini-app surfaces carry the app's
// display name as title when one is known.
SurfaceGraph surface_snapshot_with_titles(SurfaceState& state);

// The content of a visible node; none for a missing or hidden one.
std::optional<SurfaceContent> surface_content(SurfaceState& state, std::string_view surface_id);

}  // namespace orvane::ovapp
