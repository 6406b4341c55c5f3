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
#include <expected>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/surface/surface_graph.h"

namespace orvane::ovapp {

class OvApp;

inline constexpr std::string_view kPrimarySurfaceId = "primary";

// A surface's node and content are the window graph's own: a mini-app
// (Ovapp, its page path in `extra`), a web page (Browser with a URL, which
// another surface showing the same URL may take over; Url otherwise) or
// declared native content (Declared, its instance key in `extra`). Titles live
// in the graph's records, by surface id.
using SurfaceContent = surface::SurfaceContent;
using SurfaceNode = surface::SurfaceNode;
using SurfaceNodeRole = surface::SurfaceRole;
using surface::SurfaceEdge;
using surface::SurfaceRecord;
inline bool is_ovapp_content(const SurfaceContent& content) { return content.kind == SurfaceContent::Kind::Ovapp; }
// A web page another shown surface may take over.
inline bool is_url_request(const SurfaceContent& content) {
    return content.kind == SurfaceContent::Kind::Browser && content.has_url;
}

// The content's number as the shell's lists give it: 0 mini-app, 1 page of a
// mini-app, 2 web page, 3 native content.
inline std::uint8_t content_code(const SurfaceContent& content) {
    switch (content.kind) {
        case SurfaceContent::Kind::Ovapp: return content.extra ? 1 : 0;
        case SurfaceContent::Kind::Url:
        case SurfaceContent::Kind::Browser: return 2;
        case SurfaceContent::Kind::Declared: return 3;
    }
    return 2;
}

// Edges as the window commands and positions number them: 0 left, 1 right,
// 2 top, 3 bottom, 4 none.
inline constexpr std::uint8_t kEdgeLeft = 0;
inline constexpr std::uint8_t kEdgeRight = 1;
inline constexpr std::uint8_t kEdgeTop = 2;
inline constexpr std::uint8_t kEdgeBottom = 3;
inline constexpr std::uint8_t kEdgeNone = 4;
inline std::uint8_t edge_code(std::optional<SurfaceEdge> edge) {
    return edge ? static_cast<std::uint8_t>(*edge) : kEdgeNone;
}
inline std::optional<SurfaceEdge> edge_of_code(std::uint8_t code) {
    if (code >= kEdgeNone) return std::nullopt;
    return static_cast<SurfaceEdge>(code);
}

// A surface's layer: declared (native) content, or mini-app and web content.
using surface::AsideLayer;

// How an overlay asks to be dismissed and decorated; a float keeps it as its
// float options.
struct SurfaceInteraction {
    bool close_button = false;
    std::uint8_t dismiss = 1;  // 0 tap outside, 1 manual
    bool modal = false;
    friend bool operator==(const SurfaceInteraction&, const SurfaceInteraction&) = default;
};
inline surface::FloatSpec float_spec_of(const SurfaceInteraction& interaction) {
    return {.anchor = std::nullopt,
            .close_button = interaction.close_button,
            .modal = interaction.modal,
            .light_dismiss = interaction.dismiss == 0};
}

// A window's width class: compact below 600, medium from 600 to 840, expanded
// above 840.
using surface::WindowSizeClass;

// The surfaces of one window: the shared surface graph, whose operations
// (orvane/surface/surface_graph.h) the window's changes run on.
using SurfaceGraph = surface::SurfaceGraph;
using surface::find_surface_node;
using surface::focus_surface;
using surface::surface_role_of;

// Adds `node` as the current main surface showing `content`, titled `title`
// (renamable, like every main).
void install_main_surface(SurfaceGraph& graph, SurfaceNode node, SurfaceContent content, std::string title);
// The surface's title (none without a record or title).
std::optional<std::string> surface_title(const SurfaceGraph& graph, std::string_view id);
// The custom title a user gave the surface, else its title.
std::optional<std::string> surface_label(const SurfaceGraph& graph, std::string_view id);
// Sets the surface's title; false without such a node.
bool set_surface_record_string(SurfaceGraph& graph, std::string_view id, std::string title);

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

    // The graph's size class and window width follow the window's resizes;
    // its presentation revision is raised for every publication.
    std::mutex graph_mutex;
    SurfaceGraph graph;  // under graph_mutex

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

    // The ids of the host's declared main surfaces, in order (under graph_mutex).
    std::vector<std::string> host_mains;
};

// Sets the state's main-changed flag.
void set_main_changed(SurfaceState& state, bool changed);

// Gets or creates the record of `surface_id`; a new record keeps `platform`.
std::shared_ptr<SurfaceState> surface_state_for(std::string_view surface_id,
                                                const std::shared_ptr<const PlatformHandle>& platform);

// publish_app_surfaces: session/surface_publish.h.
void publish_app_surfaces(SurfaceState& state);

// A main surface the host declares for the window: its id (trimmed before
// use), its content and its title.
struct HostMainSurface {
    std::string id;
    SurfaceContent content;
    std::string title;
};

// Replaces the host's declared main surfaces in the "primary" graph with
// `mains`, in order: a declared main no longer listed leaves the graph, and so
// does an app's own main (surface id = app id) once a declared main shows
// that app, which then takes its place. Advances the graph's generation and
// publishes. InvalidParameter, with nothing changed: "host main surface id
// must not be empty", "duplicate main surface id '{id}'", "surface '{id}' is
// not a main" (the graph holds the id in another role).
std::expected<void, OvAppError> declare_host_main_surfaces(const std::shared_ptr<const PlatformHandle>& platform,
                                                           std::vector<HostMainSurface> mains);

// The surface id of the app's main in the "primary" graph: the first declared
// host main whose content is the app itself, else the app id.
std::string app_main_surface_id(std::string_view app_id);

// The app's main surface in the "primary" graph: surface id as
// app_main_surface_id, main role, no page, no parent.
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
