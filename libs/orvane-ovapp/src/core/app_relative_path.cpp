#include "orvane/ovapp/core/app_relative_path.h"

#include <algorithm>

#include "orvane/base/text.h"

namespace orvane::ovapp {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool scheme_char(char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// A drive letter counts as a scheme: "C:\x" matches, while "a/b:c" does not, because "/" is no
// scheme character.
bool has_scheme_prefix(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !ascii_letter(text.front())) return false;
    return std::ranges::all_of(text.substr(1, colon - 1), scheme_char);
}

bool separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool is_app_relative_or_ov_uri(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
    if (trimmed.starts_with("ov://")) return true;
    if (has_scheme_prefix(trimmed)) return false;
    if (!trimmed.empty() && separator(trimmed.front())) return false;
    // A backslash counts as a separator too, so that "..\x" cannot climb where
    // another reader splits at it.
    for (std::size_t start = 0; start <= trimmed.size();) {
        auto end = start;
        while (end < trimmed.size() && !separator(trimmed[end])) ++end;
        // Only a whole segment is refused: "a/../b" fails, "a/..b" passes. Empty text passes as
        // well.
        if (trimmed.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace orvane::ovapp
