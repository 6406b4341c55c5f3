#include "orvane/app_context/language_tag.h"

#include <cstddef>

#include <unicode/locid.h>

namespace orvane::app_context {
namespace {

// Far beyond any real tag; keeps the length within ICU's 32-bit sizes.
constexpr std::size_t kMaxTagLength = 1024;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ICU parses the syntax of RFC 5646, which also admits primary language subtags
// of 4 letters (reserved) and of 5 to 8 letters (for registration only). None of
// those is registered, so such a tag is well-formed but never valid.
bool has_unregistered_language_form(std::string_view tag) {
    const std::string_view first = tag.substr(0, tag.find('-'));
    if (first.size() < 4) return false;
    for (char c : first) {
        if (!is_ascii_alpha(c)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> canonical_language_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > kMaxTagLength || has_unregistered_language_form(tag)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Fails unless the whole text is one well-formed tag. Deprecated and
    // grandfathered subtags map to their preferred values on the way back out.
    const icu::Locale locale =
        icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
    if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
    std::string canonical = locale.toLanguageTag<std::string>(status);
    if (U_FAILURE(status) || canonical.empty()) return std::nullopt;
    return canonical;
}

}  // namespace orvane::app_context
