#pragma once
// Host windows: the top-level windows (class "OrvaneWebViewParent") in which
// web views are shown. They are created on and owned by the web-view UI
// thread, whose loop also pumps the window system's queue of that thread.
//
// Also here: window tasks (the one way other threads run code on a window's
// thread) and the process-wide registries of owner keys and key-to-window.
//
// Threads: every function may be called from any thread unless it says so.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/types.h>

#include <orvane/windows/host_backend.h>

namespace orvane::windows {

inline constexpr std::string_view kHostWindowClass = "OrvaneWebViewParent";
inline constexpr std::string_view kHostWindowFallbackTitle = "Orvane WebView";
// Default host-window size in DIP when no initial size was recorded.
inline constexpr std::int32_t kDefaultHostWidthDip = 1200;
inline constexpr std::int32_t kDefaultHostHeightDip = 800;

// The state bits that a change of a window's style keeps.
inline constexpr std::uint32_t kKeptStyleBits =
    ostrel::winsys::WS_MINIMIZE | ostrel::winsys::WS_VISIBLE | ostrel::winsys::WS_MAXIMIZE;
// A window's scale from its DPI, never below 1.
double window_scale(ostrel::winsys::Hwnd hwnd);

inline ostrel::winsys::Hwnd to_hwnd(WindowHandle w) { return static_cast<ostrel::winsys::Hwnd>(static_cast<std::uintptr_t>(w)); }
inline WindowHandle to_handle(ostrel::winsys::Hwnd h) { return static_cast<WindowHandle>(static_cast<std::uintptr_t>(h)); }

// ---------------------------------------------------------------- start settings

// Message-only mode: host windows are never shown.
void set_message_only_windows(bool on);
bool message_only_windows();
// `launch.hideDockIcon` of ui.json: the first host window becomes the tray popup.
void set_hide_dock_icon(bool on);
bool hide_dock_icon();
// The host window title: the product's display name (empty: the fallback title).
void set_host_window_title(std::string title);

// ---------------------------------------------------------------- window tasks and registries

// Posts `task` to the window's thread. False, with the task released unrun at
// once, for a null or dead window.
bool post_window_task(WindowHandle window, WindowTask task);
// Posts to the window's thread: restored when minimised, else shown, then
// raised and brought to the foreground. False when the post failed.
bool post_show_window(WindowHandle window);
// What a close of a window that would hide in the tray shows when the desktop
// has no tray (the chrome's notice on the window), installed by the start.
using TrayAbsenceNotice = void (*)(WindowHandle window);
void install_tray_absence_notice(TrayAbsenceNotice notice);
// An app session's main shows the page `webtag` now (it was navigated to or
// back to). On the app window's thread: once its web view is there, the page
// becomes the app window's group main (present_group_main, Replace) and is
// drawn there; its own window stays hidden, and the own windows of the pages
// the session showed before are hidden too (the app window never, nor a page
// placed as a surface). A page left before its web view came is not shown.
// Not a page webtag: nothing.
void show_session_page_window(std::string webtag);

// The owner key of a window: its registry entry, else the key it was created with.
std::optional<std::string> window_owner_key(WindowHandle window);
void register_window_owner_key(WindowHandle window, std::string key);
// The window registered for `key` while it still exists.
std::optional<WindowHandle> window_for_key(std::string_view key);
void register_window_for_key(std::string key, WindowHandle window);
// Every window registered for some key (dead ones included), without repeats.
std::vector<WindowHandle> registered_key_windows();

// Has the web-view UI thread's window queue pumped by its own loop. Call on
// that thread before it creates windows; later calls do nothing.
void ensure_ui_window_pump();

// ---------------------------------------------------------------- host windows

// The pixel rectangle of a new host window on a monitor's work area and DPI:
// the recorded size (host::default_window_size), else 1200 × 800 DIP shrunk to 0.85 of the work area (not
// below 480 DIP or the work area itself); clamped to the work area; centred.
ostrel::winsys::Rect host_window_rect(const ostrel::winsys::Rect& work, std::uint32_t dpi,
                                      std::optional<std::pair<std::int32_t, std::int32_t>> recorded_dip);

// Creates a hidden host window for the web view `key` on the web-view UI thread
// (marshalled there from other threads; the caller waits, pumping its own
// queue). Errors: "WebView UI thread dropped host window creation",
// "CreateWindowExW failed: {error}".
std::expected<WindowHandle, std::string> create_host_window(std::string key);

// The window made for `key` takes its web view as its page goes to its first
// document, where it would have found it at its next look (UI thread; a
// window that has taken it already is left as it is).
void attach_loading_webview(WindowHandle window, std::string_view key);

// Destroys a host window on its thread (posted from other threads).
void destroy_host_window(WindowHandle window);

// The web view's own window goes with it, except the app window, which every
// other page is shown in: that one only lets go of the page `key` it was made
// for. On the window's thread (posted from other threads).
void release_own_window(WindowHandle window, std::string_view key);

class HostWindow;
// The window's content layer that draws the page it shows.
inline constexpr std::uint64_t kWebViewLayer = 1;
// The page the window shows takes its place in the window's layout now, as the
// frame timer's next round would (pointer input over the place it left goes to
// the chrome again); nothing while it shows none or is in place. On the window's thread.
void follow_shown_page(HostWindow& window);
// The webtag of the page `window` draws itself (a page window of its own, or
// the app window's own page while no other surface is its main in its place);
// none while it draws none. On the window's thread.
std::optional<std::string> page_drawn_by(ostrel::winsys::Hwnd window);
// What gives the page a window draws itself the keys at a press on it: the
// composition layer's, whose hidden surface window of that page takes them.
using DrawnPageFocus = void (*)(ostrel::winsys::Hwnd window);
void install_drawn_page_focus(DrawnPageFocus focus);

// The main window: the first host window that was shown; none while none is.
std::optional<WindowHandle> main_window_handle();
// The window in front of the app: the own window of the page the app window's
// session shows now while that window is up over it, else the main window;
// none while there is no main window.
std::optional<WindowHandle> front_app_window();
// The tray popup window (with `launch.hideDockIcon`); none while none exists.
std::optional<WindowHandle> tray_popup_window();

}  // namespace orvane::windows
