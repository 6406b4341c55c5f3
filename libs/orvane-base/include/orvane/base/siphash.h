#pragma once
// SipHash: a keyed 64-bit hash for short inputs. SipHash-1-3 is the variant the
// host uses for its per-device directory names; SipHash-2-4 is the variant of the
// original design, kept for callers that need its stronger rounds.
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

// SipHash-2-4 of `data`.
std::uint64_t siphash_2_4(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) noexcept;
std::uint64_t siphash_2_4(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept;

}  // namespace orvane::base
