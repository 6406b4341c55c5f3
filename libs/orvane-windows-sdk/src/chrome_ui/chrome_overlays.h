#pragma once
// The two layered windows that float over a host window to carry chrome above
// its web views: the full-chrome caption overlay (caption buttons, window
// dragging, double-click maximise, resize borders) and the transparent tab-bar
// overlay (the mini-app tab bar over a web view, its pointer input forwarded
// to the host's chrome handlers). The chrome decides when a host needs which
// overlay and creates, moves and destroys them; this is their classes,
// procedures, caption button state and painting.
//
// Threads: the procedures and painters run on the host window's thread; the
// button state and the painter slot may be read from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include <orvane/windows/contract_registries.h>

namespace orvane::windows {

inline constexpr std::string_view kCaptionOverlayClass = "OrvaneFullChromeCaption";
inline constexpr std::string_view kTabBarOverlayClass = "OrvaneTransparentTabbarOverlay";
inline constexpr std::string_view kCaptionOverlayTarget = "orvane_windows_sdk::window_host::full_chrome_caption";
// How the chrome creates both overlays: owned by the host, never activated.
inline constexpr std::uint32_t kOverlayExStyle =
    ostrel::winsys::WS_EX_NOACTIVATE | ostrel::winsys::WS_EX_LAYERED | ostrel::winsys::WS_EX_TOOLWINDOW;
inline constexpr std::uint32_t kOverlayStyle = ostrel::winsys::WS_POPUP;
// A pixel that takes pointer input but shows nothing.
inline constexpr std::uint32_t kInputOnlyPixel = 0x01000000;

// ---- caption button state (codes of chrome_input.h: 0 … 2, 3 none)

struct CaptionButtonState {
    std::uint8_t hover_button = 3;
    std::uint8_t pressed_button = 3;
    friend bool operator==(const CaptionButtonState&, const CaptionButtonState&) = default;
};
// {3, 3} for a host without an entry.
CaptionButtonState caption_button_state(ostrel::winsys::Hwnd host);

// ---- classes and procedures

// Once per process; a failure is logged and not retried. True when the class exists.
bool register_caption_overlay_class();
bool register_tab_bar_overlay_class();

std::intptr_t caption_overlay_proc(ostrel::winsys::Hwnd overlay, std::uint32_t msg, std::uintptr_t wparam,
                                   std::intptr_t lparam);
std::intptr_t tab_bar_overlay_proc(ostrel::winsys::Hwnd overlay, std::uint32_t msg, std::uintptr_t wparam,
                                   std::intptr_t lparam);

// ---- placing and painting

// Keeps `overlay` at the host's client origin, sized when a size is given;
// hidden while the host is hidden or minimised.
void place_overlay(ostrel::winsys::Hwnd overlay, ostrel::winsys::Hwnd host,
                   std::optional<ostrel::winsys::Size> size);

// What the caption overlay's pixels depend on.
struct CaptionLook {
    CaptionButtonState buttons;
    bool host_maximized = false;
    bool dark = false;
    std::uint32_t text_color = 0;  // 0xRRGGBB
};
// The caption overlay's premultiplied pixels at `width` × `height` (each at least 1).
ostrel::winsys::Image render_caption_overlay(std::int32_t width, std::int32_t height, const CaptionLook& look);
void paint_caption_overlay(ostrel::winsys::Hwnd overlay);

// A text the chrome wants drawn smoothly into the tab-bar overlay.
struct OverlayText {
    std::string text;
    ostrel::winsys::Rect rect;
    std::uint32_t color = 0;  // 0xRRGGBB
    std::int32_t font_height = 0;
    int weight = 400;
};
// The chrome's tab-bar drawing: for a state that shows a transparent tab bar,
// draws the bar (as opaque colours on black, like GDI) into the canvas over
// `area` and gives the texts to draw smoothly; none for any other state.
using TabBarOverlayPainter = std::function<std::optional<std::vector<OverlayText>>(
    ostrel::winsys::Canvas&, const ostrel::winsys::Rect& area, const SurfaceStateObject& state)>;
// Replaces the painter (the chrome's installation); empty removes it.
void install_tab_bar_overlay_painter(TabBarOverlayPainter painter);

// GDI-drawn pixels (alpha 0, colour set) get alpha = max(r, g, b); empty
// pixels become kInputOnlyPixel; pixels with alpha set stay.
void fix_up_overlay_alpha(std::vector<std::uint32_t>& pixels);
// The tab-bar overlay's pixels for the host's chrome state (`state` may be absent).
ostrel::winsys::Image render_tab_bar_overlay(std::int32_t width, std::int32_t height,
                                             const std::optional<SurfaceStateObject>& state);
void paint_tab_bar_overlay(ostrel::winsys::Hwnd overlay, const std::optional<SurfaceStateObject>& state);

}  // namespace orvane::windows
