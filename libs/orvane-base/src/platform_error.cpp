/*
 * Two switches over the same error kinds give a readable sentence and a constructor-like debug
 * form, where the error's text goes through the JSON debug quoting. Business errors show only
 * their code and the last two kinds give fixed words, so the text is ignored for those three.
 */
#include "orvane/base/platform_error.h"

#include <fmt/format.h>

#include "orvane/base/json_text.h"

namespace orvane::platform {

std::string to_string(const PlatformError& e) {
    using K = PlatformError::Kind;
    switch (e.kind) {
        case K::Platform: return "Platform error: " + e.text;
        case K::NotSupported: return "Not supported: " + e.text;
        case K::AssetNotFound: return "Asset not found: " + e.text;
        case K::InvalidParameter: return "Invalid parameter: " + e.text;
        case K::BusinessError: return fmt::format("Business error: code {}", e.code);
        case K::CallbackDropped: return "Callback dropped";
        case K::PresenterUnavailable: return "Page chrome presenter not mounted";
    }
    // Reached only when kind holds a value none of the cases names. Without a default case, the
    // compiler can warn about a newly added kind.
    return {};
}

std::string debug_string(const PlatformError& e) {
    using K = PlatformError::Kind;
    const auto quoted = [](const std::string& s) { return json::debug_quote(s); };
    switch (e.kind) {
        case K::Platform: return "Platform(" + quoted(e.text) + ")";
        case K::NotSupported: return "NotSupported(" + quoted(e.text) + ")";
        case K::AssetNotFound: return "AssetNotFound(" + quoted(e.text) + ")";
        case K::InvalidParameter: return "InvalidParameter(" + quoted(e.text) + ")";
        case K::BusinessError: return fmt::format("BusinessError({})", e.code);
        case K::CallbackDropped: return "CallbackDropped";
        case K::PresenterUnavailable: return "PresenterUnavailable";
    }
    return {};
}

}  // namespace orvane::platform
