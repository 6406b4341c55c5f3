#include "orvane/app_context/language_tag.h"

#include "orvane/log/log_text.h"

#include <cstddef>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "orvane/base/text.h"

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

constexpr std::string_view kNotWellFormed = "not a well-formed language tag";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ICU's registry view of a parsed locale: the language must have an ISO 639
// entry ("und" and private use stand for themselves), the script an ISO 15924
// code, a two-letter region an ISO 3166 entry. UN M.49 digits pass as they are.
std::expected<void, std::string> check_registered(const icu::Locale& locale) {
    const std::string_view language = locale.getLanguage();
    const bool private_language = language.size() == 3 && language >= "qaa" && language <= "qtz";
    if (!language.empty() && language != "und" && !private_language && std::string_view(locale.getISO3Language()).empty())
        return std::unexpected(fmt::format("unknown language subtag '{}'", language));
    if (const std::string script = locale.getScript(); !script.empty()) {
        const int code = u_getPropertyValueEnum(UCHAR_SCRIPT, script.c_str());
        if (code == UCHAR_INVALID_CODE) return std::unexpected(fmt::format("unknown script subtag '{}'", script));
    }
    const std::string_view region = locale.getCountry();
    const bool numeric = region.size() == 3 && is_ascii_digit(region[0]);
    if (!region.empty() && !numeric && std::string_view(locale.getISO3Country()).empty())
        return std::unexpected(fmt::format("unknown region subtag '{}'", region));
    return {};
}

}  // namespace

bool is_well_formed_language_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > kMaxTagLength) return false;
    // ICU reads "_" as a separator too; the standard does not.
    if (tag.find('_') != std::string_view::npos) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale =
        icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
    return U_SUCCESS(status) && !locale.isBogus();
}

namespace {
std::unexpected<AppContextError> malformed() {
    return std::unexpected(AppContextError{AppContextError::Kind::MalformedTag, std::string(kNotWellFormed)});
}

}  // namespace

std::expected<std::string, AppContextError> check_language_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > kMaxTagLength || has_unregistered_language_form(tag)) return malformed();
    UErrorCode status = U_ZERO_ERROR;
    // Fails unless the whole text is one well-formed tag. Deprecated and
    // grandfathered subtags map to their preferred values on the way back out.
    const icu::Locale locale =
        icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
    if (U_FAILURE(status) || locale.isBogus()) return malformed();
    if (auto registered = check_registered(locale); !registered)
        return std::unexpected(AppContextError{AppContextError::Kind::UnknownSubtag, std::move(registered.error())});
    std::string canonical = locale.toLanguageTag<std::string>(status);
    if (U_FAILURE(status) || canonical.empty()) return malformed();
    return canonical;
}

std::optional<std::string> canonical_language_tag(std::string_view tag) {
    auto checked = check_language_tag(tag);
    if (!checked) return std::nullopt;
    return std::move(*checked);
}

std::expected<std::optional<std::string>, AppContextError> parse_display_language_preference(std::string_view text) {
    using Kind = AppContextError::Kind;
    constexpr std::string_view kReserved = "'auto' is reserved for the automatic display-language preference";
    const auto trimmed = base::trim_white_space(text);
    if (base::equals_ignore_ascii_case(trimmed, "auto")) return std::optional<std::string>{};
    if (trimmed.empty()) return std::unexpected(AppContextError{Kind::EmptyTag, "language tag must not be empty"});
    auto canonical = check_language_tag(trimmed);
    if (!canonical)
        return std::unexpected(AppContextError{
            Kind::InvalidTag, fmt::format("invalid BCP-47 language tag '{}': {}", log::echoed_input(trimmed), canonical.error().text)});
    if (base::equals_ignore_ascii_case(*canonical, "auto"))
        return std::unexpected(AppContextError{Kind::ReservedTag, std::string(kReserved)});
    return std::optional<std::string>(std::move(*canonical));
}

}  // namespace orvane::app_context
