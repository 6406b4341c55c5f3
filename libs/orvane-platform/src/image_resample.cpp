// Built optimised in every configuration (see CMakeLists.txt): a 12-megapixel
// photo at -O0 takes seconds here.
#include "image_resample.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "cpu_features.h"
#include "orvane/base/thread.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace orvane::platform::detail {
namespace {

constexpr double kRadius = 3.0;
// Below about this many source pixels a thread costs more than it saves.
constexpr std::uint64_t kPixelsPerThread = 512 * 1024;
// Four took the 12-megapixel compression to about half; one photo's
// compression leaves the other cores to the rest of the host.
constexpr std::uint64_t kMaxResampleThreads = 4;
// The fewest output rows a thread takes at a time, and how many chunks each
// of the threads would take of an image evenly.
constexpr std::uint32_t kChunkRows = 16;
constexpr std::uint32_t kChunksPerThread = 12;

double lanczos3(double x) {
    if (x == 0) return 1;
    if (x <= -kRadius || x >= kRadius) return 0;
    const double px = std::numbers::pi * x;
    return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// The weights of one axis: output i reads `count` source samples from
// first[i], with weights[i * count ...]; taps past an edge fold into it.
// `count` is the widest span any output needs.
struct Axis {
    int count = 0;
    std::vector<std::uint32_t> first;
    std::vector<float> weights;
};

Axis axis(std::uint32_t in, std::uint32_t out) {
    const double scale = double(in) / double(out);
    const double filter_scale = std::max(scale, 1.0);
    const double support = kRadius * filter_scale;
    std::vector<double> folded(in);
    // Output i's weights, taps past an edge folded onto it, normalised.
    struct Span {
        std::int64_t first = 0;
        std::vector<double> weights;
    };
    std::vector<Span> spans(out);
    for (std::uint32_t i = 0; i < out; ++i) {
        const double center = (double(i) + 0.5) * scale;
        const auto lo = std::int64_t(std::floor(center - support));
        const auto hi = std::int64_t(std::ceil(center + support));
        std::int64_t first = std::int64_t(in), last = -1;
        double sum = 0;
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double w = lanczos3((double(j) + 0.5 - center) / filter_scale);
            if (w == 0) continue;
            const auto at = std::clamp<std::int64_t>(j, 0, std::int64_t(in) - 1);
            folded[std::size_t(at)] += w;
            first = std::min(first, at);
            last = std::max(last, at);
            sum += w;
        }
        auto& span = spans[i];
        if (first > last || sum == 0) {
            for (auto j = first; j <= last; ++j) folded[std::size_t(j)] = 0;
            span.first = std::clamp<std::int64_t>(std::int64_t(center), 0, std::int64_t(in) - 1);
            span.weights = {1.0};
            continue;
        }
        span.first = first;
        for (auto j = first; j <= last; ++j) {
            span.weights.push_back(folded[std::size_t(j)] / sum);
            folded[std::size_t(j)] = 0;
        }
    }
    Axis a;
    for (const auto& span : spans) a.count = std::max(a.count, int(span.weights.size()));
    a.first.resize(out);
    a.weights.assign(std::size_t(out) * std::size_t(a.count), 0.0f);
    for (std::uint32_t i = 0; i < out; ++i) {
        const auto& span = spans[i];
        // The taps start early near the right edge so that all `count` are in the image.
        const auto start = std::min<std::int64_t>(span.first, std::int64_t(in) - a.count);
        a.first[i] = std::uint32_t(start);
        float* w = a.weights.data() + std::size_t(i) * std::size_t(a.count) + (span.first - start);
        for (std::size_t j = 0; j < span.weights.size(); ++j) w[j] = float(span.weights[j]);
    }
    return a;
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Four lanes of a pixel's channels (GCC's vector extension: SIMD where the
// target has it, plain code elsewhere).
using Lanes = float __attribute__((vector_size(16)));
using Whole = std::int32_t __attribute__((vector_size(16)));

Lanes load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

#if defined(__SSE2__)
// The 2 × 2 averages of RGB rows `top` and `bottom` into `target`, four
// pixels at a time, while at least one more pixel follows them: the two
// pixels of each channel's pair side by side by a byte shuffle, summed by a
// multiply-add against ones, then the same rounding as the scalar code.
// Writes two bytes past the pixels it makes, which the next pixel's own
// write covers; reads no further than the next pixel's bytes, and writes
// nothing the later pixels read when `target` is `top`. Answers the pixels made.
// Sixteen bytes from `p` and sixteen from twelve on, in the two halves.
__attribute__((target("avx2"))) inline __m256i two_pixel_pairs(const std::uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

__attribute__((target("avx2"))) std::uint32_t halve_rgb_wide(const std::uint8_t* top, const std::uint8_t* bottom,
                                                             std::uint8_t* target, std::uint32_t pairs) {
    const __m256i pick = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1,  //
                                          0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
    const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
    std::uint32_t x = 0;
    for (; x + 4 < pairs; x += 4) {
        const std::size_t at = std::size_t(x) * 6;
        const __m256i up = _mm256_maddubs_epi16(_mm256_shuffle_epi8(two_pixel_pairs(top + at), pick), ones);
        const __m256i down = _mm256_maddubs_epi16(_mm256_shuffle_epi8(two_pixel_pairs(bottom + at), pick), ones);
        const __m256i sums = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(up, down), two), 2);
        const __m256i bytes = _mm256_packus_epi16(sums, sums);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + std::size_t(x) * 3), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + std::size_t(x) * 3 + 6),
                         _mm256_extracti128_si256(bytes, 1));
    }
    return x;
}
#endif

// The block averages of one output row of shrink_by_blocks at a time, for
// the whole image at once or for the rows the vertical taps ask for.
template <int C>
class BlockRows {
public:
    BlockRows(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height, std::size_t in_stride,
              std::uint32_t factor)
        : in_(in), in_width_(in_width), in_height_(in_height), in_stride_(in_stride), factor_(factor),
          sums_(std::size_t(in_width) * C), quads_(std::size_t(in_width) * C) {}

    std::uint32_t width() const { return (in_width_ + factor_ - 1) / factor_; }
    std::uint32_t height() const { return (in_height_ + factor_ - 1) / factor_; }

    // The block sums of row y: first down the block's rows (which the
    // compiler vectorises), then across each block.
    void row(std::uint32_t y, std::uint8_t* target) {
        const std::uint32_t first = y * factor_, rows = std::min(factor_, in_height_ - first);
        const std::size_t length = std::size_t(in_width_) * C;
        if (factor_ == 2 && rows == 2) {
            // Halving, the common case for a photo: straight from the two rows, in integers.
            // The 2 × 2 sum is taken from every byte, which vectorises, and
            // kept for every other pixel.
            const std::uint8_t* top = in_ + std::size_t(first) * in_stride_;
            const std::uint8_t* bottom = top + in_stride_;
            const std::uint32_t pairs = in_width_ / 2;
#if defined(__SSE2__)
            if constexpr (C == 3)
                if (kCpuHasAvx2) {
                    // `target` may be `top` itself (resample_averaged_in_place).
                    std::uint32_t x = halve_rgb_wide(top, bottom, target, pairs);
                    for (; x < pairs; ++x)
                        for (std::size_t c = 0, l = std::size_t(x) * 6; c < 3; ++c, ++l)
                            target[std::size_t(x) * 3 + c] =
                                std::uint8_t((top[l] + top[l + 3] + bottom[l] + bottom[l + 3] + 2) >> 2);
                    if (in_width_ % 2 != 0)
                        for (std::size_t c = 0, l = std::size_t(pairs) * 6; c < 3; ++c, ++l)
                            target[std::size_t(pairs) * 3 + c] = std::uint8_t((top[l] + bottom[l] + 1) >> 1);
                    return;
                }
#endif
            std::uint16_t* __restrict q = quads_.data();
            const std::size_t summed = pairs == 0 ? 0 : std::size_t(pairs) * 2 * C - C;
            for (std::size_t i = 0; i < summed; ++i)
                q[i] = std::uint16_t(top[i] + top[i + C] + bottom[i] + bottom[i + C] + 2);
            for (std::uint32_t x = 0; x < pairs; ++x)
                for (int c = 0; c < C; ++c)
                    target[std::size_t(x) * C + std::size_t(c)] =
                        std::uint8_t(q[std::size_t(x) * 2 * C + std::size_t(c)] >> 2);
            if (in_width_ % 2 != 0)
                for (int c = 0; c < C; ++c) {
                    const std::size_t l = std::size_t(pairs) * 2 * C + std::size_t(c);
                    target[std::size_t(pairs) * C + std::size_t(c)] = std::uint8_t((top[l] + bottom[l] + 1) >> 1);
                }
            return;
        }
        {
            const std::uint8_t* __restrict line = in_ + std::size_t(first) * in_stride_;
            std::uint32_t* __restrict s = sums_.data();
            for (std::size_t i = 0; i < length; ++i) s[i] = line[i];
        }
        for (std::uint32_t r = 1; r < rows; ++r) {
            const std::uint8_t* __restrict line = in_ + std::size_t(first + r) * in_stride_;
            std::uint32_t* __restrict s = sums_.data();
            for (std::size_t i = 0; i < length; ++i) s[i] += line[i];
        }
        const float full = 1.0f / float(factor_ * rows);
        for (std::uint32_t x = 0, out_width = width(); x < out_width; ++x) {
            const std::uint32_t left = x * factor_, columns = std::min(factor_, in_width_ - left);
            const float scale = columns == factor_ ? full : 1.0f / float(columns * rows);
            const std::uint32_t* s = sums_.data() + std::size_t(left) * C;
            std::uint32_t total[C] = {};
            for (std::uint32_t j = 0; j < columns; ++j)
                for (int c = 0; c < C; ++c) total[c] += s[std::size_t(j) * C + std::size_t(c)];
            for (int c = 0; c < C; ++c)
                target[std::size_t(x) * C + std::size_t(c)] = std::uint8_t(float(total[c]) * scale + 0.5f);
        }
    }

private:
    const std::uint8_t* in_;
    std::uint32_t in_width_, in_height_;
    std::size_t in_stride_;
    std::uint32_t factor_;
    std::vector<std::uint32_t> sums_;
    std::vector<std::uint16_t> quads_;
};

// How many of the source's rows are final, for a resample that starts while
// they are still being made; none with `abandoned` set.
class RowsReady {
public:
    explicit RowsReady(std::uint32_t rows) : ready_(rows) {}

    void publish(std::uint32_t rows) {
        ready_.store(rows, std::memory_order_release);
        ready_.notify_all();
    }
    void abandon() {
        abandoned_.store(true, std::memory_order_relaxed);
        publish(std::numeric_limits<std::uint32_t>::max());
    }
    // False, once they are, when the rows will never come.
    bool wait(std::uint32_t rows) const {
        for (auto now = ready_.load(std::memory_order_acquire); now < rows; now = ready_.load(std::memory_order_acquire))
            ready_.wait(now, std::memory_order_acquire);
        return !abandoned_.load(std::memory_order_relaxed);
    }

private:
    std::atomic<std::uint32_t> ready_;
    std::atomic<bool> abandoned_{false};
};

// The rows of an image as they are.
struct StoredRows {
    const std::uint8_t* in;
    std::size_t stride;
    std::uint32_t needs(std::int64_t index) const { return std::uint32_t(index + 1); }
    const std::uint8_t* row(std::int64_t index, std::uint8_t*) const { return in + std::size_t(index) * stride; }
};

// The rows of an image averaged over blocks, each made when it is asked for.
template <int C>
struct AveragedRows {
    BlockRows<C> blocks;
    std::uint32_t factor, in_height;
    std::uint32_t needs(std::int64_t index) const {
        return std::uint32_t(std::min<std::int64_t>((index + 1) * factor, in_height));
    }
    const std::uint8_t* row(std::int64_t index, std::uint8_t* scratch) {
        blocks.row(std::uint32_t(index), scratch);
        return scratch;
    }
};

// The source rows the vertical taps read, as floats: each is converted once
// and read by every output row whose taps cover it.
template <class Source>
class FloatRows {
public:
    FloatRows(Source source, std::size_t length, int count, const RowsReady& ready)
        : source_(std::move(source)), length_(length), held_(std::size_t(count), -1),
          rows_(std::size_t(count) * (length + 4)), scratch_(length), ready_(ready) {}

    // Null when the row will never be ready.
    const float* row(std::int64_t index) {
        const auto slot = std::size_t(index) % held_.size();
        float* out = rows_.data() + slot * (length_ + 4);
        if (held_[slot] != index) {
            if (!ready_.wait(source_.needs(index))) return nullptr;
            widen(out, source_.row(index, scratch_.data()), length_);
            held_[slot] = index;
        }
        return out;
    }

private:
    // Vectorised: the floats and the bytes never overlap.
    static void widen(float* __restrict out, const std::uint8_t* __restrict line, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = float(line[i]);
    }

    Source source_;
    std::size_t length_;
    std::vector<std::int64_t> held_;
    std::vector<float> rows_;
    std::vector<std::uint8_t> scratch_;
    const RowsReady& ready_;
};

// The vertical taps of one output row: sixteen samples at a time through all
// taps in registers, so that the row is written once instead of once a tap.
void vertical(float* row, const float* const* lines, const float* w, int count, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Lanes a = {}, b = {}, c = {}, d = {};
        for (int k = 0; k < count; ++k) {
            const float* line = lines[k] + i;
            a += w[k] * load(line);
            b += w[k] * load(line + 4);
            c += w[k] * load(line + 8);
            d += w[k] * load(line + 12);
        }
        std::memcpy(row + i, &a, sizeof a);
        std::memcpy(row + i + 4, &b, sizeof b);
        std::memcpy(row + i + 8, &c, sizeof c);
        std::memcpy(row + i + 12, &d, sizeof d);
    }
    for (; i < n; ++i) {
        float sum = 0;
        for (int k = 0; k < count; ++k) sum += w[k] * lines[k][i];
        row[i] = sum;
    }
}

#if defined(__SSE2__)
// The same thirty-two samples at a time in AVX's wider registers where the
// processor has them: each sample's products and sums are the same, in the
// same order, so the bytes do not change.
__attribute__((target("avx"))) void vertical_wide(float* row, const float* const* lines, const float* w, int count,
                                                  std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps(), c = _mm256_setzero_ps(), d = _mm256_setzero_ps();
        for (int k = 0; k < count; ++k) {
            const float* line = lines[k] + i;
            const __m256 weight = _mm256_set1_ps(w[k]);
            a = _mm256_add_ps(a, _mm256_mul_ps(weight, _mm256_loadu_ps(line)));
            b = _mm256_add_ps(b, _mm256_mul_ps(weight, _mm256_loadu_ps(line + 8)));
            c = _mm256_add_ps(c, _mm256_mul_ps(weight, _mm256_loadu_ps(line + 16)));
            d = _mm256_add_ps(d, _mm256_mul_ps(weight, _mm256_loadu_ps(line + 24)));
        }
        _mm256_storeu_ps(row + i, a);
        _mm256_storeu_ps(row + i + 8, b);
        _mm256_storeu_ps(row + i + 16, c);
        _mm256_storeu_ps(row + i + 24, d);
    }
    for (; i < n; ++i) {
        float sum = 0;
        for (int k = 0; k < count; ++k) sum += w[k] * lines[k][i];
        row[i] = sum;
    }
}

// The horizontal taps of output pixels two at a time in AVX registers, one
// pixel in each half, with `pairs` the weights of both spread over their
// halves: each pixel's products and sums are those of the four-lane code, in
// the same order. Answers the pixels made, an even count; the last one is
// left to that code when the row's width is odd.
// Four floats from each of `p` and `q`, in the low and the high half.
__attribute__((target("avx"))) inline __m256 halves(const float* p, const float* q) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(q), 1);
}

template <int C>
__attribute__((target("avx"))) std::uint32_t across_wide(const float* r, std::uint8_t* target, std::uint32_t out_width,
                                                         const Axis& across, const float* pairs) {
    const int count = across.count;
    std::uint32_t x = 0;
    for (; x + 1 < out_width; x += 2) {
        const float* p = r + std::size_t(across.first[x]) * C;
        const float* q = r + std::size_t(across.first[x + 1]) * C;
        const float* w = pairs + std::size_t(x / 2) * std::size_t(count) * 8;
        __m256 sum = _mm256_set1_ps(0.5f), odd = _mm256_setzero_ps();
        int k = 0;
        for (; k + 1 < count; k += 2) {
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(w + k * 8), halves(p + k * C, q + k * C)));
            odd = _mm256_add_ps(odd, _mm256_mul_ps(_mm256_loadu_ps(w + (k + 1) * 8), halves(p + (k + 1) * C, q + (k + 1) * C)));
        }
        if (k < count) sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(w + k * 8), halves(p + k * C, q + k * C)));
        sum = _mm256_add_ps(sum, odd);
        // As the four-lane code: truncated after the half added, clamped by
        // the saturating packs, four bytes a pixel, the last pixel's C.
        const __m256i whole = _mm256_cvttps_epi32(sum);
        const __m128i low = _mm256_castsi256_si128(whole), high = _mm256_extractf128_si256(whole, 1);
        const auto first = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(low, low), low)));
        const auto second = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(high, high), high)));
        std::memcpy(target + std::size_t(x) * C, &first, 4);
        std::memcpy(target + std::size_t(x + 1) * C, &second, C == 4 || x + 2 < out_width ? 4 : C);
    }
    return x;
}
#endif

// Output rows [first, last) from the vertical taps into `row` (floats,
// channels interleaved, one pixel of slack at the end), then across the row
// into `out`, which holds row `first` on. Each row's arithmetic is the same whichever band it is in.
// False when the source rows it needs will never be ready.
template <class Source>
struct BandBuffers {
    FloatRows<Source> floats;
    std::vector<float> row;
    std::vector<const float*> lines;
    std::vector<std::uint8_t> own;  // the chunk's output rows, with Chunks::own_rows
};

template <int C, class Source>
bool resample_band(BandBuffers<Source>& buffers, std::uint32_t in_width, std::uint8_t* out, std::uint32_t out_width,
                   std::uint32_t first, std::uint32_t last, const Axis& across, const Axis& down,
                   const std::vector<Lanes>& spread, const std::vector<float>& pairs) {
    const std::size_t row_length = std::size_t(in_width) * C;
    auto& floats = buffers.floats;
    auto& row = buffers.row;
    auto& lines = buffers.lines;
    for (std::uint32_t y = first; y < last; ++y) {
        const float* wy = down.weights.data() + std::size_t(y) * std::size_t(down.count);
        for (int k = 0; k < down.count; ++k)
            if (!(lines[std::size_t(k)] = floats.row(std::int64_t(down.first[y]) + k))) return false;
        float* r = row.data();
#if defined(__SSE2__)
        if (kCpuHasAvx)
            vertical_wide(r, lines.data(), wy, down.count, row_length);
        else
#endif
            vertical(r, lines.data(), wy, down.count, row_length);
        std::uint8_t* target = out + std::size_t(y - first) * out_width * C;
        std::uint32_t x = 0;
#if defined(__SSE2__)
        if constexpr (C >= 3)
            if (!pairs.empty()) x = across_wide<C>(r, target, out_width, across, pairs.data());
#endif
        for (; x < out_width; ++x) {
            const float* p = r + std::size_t(across.first[x]) * C;
            if constexpr (C >= 3) {
                // Two sums, so that each add need not wait for the one before.
                const Lanes* wl = spread.data() + std::size_t(x) * std::size_t(across.count);
                Lanes sum = {0.5f, 0.5f, 0.5f, 0.5f}, odd = {};
                int k = 0;
                for (; k + 1 < across.count; k += 2) {
                    sum += wl[k] * load(p + k * C);
                    odd += wl[k + 1] * load(p + (k + 1) * C);
                }
                if (k < across.count) sum += wl[k] * load(p + k * C);
                sum += odd;
#if defined(__SSE2__)
                // Truncated after the half added, then the saturating packs
                // clamp to 0..255: one store of four bytes instead of three
                // extractions, the fourth byte written over by the next pixel.
                const __m128i whole = _mm_cvttps_epi32(reinterpret_cast<__m128>(sum));
                const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
                const std::uint32_t bytes = std::uint32_t(_mm_cvtsi128_si32(packed));
                std::memcpy(target + std::size_t(x) * C, &bytes, C == 4 || x + 1 < out_width ? 4 : C);
#else
                const Lanes zero = {}, top = {255.5f, 255.5f, 255.5f, 255.5f};
                sum = sum < zero ? zero : sum;
                sum = sum > top ? top : sum;
                // Truncation after the half added: 255.5 gives 255.
                const auto bytes = __builtin_convertvector(sum, Whole);
                for (int c = 0; c < C; ++c) target[std::size_t(x) * C + std::size_t(c)] = std::uint8_t(bytes[c]);
#endif
            } else {
                const float* wx = across.weights.data() + std::size_t(x) * std::size_t(across.count);
                float sum[C] = {};
                for (int k = 0; k < across.count; ++k)
                    for (int c = 0; c < C; ++c) sum[c] += wx[k] * p[k * C + c];
                for (int c = 0; c < C; ++c) target[std::size_t(x) * C + std::size_t(c)] = to_byte(sum[c]);
            }
        }
    }
    return true;
}

using Band = std::function<bool(std::uint32_t first, std::uint32_t last)>;

// A band from make_band() for each thread, over chunks of [0, rows) in order,
// on up to `threads` threads: the calling one among them once `lead` (when
// given) has returned, which makes the source rows while the others wait for
// them. A chunk that failed on its thread is made again on the calling one.
// The chunks' size follows `rule`. False when `lead` or a band failed.
bool in_chunks(std::uint32_t rows, unsigned threads, const std::function<Band()>& make_band,
               const std::function<bool()>& lead, const Chunks& rule) {
    threads = std::clamp(threads, 1u, std::max(rows, 1u));
    // Many chunks a thread, so that the rows left when the source's last one
    // is ready are few; each starts its taps' rows anew.
    std::uint32_t size = threads == 1 ? std::max(rows, 1u)
                                      : std::max(kChunkRows, (rows + threads * kChunksPerThread - 1) /
                                                                 (threads * kChunksPerThread));
    const std::uint32_t unit = std::max(rule.unit, 1u);
    size = std::uint32_t(std::min<std::uint64_t>((std::uint64_t(size) + unit - 1) / unit * unit,
                                                 std::max(rule.most / unit * unit, unit)));
    const std::uint32_t chunks = (rows + size - 1) / size;
    std::vector<std::uint8_t> done(chunks, 0);
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        const auto band = make_band();
        for (std::uint32_t c; !failed.load(std::memory_order_relaxed) &&
                              (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
            if (!band(c * size, std::min(rows, (c + 1) * size))) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            done[c] = 1;
        }
    };
    std::vector<base::Thread> helpers;
    for (unsigned i = 0; i + 1 < threads; ++i)
        if (auto started = base::Thread::start({.name = "image-resample"}, [&work] { work(); }))
            helpers.push_back(std::move(*started));
    // The helpers are joined before anything thrown here goes on.
    std::exception_ptr thrown;
    try {
        if (lead && !lead()) failed.store(true, std::memory_order_relaxed);
        work();
    } catch (...) {
        thrown = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
    }
    for (auto& helper : helpers) (void)helper.join();
    if (thrown) std::rethrow_exception(thrown);
    if (failed.load(std::memory_order_relaxed)) return false;
    if (std::find(done.begin(), done.end(), 0) == done.end()) return true;
    const auto band = make_band();
    for (std::uint32_t c = 0; c < chunks; ++c)
        if (!done[c] && !band(c * size, std::min(rows, (c + 1) * size))) return false;
    return true;
}

template <int C, class MakeSource>
bool resample(MakeSource make_source, std::uint32_t in_width, std::uint8_t* out, std::uint32_t out_width,
              std::uint32_t out_height, const Axis& across, const Axis& down, unsigned threads,
              std::uint32_t source_rows, const RowMaker& make, const Chunks& chunks) {
    // The horizontal weights spread over the lanes once, not at every tap.
    std::vector<Lanes> spread;
    if constexpr (C >= 3) {
        spread.resize(across.weights.size());
        for (std::size_t i = 0; i < spread.size(); ++i) spread[i] = Lanes{} + across.weights[i];
    }
    // And over both halves of AVX's registers, two pixels at a time.
    std::vector<float> pairs;
#if defined(__SSE2__)
    if (C >= 3 && kCpuHasAvx) {
        const auto count = std::size_t(across.count);
        pairs.resize(std::size_t(out_width / 2) * count * 8);
        for (std::size_t j = 0; j < out_width / 2; ++j)
            for (std::size_t k = 0; k < count; ++k)
                for (std::size_t half = 0; half < 2; ++half)
                    std::fill_n(pairs.begin() + std::ptrdiff_t((j * count + k) * 8 + half * 4), 4,
                                across.weights[(2 * j + half) * count + k]);
    }
#endif
    RowsReady ready(make ? 0 : source_rows);
    std::function<bool()> lead;
    if (make)
        lead = [&] {
            bool made = false;
            try {
                made = make([&](std::uint32_t rows) { ready.publish(rows); });
            } catch (...) {
                ready.abandon();
                throw;
            }
            if (made)
                ready.publish(source_rows);
            else
                ready.abandon();
            return made;
        };
    // Each thread's buffers serve all its chunks.
    using Source = decltype(make_source());
    const std::size_t row_length = std::size_t(in_width) * C;
    const auto make_band = [&]() -> Band {
        auto buffers = std::make_shared<BandBuffers<Source>>(
            BandBuffers<Source>{FloatRows<Source>(make_source(), row_length, down.count, ready),
                                std::vector<float>(row_length + 4), std::vector<const float*>(std::size_t(down.count)),
                                {}});
        return [&, buffers](std::uint32_t first, std::uint32_t last) {
            const std::size_t pitch = std::size_t(out_width) * C;
            auto& own = buffers->own;
            if (chunks.own_rows && own.size() < std::size_t(last - first) * pitch)
                own.resize(std::size_t(last - first) * pitch);
            std::uint8_t* target = chunks.own_rows ? own.data() : out + std::size_t(first) * pitch;
            return resample_band<C>(*buffers, in_width, target, out_width, first, last, across, down, spread, pairs) &&
                   (!chunks.done || chunks.done(first, last, target));
        };
    };
    return in_chunks(out_height, threads, make_band, lead, chunks);
}

template <int C>
bool resample_stored(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height, std::size_t in_stride,
                     std::uint8_t* out, std::uint32_t out_width, std::uint32_t out_height, unsigned threads,
                     const RowMaker& make, const Chunks& chunks) {
    const auto across = axis(in_width, out_width);
    const auto down = axis(in_height, out_height);
    return resample<C>([&] { return StoredRows{in, in_stride}; }, in_width, out, out_width, out_height, across, down,
                       threads, in_height, make, chunks);
}

template <int C>
bool resample_averaged(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                       std::size_t in_stride, std::uint32_t factor, std::uint8_t* out, std::uint32_t out_width,
                       std::uint32_t out_height, unsigned threads, const RowMaker& make, const Chunks& chunks) {
    const auto source = [&] {
        return AveragedRows<C>{BlockRows<C>(in, in_width, in_height, in_stride, factor), factor, in_height};
    };
    const std::uint32_t bw = (in_width + factor - 1) / factor, bh = (in_height + factor - 1) / factor;
    const auto across = axis(bw, out_width);
    const auto down = axis(bh, out_height);
    return resample<C>(source, bw, out, out_width, out_height, across, down, threads, in_height, make, chunks);
}

// The blocks made on the thread that makes the rows, as the rows it has made
// complete them, while they are in its cache, each block row written over
// the start of the source row of its own index (long read by then: block row
// k reads rows k * factor on, and the rows still to be made read only the row
// above them); the other threads read only the block rows. The same bytes as
// resample_averaged.
template <int C>
bool resample_averaged_in_place(std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                                std::size_t in_stride, std::uint32_t factor, std::uint8_t* out, std::uint32_t out_width,
                                std::uint32_t out_height, unsigned threads, const RowMaker& make,
                                const Chunks& chunks) {
    const std::uint32_t bw = (in_width + factor - 1) / factor, bh = (in_height + factor - 1) / factor;
    const auto across = axis(bw, out_width);
    const auto down = axis(bh, out_height);
    BlockRows<C> blocks(in, in_width, in_height, in_stride, factor);
    std::uint32_t made = 0;
    const RowMaker shrinking = [&](const std::function<void(std::uint32_t)>& publish) {
        const auto upto = [&](std::uint32_t rows) {
            const std::uint32_t complete = rows >= in_height ? bh : rows / factor;
            if (complete <= made) return;
            for (; made < complete; ++made) blocks.row(made, in + std::size_t(made) * in_stride);
            publish(made);
        };
        if (!make(upto)) return false;
        upto(in_height);
        return true;
    };
    return resample<C>([&] { return StoredRows{in, in_stride}; }, bw, out, out_width, out_height, across, down,
                       threads, bh, shrinking, chunks);
}

template <int C>
void shrink(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height, std::size_t in_stride,
            std::uint32_t factor, std::uint8_t* out) {
    BlockRows<C> blocks(in, in_width, in_height, in_stride, factor);
    const std::size_t length = std::size_t(blocks.width()) * C;
    for (std::uint32_t y = 0, height = blocks.height(); y < height; ++y) blocks.row(y, out + std::size_t(y) * length);
}

// The channel count as a template argument of Run's call.
template <template <int> class Run, class... Args>
auto by_channels(int channels, Args... args) {
    switch (channels) {
        case 1: return Run<1>{}(args...);
        case 2: return Run<2>{}(args...);
        case 3: return Run<3>{}(args...);
        default: return Run<4>{}(args...);
    }
}

template <int C>
struct Shrink {
    template <class... Args>
    void operator()(Args... args) const { shrink<C>(args...); }
};
template <int C>
struct ResampleStored {
    template <class... Args>
    bool operator()(Args... args) const { return resample_stored<C>(args...); }
};
template <int C>
struct ResampleAveraged {
    template <class... Args>
    bool operator()(Args... args) const { return resample_averaged<C>(args...); }
};
template <int C>
struct ResampleAveragedInPlace {
    template <class... Args>
    bool operator()(Args... args) const { return resample_averaged_in_place<C>(args...); }
};

}  // namespace

unsigned resample_threads(std::uint64_t source_pixels) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    const auto worth = std::max<std::uint64_t>(1, source_pixels / kPixelsPerThread);
    return unsigned(std::min<std::uint64_t>({std::uint64_t(std::max(cores, 1)), kMaxResampleThreads, worth}));
}

void shrink_by_blocks(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height, std::size_t in_stride,
                      int channels, std::uint32_t factor, std::uint8_t* out) {
    by_channels<Shrink>(channels, in, in_width, in_height, in_stride, factor, out);
}

bool resample_lanczos3(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                       std::size_t in_stride, int channels, std::uint8_t* out, std::uint32_t out_width,
                       std::uint32_t out_height, unsigned threads, const RowMaker& make, const Chunks& chunks) {
    return by_channels<ResampleStored>(channels, in, in_width, in_height, in_stride, out, out_width, out_height,
                                       threads, std::cref(make), std::cref(chunks));
}

bool shrink_and_resample_lanczos3(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                                  std::size_t in_stride, int channels, std::uint32_t factor, std::uint8_t* out,
                                  std::uint32_t out_width, std::uint32_t out_height, unsigned threads,
                                  const RowMaker& make, const Chunks& chunks) {
    return by_channels<ResampleAveraged>(channels, in, in_width, in_height, in_stride, factor, out, out_width,
                                         out_height, threads, std::cref(make), std::cref(chunks));
}

bool shrink_in_place_and_resample_lanczos3(std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                                           std::size_t in_stride, int channels, std::uint32_t factor, std::uint8_t* out,
                                           std::uint32_t out_width, std::uint32_t out_height, unsigned threads,
                                           const RowMaker& make, const Chunks& chunks) {
    if (!make || factor < 2)
        return shrink_and_resample_lanczos3(in, in_width, in_height, in_stride, channels, factor, out, out_width,
                                            out_height, threads, make, chunks);
    return by_channels<ResampleAveragedInPlace>(channels, in, in_width, in_height, in_stride, factor, out, out_width,
                                                out_height, threads, std::cref(make), std::cref(chunks));
}

}  // namespace orvane::platform::detail
