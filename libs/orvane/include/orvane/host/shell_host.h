#pragma once
// The host's hand-offs to the desktop shell and the small services of the
// host's root: the shell host adapter the shell state pushes through, the
// trusted browser-tab openers of the shell runtime, quitting, the per-user
// `app_state` folder, the address-input URL test, the default window size and
// the forwarding of notification taps.
//
// Threads: every call runs on the caller's thread. The handlers the shell host
// calls belong to the window host and must be safe from any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/app_context/app_context_error.h"
#include "orvane/base/platform_error.h"
#include "orvane/browser/browser_error.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/navigation.h"
#include "orvane/shell/shell_runtime.h"

namespace orvane::host {

// The shell state's way to the window chrome and the home mini-app. The home
// mini-app is the configured `homeAppId`, read at each call (or the id given
// at construction).
class WindowsShellHost final : public shell::ShellHost {
public:
    // Reads the home mini-app from the application context; holds the native
    // runtime record when it is installed.
    WindowsShellHost();
    // A fixed home mini-app id (none: no home mini-app).
    explicit WindowsShellHost(std::optional<std::string> home_app_id);

    // Resolves every action against the running home mini-app, in order; the
    // first failure is the result. An icon, trimmed, must be an ov:// address
    // or a relative path (no other scheme, not absolute, no "..", no drive)
    // and is resolved with the mini-app's path rules; anything else, or a path
    // those rules refuse, fails with IconNotLocal. A valid icon with no home
    // mini-app running fails with NotInitialized.
    std::expected<std::vector<shell::ResolvedSidebarAction>, shell::ShellError> resolve_sidebar_actions(
        std::uint64_t generation, const std::vector<shell::SidebarAction>& actions) override;

    // Hands the list to the window host's sidebar-actions handler. A refusal
    // fails with HostOperation "Platform error: Linux shell rejected
    // resolved sidebar actions". Without a handler: success, nothing shown.
    std::expected<void, shell::ShellError> push_sidebar_actions(
        const std::vector<shell::ResolvedSidebarAction>& actions) override;

    // Hands visible_pins of the list to the window host's Pins handler. A
    // refusal fails with HostOperation "Linux shell rejected Pins" (shown
    // "shell host operation failed: Linux shell rejected Pins"). Without a
    // handler: success.
    std::expected<void, shell::ShellError> push_pins(const std::vector<shell::ShellPinTarget>& pins) override;

    // Publishes the app event "ov.shell.sidebarActions:{generation}:{id}"
    // (no data) to the home mini-app when it runs. Without a configured home
    // mini-app: NotInitialized.
    std::expected<void, shell::ShellError> activate_sidebar_action(std::string_view id,
                                                                   std::uint64_t generation) override;

private:
    std::optional<std::string> home_app_id() const;

    bool fixed_home_ = false;
    std::optional<std::string> home_app_id_;
    std::shared_ptr<const service::NativeRuntime> runtime_;
};

// The Pins the shell shows: all but an `ovapp` Pin whose key is the home
// mini-app id (byte for byte), in order.
std::vector<shell::ShellPinTarget> visible_pins(const std::vector<shell::ShellPinTarget>& pins,
                                                const std::optional<std::string>& home_app_id);

// Opens `url` in an ordinary browser tab with every option at its default and
// gives the tab id. First requires the native browser control authority
// ("native browser control authority is not initialized" before the host
// installed it; "trusted browser control operation requires live native host
// authority" once the host is gone); then the browser's own errors.
std::expected<std::string, browser::BrowserError> open_browser_tab_trusted(std::string_view url);

// The same for a tab owned by the session `owner_session_id` of
// `owner_app_id`; gives the tab id or none.
std::expected<std::optional<std::string>, browser::BrowserError> open_owned_browser_tab_trusted(
    std::string_view url, std::string_view owner_app_id, std::uint64_t owner_session_id);

// Quits the host (the app menu's and the tray's quit entries): clears the
// display-language override of the current run, then asks the host's exit
// handler to leave. Errors: Platform "Orvane native runtime is not
// initialized" before the host start-up installed it; the exit request's.
// Without an exit handler the process ends with code 0 and this never returns.
std::expected<void, platform::PlatformError> quit_host();

// The data directory recorded at start-up, joined with "app_state". Error:
// "app data directory is not initialized" before it was recorded.
std::expected<std::filesystem::path, app_context::AppContextError> app_state_dir();

// Whether the text, trimmed of white space, begins with "http://" or
// "https://" (case-sensitive).
bool is_http_url(std::string_view text);

struct WindowSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// Records the size the host window is created with. Ignored unless both values
// are positive; the first accepted pair stays for the life of the process.
void set_default_window_size(std::int32_t width, std::int32_t height);
// The recorded size, or none.
std::optional<WindowSize> default_window_size();

// Hands a notification's activation text to the notification-tap resolution
// and gives its result.
std::expected<service::TapOutcome, service::NavigationError> forward_toast_activation(std::string_view arguments);

}  // namespace orvane::host
