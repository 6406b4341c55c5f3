#pragma once
// ComponentError: why a native component call gave no value. The kind is what
// a caller branches on; the text is what scripts and logs have always shown.
#include <cstdint>
#include <string>

namespace orvane::windows::components {

struct ComponentError {
    enum class Kind : std::uint8_t {
        NoComponent,    // "no native video component '{id}'"
        WindowGone,     // "window of video component '{id}' is gone"
        NoItems,        // "previewMedia: no items"
        NoServices,     // "previewMedia: no component services"
        ThreadFailed,   // "failed to spawn preview thread: {error}"
        PostFailed,     // the web view's own text
        AppNotRunning,  // "app not running"
        Refused,        // "no media access", "outside the app's locations", or the path check's text
    };

    Kind kind = Kind::Refused;
    std::string text;

    friend bool operator==(const ComponentError&, const ComponentError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const ComponentError& error) { return error.text; }

}  // namespace orvane::windows::components
