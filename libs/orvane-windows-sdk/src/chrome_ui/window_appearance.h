#pragma once
// The host appearance (light or dark) as the window host applies it: a host
// window's frame colours, their re-application to every host window when the
// appearance preference changes, and what the shell runtime's appearance
// handler asks of the window host for the web views. The chrome itself reads
// the appearance on every paint (chrome_palette), so a repaint is enough for it.
//
// Threads: any thread; window work is posted to each window's thread.
#include <cstdint>
#include <string_view>

#include <ostrel/winsys/types.h>

namespace orvane::windows {

// The current chrome palette's base colour as caption colour, its icon
// colour as caption text colour, and the dark flag on the window's frame.
// The tray popup has no caption: only its round corners are set. On the
// window's thread.
void apply_window_frame_appearance(ostrel::winsys::Hwnd window);

// Re-applies the frame appearance to every live host window and repaints it
// with its caption and tab-bar overlays, each posted to its window's thread.
void reapply_window_appearance();

// The stored appearance preference: 0 follow the system, 1 light, 2 dark.
std::uint8_t host_appearance_preference();

// Posts the web view of `webtag` its preferred colour scheme (0 automatic,
// 1 light, 2 dark) without waiting; nothing when it is gone.
void post_webview_color_scheme(std::string_view webtag, std::uint8_t scheme);

// The shell runtime's appearance handler becomes the mini-app runtime's
// appearance-change hook, and a mini-app's own appearance is applied to its
// live web views (before the bootstrap; a later call replaces both).
void install_appearance_change_hook();
// Runs that handler once for the preference the bootstrap read, so that web
// views and windows made before any change follow it too.
void apply_start_appearance();

}  // namespace orvane::windows
