#pragma once
// Limits of a package archive, checked while it is unpacked, before the entry
// that would pass them is written.
#include <cstddef>
#include <cstdint>

namespace orvane::ovapp::archive_limits {

// Packages hold hundreds of files; this many entries means a flood of inodes.
inline constexpr std::uint64_t kMaxEntries = 100'000;

// Far above any package; keeps a small archive from filling the disk.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;  // 4 GiB

// The decoder's window, which it allocates as the frame header asks: 2^27
// bytes (128 MiB), what the strongest standard levels and long-distance mode
// use; packages need no more, and a frame of a few bytes cannot make the host
// reserve gigabytes.
inline constexpr int kZstdWindowLogMax = 27;

// Archive bytes read from the file at a time, into one reused buffer.
inline constexpr std::size_t kReadChunkBytes = 256 * 1024;

// Decompressed bytes handed to the tar reader per read.
inline constexpr std::size_t kDecodeChunkBytes = 256 * 1024;

}  // namespace orvane::ovapp::archive_limits
