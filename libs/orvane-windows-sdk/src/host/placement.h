#pragma once
// Placing a web view in a host window: parent, rasterization scale, bounds
// with the radii of its rounded corners and the colour behind them, and the
// layout size class of the mini-app that owns it. Each window keeps the last
// placement of every web view in it (in its HostWindow, host/window_host.h),
// so that the scale and bounds commands are not sent again while nothing
// changed.
//
// Rectangles are device pixels in the window's client coordinates.
//
// Threads: placement runs on the host window's thread (the layout pass sees to
// it); the queries may be called from any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <ostrel/winsys/types.h>

#include <orvane/windows/host_backend.h>


namespace orvane::windows {

class HostWindow;
struct MessageWindow;
namespace chrome {
struct WindowLayout;
}

using CornerRadii = std::array<std::int32_t, 4>;  // top-left, top-right, bottom-right, bottom-left

struct WebViewDecoration {
    CornerRadii corner_radii{};
    std::uint32_t background = 0;  // 0xAARRGGBB; the whole record is zero without decoration
    friend bool operator==(const WebViewDecoration&, const WebViewDecoration&) = default;
};

// The last placement applied to a webtag.
struct PlacementCacheEntry {
    CornerRadii corner_radii{};
    WindowHandle window = WindowHandle::Null;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t background = 0;
    std::uint32_t scale_milli = 0;
    // The web view the placement was sent to: a new web view under the same
    // webtag is placed afresh.
    std::uint64_t native_identity = 0;
    friend bool operator==(const PlacementCacheEntry&, const PlacementCacheEntry&) = default;
};

std::optional<PlacementCacheEntry> placement_cache_entry(std::string_view webtag);
// Drops the entries of one window: its next placements send every command again.
void forget_window_placements(WindowHandle window);
void forget_window_placements(HostWindow& window);

// What placing web views reads of their window, once: its object, owner key,
// client rectangle (none when it cannot be read), scale and chrome layout.
// The layout pass makes one for all the web views of a pass, from what its
// message read; the functions taking a handle make their own.
struct PlacementFrame {
    WindowHandle window = WindowHandle::Null;
    HostWindow* host = nullptr;  // null for a window without an object
    std::optional<std::string> owner_key;
    std::optional<ostrel::winsys::Rect> client;
    double scale = 1.0;
    std::shared_ptr<const chrome::WindowLayout> layout;  // for the owner key, when it has one

private:
    friend PlacementFrame placement_frame(WindowHandle window);
    std::shared_ptr<HostWindow> held_;
};
// From the window's procedure: `layout` the one its pass built for the owner key.
PlacementFrame placement_frame(const MessageWindow& window, std::shared_ptr<const chrome::WindowLayout> layout);
PlacementFrame placement_frame(const MessageWindow& window);
// From outside the window's procedure: the window is found once.
PlacementFrame placement_frame(WindowHandle window);

// Places the web view `key` where surface_rect_in_window says.
void sync_webview_into_window(const PlacementFrame& frame, std::string_view key);
void sync_webview_into_window(WindowHandle window, std::string_view key);
// The rectangle the web view `key` occupies in the window; (0, 0, 1024, 768)
// when the client rectangle cannot be read.
ostrel::winsys::Rect surface_rect_in_window(const PlacementFrame& frame, std::string_view key);
ostrel::winsys::Rect surface_rect_in_window(WindowHandle window, std::string_view key);
// Where a new web view `key`, made in its own window `own`, is placed once it
// is shown: at its surface's place in the main window when that window lays
// one out for it, else as the main there (laid out with its own chrome
// record, else with the record of that window's main, which a presentation
// hands it), or in `own` while there is no other main window to go to. Its
// page then lays out at the size it gets from the start.
ostrel::winsys::Rect first_surface_rect(WindowHandle own, std::string_view key);
void apply_webview_placement(const PlacementFrame& frame, std::string_view webtag, const ostrel::winsys::Rect& rect);
void apply_webview_placement(WindowHandle window, std::string_view webtag, const ostrel::winsys::Rect& rect);
WebViewDecoration webview_frame_decoration(const PlacementFrame& frame, std::string_view webtag,
                                           const ostrel::winsys::Rect& rect);
// Radius min(w / 2, limit, h / 2) at the corners whose two edges lie on the
// container's edges; 0 elsewhere.
CornerRadii corner_radii_for_rect(const ostrel::winsys::Rect& rect, const ostrel::winsys::Rect& container,
                                  std::int32_t limit);
// The top of a surface's web view below its header and the aside panel's
// strips (tab strip 38, navigation strip 28 logical pixels).
std::int32_t content_top_below_strips(std::string_view surface_id, std::int32_t top, std::int32_t bottom,
                                      const std::optional<ostrel::winsys::Rect>& header);

// The layout size class of a running mini-app, as its web view's placement
// published it: `regular` is the script surface API's "regular" (else "compact").
struct LayoutSizeRecord {
    std::uint64_t instance = 0;
    double width = 0;
    double height = 0;
    bool regular = false;
    friend bool operator==(const LayoutSizeRecord&, const LayoutSizeRecord&) = default;
};
std::optional<LayoutSizeRecord> layout_size_record(std::string_view app_id);
// The record after a web view of `instance` got `width` × `height` logical
// pixels: `regular` follows width ≥ 600 with a ±24 band around 600 while the
// same instance keeps its record. True when the record changed.
bool update_layout_size(std::string_view app_id, std::uint64_t instance, double width, double height);

}  // namespace orvane::windows
