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

}  // namespace orvane::platform::detail
