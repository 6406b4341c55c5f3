#pragma once
// How a tap on one of the program's notifications reaches the host, the
// program's desktop entry that the notification server names it by, and
// whether notifications can be shown at all.
//
// A tap comes back as the server's ActionInvoked signal on the connection that
// showed the notification. The activator is the thread
// ("orvane-toast-activator") that owns that connection and listens; it takes a
// signal only from the current owner of org.freedesktop.Notifications and only
// for a notification the program sent, and passes its launch text to
// handle_toast_activation.
//
// Threads: any thread. The handler runs on the activator thread.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/base/platform_error.h"
#include "orvane/platform/windows_app_config.h"
#include "ostrel/pal/environment.h"

namespace orvane::platform {

// The activator's stable id, derived from the identity (two 64-bit FNV-1a
// hashes, version 5 and variant bits set). The same identity always gives the
// same id; the desktop entry carries it.
struct ToastActivatorId {
    std::array<std::uint8_t, 16> bytes{};
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
    std::string text() const;
    friend bool operator==(const ToastActivatorId&, const ToastActivatorId&) = default;
};
ToastActivatorId derive_toast_activator_clsid(std::string_view app_user_model_id);

// The session bus name the activator takes: "org.orvane.ToastActivator.C"
// and the id's 32 hexadecimal digits, upper-case.
std::string toast_activator_bus_name(const ToastActivatorId& activator);

// Why a desktop entry cannot name its program, or its text cannot be written.
struct ShortcutEntryError {
    enum class Kind : std::uint8_t {
        NoPortableLauncher,  // "Portable launcher path is unavailable"
        NoRunningPath,       // "the executable's path cannot be read"
        NotUtf8,             // "the executable path is not UTF-8"
        ControlCharacter,    // "a value holds a control character"
    };
    Kind kind = Kind::NoRunningPath;
    std::string text;
    friend bool operator==(const ShortcutEntryError&, const ShortcutEntryError&) = default;
};
inline const std::string& to_string(const ShortcutEntryError& error) { return error.text; }

// The session bus's service file for `bus_name`, started as `executable` (no
// arguments). Fails with NotUtf8, or ControlCharacter.
std::expected<std::string, ShortcutEntryError> toast_activator_service(std::string_view bus_name,
                                                                      const std::filesystem::path& executable);

// The program a desktop entry starts: `running`, or for a portable build (a
// file ".orvane-distribution" beside it holding exactly "portable") the
// absolute path of an existing file in ORVANE_PORTABLE_EXECUTABLE, else
// NoPortableLauncher.
std::expected<std::filesystem::path, ShortcutEntryError> toast_activator_executable(
    const std::filesystem::path& running, const ostrel::pal::EnvLookup& env);
// The same for the running executable and the process environment; also
// NoRunningPath.
std::expected<std::filesystem::path, ShortcutEntryError> toast_activator_executable();

// Starts the activator once per process and waits for it; every call reports
// that first outcome. Failures (Platform): "current exe: <error>",
// "toast activator thread: <error>", "toast activator registration failed:
// <bus error>", "toast activator thread stopped".
std::expected<void, PlatformError> ensure_toast_activator_registered(std::string_view app_user_model_id);

// The host's receiver of a tapped notification's key. A later one replaces the earlier.
using ToastActivationHandler = void (*)(std::string_view key);
void set_toast_activation_handler(ToastActivationHandler handler);

// One tap: brings the program's visible windows forward, then, when the text
// (trimmed) is kToastLaunchPrefix and a non-empty key (trimmed again), hands
// the key to the handler. Anything else is logged at debug level and dropped.
void handle_toast_activation(std::string_view arguments);

// The desktop-file id of the program's shortcut (without ".desktop"): the
// product name with `"`, `*`, `/`, `:`, `<`, `>`, `?`, `\` and `|` as "-" and
// control characters dropped; for a distributed build (".orvane-distribution"
// beside `running`) followed by " (<app id>)". A name left blank, "." or ".."
// becomes the cleaned identity.
std::string toast_shortcut_name(const WindowsAppConfig& config, const std::filesystem::path& running);

// The desktop entry's text for `executable`; Exec quoted by the desktop entry
// rules; StartupWMClass and Icon are `window_class`, the desktop-file id of
// the app id that the host's windows carry as WM_CLASS and its icon is named
// by. Fails with NotUtf8, or ControlCharacter when a value holds one.
std::expected<std::string, ShortcutEntryError> toast_shortcut_entry(std::string_view name, std::string_view window_class,
                                                                   const ToastActivatorId& activator,
                                                                   const std::filesystem::path& executable);

// Writes "$XDG_DATA_HOME/applications/<toast_shortcut_name>.desktop" and the
// activator's "$XDG_DATA_HOME/dbus-1/services/<bus name>.service" once per
// process; a failure is a warning in the log and nothing more.
void ensure_toast_shortcut_registered(const WindowsAppConfig& config);

// "granted" when a notification server answers on the session bus (asked up
// to twice), else "denied". Makes sure of the shortcut first. Never fails.
std::string toast_permission_state(const WindowsAppConfig& config);

}  // namespace orvane::platform
