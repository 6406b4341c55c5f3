/*
 * Computes the keyed 64-bit hash SipHash-1-3 over bytes or a string. Both overloads run one
 * routine: the two key halves seed four state words, each 8-byte block is mixed in, and a final
 * block with the length precedes the closing rounds.
 */
#include "orvane/base/siphash.h"

#include <bit>
#include <cstddef>

namespace orvane::base {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

// Takes at most 8 bytes, lowest first, so the result does not depend on the host's byte order.
// With n at 0 it gives 0 and never reads p.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

// One compression round per block, three finalisation rounds.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, std::size_t size) noexcept {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    auto compress = [&](std::uint64_t m) noexcept {
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    };
    // For 13 bytes, whole is 8: one full block, then 5 bytes in the last. At most 7 bytes remain,
    // which leaves the top byte free for the length.
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8) compress(load_le(data + i, 8));
    // The last block holds the remaining bytes and the input length mod 256.
    compress(load_le(data + whole, size - whole) | (std::uint64_t{size & 0xff} << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const std::uint8_t* bytes_of(std::string_view data) noexcept {
    return reinterpret_cast<const std::uint8_t*>(data.data());
}

}  // namespace

std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) noexcept {
    return siphash13(k0, k1, data.data(), data.size());
}
std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
    return siphash13(k0, k1, bytes_of(data), data.size());
}

}  // namespace orvane::base
