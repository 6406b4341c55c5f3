#pragma once
// A separable Lanczos3 resampler for 8-bit interleaved pixels, straight on the
// bytes the decoders give: no conversion into another pixel format on the way.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvane::platform::detail {

// The rows of `in` as they are made: run on the calling thread while the
// resample starts on other threads, it calls publish(n) once rows [0, n) are
// final and answers whether it made them all; the resample stops on false.
using RowMaker = std::function<bool(const std::function<void(std::uint32_t rows)>& publish)>;

// How the output rows are cut into the chunks the threads take, and what is
// done with each: every chunk but the last is the same number of rows, a
// multiple of `unit` and no more than `most` (itself a multiple of `unit`),
// and done(first, last, rows) is called on the thread that made output rows
// [first, last) once they are final, each chunk once, `rows` the first of
// them (rows without padding); false from it stops the resample, which then
// answers false. With `own_rows` each thread makes its chunks into a buffer
// of its own, which done() is shown and which is used again for the thread's
// next chunk, and `out` may be null: the whole image is never in memory.
struct Chunks {
    std::uint32_t unit = 1;
    std::uint32_t most = 0xFFFFFFFFu;
    std::function<bool(std::uint32_t first, std::uint32_t last, const std::uint8_t* rows)> done;
    bool own_rows = false;
};

// Resamples `in` (in_width × in_height pixels of `channels` bytes, rows
// `in_stride` bytes apart) into `out` (out_width × out_height, rows without
// padding). Shrinking filters over the source footprint; enlarging only
// reconstructs. Edges repeat their last pixel. Every size is at least 1.
// With `threads` above 1 the output rows are made in chunks on that many
// threads at once; the bytes are the same for any count. With `make`, the
// source rows are read as it publishes them, and false means it failed.
bool resample_lanczos3(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                       std::size_t in_stride, int channels, std::uint8_t* out, std::uint32_t out_width,
                       std::uint32_t out_height, unsigned threads = 1, const RowMaker& make = {},
                       const Chunks& chunks = {});

// The threads worth running for a resample that reads `source_pixels`: no more
// than the cores this thread may run on, nor than a few.
unsigned resample_threads(std::uint64_t source_pixels);

// `in` averaged over factor × factor blocks into `out`, ceil(in_width /
// factor) × ceil(in_height / factor) pixels in rows without padding; a block
// cut by the right or bottom edge averages the pixels it has. Before Lanczos3
// on a large shrink, so that the filter's many taps run over a quarter or less
// of the pixels, the way a JPEG is decoded at a smaller DCT scale first.
void shrink_by_blocks(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height, std::size_t in_stride,
                      int channels, std::uint32_t factor, std::uint8_t* out);

// shrink_by_blocks, then resample_lanczos3 of the blocks, with the same bytes,
// the block rows made as the filter's taps reach them instead of into an image
// of their own.
bool shrink_and_resample_lanczos3(const std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                                  std::size_t in_stride, int channels, std::uint32_t factor, std::uint8_t* out,
                                  std::uint32_t out_width, std::uint32_t out_height, unsigned threads = 1,
                                  const RowMaker& make = {}, const Chunks& chunks = {});

// shrink_and_resample_lanczos3 with the same bytes, for rows that `make`
// makes into memory that may be written over: the blocks are averaged on the
// thread that makes the rows, as soon as their rows are made, and stored over
// the start of the rows (block row k over row k), so that the other threads
// read a block row instead of `factor` source rows from memory. `in` is left
// holding whatever it then holds. Without `make` or for a factor below 2, as
// shrink_and_resample_lanczos3.
bool shrink_in_place_and_resample_lanczos3(std::uint8_t* in, std::uint32_t in_width, std::uint32_t in_height,
                                           std::size_t in_stride, int channels, std::uint32_t factor, std::uint8_t* out,
                                           std::uint32_t out_width, std::uint32_t out_height, unsigned threads = 1,
                                           const RowMaker& make = {}, const Chunks& chunks = {});

}  // namespace orvane::platform::detail
