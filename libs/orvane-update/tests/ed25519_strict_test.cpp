#include "ed25519_strict.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "orvane/update/testing/signing.h"

namespace orvane::update {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::TestKey;

std::array<std::uint8_t, 32> key32(std::string_view hex) {
    auto v = from_hex(hex);
    std::array<std::uint8_t, 32> out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}
std::array<std::uint8_t, 64> sig64(const std::vector<std::uint8_t>& v) {
    std::array<std::uint8_t, 64> out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}
std::array<std::uint8_t, 64> sig64(std::string_view r_hex, std::string_view s_hex) {
    auto v = from_hex(std::string(r_hex) + std::string(s_hex));
    return sig64(v);
}

constexpr std::string_view kIdentity = "0100000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view kZero = "0000000000000000000000000000000000000000000000000000000000000000";

// The eight points of order dividing 8, canonically encoded.
constexpr std::string_view kSmallOrder[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

// Other encodings of small-order points: x = 0 with the sign bit set, and y + p.
constexpr std::string_view kNonCanonicalSmallOrder[] = {
    "0100000000000000000000000000000000000000000000000000000000000080",  // identity, sign set
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // (0, -1), sign set
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p (0)
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1 (identity)
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

TEST(Ed25519Strict, Rfc8032FirstVectorVerifies) {
    const auto key = key32("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const auto sig = sig64(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155",
        "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(ed25519::verify_strict(key, sig, {}));
    EXPECT_FALSE(ed25519::verify_strict(key, sig, bytes_of("x")));
    EXPECT_TRUE(ed25519::check_point(key));
}

TEST(Ed25519Strict, SmallOrderPointsAreValidEncodingsThatNeverVerify) {
    const auto message = bytes_of("any message");
    for (auto hex : kSmallOrder) {
        EXPECT_TRUE(ed25519::check_point(key32(hex))) << hex;
        // Every small-order key with every small-order R and S = 0.
        for (auto r : kSmallOrder) EXPECT_FALSE(ed25519::verify_strict(key32(hex), sig64(r, kZero), message)) << hex;
    }
}

TEST(Ed25519Strict, RefusesNonCanonicalAndOffCurveEncodings) {
    for (auto hex : kNonCanonicalSmallOrder) {
        auto point = ed25519::check_point(key32(hex));
        ASSERT_FALSE(point) << hex;
        EXPECT_EQ(point.error(), ed25519::PointError::NonCanonical) << hex;
    }
    // y = p + 3 is a curve point of large order, written non-canonically.
    EXPECT_EQ(ed25519::check_point(key32("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")).error(),
              ed25519::PointError::NonCanonical);
    ASSERT_TRUE(ed25519::check_point(key32("0300000000000000000000000000000000000000000000000000000000000000")));
    // No x satisfies the curve equation for y = 2.
    EXPECT_EQ(ed25519::check_point(key32("0200000000000000000000000000000000000000000000000000000000000000")).error(),
              ed25519::PointError::NotOnCurve);
    EXPECT_EQ(ed25519::to_string(ed25519::PointError::NonCanonical), "non-canonical point encoding");
    EXPECT_EQ(ed25519::to_string(ed25519::PointError::NotOnCurve), "not a point on the curve");
}

TEST(Ed25519Strict, ScalarMustBeBelowTheGroupOrder) {
    const TestKey key;
    std::array<std::uint8_t, 32> pub{};
    const auto raw = key.public_raw();
    std::copy(raw.begin(), raw.end(), pub.begin());
    const auto good = sig64(key.sign_raw("payload"));
    ASSERT_TRUE(ed25519::verify_strict(pub, good, bytes_of("payload")));
    // S values at and around L in place of a good S: the canonical ones fail
    // the equation, the others fail before it.
    const std::pair<std::string_view, bool> cases[] = {
        {kZero, true},
        {"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true},   // L - 1
        {"edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},  // L
        {"eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},  // L + 1
        {"0000000000000000000000000000000000000000000000000000000000000011", false},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    };
    for (auto [hex, canonical] : cases) {
        auto forged = good;
        const auto s = from_hex(hex);
        std::copy(s.begin(), s.end(), forged.begin() + 32);
        EXPECT_FALSE(ed25519::verify_strict(pub, forged, bytes_of("payload"))) << hex << " canonical " << canonical;
    }
    // S + kL satisfies the same equation as S for every k that fits in 256 bits.
    const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    auto malleated = good;
    for (int k = 1;; ++k) {
        unsigned carry = 0;
        for (std::size_t i = 0; i < 32; ++i) {
            const unsigned sum = malleated[32 + i] + order[i] + carry;
            malleated[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
        if (carry != 0) break;
        EXPECT_FALSE(ed25519::verify_strict(pub, malleated, bytes_of("payload"))) << "k " << k;
    }
}

TEST(Ed25519Strict, RefusesTheIdentityForgeryAndOtherSmallOrderTricks) {
    // With the identity key, R = identity and S = 0 satisfy the verification
    // equation for every message; so do R in {identity, A} for A of order 2.
    const auto message = bytes_of("any message");
    EXPECT_FALSE(ed25519::verify_strict(key32(kIdentity), sig64(kIdentity, kZero), message));
    const std::string_view order2 = kSmallOrder[7];
    EXPECT_FALSE(ed25519::verify_strict(key32(order2), sig64(kIdentity, kZero), message));
    EXPECT_FALSE(ed25519::verify_strict(key32(order2), sig64(order2, kZero), message));
    for (auto hex : kNonCanonicalSmallOrder) {
        EXPECT_FALSE(ed25519::verify_strict(key32(hex), sig64(kIdentity, kZero), message)) << hex;
        EXPECT_FALSE(ed25519::verify_strict(key32(kIdentity), sig64(hex, kZero), message)) << hex;
    }
}

TEST(Ed25519Strict, RefusesAMalleatedScalarAndASmallOrderR) {
    const TestKey key;
    const auto pub = key.public_raw();
    std::array<std::uint8_t, 32> pub32{};
    std::copy(pub.begin(), pub.end(), pub32.begin());
    const auto good = sig64(key.sign_raw("payload"));
    ASSERT_TRUE(ed25519::verify_strict(pub32, good, bytes_of("payload")));

    // S + L satisfies the same equation as S.
    auto malleated = good;
    const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = malleated[32 + i] + order[i] + carry;
        malleated[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    EXPECT_FALSE(ed25519::verify_strict(pub32, malleated, bytes_of("payload")));

    for (auto hex : kSmallOrder) {
        auto forged = good;
        const auto r = from_hex(hex);
        std::copy(r.begin(), r.end(), forged.begin());
        EXPECT_FALSE(ed25519::verify_strict(pub32, forged, bytes_of("payload"))) << hex;
    }
}

}  // namespace
}  // namespace orvane::update
