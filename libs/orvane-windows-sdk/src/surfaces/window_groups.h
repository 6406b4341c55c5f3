#pragma once
// Window groups: making a web view the main content of the shell's host window
// (present_group_main), retiring the other web views shown there back into
// their own windows, hiding surplus workspace windows, showing a web view in
// its own window when there is no host window, and the shell's host-window
// registry with its fallback choice.
//
// With the policy Cover the host window remembers the main it covered (the
// shell runtime's rule, group_restore_after_cover), which restore_group_main
// (group_main.h) brings back once the cover ends; Replace forgets it.
//
// Failures are the backend's texts: "WebView handler not found for {webtag}",
// "SetWindowPos failed: {error}", or a web-view command's error.
//
// Threads: any thread. present_group_main runs on the web-view UI thread, which
// owns every host window (the caller waits); the registries take their own
// locks for one lookup or change.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/windows/host_backend.h>

#include "host/group_registry.h"
#include "orvane/shell/runtime/group_main.h"

namespace orvane::windows {

using shell::runtime::GroupMainPolicy;

BackendResult present_group_main(std::string_view target, GroupMainPolicy policy);

// Hides every other web view shown in `host` (those registered to it, and
// `extra`), parks each in its own window and records it hidden. Aside panel
// surfaces and `active` stay.
void retire_competing_group_mains(WindowHandle host, std::string_view active, std::vector<std::string> extra);

// The window a group main goes into: the visible main host window, else the
// first visible group-main window that is not a registered host window, else
// the hidden main host window.
std::optional<WindowHandle> group_host_window();
// Distinct live top-level windows registered as some key's group main.
std::vector<WindowHandle> group_main_windows();
std::optional<WindowHandle> first_visible_group_main_window(bool exclude, WindowHandle given);
// Hides the visible group-main windows other than `host` that do not show
// their own group's main.
void hide_duplicate_workspace_windows(WindowHandle host);

// A web view's own window made ready to be shown as a group main: out of the
// host-window registry and, with the chrome installed, the host style.
BackendResult prepare_standalone_group_window(WindowHandle window);
// The title, shown (and activated), then laid out.
BackendResult show_group_window(WindowHandle window, std::string_view title, bool activate);
// `bits` with the window's visible, minimised and maximised bits; written
// (and the frame changed) only when different.
BackendResult set_window_style_bits(WindowHandle window, std::uint32_t bits);
// The custom-chrome frame: the host style (0x800B0000, through
// set_window_style_bits), round corners and no border colour. The two frame
// attributes are styling only: their failures are ignored.
BackendResult apply_custom_chrome_frame(WindowHandle window);
void hide_window(WindowHandle window);

void forget_group_restore(WindowHandle window);

// ---- the shell's host windows

// The host-window registry is the window host's own (host/group_registry.h).
// The last-resort host window for a presentation: a visible group-main
// window, else any usable host window; never `given` in exclude mode.
std::optional<WindowHandle> fallback_host_window(bool exclude, WindowHandle given);

// Whether a surface laid out in a host window (a presented, attached surface)
// shows the web view `key`.
bool is_attached_panel_key(std::string_view key);
// Whether `key` is the web view of the aside panel surface, or its id.
bool is_aside_panel_surface(std::string_view key);

// ---- the shell runtime's steps around a host-window presentation

// What a presentation in a host window asks of the shell runtime once the
// window changed its primary web view. The defaults: the registration refresh
// does nothing (the registrations are already written); the end of the
// presentation hides duplicate workspace windows.
struct PresentationHooks {
    std::function<void(WindowHandle)> refresh_group_registration;
    std::function<void(WindowHandle)> end_presentation;
};
// Null members keep the defaults.
void install_presentation_hooks(PresentationHooks hooks);
void refresh_group_registration(WindowHandle window);
void end_presentation(WindowHandle window);

// Builds and registers the shell layout of the webtag's page before it is
// presented, when the shell runtime knows its mini-app running; a failure is
// logged as a warning and the presentation goes on.
void prime_shell_layout(std::string_view webtag, WindowHandle window);

}  // namespace orvane::windows
