#pragma once
// SipHash-1-3: a keyed 64-bit hash for short inputs, the variant the host uses
// for its per-device directory names and its sharded maps.
//
// The 128-bit key is given as two 64-bit halves: `k0` is the little-endian
// reading of key bytes 0..7, `k1` of key bytes 8..15. Pure functions; any thread.
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::base {

// SipHash-1-3 (one compression round, three finalisation rounds) of `data`.
std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) noexcept;
std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept;

}  // namespace orvane::base
