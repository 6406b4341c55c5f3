#pragma once
// The surface graph of one host window: which surfaces exist and in which role
// (main, aside, float), which main is on show, which surface has the focus,
// which asides dock beside the main and which one overlays it, and the display
// records the chrome and the surface menus show. It holds no windows and does
// no I/O; outcomes are return values.
//
// The generation rises when a change is visible to the surface menus and
// snapshots: placements, main installations, closes, title changes, a main
// activation or show that changed the current main or ended a maximised lane,
// and a layer reveal that set the overlay. Hiding, focusing, showing an aside or
// float and collapsing leave it alone.
//
// Threads: none of its own. The owner keeps a graph under its own lock and
// calls these functions while holding it.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::surface {

enum class SurfaceRole : std::uint8_t { Main = 0, Aside = 1, Float = 2 };
// What surface_role_of gives for an id the graph does not hold.
inline constexpr std::uint8_t kAbsentRole = 3;

// The side an aside is attached to. Top and bottom asides take no width when docked.
enum class SurfaceEdge : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// The lane an aside lives in: declared (native) content, or everything else.
enum class AsideLayer : std::uint8_t { Panel = 0, Native = 1 };

enum class WindowSizeClass : std::uint8_t { Compact = 0, Medium = 1, Expanded = 2 };

struct AnchorError {
    enum class Kind : std::uint8_t { UnknownEdge };
    Kind kind = Kind::UnknownEdge;
    std::string word;  // trimmed
    friend bool operator==(const AnchorError&, const AnchorError&) = default;
};
// "unknown surface edge: {word}".
inline std::string to_string(const AnchorError& error) { return "unknown surface edge: " + error.word; }

// "left"/"leading", "right"/"trailing", "top", "bottom" after trimming; any
// other word gives UnknownEdge with the trimmed word.
std::expected<SurfaceEdge, AnchorError> parse_surface_anchor(std::string_view word);
// "panel", "ovapp", "browser" name the panel layer, "native" the native one.
std::optional<AsideLayer> parse_aside_layer(std::string_view word);

// ---- Content and records ----------------------------------------------------

struct SurfaceContent {
    enum class Kind : std::uint8_t { Ovapp = 0, Url = 1, Browser = 2, Declared = 3 };
    Kind kind = Kind::Ovapp;
    // Ovapp: the app id; Url: the URL; Browser: the URL (when has_url);
    // Declared: the declared surface name.
    std::string text;
    // Ovapp: the page path; Url: the default title; Declared: the instance key.
    std::optional<std::string> extra;
    bool has_url = false;  // Browser only

    static SurfaceContent ovapp(std::string app_id, std::optional<std::string> page = std::nullopt);
    static SurfaceContent url(std::string url, std::string title);
    static SurfaceContent browser(std::optional<std::string> url);
    static SurfaceContent declared(std::string name, std::optional<std::string> key = std::nullopt);
    friend bool operator==(const SurfaceContent&, const SurfaceContent&) = default;
};

// Native content (a declared surface) lives in the native layer.
AsideLayer layer_of(const SurfaceContent& content);

struct SurfaceOwner {
    std::uint8_t kind = 0;  // the callers' two kinds; never interpreted here
    std::string key;
    friend bool operator==(const SurfaceOwner&, const SurfaceOwner&) = default;
};

// A float's options. `modal` makes the graph give the focus back on close; the
// other two flags are only carried to the presentation.
struct FloatSpec {
    std::optional<std::string> anchor;
    bool close_button = false;
    bool modal = false;
    bool light_dismiss = false;
    friend bool operator==(const FloatSpec&, const FloatSpec&) = default;
};

struct SurfaceNode {
    std::optional<double> width;  // requested, for asides
    std::optional<SurfaceEdge> edge;
    std::optional<SurfaceOwner> owner;
    std::string id;
    std::optional<FloatSpec> float_spec;
    SurfaceContent content;
    SurfaceRole role = SurfaceRole::Main;
    bool hidden = false;
    friend bool operator==(const SurfaceNode&, const SurfaceNode&) = default;
};

struct SurfaceIcon {
    enum class Kind : std::uint8_t { None, Named, Image, App };
    Kind kind = Kind::None;
    std::string text;  // Named: the icon name; Image: its source; App: the kind word ("ovapp")
    std::string key;   // App: the key (the app id)
    static SurfaceIcon named(std::string name) { return {Kind::Named, std::move(name), {}}; }
    static SurfaceIcon app(std::string kind, std::string key) { return {Kind::App, std::move(kind), std::move(key)}; }
    friend bool operator==(const SurfaceIcon&, const SurfaceIcon&) = default;
};

struct SurfaceRecord {
    std::optional<std::string> title;
    std::optional<std::string> custom_title;  // the name a user gave the surface
    SurfaceIcon icon;
    bool closable = false;
    bool renamable = false;
    friend bool operator==(const SurfaceRecord&, const SurfaceRecord&) = default;
};

// The default record of a content: app id with the app icon (not closable),
// the URL surface's title, the browser's URL with the "browser" icon, the
// declared name with the icon of that name.
SurfaceRecord surface_content_label(const SurfaceContent& content);
// The record of a main an app opens: its content's default record, closable.
SurfaceRecord app_main_surface_record(const SurfaceContent& content);

// ---- The graph -------------------------------------------------------------------

struct SurfaceGraph {
    std::vector<SurfaceNode> nodes;  // first-insertion order; a replaced node keeps its place
    std::vector<std::optional<std::string>> focus_return;  // one entry per open modal float
    std::vector<AsideLayer> layer_order;                    // most recently focused last
    std::vector<std::string> aside_recency;                 // most recently focused last
    std::vector<AsideLayer> collapsed_layers;
    std::optional<std::string> root_main;  // can neither be closed nor change role
    std::optional<std::string> current_main;
    std::optional<std::string> focused;
    std::optional<std::string> overlay_aside;  // drawn over the main instead of docked
    std::map<std::string, SurfaceRecord> records;
    std::uint64_t generation = 0;
    std::array<std::uint32_t, 3> lane_limits{1, 1, 2};  // by size class: compact, medium, expanded
    double main_min_width = 360.0;
    double aside_width = 240.0;
    double window_width = 700.0;
    double reserved_width = 0.0;  // within 0 and window_width
    double hysteresis = 24.0;
    std::uint64_t presentation_revision = 0;  // advanced by the publisher only
    WindowSizeClass size_class = WindowSizeClass::Medium;
    std::optional<AsideLayer> maximized_layer;
    friend bool operator==(const SurfaceGraph&, const SurfaceGraph&) = default;
};

struct MainSurfaceEntry {
    SurfaceContent::Kind kind = SurfaceContent::Kind::Ovapp;
    std::optional<std::string> kind_text;  // app id, URL or name; none for a browser
    std::string id;
    std::optional<std::string> label;  // the custom title, else the title
    SurfaceIcon icon;
    bool is_current = false;
    bool is_root = false;
    bool closable = false;  // never for the root main
    bool renamable = false;
    bool custom_named = false;
    friend bool operator==(const MainSurfaceEntry&, const MainSurfaceEntry&) = default;
};

// The mains as menus and scripts read them.
struct SurfaceGraphSnapshot {
    std::vector<MainSurfaceEntry> entries;  // node order
    std::optional<std::string> root_main;
    std::optional<std::string> current_main;
    std::uint64_t generation = 0;
    friend bool operator==(const SurfaceGraphSnapshot&, const SurfaceGraphSnapshot&) = default;
};

// ---- Lookups (no change) ---------------------------------------------------------

const SurfaceNode* find_surface_node(const SurfaceGraph& graph, std::string_view id);
std::uint8_t surface_role_of(const SurfaceGraph& graph, std::string_view id);
bool is_root_main(const SurfaceGraph& graph, std::string_view id);
std::optional<SurfaceNode> surface_info_of(const SurfaceNode* node);
// The URL of a browser content that has one.
std::optional<std::string> browser_content_url(const SurfaceNode& node);
struct DeclaredSurfaceName {
    std::string name;
    std::optional<std::string> key;
    friend bool operator==(const DeclaredSurfaceName&, const DeclaredSurfaceName&) = default;
};
std::optional<DeclaredSurfaceName> declared_surface_of(const SurfaceContent& content);
// An aside that is not docked beside the main (every aside in the compact class).
bool surface_is_undocked(const SurfaceGraph& graph, std::string_view id);
// Hidden asides count.
bool layer_has_aside(const SurfaceGraph& graph, AsideLayer layer);
SurfaceGraphSnapshot surface_graph_snapshot(const SurfaceGraph& graph);

// ---- Changes -----------------------------------------------------------------------

struct PlaceResult {
    enum class Outcome : std::uint8_t {
        Placed = 0,        // in the requested role (a new aside whose layer had none, outside compact)
        KeptMain = 1,      // the root main kept its role, or an aside became the first main
        CompactAside = 3,  // a new aside in the compact class
        ExistingAside = 4, // an aside of that id or page took it, or the layer already had an aside
    };
    std::string id;  // the surface that now holds the content
    bool overlay = false;
    SurfaceRole role = SurfaceRole::Main;
    Outcome outcome = Outcome::Placed;
    friend bool operator==(const PlaceResult&, const PlaceResult&) = default;
};

// Adds or replaces a surface. Works on a copy and commits it whole. A main or
// float is only inserted: the caller activates or shows it afterwards.
PlaceResult place_surface(SurfaceGraph& graph, SurfaceNode node);

struct InstallMainError {
    enum class Kind : std::uint8_t { NotMain };
    Kind kind = Kind::NotMain;
    std::string id;  // also the display text
    friend bool operator==(const InstallMainError&, const InstallMainError&) = default;
};
inline const std::string& to_string(const InstallMainError& error) { return error.id; }

// Adds or replaces a main with its record and makes it current. Error:
// NotMain with the node's id when its role is not main (nothing changes).
std::expected<SurfaceGraphSnapshot, InstallMainError> install_main_surface(SurfaceGraph& graph, SurfaceNode node,
                                                                           SurfaceRecord record);

struct CloseError {
    enum class Kind : std::uint8_t { RootMain, NotFound };
    Kind kind = Kind::NotFound;
    std::string id;
    friend bool operator==(const CloseError&, const CloseError&) = default;
};
// Removes a surface; gives the closed ids (the surface first, then the asides
// that go with the last main).
std::expected<std::vector<std::string>, CloseError> close_surface(SurfaceGraph& graph, std::string_view id);

// False for an unknown id or a main. Refocuses without focus_surface's side effects.
bool hide_surface(SurfaceGraph& graph, std::string_view id);
bool show_surface(SurfaceGraph& graph, std::string_view id);
bool activate_main_surface(SurfaceGraph& graph, std::string_view id);
bool focus_surface(SurfaceGraph& graph, std::string_view id);
// True when the record changed; a blank text clears.
bool set_surface_title(SurfaceGraph& graph, std::string_view id, std::optional<std::string_view> title);
bool set_surface_custom_title(SurfaceGraph& graph, std::string_view id, std::optional<std::string_view> title);
void remove_surface_records(SurfaceGraph& graph, const std::vector<std::string>& ids);
bool set_layer_collapsed(SurfaceGraph& graph, AsideLayer layer, bool collapsed);
bool reveal_layer(SurfaceGraph& graph, AsideLayer layer);
// Clamped to 0 and the window width; a non-finite width stores 0.
void set_reserved_width(SurfaceGraph& graph, double width);
// Drops the overlay aside once it docks again.
void refresh_overlay(SurfaceGraph& graph);
// Stores the maximised layer (on) when an aside of it is visible in a lane
// that is not an overlay; switching off clears it when it is that layer.
// Whether anything changed.
bool set_aside_layer_maximized(SurfaceGraph& graph, AsideLayer layer, bool on);

// ---- Window width ------------------------------------------------------------------

// Compact below 600, medium from 600 to 840 inclusive, expanded above 840.
WindowSizeClass size_class_of_width(double width);
// The class after a width of `width` when `stored` is in force: a step to a
// neighbouring class waits until the width lies `margin` past the threshold
// crossed; a jump between compact and expanded is taken at once.
WindowSizeClass next_size_class(WindowSizeClass stored, double width, double margin);
// A window resize: stores the width, moves the size class with the graph's
// hysteresis, sets the reserved width and drops an overlay aside that docks
// again. Whether the size class changed.
bool resize_surface_graph(SurfaceGraph& graph, double window_width, double reserved_width);

}  // namespace orvane::surface
