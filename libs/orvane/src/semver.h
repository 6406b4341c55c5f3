#pragma once
#include <string_view>

namespace orvane::host::detail {

// Whether `text` is a Semantic Versioning 2.0.0 version, exactly:
// MAJOR.MINOR.PATCH, each a number without leading zeros that fits 64 bits,
// then optionally "-" and dot-separated pre-release identifiers (ASCII
// letters, digits and "-", numeric ones without leading zeros), then
// optionally "+" and dot-separated build identifiers (same characters, leading
// zeros allowed). No prefix, no white space.
bool is_semantic_version(std::string_view text) noexcept;

}  // namespace orvane::host::detail
