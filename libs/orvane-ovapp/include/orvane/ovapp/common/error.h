#pragma once
// OvAppError: the error of the mini-app runtime, returned by value.
//
// Sixteen variants, in this order: WebView, ResourceNotFound, InvalidJsonFile,
// InvalidParameter, UnsupportedOperation, SurfaceConflict, SurfaceRoleLocked,
// IoError, Runtime, ChannelError, ResourceExhausted, Bridge, VeskJS, VeskJSHost,
// PluginNotConfigured, PluginDownloadFailed. Every variant but VeskJSHost
// carries one text (`message`); VeskJSHost carries a code text, a message text
// and optional JSON data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json_box.h"

namespace orvane::ovapp {

// The optional JSON data of an error. Boxed so that this header, which
// nearly every source includes, needs only the JSON forward declarations.
using ErrorData = json::OptionalBox;

struct OvAppError {
    enum class Kind : std::uint8_t {
        WebView,               // "WebView error: {}"
        ResourceNotFound,      // "{} not found" (the text names what was looked for)
        InvalidJsonFile,       // "{} is not valid JSON file" (the text names the file)
        InvalidParameter,      // "Invalid parameter: {}"
        UnsupportedOperation,  // "Unsupported operation: {}"
        SurfaceConflict,       // "Surface conflict: {}"
        SurfaceRoleLocked,     // "Surface role locked: {}"
        IoError,               // "I/O error: {}" (the text is the system error's text)
        Runtime,               // "Runtime error: {}"
        ChannelError,          // "Channel error: {}"
        ResourceExhausted,     // "Resource exhausted: {}"
        Bridge,                // "Bridge error: {}"
        VeskJS,                // "Vesk Error: {}" (a thrown script value's text)
        VeskJSHost,            // "{code}: {message}"
        PluginNotConfigured,   // "Plugin not configured: {}"
        PluginDownloadFailed,  // "Plugin download failed: {}"
    };

    // Compiled once (error.cpp): the JSON member's copy, move and destruction
    // cost hundreds of functions in every source that handles an error.
    OvAppError();
    OvAppError(const OvAppError&);
    OvAppError(OvAppError&&) noexcept;
    OvAppError& operator=(const OvAppError&);
    OvAppError& operator=(OvAppError&&) noexcept;
    ~OvAppError();

    Kind kind = Kind::Runtime;
    std::string message;                 // the payload text (VeskJSHost: its message)
    std::string code;                    // VeskJSHost only
    // VeskJSHost only; its members keep the order they were given in, up to the wire.
    ErrorData data;

    static OvAppError web_view(std::string m) { return make(Kind::WebView, std::move(m)); }
    static OvAppError resource_not_found(std::string m) { return make(Kind::ResourceNotFound, std::move(m)); }
    static OvAppError invalid_json_file(std::string m) { return make(Kind::InvalidJsonFile, std::move(m)); }
    static OvAppError invalid_parameter(std::string m) { return make(Kind::InvalidParameter, std::move(m)); }
    static OvAppError unsupported_operation(std::string m) { return make(Kind::UnsupportedOperation, std::move(m)); }
    static OvAppError surface_conflict(std::string m) { return make(Kind::SurfaceConflict, std::move(m)); }
    static OvAppError surface_role_locked(std::string m) { return make(Kind::SurfaceRoleLocked, std::move(m)); }
    static OvAppError io_error(std::string m) { return make(Kind::IoError, std::move(m)); }
    static OvAppError runtime(std::string m) { return make(Kind::Runtime, std::move(m)); }
    static OvAppError channel_error(std::string m) { return make(Kind::ChannelError, std::move(m)); }
    static OvAppError resource_exhausted(std::string m) { return make(Kind::ResourceExhausted, std::move(m)); }
    static OvAppError bridge(std::string m) { return make(Kind::Bridge, std::move(m)); }
    static OvAppError vesk_js(std::string m) { return make(Kind::VeskJS, std::move(m)); }
    static OvAppError vesk_js_host(std::string code, std::string message);
    static OvAppError vesk_js_host(std::string code, std::string message, ErrorData data);
    static OvAppError plugin_not_configured(std::string m) { return make(Kind::PluginNotConfigured, std::move(m)); }
    static OvAppError plugin_download_failed(std::string m) { return make(Kind::PluginDownloadFailed, std::move(m)); }

    friend bool operator==(const OvAppError&, const OvAppError&);

private:
    static OvAppError make(Kind k, std::string m) {
        OvAppError e;
        e.kind = k;
        e.message = std::move(m);
        return e;
    }
};

// The error record a page receives for a failed request.
struct ResError {
    std::string code;
    std::optional<std::string> message;
    ErrorData data;
    friend bool operator==(const ResError&, const ResError&) = default;
};

// A ResError with `code` and `message` and no data.
ResError bridge_error_new(std::string code, std::string message);

// What a page sees of `e`: Bridge "Canceled" (exactly) is BRIDGE_CANCELED
// "Page unloaded"; VeskJSHost keeps its code, message and data; anything else
// is BRIDGE_INTERNAL_ERROR with the display text.
ResError res_error_from_ovapp_error(const OvAppError& e);

// The display text of the table above, exact (case included).
std::string to_string(const OvAppError& e);
inline std::string ovapp_error_to_string(const OvAppError& e) { return to_string(e); }

// The variant's name as declared ("ResourceNotFound").
std::string_view variant_name(OvAppError::Kind kind);

// Debug rendering: the variant name, then the payload as a quoted, escaped
// string in parentheses (`Runtime("boom")`); VeskJSHost renders as a record
// `VeskJSHost { code: "..", message: "..", data: Some(<json>) }` or `data: None`.
std::string debug_string(const OvAppError& e);

}  // namespace orvane::ovapp
