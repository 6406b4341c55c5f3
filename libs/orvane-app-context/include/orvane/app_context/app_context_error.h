#pragma once
// AppContextError: why a helper of the application context gave no value. The
// kind is what a caller branches on; the text is the display text, unchanged
// from what users and scripts have always been shown.
#include <cstdint>
#include <string>

namespace orvane::app_context {

struct AppContextError {
    enum class Kind : std::uint8_t {
        NotInitialized,     // "app data directory is not initialized"
        InvalidAppearance,  // "appearance: expected auto, light, or dark; received '{text}'"
        MalformedTag,       // "not a well-formed language tag"
        UnknownSubtag,      // "unknown language subtag '{}'" (or script, region)
        EmptyTag,           // "language tag must not be empty"
        ReservedTag,        // "'auto' is reserved for the automatic display-language preference"
        InvalidTag,         // "invalid BCP-47 language tag '{}': {reason}"
    };

    Kind kind = Kind::NotInitialized;
    std::string text;

    friend bool operator==(const AppContextError&, const AppContextError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const AppContextError& error) { return error.text; }

}  // namespace orvane::app_context
