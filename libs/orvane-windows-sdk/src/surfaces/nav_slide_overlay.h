#pragma once
// The navigation slide overlay: a click-through layered popup laid over a host
// window's main surface showing a snapshot of the page being left, so the
// change happens behind it. The window host slides it away (surface_buttons.h)
// or ends it. One slide per host window.
//
// Threads: windows are made, painted and destroyed on the host window's
// thread; other threads post there (creation waits at most 5 s).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include <orvane/windows/host_backend.h>

#include "host/placement.h"

namespace orvane::windows {

inline constexpr std::string_view kNavSlideOverlayClass = "OrvaneNavSlideOverlay";

// The overlay's picture: twice the snapshot's width, the snapshot in the left
// half when `forward` (it leaves to the left), else in the right half; the
// other half transparent. Corners with a radius are cut round (anti-aliased).
ostrel::winsys::Image nav_slide_bitmap(const ostrel::winsys::Image& snapshot, bool forward, const CornerRadii& radii);

// Ends any slide of the host, snapshots the surface's web view and lays the
// overlay over it. False (the change then goes without a slide) when there is
// no such web view, the snapshot fails or the overlay cannot be made.
bool start_nav_slide_overlay(WindowHandle host, std::string_view surface_key, bool forward);
// The same overlay, showing the window's background instead of the page: a
// new surface's first frame is never the old page's pixels.
bool start_first_frame_cover(WindowHandle host, std::string_view surface_key);
std::optional<WindowHandle> nav_slide_overlay_of(WindowHandle host);
// Removes and destroys the host's slide (posted to the host's thread from others).
void end_nav_slide(WindowHandle host);
// Shows the overlay's picture from `source_x` of its bitmap; false when it could not.
bool update_slide_frame(WindowHandle host, std::int32_t source_x);

// Lifts the host's slide on the thread "orvane-first-frame-guard" after
// `delay`, on the host's thread, when it is still `overlay` (a newer slide
// stays). False when the thread could not start.
bool start_first_frame_guard(WindowHandle host, WindowHandle overlay,
                             std::chrono::milliseconds delay = std::chrono::milliseconds(75));

// When the shell's main window shows a surface (not an aside panel's): the
// window's background laid over its place (start_first_frame_cover), before
// anything of a new surface is recorded, so that the chrome never shows the
// new surface's bar over the old page.
std::optional<FirstFrameCover> lay_first_frame_cover();
// Lifts the cover on its window's thread, unless a newer slide replaced it.
void lift_first_frame_cover(FirstFrameCover cover);
// Presents the web view as the group main with Cover. A cover laid before is
// lifted through the first-frame guard after a successful presentation, at
// once after a failed one.
BackendResult present_group_main_behind_cover(std::string_view webtag, std::optional<FirstFrameCover> cover);

// Makes these the window host's slide operations.
void install_nav_slide_overlay();

}  // namespace orvane::windows
