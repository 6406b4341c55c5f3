#pragma once
// Strict Ed25519 verification on libsodium. OpenSSL 3.0 accepts the identity key
// with an identity R and S = 0 for any message; libsodium's verifier refuses
// small-order keys and R, non-canonical keys and S ≥ L.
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

// Checks that `encoding` is the one canonical RFC 8032 encoding of a curve point.
// Small-order points pass: they are valid encodings that never verify. Any thread.
std::expected<void, PointError> check_point(std::span<const std::uint8_t, 32> encoding);

// Verifies `signature` (R ‖ S) of `message` by `public_key`: the key and R must be
// canonical and not of small order, S < L, then the RFC 8032 check. Any thread.
bool verify_strict(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                   std::span<const std::uint8_t> message) noexcept;

}  // namespace orvane::update::ed25519
