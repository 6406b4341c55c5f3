#pragma once
// Normal forms of the names that permission grants are made of: host patterns
// (trusted domains) and privilege ids. Pure, any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

// A host pattern in normal form, or none. White space around and trailing dots
// are removed; "*" stays "*"; empty, or holding "://", "/", "\", ":" or white
// space: none; "*." followed by a valid host name that contains a "." gives "*."
// and the host in lower case; otherwise a valid host name (no "*") in lower case.
// A valid host name is 1 to 253 bytes of dot-separated labels of 1 to 63 ASCII
// letters, digits and "-" that neither begin nor end with "-" (which covers IPv4
// addresses).
std::optional<std::string> normalize_domain_pattern(std::string_view text);

// A privilege id in normal form, or none: the text trimmed of white space must be
// non-empty and consist only of lower-case ASCII letters, digits, "-", "." and "_"
// (so no slash, backslash, colon or white space).
std::optional<std::string> normalize_privilege_id(std::string_view text);

// normalize_privilege_id, failing with InvalidParameter
// "security privilege id must be a lowercase identifier: {text}" (untrimmed).
std::expected<std::string, OvAppError> parse_privilege_id(std::string_view text);

}  // namespace orvane::ovapp
