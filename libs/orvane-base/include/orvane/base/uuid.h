#pragma once
// UUIDs: random ones, name-based ones (version 5), and their texts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

using UuidBytes = std::array<std::uint8_t, 16>;

// A new random version-4 UUID in lower-case hyphenated text (8-4-4-4-12 hex
// digits, 36 characters), from OpenSSL's cryptographically secure generator.
// Any thread. A failing random source is fatal: it throws std::runtime_error,
// which nothing is meant to catch.
std::string uuid_v4();

// The DNS namespace of RFC 4122, 6ba7b810-9dad-11d1-80b4-00c04fd430c8.
inline constexpr UuidBytes kUuidNamespaceDns{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                             0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// The name-based UUID of version 5 (SHA-1 over the namespace's bytes and the
// name's bytes, RFC 4122 section 4.3).
UuidBytes uuid_v5(const UuidBytes& name_space, std::string_view name);

// The 36-character lower-case hyphenated text.
std::string format_uuid(const UuidBytes& uuid);

// Reads a UUID in any of its four spellings, in either case: hyphenated
// (8-4-4-4-12), simple (32 hex digits), braced ("{" hyphenated "}") and URN
// ("urn:uuid:" hyphenated). Nothing else, no surrounding white space.
std::optional<UuidBytes> parse_uuid(std::string_view text);

}  // namespace orvane::base
