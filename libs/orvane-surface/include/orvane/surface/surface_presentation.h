#pragma once
// What a host window must show at one moment, derived from its surface graph:
// the mains and their arrangement, the visible asides and their lanes, the
// visible floats and the menu snapshot. Building one never changes the graph;
// the publisher stamps it with the graph's next presentation revision, and a
// consumer holding a newer revision ignores an older one.
//
// Threads: a pure function over a graph the caller holds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/surface/surface_graph.h"
#include "orvane/surface/surface_lanes.h"

namespace orvane::surface {

struct AsideEntry {
    std::optional<double> width;
    std::string id;
    std::optional<SurfaceEdge> edge;
    std::array<bool, 7> flags{};  // the host's; false as built
    friend bool operator==(const AsideEntry&, const AsideEntry&) = default;
};

struct FloatEntry {
    std::string id;
    std::optional<std::string> anchor;
    bool close_button = false;
    bool modal = false;
    bool light_dismiss = false;
    friend bool operator==(const FloatEntry&, const FloatEntry&) = default;
};

struct MainLayout {
    enum class Kind : std::uint8_t { Single, Tabs, Split };
    Kind kind = Kind::Single;
    std::string id;                  // Single: the surface; Tabs: the current one
    std::vector<std::string> tabs;   // Tabs
    std::vector<MainLayout> panes;   // Split
    std::vector<double> weights;     // Split, one per pane
    std::uint8_t direction = 0;      // Split
    friend bool operator==(const MainLayout&, const MainLayout&) = default;
};

struct SurfacePresentation {
    std::vector<std::string> main_ids;  // node order
    std::optional<std::string> current_main;
    SurfaceGraphSnapshot snapshot;
    std::vector<AsideEntry> asides;  // visible asides, node order
    std::vector<AsideLane> lanes;
    std::vector<FloatEntry> floats;  // visible floats, node order
    std::optional<MainLayout> main_layout;
    std::uint64_t revision = 0;
    WindowSizeClass size_class = WindowSizeClass::Medium;
    std::uint8_t main_switcher = 0;  // 0 none, 1 expanded, 2 medium
    std::uint8_t aside_mode = 0;     // 0 no aside, 1 expanded, 2 medium, 3 compact
    friend bool operator==(const SurfacePresentation&, const SurfacePresentation&) = default;
};

SurfacePresentation build_surface_presentation(const SurfaceGraph& graph);

}  // namespace orvane::surface
