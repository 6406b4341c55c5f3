/*
 * Builds the runtime's error values and turns them into text and into the ResError form. The kind
 * decides which fields count: VeskJSHost carries its own code and optional data, while the other
 * kinds are rendered from the message alone. to_string gives the readable form, and
 * res_error_from_ovapp_error falls back on it for errors that have no code of their own.
 * debug_string gives a structural form built on variant_name.
 */
#include "orvane/ovapp/common/error.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_text.h"

namespace orvane::ovapp {

OvAppError::OvAppError() = default;
OvAppError::OvAppError(const OvAppError&) = default;
OvAppError::OvAppError(OvAppError&&) noexcept = default;
OvAppError& OvAppError::operator=(const OvAppError&) = default;
OvAppError& OvAppError::operator=(OvAppError&&) noexcept = default;
OvAppError::~OvAppError() = default;

// Memberwise, so two errors with the same kind and message still differ when their code or data
// differ.
bool operator==(const OvAppError&, const OvAppError&) = default;

OvAppError OvAppError::vesk_js_host(std::string code, std::string message) {
    return vesk_js_host(std::move(code), std::move(message), std::nullopt);
}

OvAppError OvAppError::vesk_js_host(std::string code, std::string message, ErrorData data) {
    OvAppError e;
    e.kind = Kind::VeskJSHost;
    e.code = std::move(code);
    e.message = std::move(message);
    e.data = std::move(data);
    return e;
}

std::string_view variant_name(OvAppError::Kind kind) {
    using K = OvAppError::Kind;
    // No default label, so a compiler can warn when a new enumerator lacks a case here.
    switch (kind) {
        case K::WebView: return "WebView";
        case K::ResourceNotFound: return "ResourceNotFound";
        case K::InvalidJsonFile: return "InvalidJsonFile";
        case K::InvalidParameter: return "InvalidParameter";
        case K::UnsupportedOperation: return "UnsupportedOperation";
        case K::SurfaceConflict: return "SurfaceConflict";
        case K::SurfaceRoleLocked: return "SurfaceRoleLocked";
        case K::IoError: return "IoError";
        case K::Runtime: return "Runtime";
        case K::ChannelError: return "ChannelError";
        case K::ResourceExhausted: return "ResourceExhausted";
        case K::Bridge: return "Bridge";
        case K::VeskJS: return "VeskJS";
        case K::VeskJSHost: return "VeskJSHost";
        case K::PluginNotConfigured: return "PluginNotConfigured";
        case K::PluginDownloadFailed: return "PluginDownloadFailed";
    }
    // Reached only when the value matches none of the cases above, for example after a cast from
    // an integer.
    return "Runtime";
}

std::string to_string(const OvAppError& e) {
    using K = OvAppError::Kind;
    switch (e.kind) {
        case K::WebView: return "WebView error: " + e.message;
        // Here the message names the missing thing and leads the sentence: "app.json" gives
        // "app.json not found".
        case K::ResourceNotFound: return e.message + " not found";
        case K::InvalidJsonFile: return e.message + " is not valid JSON file";
        case K::InvalidParameter: return "Invalid parameter: " + e.message;
        case K::UnsupportedOperation: return "Unsupported operation: " + e.message;
        case K::SurfaceConflict: return "Surface conflict: " + e.message;
        case K::SurfaceRoleLocked: return "Surface role locked: " + e.message;
        case K::IoError: return "I/O error: " + e.message;
        case K::Runtime: return "Runtime error: " + e.message;
        case K::ChannelError: return "Channel error: " + e.message;
        case K::ResourceExhausted: return "Resource exhausted: " + e.message;
        case K::Bridge: return "Bridge error: " + e.message;
        case K::VeskJS: return "Vesk Error: " + e.message;
        // The code takes the place of a fixed prefix: code "E1" with message "bad" gives "E1:
        // bad". The data is not part of this text.
        case K::VeskJSHost: return e.code + ": " + e.message;
        case K::PluginNotConfigured: return "Plugin not configured: " + e.message;
        case K::PluginDownloadFailed: return "Plugin download failed: " + e.message;
    }
    return e.message;
}

ResError bridge_error_new(std::string code, std::string message) {
    return ResError{std::move(code), std::move(message), std::nullopt};
}

ResError res_error_from_ovapp_error(const OvAppError& e) {
    // Must come before the general fallback, which would report a cancelled call as an internal
    // error. The match is exact and case sensitive, so code that raises this error has to keep the
    // spelling "Canceled".
    if (e.kind == OvAppError::Kind::Bridge && e.message == "Canceled")
        return bridge_error_new("BRIDGE_CANCELED", "Page unloaded");
    // The host's code, message and data pass through unchanged, so the receiver can tell such
    // errors apart by code.
    if (e.kind == OvAppError::Kind::VeskJSHost) return ResError{e.code, e.message, e.data};
    // The kind survives only as the text prefix: a Runtime error with message "boom" becomes
    // BRIDGE_INTERNAL_ERROR with "Runtime error: boom".
    return bridge_error_new("BRIDGE_INTERNAL_ERROR", to_string(e));
}

std::string debug_string(const OvAppError& e) {
    if (e.kind == OvAppError::Kind::VeskJSHost) {
        // Absent data prints as None, whereas data that is present but JSON null prints as
        // Some(null).
        std::string data = e.data ? fmt::format("Some({})", e.data->dump()) : std::string("None");
        // Doubled braces are fmt's escape for one literal brace.
        return fmt::format("VeskJSHost {{ code: {}, message: {}, data: {} }}", json::debug_quote(e.code),
                           json::debug_quote(e.message), data);
    }
    return fmt::format("{}({})", variant_name(e.kind), json::debug_quote(e.message));
}

}  // namespace orvane::ovapp
