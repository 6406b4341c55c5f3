#pragma once
// The rules for texts an upload puts into header lines: a control character
// (U+0000..U+001F, U+007F..U+009F; tab, LF and CR included) refuses the text,
// and a text placed between double quotes is escaped.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::transfer {

// Whole UTF-8 characters are tested; false for the empty text.
bool contains_control_characters(std::string_view text);
inline bool contains_control_characters(const std::string& text) {
    return contains_control_characters(std::string_view(text));
}
inline bool contains_control_characters(const char* text) { return contains_control_characters(std::string_view(text)); }
// False when the text is absent.
bool contains_control_characters(const std::optional<std::string>& text);

// Backslashes doubled first, then each double quote preceded by a backslash;
// everything else (non-ASCII included) copied unchanged.
std::string escape_quoted_header_value(std::string_view text);

}  // namespace orvane::transfer
