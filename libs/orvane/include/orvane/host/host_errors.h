#pragma once
// The errors of the host bootstrap and host services (HostServiceError) and of
// the Windows host start, and thus of `main` (AppStartError).
//
// `main` prints a failed start as "Error: " followed by debug_string of the
// AppStartError, e.g. for a missing `app.json`:
//   Error: Runtime(Internal("failed to load host app configuration"))
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/base/platform_error.h"

namespace orvane::host {

struct HostServiceError {
    // In declaration order.
    enum class Kind : std::uint8_t { InvalidRequest, PermissionDenied, NotFound, Io, Platform, Internal };

    Kind kind = Kind::Internal;
    std::string text;    // every kind but Io
    std::error_code io;  // Io

    static HostServiceError invalid_request(std::string t) { return {Kind::InvalidRequest, std::move(t), {}}; }
    static HostServiceError permission_denied(std::string t) { return {Kind::PermissionDenied, std::move(t), {}}; }
    static HostServiceError not_found(std::string t) { return {Kind::NotFound, std::move(t), {}}; }
    static HostServiceError io_error(std::error_code ec) { return {Kind::Io, {}, ec}; }
    static HostServiceError platform(std::string t) { return {Kind::Platform, std::move(t), {}}; }
    static HostServiceError internal(std::string t) { return {Kind::Internal, std::move(t), {}}; }

    friend bool operator==(const HostServiceError&, const HostServiceError&) = default;
};

// "invalid request: {}", "permission denied: {}", "not found: {}",
// "I/O error: {}" (the system's message), "platform error: {}", "internal error: {}".
std::string to_string(const HostServiceError& e);
// The variant name and its payload: `Internal("failed to load host app
// configuration")`; an I/O error shows as `Io(Os { code: 2, message: "No such
// file or directory" })`.
std::string debug_string(const HostServiceError& e);

// The refusal of one of the host's once-set slots, or of a Settings
// destination in the app configuration. The kind is what a caller branches
// on; the text is the one start-up has always printed.
struct HostSetupError {
    enum class Kind : std::uint8_t {
        AlreadyInstalled,     // "... was already installed", "... were already initialized"
        NotInitialized,       // "native browser control authority is not initialized"
        EmptyField,           // "settingsDestination.{name} must not be empty"
        EmptyQueryKey,        // "settingsDestination query keys must not be empty"
        QueryValueNotScalar,  // "settingsDestination query value for '{key}' must be a string, ..."
        IncompleteServices,   // "runner services: {member} is missing"
    };

    Kind kind = Kind::AlreadyInstalled;
    std::string text;

    friend bool operator==(const HostSetupError&, const HostSetupError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const HostSetupError& e) { return e.text; }

// The host services' reading of a platform failure: Platform and
// BusinessError ("business error: code N") stay Platform, NotSupported and
// InvalidParameter become InvalidRequest, AssetNotFound NotFound,
// CallbackDropped Internal "platform callback dropped", PresenterUnavailable
// Platform "page chrome presenter not mounted".
HostServiceError platform_error_to_host_error(const platform::PlatformError& e);
// A background task that ended by an exception or a cancellation: Internal
// "task failed: {failure}".
HostServiceError join_error_to_host_error(std::string_view failure);
// The platform failure's display text.
std::string platform_error_text(const platform::PlatformError& e);
// "route '{}' was registered with conflicting audiences {} and {}".
std::string route_audience_conflict_text(std::string_view route, std::string_view first, std::string_view second);
// A copy of the app data directory the bootstrap recorded; Internal "app data
// directory is not initialized" before that.
std::expected<std::filesystem::path, HostServiceError> app_data_dir();

struct AppStartError {
    // In declaration order.
    enum class Kind : std::uint8_t {
        Platform,        // platform_error
        Runtime,         // runtime: the bootstrap failed
        MissingOvApp,    // no payload
        OpenOvApp,       // text
        OpenBrowser,     // text
        OpenTerminal,    // text
        InvalidUi,       // text
        ControlContent,  // text
        AppIcon,         // path and text (the message)
    };

    Kind kind = Kind::MissingOvApp;
    platform::PlatformError platform_error;
    HostServiceError runtime;
    std::string text;
    std::filesystem::path path;

    static AppStartError platform(platform::PlatformError e) {
        AppStartError s;
        s.kind = Kind::Platform;
        s.platform_error = std::move(e);
        return s;
    }
    static AppStartError runtime_error(HostServiceError e) {
        AppStartError s;
        s.kind = Kind::Runtime;
        s.runtime = std::move(e);
        return s;
    }
    static AppStartError missing_ovapp() { return {}; }
    static AppStartError with_text(Kind kind, std::string t) {
        AppStartError s;
        s.kind = kind;
        s.text = std::move(t);
        return s;
    }
    static AppStartError app_icon(std::filesystem::path p, std::string message) {
        AppStartError s;
        s.kind = Kind::AppIcon;
        s.path = std::move(p);
        s.text = std::move(message);
        return s;
    }

    friend bool operator==(const AppStartError&, const AppStartError&) = default;
};

// The variant name, then the payload in parentheses (`Runtime(Internal("…"))`,
// `Platform(NotSupported("…"))`, `MissingOvApp`, `InvalidUi("…")`); the
// record variant as `AppIcon { path: "…", message: "…" }`. Texts and paths are
// quoted with escapes.
std::string debug_string(const AppStartError& e);

}  // namespace orvane::host
