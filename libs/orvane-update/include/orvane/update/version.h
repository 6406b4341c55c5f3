#pragma once
// Semantic versions "major.minor.patch", their text form, their order, and the
// version check of a candidate package of the host application.
// Pure functions; any thread.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/update/update_error.h"

namespace orvane::update {

struct SemanticVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    // Numeric order: major, then minor, then patch.
    friend auto operator<=>(const SemanticVersion&, const SemanticVersion&) = default;
};

enum class SemanticVersionError : std::uint8_t {
    InvalidFormat,     // "invalid version format, expected 'major.minor.patch'"
    InvalidComponent,  // "invalid version component, expected unsigned integer"
};
std::string_view to_string(SemanticVersionError error);

// Reads "major.minor.patch": the text is split at every "."; other than three
// parts is InvalidFormat; a part that is not an unsigned 32-bit decimal number
// (digits with an optional leading "+", no sign otherwise, nothing empty, at
// most 4294967295) is InvalidComponent. No suffixes and no trimming: callers
// trim first.
std::expected<SemanticVersion, SemanticVersionError> parse_semantic_version(std::string_view text);

// "major.minor.patch" in decimal.
std::string version_text(const SemanticVersion& version);

// less, equal or greater, comparing major, then minor, then patch as numbers
// (1.10.0 is greater than 1.9.9).
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// Whether the host may install a package of version `candidate` over `current`:
// - candidate blank after trimming: InvalidParameter "app update package version is empty";
// - trimmed candidate not a version: InvalidParameter "app update package version
//   is not semantic version: {trimmed candidate}";
// - current (as given) not a version: Runtime "current app version is not
//   semantic version: {current}";
// - candidate lower than current: UnsupportedOperation "reject app downgrade:
//   current={current} candidate={trimmed candidate}".
// An equal version is accepted.
std::expected<void, UpdateError> check_app_package_version(std::string_view current, std::string_view candidate);

}  // namespace orvane::update
