#pragma once
// The window host's start: turns the process into the running GUI host.
//
// In this order, on the main thread: records the message-only flag; installs
// the window host's implementations in the slots of the layers below (the
// web-view native-view host, the host backend, the surface host, the page
// web-view factory, the visibility handler) and composes the host context:
// the shell runtime's services, its host hooks and the open preparation, each
// refused whole when a member is missing, which ends the start; prepares the
// main message queue (orvane/windows/message_loop.h); resolves the host configuration; cleans the
// app id (the id of the tray item); sets up logging (ORVANE_LOG_LEVEL); installs
// the web engine with its profiles under `<cache>/webview2`; runs the host
// bootstrap; finds and checks the app icon; applies `ui.json`: hideDockIcon,
// the tray item of its tray activator, then the launch section, which opens the
// first surface. The first host window shows (on a desktop: $DISPLAY set and
// usable) once its web view exists.
//
// Threads: the main thread, once per process, before run_message_loop. A
// second run keeps the once-only installations and replaces the rest.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/host/host_errors.h"

namespace orvane::windows {

struct WindowsAppOptions {
    // Where `app.json` and `ui.json` are; none: the assets folder beside the executable.
    std::optional<std::filesystem::path> asset_dir;
    // The first host window's size in DIP; recorded only when both are positive.
    std::optional<std::pair<std::int32_t, std::int32_t>> initial_window_size;
    // Host windows are message-only: never shown.
    bool message_only_windows = false;
    // Started by a self-update's relaunch: the first top-level window is
    // centred on its monitor (unless a saved frame was applied) and brought to
    // the front once it shows.
    bool relaunched_after_update = false;
};

class WindowHost;

namespace detail {
struct HostContext;
}  // namespace detail

// WindowsApp: the window host of the process. It holds what its start
// composes (what the bootstrap started, the services handed to the shell and
// mini-app runtimes, the icons, the download manager, the lock on the browser
// profiles) and the WindowHost whose HostWindows keep each host window's state
// and whose own records keep the rest of the window host's: the window and
// surface registries, the tray item and its thread, the chrome's hooks and
// drags, the launch record and the slots the start fills.
//
// Built, it installs its WindowHost as the running one (window_host(), so the
// free functions of the window host reach it); destroyed, it puts back the one
// before, and its records go once the last call holding them returns. The
// host builds one, starts it, and destroys it after stop_windows_app; tests
// build their own.
//
// Threads: built, started and destroyed on the main thread.
class WindowsApp {
public:
    WindowsApp();
    ~WindowsApp();
    WindowsApp(const WindowsApp&) = delete;
    WindowsApp& operator=(const WindowsApp&) = delete;

    // Success, or why the host could not start. `main` prints a failure as
    // "Error: " + host::debug_string(error) and ends with exit code 1.
    // Failures: Runtime (the bootstrap's or the home mini-app's logic), AppIcon
    // {path, message} (an app icon file that cannot be loaded), InvalidUi,
    // OpenOvApp, OpenBrowser, OpenTerminal (ui.json refusals and failed launch
    // surfaces).
    std::expected<void, host::AppStartError> start(const WindowsAppOptions& options = {});

private:
    std::unique_ptr<detail::HostContext> context_;
    std::shared_ptr<WindowHost> previous_windows_;
};

// The window host's end, after run_message_loop returned: closes the media
// previews and joins their threads, joins the window host's named threads,
// then stops the web-view UI thread, which owns the host windows
// (webview::stop_ui_thread; later calls that need it get its refusal), and
// last the web-message workers (webview::stop_web_message_workers). False
// when one of those outlasted `grace` (it is let go). Main thread.
[[nodiscard]] bool stop_windows_app(std::chrono::milliseconds grace);

// The app id as the desktop sees it (tray item, desktop entry, notifications):
// at most its first 127 characters, each white-space character replaced by ".".
std::string clean_app_user_model_id(std::string_view app_id);

}  // namespace orvane::windows
