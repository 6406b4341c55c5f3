#pragma once
// Where the surfaces of a host window go: edge surfaces take strips of the
// page area in a fixed order with 5-pixel splitters to the main area, tabbed
// and browser panels get a drag grip, unanchored overlays cover the page
// area, a flush anchored surface takes the whole page area, and collapsed
// panels keep a 4-pixel strip for their restore chips.
//
// Rectangles are device pixels in client coordinates; logical lengths are
// scaled with scale_by_dpi at the calling thread's DPI scope.
//
// Threads: pure functions of their arguments, the thread's DPI scale and the
// host contract's panel registries (each read under its own lock).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows::chrome {

inline constexpr std::uint8_t kSurfaceEdgeLeft = 0;
inline constexpr std::uint8_t kSurfaceEdgeRight = 1;
inline constexpr std::uint8_t kSurfaceEdgeTop = 2;
inline constexpr std::uint8_t kSurfaceEdgeBottom = 3;

struct SurfacePlacement {
    std::string id;
    std::string content_key{};  // empty for surfaces of the window host's second map
    bool explicit_size = false;
    std::int32_t size = 0;  // device pixels across the edge
    bool flush = false;     // a bottom surface reaches the page bottom; with `anchored`, the whole page
    bool overlay = false;   // the slot covers the whole page area
    bool anchored = false;  // an overlay that still reserves its strip
    std::uint8_t edge = kSurfaceEdgeLeft;
    friend bool operator==(const SurfacePlacement&, const SurfacePlacement&) = default;
};

struct SurfaceSlot {
    std::string id;
    std::string content_key;
    Rect rect;
    std::optional<Rect> grip;  // 38 high at the top of `rect`
    bool docked = false;
    Rect splitter;  // the 5-wide gap to the main area
    bool overlay = false;
    friend bool operator==(const SurfaceSlot&, const SurfaceSlot&) = default;
};

struct SurfaceLayout {
    std::vector<SurfaceSlot> slots;  // in placement (sorted) order
    Rect main;
    Rect content;  // `main` without the navigation bar at its top
    friend bool operator==(const SurfaceLayout&, const SurfaceLayout&) = default;
};

// The extent across the edge: the wish (`size` or `fallback`, at least 1)
// between min(limit, minimum) and the limit the room `remaining` leaves.
std::int32_t surface_extent(const SurfacePlacement& placement, const Rect& remaining, std::int32_t fallback);
// The top 38 logical pixels of `r`.
Rect grip_rect(const Rect& r);
// A browser surface, or one with tabs in the panel-tab registry.
bool has_surface_tabs(const SurfacePlacement& placement);

// The model the layout reads: without bars and sidebar for a flush anchored
// surface; without bars (sidebar only when collapsed) for an unanchored
// overlay; else `model`.
ChromeModel layout_model(const ChromeModel& model, const std::vector<SurfacePlacement>& placements);

SurfaceLayout layout_surfaces(const Rect& content, const ChromeModel& model,
                              const std::vector<SurfacePlacement>& placements);

}  // namespace orvane::windows::chrome
