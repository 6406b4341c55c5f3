#pragma once
// Value types shared by the mini-app's configuration files (the manifest, page
// configurations) and the script API: colours and texts that vary by display
// language. Each reader reads one JSON value at a strict reader's position
// (text or tree mode, see orvane/base/json_reader.h); pure, any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/json_reader.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

// A colour as one 32-bit value 0xRRGGBBAA: red in the most significant byte,
// alpha in the least significant one.
struct ColorRgba {
    std::uint32_t value = 0;

    std::uint8_t alpha() const { return static_cast<std::uint8_t>(value & 0xFF); }
    bool is_opaque() const { return alpha() == 0xFF; }
    friend bool operator==(ColorRgba, ColorRgba) = default;
};

// A JSON string, trimmed of white space: "#RRGGBB" (alpha FF) or "#RRGGBBAA",
// hexadecimal digits of either case. Errors: the reader's type message for a
// value that is not a string; "expected #RRGGBB or #RRGGBBAA" (no "#", or not 6
// or 8 bytes after it); "expected hexadecimal #RRGGBB"; "expected hexadecimal
// #RRGGBBAA".
json::Result<ColorRgba> read_color(json::Reader& r);
// The same rules on a text (no JSON around it); the error is InvalidParameter
// holding the message alone.
std::expected<ColorRgba, OvAppError> parse_color_text(std::string_view text);

// A text per display language: the default text and (tag, text) pairs, the tags
// in the case form of BCP 47 ("zh-Hant-TW"), sorted by tag bytes, then text.
struct LanguageMap {
    std::string default_text;
    std::vector<std::pair<std::string, std::string>> entries;
    friend bool operator==(const LanguageMap&, const LanguageMap&) = default;
};

// Plain text, or a language map.
struct LocalizedText {
    std::variant<std::string, LanguageMap> value;

    bool is_plain() const { return std::holds_alternative<std::string>(value); }
    friend bool operator==(const LocalizedText&, const LocalizedText&) = default;
};

// A JSON string (plain), or a JSON object of strings whose key `default` gives
// the default text and whose other keys are language tags (map form). Errors:
// "'<key>' is not a language tag" (not a well-formed BCP 47 tag), "duplicate
// language tag '<normalised tag>'", the reader's type message for a value that is
// not a string, "a language map needs a `default` entry", and for any other JSON
// kind the type message expecting "a string, or an object with a `default` and
// language tags mapping to strings".
json::Result<LocalizedText> read_localized_text(json::Reader& r);

// The BCP 47 case form of a well-formed language tag (RFC 5646 syntax as ICU
// parses it, including private-use and grandfathered tags): "EN-us" gives
// "en-US", "zh-hant" gives "zh-Hant"; none when the text is not well-formed.
// Only the case changes.
std::optional<std::string> normalize_language_tag(std::string_view tag);

}  // namespace orvane::ovapp
