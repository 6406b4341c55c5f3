#include "orvane/base/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using orvane::base::siphash_1_3;

// Key 00 01 .. 0f, messages 00, 00 01, .., 00 .. 3e (the vector layout of the
// SipHash paper).
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

std::vector<std::uint8_t> message(std::size_t n) {
    std::vector<std::uint8_t> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
    return m;
}

// SipHash-1-3 over the same key and messages. Derived from the reference
// algorithm with this independent sketch, which also reproduces every SipHash-2-4
// vector of the SipHash paper when run with (2, 4); the first two entries agree with the
// SipHash-1-3 vectors published with widely used implementations.
//
//   M = (1 << 64) - 1
//   def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
//   def rnd(v0, v1, v2, v3):
//       v0 = (v0 + v1) & M; v1 = rotl(v1, 13) ^ v0; v0 = rotl(v0, 32)
//       v2 = (v2 + v3) & M; v3 = rotl(v3, 16) ^ v2
//       v0 = (v0 + v3) & M; v3 = rotl(v3, 21) ^ v0
//       v2 = (v2 + v1) & M; v1 = rotl(v1, 17) ^ v2; v2 = rotl(v2, 32)
//       return [v0, v1, v2, v3]
//   def sip(c, d, k0, k1, m):
//       v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d,
//            k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]
//       end = len(m) - len(m) % 8
//       blocks = [int.from_bytes(m[i:i + 8], 'little') for i in range(0, end, 8)]
//       blocks.append(int.from_bytes(m[end:], 'little') | (len(m) & 0xff) << 56)
//       for b in blocks:
//           v[3] ^= b
//           for _ in range(c): v = rnd(*v)
//           v[0] ^= b
//       v[2] ^= 0xff
//       for _ in range(d): v = rnd(*v)
//       return v[0] ^ v[1] ^ v[2] ^ v[3]
constexpr std::array<std::uint64_t, 64> kSipHash13 = {
    0xabac0158050fc4dc, 0xc9f49bf37d57ca93, 0x82cb9b024dc7d44d, 0x8bf80ab8e7ddf7fb,
    0xcf75576088d38328, 0xdef9d52f49533b67, 0xc50d2b50c59f22a7, 0xd3927d989bb11140,
    0x369095118d299a8e, 0x25a48eb36c063de4, 0x79de85ee92ff097f, 0x70c118c1f94dc352,
    0x78a384b157b4d9a2, 0x306f760c1229ffa7, 0x605aa111c0f95d34, 0xd320d86d2a519956,
    0xcc4fdd1a7d908b66, 0x9cf2689063dbd80c, 0x8ffc389cb473e63e, 0xf21f9de58d297d1c,
    0xc0dc2f46a6cce040, 0xb992abfe2b45f844, 0x7ffe7b9ba320872e, 0x525a0e7fdae6c123,
    0xf464aeb267349c8c, 0x45cd5928705b0979, 0x3a3e35e3ca9913a5, 0xa91dc74e4ade3b35,
    0xfb0bed02ef6cd00d, 0x88d93cb44ab1e1f4, 0x540f11d643c5e663, 0x2370dd1f8c21d1bc,
    0x81157b6c16a7b60d, 0x4d54b9e57a8ff9bf, 0x759f12781f2a753e, 0xcea1a3bebf186b91,
    0x2cf508d3ada26206, 0xb6101c2da3c33057, 0xb3f47496ae3a36a1, 0x626b57547b108392,
    0xc1d2363299e41531, 0x667cc1923f1ad944, 0x65704ffec8138825, 0x24f280d1c28949a6,
    0xc2ca1cedfaf8876b, 0xc2164bfc9f042196, 0xa16e9c9368b1d623, 0x49fb169c8b5114fd,
    0x9f3143f8df074c46, 0xc6fdaf2412cc86b3, 0x7eaf49d10a52098f, 0x1cf313559d292f9a,
    0xc44a30dda2f41f12, 0x36fae98943a71ed0, 0x318fb34c73f0bce6, 0xa27abf3670a7e980,
    0xb4bcc0db243c6d75, 0x23f8d852fdb71513, 0x8f035f4da67d8a08, 0xd89cd0e5b7e8f148,
    0xf6f4e6bcf7a644ee, 0xaec59ad80f1837f2, 0xc3b2f6154b6694e0, 0x9d199062b7bbb3a8,
};

TEST(SipHash, OneThreeMatchesTheReferenceVectors) {
    for (std::size_t n = 0; n < kSipHash13.size(); ++n) {
        EXPECT_EQ(siphash_1_3(kK0, kK1, message(n)), kSipHash13[n]) << "length " << n;
    }
}

TEST(SipHash, TextAndByteFormsAgreeAndTheKeyMatters) {
    EXPECT_EQ(siphash_1_3(0, 0, std::string_view("abc")), 0xc03bc3a0042630f2ULL);
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    EXPECT_EQ(siphash_1_3(0, 0, abc), siphash_1_3(0, 0, std::string_view("abc")));
    EXPECT_EQ(siphash_1_3(kK0, kK1, std::string_view("\x00\x01\x02", 3)), kSipHash13[3]);
    EXPECT_NE(siphash_1_3(0, 1, abc), siphash_1_3(0, 0, abc));
    EXPECT_NE(siphash_1_3(1, 0, abc), siphash_1_3(0, 0, abc));
}

}  // namespace
