#pragma once
// Composition hosting: the window host's side of a web view. While a hosting
// is installed, the host part of the command drain hands it the placement
// commands of every web view (bounds with corners, visibility, showing,
// re-parenting, parking) before the engine sees them, and tells it when a web
// view is gone. The hosting draws the web view into a window of its own inside
// its parent, clips it, draws its corners and forwards input to it.
//
// Threads: every call comes on the web-view UI thread.
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::webview {

// The web view a placement command is for.
struct CompositionTarget {
    std::uint64_t native_identity = 0;
    std::string webtag;
    WebViewAddress address;
    WindowHandle parent = WindowHandle::Null;  // its current parent window
};

class CompositionHosting {
public:
    virtual ~CompositionHosting() = default;
    // Whether the web view is composition-hosted (decided at its first command).
    virtual bool hosts(const CompositionTarget& view) = 0;
    // Bounds in the parent's client pixels; without a style the last one stays.
    virtual UnitResult update_bounds(const CompositionTarget& view, WebViewBounds bounds,
                                     const std::optional<CornerStyle>& style) = 0;
    virtual UnitResult set_visible(const CompositionTarget& view, bool visible) = 0;
    // Rebuilds a dead surface window and raises it above its siblings.
    virtual UnitResult show_surface(const CompositionTarget& view) = 0;
    virtual UnitResult reparent(const CompositionTarget& view, WindowHandle parent) = 0;
    // The web view is gone: its window goes with it.
    virtual void release(std::uint64_t native_identity) = 0;
};

// Whether ORVANE_WEBVIEW_COMPOSITION (null: unset) asks for composition hosting:
// anything but "0", "false" or "off" (trimmed, ASCII case ignored) does.
bool composition_hosting_requested(const char* value);

// Replaces the installed hosting (null removes it). Any thread.
void install_composition_hosting(std::shared_ptr<CompositionHosting> hosting);
std::shared_ptr<CompositionHosting> composition_hosting();

}  // namespace orvane::webview
