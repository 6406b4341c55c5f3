// Built optimised in every configuration (see CMakeLists.txt): the filters run
// over every byte of a photo.
#include "plain_png.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <smmintrin.h>
#endif

#include <fmt/format.h>

#include "cpu_features.h"
#include "orvane/base/thread.h"

namespace orvane::platform::detail {
namespace {

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// libpng's own limit on either side: a larger one is left to it to refuse.
constexpr std::uint32_t kLibpngSideLimit = 1000000;
constexpr std::uint32_t kLongestChunk = 0x7FFFFFFF;
// How often the rows undone so far are told: a resample waits on them. The
// rows between are undone together (see unfilter_rows).
constexpr std::uint32_t kRowsTold = 16;
// The pixels of a block of a row in the wavefront of unfilter_rows.
constexpr std::uint32_t kBlockPixels = 64;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

bool is_type(const std::uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

bool valid_type(const std::uint8_t* type) {
    return std::all_of(type, type + 4, [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Bit 5 of the first letter: lower case for a chunk a reader may skip.
bool is_critical(const std::uint8_t* type) { return (type[0] & 0x20) == 0; }

// Over the type and the data, as the file stores it after them.
bool crc_matches(const std::uint8_t* type, std::uint32_t length) {
    return libdeflate_crc32(0, type, std::size_t(length) + 4) == be32(type + 4 + length);
}

std::unexpected<std::string> damaged(std::string why) { return std::unexpected(std::move(why)); }

// Sixteen bytes at a time (GCC's vector extension), for the filter that
// carries nothing from the left.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

void add_above(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        Bytes16 x, above;
        std::memcpy(&x, row + i, 16);
        std::memcpy(&above, prior + i, 16);
        x += above;
        std::memcpy(row + i, &x, 16);
    }
    for (; i < length; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
}

// One row's filter undone in place, `prior` the row above (zeros for the
// first). B is the bytes of a pixel, and `length` a whole number of pixels.
// The left pixel stays in registers (a store and a load of it would sit on
// the chain each byte waits for), and Paeth picks without branches, which a
// noisy photo would mispredict about every other byte.
#if defined(__SSE2__)
// Paeth for RGB, a pixel at a time in 16-bit lanes: the three channels share
// one chain of vector steps from the left pixel to the next, about half the
// latency of the scalar code, which is what a Paeth row waits on.
// Put together in a register: a copy of three bytes would go through memory
// and stall the wide load after it.
__m128i load3(const std::uint8_t* p) {
    std::uint16_t low;
    std::memcpy(&low, p, 2);
    const auto v = std::uint32_t(low) | std::uint32_t(p[2]) << 16;
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
}

__m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Bytes [from, to) of the row, whole pixels; the pixel left of `from` is final.
void paeth3(std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::size_t from, std::size_t to) {
    const __m128i bytes = _mm_set1_epi16(0xFF);
    __m128i a = from > 0 ? load3(row + from - 3) : _mm_setzero_si128();
    __m128i c = from > 0 ? load3(prior + from - 3) : _mm_setzero_si128();
    for (std::size_t i = from; i < to; i += 3) {
        const __m128i b = load3(prior + i);
        const __m128i x = load3(row + i);
        // Everything but the left pixel is known ahead of it, the result with
        // b or c among them.
        const __m128i up = _mm_sub_epi16(b, c);
        const __m128i pa = abs16(up);
        const __m128i with_b = _mm_and_si128(_mm_add_epi16(x, b), bytes);
        const __m128i with_c = _mm_and_si128(_mm_add_epi16(x, c), bytes);
        const __m128i b_or_c = _mm_xor_si128(with_b, with_c);
        const __m128i left = _mm_sub_epi16(a, c);
        const __m128i with_a = _mm_and_si128(_mm_add_epi16(x, a), bytes);
        const __m128i pb = abs16(left);
        const __m128i pc = abs16(_mm_add_epi16(left, up));
        // a unless pa is above pb or pc; then b unless pb is above pc.
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i b_else_c = _mm_xor_si128(with_b, _mm_and_si128(_mm_cmpgt_epi16(pb, pc), b_or_c));
        a = _mm_xor_si128(with_a, _mm_and_si128(not_a, _mm_xor_si128(with_a, b_else_c)));
        c = b;
        const auto out = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        const auto low = std::uint16_t(out);
        std::memcpy(row + i, &low, 2);
        row[i + 2] = std::uint8_t(out >> 16);
    }
}
#endif

#if defined(__SSE2__)
__m128i load4(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
}

// One pixel of paeth3_blend; the fourth lane is whatever follows the pixel.
// The sums are cut back to bytes before the blends, off the chain from the
// left pixel to the next, which is what a Paeth row waits on.
#define ORVANE_PAETH_BLEND                                                                     \
    const __m128i bytes = _mm_set1_epi16(0xFF);                                                \
    /* pa = |b - c|; with d = a - c, pb = |d| and pc = |d + b - c|. */                         \
    const __m128i up = _mm_sub_epi16(b, c);                                                    \
    const __m128i pa = _mm_abs_epi16(up);                                                      \
    const __m128i b_less_twice_c = _mm_sub_epi16(up, c);                                       \
    const __m128i with_b = _mm_and_si128(_mm_add_epi16(x, b), bytes);                          \
    const __m128i with_c = _mm_and_si128(_mm_add_epi16(x, c), bytes);                          \
    const __m128i pb = _mm_abs_epi16(_mm_sub_epi16(a, c));                                     \
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(a, b_less_twice_c));                        \
    const __m128i with_a = _mm_and_si128(_mm_add_epi16(x, a), bytes);                          \
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));      \
    const __m128i b_else_c = _mm_blendv_epi8(with_b, with_c, _mm_cmpgt_epi16(pb, pc));         \
    return _mm_blendv_epi8(with_a, b_else_c, not_a);

__attribute__((target("sse4.1"))) inline __m128i paeth_blend(__m128i a, __m128i b, __m128i c, __m128i x) {
    ORVANE_PAETH_BLEND
}
// The same in AVX's three-operand forms: the blends need no copy of their mask first.
__attribute__((target("avx2"))) inline __m128i paeth_blend_vex(__m128i a, __m128i b, __m128i c, __m128i x) {
    ORVANE_PAETH_BLEND
}
#undef ORVANE_PAETH_BLEND

// The same with SSE4.1's blends and SSSE3's absolute value where the processor
// has them: fewer steps a pixel, and a shorter chain. Each pixel but the last
// is read and written four bytes at a time, the next pixel's bytes read
// before the fourth byte is written over them.
#define ORVANE_PAETH3_ROW(BLEND)                                                               \
    if (to < from + 3) return;                                                                 \
    __m128i a = from > 0 ? load3(row + from - 3) : _mm_setzero_si128();                        \
    __m128i c = from > 0 ? load3(prior + from - 3) : _mm_setzero_si128();                      \
    __m128i x = to > from + 3 ? load4(row + from) : load3(row + from);                         \
    std::size_t i = from;                                                                      \
    for (; i + 3 < to; i += 3) {                                                               \
        const __m128i b = load4(prior + i);                                                    \
        a = BLEND(a, b, c, x);                                                                 \
        c = b;                                                                                 \
        x = i + 6 < to ? load4(row + i + 3) : load3(row + i + 3);                              \
        const auto out = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));            \
        std::memcpy(row + i, &out, 4);                                                         \
    }                                                                                          \
    a = BLEND(a, load3(prior + i), c, x);                                                      \
    const auto out = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));                \
    const auto low = std::uint16_t(out);                                                       \
    std::memcpy(row + i, &low, 2);                                                             \
    row[i + 2] = std::uint8_t(out >> 16);

__attribute__((target("sse4.1"))) void paeth3_blend(std::uint8_t* __restrict row,
                                                     const std::uint8_t* __restrict prior, std::size_t from,
                                                     std::size_t to) {
    ORVANE_PAETH3_ROW(paeth_blend)
}
__attribute__((target("avx2"))) void paeth3_blend_vex(std::uint8_t* __restrict row,
                                                       const std::uint8_t* __restrict prior, std::size_t from,
                                                       std::size_t to) {
    ORVANE_PAETH3_ROW(paeth_blend_vex)
}
#undef ORVANE_PAETH3_ROW

// Two spans of `length` bytes (at least two pixels) of two Paeth rows whose
// pixels do not wait on each other, in one loop: two chains in flight instead
// of one. A span's row may be the other's prior: the one byte it reads past
// its own pixels lands in the fourth lane, which no pixel uses, so nothing is
// restrict here.
__attribute__((target("avx2"))) void paeth3_pair_vex(std::uint8_t* row0, const std::uint8_t* prior0, std::size_t from0,
                                                     std::uint8_t* row1, const std::uint8_t* prior1, std::size_t from1,
                                                     std::size_t length) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = from0 > 0 ? load3(row0 + from0 - 3) : zero, c0 = from0 > 0 ? load3(prior0 + from0 - 3) : zero;
    __m128i a1 = from1 > 0 ? load3(row1 + from1 - 3) : zero, c1 = from1 > 0 ? load3(prior1 + from1 - 3) : zero;
    std::uint8_t* const r0 = row0 + from0;
    std::uint8_t* const r1 = row1 + from1;
    const std::uint8_t* const q0 = prior0 + from0;
    const std::uint8_t* const q1 = prior1 + from1;
    __m128i x0 = load4(r0), x1 = load4(r1);
    std::size_t i = 0;
    for (; i + 3 < length; i += 3) {
        const __m128i b0 = load4(q0 + i), b1 = load4(q1 + i);
        a0 = paeth_blend_vex(a0, b0, c0, x0);
        a1 = paeth_blend_vex(a1, b1, c1, x1);
        c0 = b0;
        c1 = b1;
        x0 = i + 6 < length ? load4(r0 + i + 3) : load3(r0 + i + 3);
        x1 = i + 6 < length ? load4(r1 + i + 3) : load3(r1 + i + 3);
        const auto out0 = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a0, a0)));
        const auto out1 = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a1, a1)));
        std::memcpy(r0 + i, &out0, 4);
        std::memcpy(r1 + i, &out1, 4);
    }
    a0 = paeth_blend_vex(a0, load3(q0 + i), c0, x0);
    a1 = paeth_blend_vex(a1, load3(q1 + i), c1, x1);
    for (auto [a, r] : {std::pair{a0, r0}, std::pair{a1, r1}}) {
        const auto out = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        const auto low = std::uint16_t(out);
        std::memcpy(r + i, &low, 2);
        r[i + 2] = std::uint8_t(out >> 16);
    }
}
#endif

// Bytes [from, to) of one row's filter undone in place (whole pixels; the
// pixels left of `from` final), `prior` the row above (zeros for the first).
// B is the bytes of a pixel. The filter type is known to be one of the five.
template <std::size_t B>
void unfilter(std::uint8_t filter, std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
              std::size_t from, std::size_t to) {
    int a[B] = {}, c[B] = {};
    if (from > 0)
        for (std::size_t k = 0; k < B; ++k) {
            a[k] = row[from - B + k];
            c[k] = prior[from - B + k];
        }
    switch (filter) {
        case 1:
            for (std::size_t i = from; i < to; i += B)
#pragma GCC unroll 4
                for (std::size_t k = 0; k < B; ++k) row[i + k] = std::uint8_t(a[k] = std::uint8_t(row[i + k] + a[k]));
            return;
        case 2:
            add_above(row + from, prior + from, to - from);
            return;
        case 3:
            for (std::size_t i = from; i < to; i += B)
#pragma GCC unroll 4
                for (std::size_t k = 0; k < B; ++k)
                    row[i + k] = std::uint8_t(a[k] = std::uint8_t(row[i + k] + ((a[k] + prior[i + k]) >> 1)));
            return;
        case 4:
#if defined(__SSE2__)
            if constexpr (B == 3) {
                if (kCpuHasAvx2)
                    paeth3_blend_vex(row, prior, from, to);
                else if (kCpuHasSse41)
                    paeth3_blend(row, prior, from, to);
                else
                    paeth3(row, prior, from, to);
                return;
            }
#endif
            // With nothing to the left (a = c = 0) the predictor is the byte above.
            for (std::size_t i = from; i < to; i += B)
#pragma GCC unroll 4
                for (std::size_t k = 0; k < B; ++k) {
                    const int b = prior[i + k];
                    const int pa = std::abs(b - c[k]), pb = std::abs(a[k] - c[k]), pc = std::abs(a[k] + b - 2 * c[k]);
                    const int up_or_corner = pb <= pc ? b : c[k];
                    const int predicted = ((pa <= pb) & (pa <= pc)) ? a[k] : up_or_corner;
                    row[i + k] = std::uint8_t(a[k] = std::uint8_t(row[i + k] + predicted));
                    c[k] = b;
                }
            return;
        default:
            return;
    }
}

// The rows in groups of kRowsTold, done(n) told after each. A Paeth row is one
// chain from its left pixel to the next, which is what it waits on; a group
// with two or more RGB Paeth rows is undone as a wavefront over blocks of
// kBlockPixels instead, row r's block j in the step after row r - 1's, so that
// the blocks of one step never wait on each other, and two Paeth rows' blocks
// of a step go through one loop, two chains in flight. Every byte comes out
// as row by row.
template <std::size_t B>
bool unfilter_rows(std::uint8_t* raw, std::uint32_t height, std::size_t row_bytes,
                   const std::function<void(std::uint32_t)>& done) {
    const std::vector<std::uint8_t> zeros(row_bytes, 0);
    const std::size_t stride = row_bytes + 1;
    const std::size_t block = std::size_t(kBlockPixels) * B;
    const std::size_t blocks = (row_bytes + block - 1) / block;
    for (std::uint32_t top = 0; top < height; top += kRowsTold) {
        const std::uint32_t rows = std::min(kRowsTold, height - top);
        std::uint8_t* line[kRowsTold];
        const std::uint8_t* above[kRowsTold];
        std::uint8_t filter[kRowsTold];
        std::uint32_t paeth = 0;
        for (std::uint32_t r = 0; r < rows; ++r) {
            line[r] = raw + std::size_t(top + r) * stride + 1;
            above[r] = top + r == 0 ? zeros.data() : line[r] - stride;
            filter[r] = line[r][-1];
            if (filter[r] > 4) {
                // The rows above the unknown one are undone, as row by row would.
                for (std::uint32_t k = 0; k < r; ++k) unfilter<B>(filter[k], line[k], above[k], 0, row_bytes);
                return false;
            }
            paeth += filter[r] == 4;
        }
#if defined(__SSE2__)
        if (B == 3 && kCpuHasAvx2 && paeth >= 2 && blocks >= 2) {
            for (std::size_t step = 0; step + 1 < blocks + rows; ++step) {
                std::uint32_t waiting = rows;  // a Paeth row's full block waiting for a second
                for (std::uint32_t r = 0; r < rows; ++r) {
                    if (step < r || step - r >= blocks) continue;
                    const std::size_t from = (step - r) * block, to = std::min(row_bytes, from + block);
                    if (filter[r] == 4 && to - from == block) {
                        if (waiting == rows) {
                            waiting = r;
                            continue;
                        }
                        paeth3_pair_vex(line[waiting], above[waiting], (step - waiting) * block, line[r], above[r],
                                        from, block);
                        waiting = rows;
                        continue;
                    }
                    unfilter<B>(filter[r], line[r], above[r], from, to);
                }
                if (waiting != rows) {
                    const std::size_t from = (step - waiting) * block;
                    unfilter<B>(4, line[waiting], above[waiting], from, from + block);
                }
            }
        } else
#endif
            for (std::uint32_t r = 0; r < rows; ++r) unfilter<B>(filter[r], line[r], above[r], 0, row_bytes);
        if (done) done(top + rows);
    }
    return true;
}

// The pages of a large buffer faulted in on a thread of its own, from the
// front, while the inflate writes them: the kernel's zeroing of fresh pages,
// about 40 % of the inflate of a 12-megapixel image, comes off its path.
// Faulting a page in changes nothing in it. Stopped and joined at its end.
class Prefault {
public:
    Prefault(std::uint8_t* at, std::size_t size) {
        if (size < kPrefaultAtLeast) return;
        auto started = base::Thread::start({.name = "png-prefault"}, [this, at, size] {
            for (std::size_t done = 0; done < size && !stop_.load(std::memory_order_relaxed); done += kPrefaultStep)
                if (::madvise(at + done, std::min(kPrefaultStep, size - done), MADV_POPULATE_WRITE) != 0) return;
        });
        if (started) thread_ = std::move(*started);
    }
    Prefault(const Prefault&) = delete;
    Prefault& operator=(const Prefault&) = delete;
    ~Prefault() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) (void)thread_.join();
    }

private:
    // Huge pages where the buffer has them.
    static constexpr std::size_t kPrefaultStep = std::size_t(2) << 20;
    // Below this a thread costs more than the faults.
    static constexpr std::size_t kPrefaultAtLeast = std::size_t(4) << 20;
    std::atomic<bool> stop_{false};
    base::Thread thread_;
};

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::expected<void, std::string> check_decoded_size(std::uint64_t width, std::uint64_t height, int channels,
                                                    int bytes_per_channel, std::uint64_t limit) {
    if (width == 0 || height == 0) return std::unexpected(std::string("image has no pixels"));
    const auto per_pixel = std::uint64_t(channels) * std::uint64_t(bytes_per_channel);
    if (width > limit || height > limit / width || width * height > limit / per_pixel)
        return std::unexpected(fmt::format("image of {}x{} pixels needs more than {} bytes decoded", width, height, limit));
    return {};
}

std::optional<std::expected<PlainPng, std::string>> inflate_plain_png(std::span<std::uint8_t> bytes,
                                                                      std::uint64_t limit) {
    std::uint8_t* const file = bytes.data();
    const std::size_t size = bytes.size();
    if (size < 8 + 25 || std::memcmp(file, kSignature, 8) != 0) return std::nullopt;
    const std::uint8_t* header = file + 8;
    if (be32(header) != 13 || !is_type(header + 4, "IHDR")) return std::nullopt;
    if (!crc_matches(header + 4, 13)) return damaged("IHDR chunk has a bad checksum");
    const std::uint32_t width = be32(header + 8), height = be32(header + 12);
    const std::uint8_t depth = header[16], colour = header[17];
    if (width == 0 || height == 0 || width > kLibpngSideLimit || height > kLibpngSideLimit) return std::nullopt;
    if (depth != 8 || (colour != 0 && colour != 2) || header[18] != 0 || header[19] != 0 || header[20] != 0)
        return std::nullopt;
    const int channels = colour == 2 ? 3 : 1;
    if (auto fits = check_decoded_size(width, height, channels, 1, limit); !fits) return damaged(fits.error());

    // The chunks: the image data moved together to where the first one's data
    // starts, each checked before it is moved.
    std::size_t at = 8 + 25;
    std::uint8_t* joined = nullptr;
    std::size_t joined_size = 0;
    enum class Data { Before, Inside, After } data = Data::Before;
    for (bool ended = false; !ended;) {
        if (size - at < 12) return damaged("PNG ends before its IEND chunk");
        const std::uint32_t length = be32(file + at);
        std::uint8_t* type = file + at + 4;
        if (length > kLongestChunk || length > size - at - 12) return damaged("PNG chunk runs past the end of the file");
        if (!valid_type(type)) return std::nullopt;
        const bool idat = is_type(type, "IDAT");
        if (idat && data == Data::After) return std::nullopt;
        if (!idat && data == Data::Inside) data = Data::After;
        if (is_critical(type)) {
            if (!crc_matches(type, length)) return damaged(fmt::format("{} chunk has a bad checksum",
                                                                       std::string_view(reinterpret_cast<char*>(type), 4)));
            if (idat) {
                if (data == Data::Before) joined = type + 4;
                data = Data::Inside;
                std::memmove(joined + joined_size, type + 4, length);
                joined_size += length;
            } else if (is_type(type, "IEND")) {
                ended = true;
            } else if (!is_type(type, "PLTE") || colour == 0 || data != Data::Before) {
                return std::nullopt;
            }
        } else if (is_type(type, "tRNS") || is_type(type, "gAMA")) {
            // Transparency and gamma change what libpng gives.
            return std::nullopt;
        }
        at += 12 + std::size_t(length);
    }
    if (data == Data::Before) return damaged("PNG has no image data");

    const std::size_t row_bytes = std::size_t(width) * std::size_t(channels);
    const std::size_t raw_size = (row_bytes + 1) * std::size_t(height);
    PlainPng out;
    // Not zeroed: the inflate writes every byte or fails.
    out.storage = LargeBuffer(raw_size);
    if (!out.storage) return damaged(fmt::format("no memory for {} bytes of image data", raw_size));
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return damaged("no memory for the inflater");
    const auto inflated = [&] {
        const Prefault pages(out.storage.data(), raw_size);
        return libdeflate_zlib_decompress(inflater.get(), joined, joined_size, out.storage.data(), raw_size, nullptr);
    }();
    switch (inflated) {
        case LIBDEFLATE_SUCCESS:
            break;
        case LIBDEFLATE_SHORT_OUTPUT:
            return damaged("PNG image data is shorter than its declared size");
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            // More than the rows need: libpng may take it with a warning.
            return std::nullopt;
        default:
            return damaged("PNG image data is not a valid zlib stream");
    }
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.stride = row_bytes + 1;
    out.pixels = out.storage.data() + 1;
    return out;
}

std::expected<void, std::string> unfilter_plain_png(const PlainPng& png,
                                                    const std::function<void(std::uint32_t rows)>& done) {
    std::uint8_t* const raw = png.storage.data();
    const std::size_t row_bytes = png.stride - 1;
    const bool unfiltered = png.channels == 3 ? unfilter_rows<3>(raw, png.height, row_bytes, done)
                                              : unfilter_rows<1>(raw, png.height, row_bytes, done);
    if (!unfiltered) return damaged("PNG row has an unknown filter type");
    return {};
}

std::optional<std::expected<PlainPng, std::string>> read_plain_png(std::span<std::uint8_t> bytes, std::uint64_t limit) {
    auto png = inflate_plain_png(bytes, limit);
    if (png && *png)
        if (auto unfiltered = unfilter_plain_png(**png); !unfiltered) return damaged(std::move(unfiltered.error()));
    return png;
}

}  // namespace orvane::platform::detail
