#pragma once
// A separable Lanczos3 resampler for 8-bit interleaved pixels, straight on the
// bytes the decoders give: no conversion into another pixel format on the way.
#include <cstddef>
#include <cstdint>

namespace orvane::platform::detail {

// Resamples `in` (in_width × in_height pixels of `channels` bytes, rows
// `in_stride` bytes apart) into `out` (out_width × out_height, rows without
// padding). Shrinking filters over the source footprint; enlarging only
// reconstructs. Edges repeat their last pixel. Every size is at least 1.
void resample_lanczos3(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                       std::size_t in_stride, int channels, std::uint8_t* out, std::uint32_t out_width,
                       std::uint32_t out_height);

// `in` averaged over factor × factor blocks into `out`, ceil(in_width /
// factor) × ceil(in_height / factor) pixels in rows without padding; a block
// cut by the right or bottom edge averages the pixels it has. Before Lanczos3
// on a large shrink, so that the filter's many taps run over a quarter or less
// of the pixels, the way a JPEG is decoded at a smaller DCT scale first.
void shrink_by_blocks(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height, std::size_t in_stride,
                      int channels, std::uint32_t factor, std::uint8_t* out);

}  // namespace orvane::platform::detail
