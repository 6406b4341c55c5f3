#include "ed25519_strict.h"

#include <algorithm>
#include <array>

#include <sodium.h>

namespace orvane::update::ed25519 {
namespace {

// sodium_init picks the implementations and seeds its generator; it is safe to
// call from several threads, and only its first call does work.
bool sodium_ready() noexcept {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// y (sign bit cleared) ≥ p = 2^255 - 19, read little-endian.
bool y_out_of_range(std::span<const std::uint8_t, 32> e) {
    if ((e[31] & 0x7f) != 0x7f) return false;
    if (!std::all_of(e.begin() + 1, e.begin() + 31, [](std::uint8_t b) { return b == 0xff; })) return false;
    return e[0] >= 0xed;
}

// x = 0 exactly where y^2 = 1: y = 1 or y = p - 1.
bool x_is_zero(std::span<const std::uint8_t, 32> e) {
    constexpr std::array<std::uint8_t, 32> kOne = {1};
    constexpr std::array<std::uint8_t, 32> kMinusOne = {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
    std::array<std::uint8_t, 32> y;
    std::copy(e.begin(), e.end(), y.begin());
    y[31] &= 0x7f;
    return y == kOne || y == kMinusOne;
}

}  // namespace

std::string_view to_string(PointError error) {
    switch (error) {
        case PointError::NonCanonical: return "non-canonical point encoding";
        case PointError::NotOnCurve: return "not a point on the curve";
    }
    return {};
}

std::expected<void, PointError> check_point(std::span<const std::uint8_t, 32> encoding) {
    if (y_out_of_range(encoding) || (x_is_zero(encoding) && (encoding[31] & 0x80) != 0)) {
        return std::unexpected(PointError::NonCanonical);
    }
    // Point addition decodes both operands and fails only where the decoding
    // finds no x; unlike crypto_core_ed25519_is_valid_point it accepts points
    // outside the prime-order subgroup, which are valid encodings too.
    std::array<std::uint8_t, crypto_core_ed25519_BYTES> sum;
    if (!sodium_ready() || crypto_core_ed25519_add(sum.data(), encoding.data(), encoding.data()) != 0) {
        return std::unexpected(PointError::NotOnCurve);
    }
    return {};
}

bool verify_strict(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                   std::span<const std::uint8_t> message) noexcept {
    return sodium_ready() && crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                                         public_key.data()) == 0;
}

}  // namespace orvane::update::ed25519
