#pragma once
// Composition hosting of one web view: its pixels are a content layer of its
// surface window (composition_surface.h), clipped to its bounds, with up to
// four corner pieces ("wedges") drawn above it in the colour behind the web
// view, so its corners look rounded against the chrome. The surface window
// dies with its host window; the next bounds, show or re-parenting rebuilds it
// under the parent in use and applies what was stored.
//
// Errors are WebView errors of the text variant.
//
// Threads: the web-view UI thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/types.h>

#include <orvane/webview/types.h>

#include "composition/composition_surface.h"

namespace orvane::windows {

// The surface window's content layer that shows the web view.
inline constexpr std::uint64_t kCompositionContentLayer = 1;

using CompositionRadii = std::array<std::int32_t, 4>;  // top-left, top-right, bottom-right, bottom-left

// The drawing state of a surface window: its content layer and the wedges.
struct CompositionDevices {
    std::array<std::shared_ptr<const ostrel::winsys::Image>, 4> wedges;  // by corner
    CompositionRadii wedge_radii{};  // what the wedges were built for
    std::uint32_t wedge_colour = 0;
};

// Makes the source of a web view's pixels for its (new) surface window.
using ContentFactory = std::function<std::shared_ptr<ostrel::winsys::ContentSource>(ostrel::winsys::Hwnd surface)>;

struct CompositionHost {
    std::shared_ptr<SurfaceController> controller;
    ContentFactory make_content;
    std::shared_ptr<ostrel::winsys::ContentSource> content;  // the web view's pixels
    CompositionDevices devices;
    ostrel::winsys::Hwnd surface = ostrel::winsys::Hwnd::Null;
    ostrel::winsys::Hwnd parent = ostrel::winsys::Hwnd::Null;
    CompositionRadii radii{};       // as last requested
    ostrel::winsys::Rect bounds;    // parent client pixels, as last requested
    std::uint32_t colour = 0;       // 0xAARRGGBB, as last requested
    bool visible = false;
};

// The premultiplied R × R pixels (rows top down) of corner `corner` (0
// top-left, 1 top-right, 2 bottom-right, 3 bottom-left) for `colour`: with an
// alpha of 255 the outside of the arc is painted, shaded just outside it; with
// a partial alpha a two-pixel arc is drawn. Empty when R ≤ 0.
std::vector<std::uint32_t> wedge_pixels(int corner, std::int32_t radius, std::uint32_t colour);

// The content layer of a new surface window. Errors: "CreateTargetForHwnd failed: {error}".
std::expected<CompositionDevices, webview::WebViewError> create_composition_devices(ostrel::winsys::Hwnd surface);

// A host in a new hidden surface window covering `parent`'s client area; the
// web view's pixels come from what `make_content` makes for that window.
std::expected<std::unique_ptr<CompositionHost>, webview::WebViewError> create_composition_host(
    ostrel::winsys::Hwnd parent, std::shared_ptr<SurfaceController> controller, ContentFactory make_content);

// Moves and sizes the surface window to `bounds`, clips the web view and
// (re)builds the wedges for `style` (the stored style without one).
webview::UnitResult update_composition_bounds(CompositionHost& host, const ostrel::winsys::Rect& bounds,
                                              const std::optional<webview::CornerStyle>& style);
// Hiding keeps the engine side visible for a second (a show in that time
// cancels it); showing makes it visible at once.
webview::UnitResult set_composition_visible(CompositionHost& host, bool visible);
// Rebuilds a dead surface window under `parent`; true when it did.
std::expected<bool, webview::WebViewError> ensure_surface_window(CompositionHost& host, ostrel::winsys::Hwnd parent);
webview::UnitResult reparent_composition_surface(CompositionHost& host, ostrel::winsys::Hwnd parent);
// Rebuilds a dead surface window and raises it above its siblings, shown.
webview::UnitResult show_composition_surface(CompositionHost& host);
// Destroys the surface window (the web view's teardown).
void destroy_composition_host(CompositionHost& host);

}  // namespace orvane::windows
