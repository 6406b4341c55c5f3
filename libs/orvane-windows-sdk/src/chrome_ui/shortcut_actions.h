#pragma once
// The window host's share of the keyboard shortcuts: reopening the last closed
// browser tab, the shell notice and the chrome popups that Escape closes, the
// home control mini-app's primary-surface toggle and focus clearing, the
// focused native panel's key handler, and the overlay web views whose Escape
// belongs to the home control mini-app.
//
// Threads: the notice and popup steps run on the host window's thread; the
// rest on any.
#include <cstdint>
#include <string_view>

#include <ostrel/winsys/types.h>

namespace orvane::surface {
struct SurfaceGraph;
}  // namespace orvane::surface
namespace orvane::ovapp {
using SurfaceGraph = surface::SurfaceGraph;
}  // namespace orvane::ovapp

namespace orvane::windows {

struct ShortcutActions;

inline constexpr std::string_view kReopenTabThread = "browser-reopen";

// When the browser remembers a closed tab: reopens the newest on the thread
// "browser-reopen" (a failure is logged as a warning) and gives true; false
// when the list is empty or the thread did not start.
bool reopen_closed_tab_in_background();

// The transient overlay the shell keeps for a host window is its shell notice:
// stops the notice's timer and destroys it; true when there was one.
bool close_transient_overlay(ostrel::winsys::Hwnd host);

// Whether the host shows a sidebar peek, a tab-bar popup or the overflow sheet.
bool has_chrome_popup(ostrel::winsys::Hwnd host);
// Closes every one of them (and a tab-bar popup still waiting to open).
void close_chrome_popup(ostrel::winsys::Hwnd host);

// Hides the mini-app content kind when the presentation shows it, shows it
// again otherwise; false (graph untouched) when no surface has a role.
bool toggle_primary_content_kind(ovapp::SurfaceGraph& graph);
// The toggle above on the home control mini-app's primary surface state,
// publishing its surfaces; false when the app or its instance is missing.
bool toggle_home_primary_surface();
// Clears the home control mini-app's remembered surface focus; whether it changed.
bool clear_home_surface_focus();

// The focused native panel's key handler for a key message: for WM_CHAR and
// WM_SYSCHAR `code` is the character (0x110000: none), for WM_KEYDOWN the key.
bool forward_to_focused_panel(std::uint32_t msg, std::uint32_t code);

// A presented overlay surface shows this web view and is in the contract's id set.
bool is_home_overlay_webview(std::string_view webtag);

// Fills the members above into the shortcut actions.
void add_window_host_shortcuts(ShortcutActions& actions);

// Lets the keyboard focus target find the focused native panel: the attached
// native surfaces that have a key handler. Once at start-up.
void install_host_keyboard_focus_sources();

}  // namespace orvane::windows
