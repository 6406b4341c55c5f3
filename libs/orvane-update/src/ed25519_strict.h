#pragma once
// Strict Ed25519 verification. OpenSSL 3.0 checks neither that a public key is
// a point of the curve nor that it is not of small order, so the identity key
// with an identity R and S = 0 "verifies" any message there. The checks below
// run first; only a signature that passes them reaches OpenSSL.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace orvane::update::ed25519 {

enum class PointError : std::uint8_t {
    NonCanonical,  // y ≥ p, or x = 0 with the sign bit set
    NotOnCurve,    // no x satisfies the curve equation for this y
};
// "non-canonical point encoding", "not a point on the curve".
std::string_view to_string(PointError error);

struct PointInfo {
    bool small_order = false;  // [8]P is the identity
};

// Decodes a 32-byte point encoding as RFC 8032 does, refusing every
// non-canonical form, and tells whether the point is of small order.
// Throws std::bad_alloc when the big-number library cannot allocate.
std::expected<PointInfo, PointError> decode_point(std::span<const std::uint8_t, 32> encoding);

// Whether the little-endian 256-bit number `s` is below the group order L.
bool scalar_is_canonical(std::span<const std::uint8_t, 32> s);

// Verifies `signature` (R ‖ S) of `message` by `public_key`: R and the key must be
// canonical curve points, neither of small order; S < L; then the RFC 8032 check.
// Any thread. Never throws: an allocation failure counts as not verified.
bool verify_strict(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                   std::span<const std::uint8_t> message) noexcept;

}  // namespace orvane::update::ed25519
