#pragma once
// BCP 47 language tags. Thread-safe; never fails other than by giving none.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app_context/app_context_error.h"

namespace orvane::app_context {

// The canonical form of a well-formed, valid language tag ("EN-us" gives "en-US",
// "iw" gives "he"), or none when `tag` is not one. `tag` is taken as it is (no
// trimming). Tags over 1024 bytes, and primary language subtags of four or more
// letters (well-formed, but never registered), give none.
std::optional<std::string> canonical_language_tag(std::string_view tag);

// Whether `tag` is one well-formed BCP 47 tag (RFC 5646 syntax, private-use
// and grandfathered tags included), as ICU parses it; registration is not
// checked. Taken as it is (no trimming).
bool is_well_formed_language_tag(std::string_view tag);

// The same check with its reason on failure: "not a well-formed language tag",
// or "unknown language subtag '{}'", "unknown script subtag '{}'", "unknown
// region subtag '{}'" for a well-formed tag whose subtag is not registered.
// Registry data comes from ICU, which knows languages (ISO 639), scripts
// (ISO 15924) and regions (ISO 3166, UN M.49 digits); variants and extensions
// are checked for form only.
std::expected<std::string, AppContextError> check_language_tag(std::string_view tag);

// A display-language preference as text: "auto" (any case, white space
// trimmed) gives none (the automatic preference); any other text the canonical
// tag of its trimmed form. Errors: "language tag must not be empty"; "'auto' is
// reserved for the automatic display-language preference" (a tag whose
// canonical form reads "auto"); "invalid BCP-47 language tag '{}': {}" with the
// trimmed text and check_language_tag's reason.
std::expected<std::optional<std::string>, AppContextError> parse_display_language_preference(std::string_view text);

}  // namespace orvane::app_context
