#pragma once
// Random identifiers.
#include <string>

namespace orvane::base {

// A new random version-4 UUID in lower-case hyphenated text (8-4-4-4-12 hex
// digits, 36 characters), from OpenSSL's cryptographically secure generator.
// Any thread. A failing random source is fatal: it throws std::runtime_error,
// which nothing is meant to catch.
std::string uuid_v4();

}  // namespace orvane::base
