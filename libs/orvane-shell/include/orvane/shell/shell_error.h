#pragma once
// ShellError: the error of every fallible operation of the shell state (Pins,
// window state, sidebar actions and the active shell runtime) and of the shell
// runtime's services. Callers in other libraries format it with to_string and
// branch on its kind.
#include <cstdint>
#include <string>

namespace orvane::shell {

struct ShellError {
    // In this order; the display text of each is given beside it.
    enum class Kind : std::uint8_t {
        EmptyActionId,             // "shell sidebar action id must not be empty"
        EmptyActionField,          // "shell sidebar action field '{text}' must not be empty"
        DuplicateActionId,         // "duplicate shell sidebar action id '{text}'"
        ActionNotFound,            // "shell sidebar action '{text}' was not found"
        EmptyActionUpdate,         // "shell sidebar action update for '{text}' is empty"
        HeaderLimit,               // "shell sidebar action header accepts at most {first} items"
        ValueFooterOnly,           // "value" is footer-only; move action "{text}" to placement: "footer"
        FooterValueLimit,          // "at most {first} footer actions may carry a value; got {second} ({text})"
        IconNotLocal,              // "shell sidebar action icon '{text}' must be an ovapp-accessible local resource path"
        NotInitialized,            // "shell runtime is not initialized"
        HostOperation,             // "shell host operation failed: {text}"
        ActionDisabled,            // "shell sidebar action '{text}' is disabled"
        StaleActionGeneration,     // "stale shell sidebar action generation {first}; current generation is {second}"
        StateChangedConcurrently,  // "shell state changed concurrently (expected generation {first}, found {second})"
        PinsChangedConcurrently,   // "shell Pins changed concurrently"
        PinLimit,                  // "shell Pin limit reached ({first})"
        UnsupportedVersion,        // "unsupported shell state version {first}"
        InvalidState,              // "invalid shell state: {text}"
        Io,                        // "shell state I/O failed: {text}"
        // What the shell runtime's neighbours answer; the text is theirs.
        NotRunning,   // "ovapp '{text}' is not running"
        Unavailable,  // "{text}": what the operation needs is not installed or not live
        Refused,      // "{text}": the request was refused as asked (the text says why)
        NotFound,     // "{text}": the tab, surface or record is not there
        Failed,       // "{text}": the neighbour's own failure, as it displays it
    };

    Kind kind = Kind::NotInitialized;
    std::string text;          // the id, field, icon, ids or message of the variant
    std::uint64_t first = 0;   // maximum, requested or expected generation, version
    std::uint64_t second = 0;  // count, current or found generation

    static ShellError not_initialized() { return {Kind::NotInitialized, {}, 0, 0}; }
    static ShellError host_operation(std::string message) { return {Kind::HostOperation, std::move(message), 0, 0}; }
    static ShellError pin_limit(std::uint64_t max) { return {Kind::PinLimit, {}, max, 0}; }
    static ShellError unsupported_version(std::uint32_t version) { return {Kind::UnsupportedVersion, {}, version, 0}; }
    static ShellError invalid_state(std::string message) { return {Kind::InvalidState, std::move(message), 0, 0}; }
    static ShellError io(std::string message) { return {Kind::Io, std::move(message), 0, 0}; }
    static ShellError icon_not_local(std::string icon) { return {Kind::IconNotLocal, std::move(icon), 0, 0}; }
    static ShellError not_running(std::string app_id) { return {Kind::NotRunning, std::move(app_id), 0, 0}; }
    static ShellError unavailable(std::string text) { return {Kind::Unavailable, std::move(text), 0, 0}; }
    static ShellError refused(std::string text) { return {Kind::Refused, std::move(text), 0, 0}; }
    static ShellError not_found(std::string text) { return {Kind::NotFound, std::move(text), 0, 0}; }
    static ShellError failed(std::string text) { return {Kind::Failed, std::move(text), 0, 0}; }

    friend bool operator==(const ShellError&, const ShellError&) = default;
};

// The display text of the table above, exactly; numbers in plain decimal.
std::string to_string(const ShellError& error);

}  // namespace orvane::shell
