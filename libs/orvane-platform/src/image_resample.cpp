// Built optimised in every configuration (see CMakeLists.txt): a 12-megapixel
// photo at -O0 takes seconds here.
#include "image_resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::platform::detail {
namespace {

constexpr double kRadius = 3.0;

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

// The source rows the vertical taps read, as floats: each is converted once
// and read by every output row whose taps cover it.
class FloatRows {
public:
    FloatRows(const std::uint8_t* in, std::size_t stride, std::size_t length, int count)
        : in_(in), stride_(stride), length_(length), held_(std::size_t(count), -1),
          rows_(std::size_t(count) * (length + 4)) {}

    const float* row(std::int64_t index) {
        const auto slot = std::size_t(index) % held_.size();
        float* out = rows_.data() + slot * (length_ + 4);
        if (held_[slot] != index) {
            widen(out, in_ + std::size_t(index) * stride_, length_);
            held_[slot] = index;
        }
        return out;
    }

private:
    // Vectorised: the floats and the bytes never overlap.
    static void widen(float* __restrict out, const std::uint8_t* __restrict line, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = float(line[i]);
    }

    const std::uint8_t* in_;
    std::size_t stride_, length_;
    std::vector<std::int64_t> held_;
    std::vector<float> rows_;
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

// One output row from the vertical taps into `row` (floats, channels
// interleaved, one pixel of slack at the end), then across the row into `out`.
template <int C>
void resample(const std::uint8_t* in, std::uint32_t in_width, std::size_t in_stride, std::uint8_t* out,
              std::uint32_t out_width, std::uint32_t out_height, const Axis& across, const Axis& down) {
    const std::size_t row_length = std::size_t(in_width) * C;
    std::vector<float> row(row_length + 4);
    FloatRows floats(in, in_stride, row_length, down.count);
    std::vector<const float*> lines(std::size_t(down.count));
    // The horizontal weights spread over the lanes once, not at every tap.
    std::vector<Lanes> spread;
    if constexpr (C >= 3) {
        spread.resize(across.weights.size());
        for (std::size_t i = 0; i < spread.size(); ++i) spread[i] = Lanes{} + across.weights[i];
    }
    for (std::uint32_t y = 0; y < out_height; ++y) {
        const float* wy = down.weights.data() + std::size_t(y) * std::size_t(down.count);
        for (int k = 0; k < down.count; ++k) lines[std::size_t(k)] = floats.row(std::int64_t(down.first[y]) + k);
        float* r = row.data();
        vertical(r, lines.data(), wy, down.count, row_length);
        std::uint8_t* target = out + std::size_t(y) * out_width * C;
        for (std::uint32_t x = 0; x < out_width; ++x) {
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
}

// The block sums of one output row: first down the block's rows (which the
// compiler vectorises), then across each block.
template <int C>
void shrink(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height, std::size_t in_stride,
            std::uint32_t factor, std::uint8_t* out) {
    const std::uint32_t out_width = (in_width + factor - 1) / factor, out_height = (in_height + factor - 1) / factor;
    const std::size_t length = std::size_t(in_width) * C;
    std::vector<std::uint32_t> sums(length);
    std::vector<std::uint16_t> quads(length);
    for (std::uint32_t y = 0; y < out_height; ++y) {
        const std::uint32_t first = y * factor, rows = std::min(factor, in_height - first);
        std::uint8_t* target = out + std::size_t(y) * out_width * C;
        if (factor == 2 && rows == 2) {
            // Halving, the common case for a photo: straight from the two rows, in integers.
            // The 2 × 2 sum is taken from every byte, which vectorises, and
            // kept for every other pixel.
            const std::uint8_t* __restrict top = in + std::size_t(first) * in_stride;
            const std::uint8_t* __restrict bottom = top + in_stride;
            const std::uint32_t pairs = in_width / 2;
            std::uint16_t* __restrict q = quads.data();
            const std::size_t summed = pairs == 0 ? 0 : std::size_t(pairs) * 2 * C - C;
            for (std::size_t i = 0; i < summed; ++i)
                q[i] = std::uint16_t(top[i] + top[i + C] + bottom[i] + bottom[i + C] + 2);
            for (std::uint32_t x = 0; x < pairs; ++x)
                for (int c = 0; c < C; ++c)
                    target[std::size_t(x) * C + std::size_t(c)] =
                        std::uint8_t(q[std::size_t(x) * 2 * C + std::size_t(c)] >> 2);
            if (in_width % 2 != 0)
                for (int c = 0; c < C; ++c) {
                    const std::size_t l = std::size_t(pairs) * 2 * C + std::size_t(c);
                    target[std::size_t(pairs) * C + std::size_t(c)] = std::uint8_t((top[l] + bottom[l] + 1) >> 1);
                }
            continue;
        }
        {
            const std::uint8_t* __restrict line = in + std::size_t(first) * in_stride;
            std::uint32_t* __restrict s = sums.data();
            for (std::size_t i = 0; i < length; ++i) s[i] = line[i];
        }
        for (std::uint32_t r = 1; r < rows; ++r) {
            const std::uint8_t* __restrict line = in + std::size_t(first + r) * in_stride;
            std::uint32_t* __restrict s = sums.data();
            for (std::size_t i = 0; i < length; ++i) s[i] += line[i];
        }
        const float full = 1.0f / float(factor * rows);
        for (std::uint32_t x = 0; x < out_width; ++x) {
            const std::uint32_t left = x * factor, columns = std::min(factor, in_width - left);
            const float scale = columns == factor ? full : 1.0f / float(columns * rows);
            const std::uint32_t* s = sums.data() + std::size_t(left) * C;
            std::uint32_t total[C] = {};
            for (std::uint32_t j = 0; j < columns; ++j)
                for (int c = 0; c < C; ++c) total[c] += s[std::size_t(j) * C + std::size_t(c)];
            for (int c = 0; c < C; ++c) target[std::size_t(x) * C + std::size_t(c)] = std::uint8_t(float(total[c]) * scale + 0.5f);
        }
    }
}

}  // namespace

void shrink_by_blocks(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height, std::size_t in_stride,
                      int channels, std::uint32_t factor, std::uint8_t* out) {
    switch (channels) {
        case 1: return shrink<1>(in, in_width, in_height, in_stride, factor, out);
        case 2: return shrink<2>(in, in_width, in_height, in_stride, factor, out);
        case 3: return shrink<3>(in, in_width, in_height, in_stride, factor, out);
        default: return shrink<4>(in, in_width, in_height, in_stride, factor, out);
    }
}

void resample_lanczos3(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                       std::size_t in_stride, int channels, std::uint8_t* out, std::uint32_t out_width,
                       std::uint32_t out_height) {
    const auto across = axis(in_width, out_width);
    const auto down = axis(in_height, out_height);
    switch (channels) {
        case 1: return resample<1>(in, in_width, in_stride, out, out_width, out_height, across, down);
        case 2: return resample<2>(in, in_width, in_stride, out, out_width, out_height, across, down);
        case 3: return resample<3>(in, in_width, in_stride, out, out_width, out_height, across, down);
        default: return resample<4>(in, in_width, in_stride, out, out_width, out_height, across, down);
    }
}

}  // namespace orvane::platform::detail
