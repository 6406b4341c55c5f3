#pragma once
// Limits of a package archive, checked while it is unpacked, before the entry
// that would pass them is written.
#include <cstdint>

namespace orvane::ovapp::archive_limits {

// Packages hold hundreds of files; this many entries means a flood of inodes.
inline constexpr std::uint64_t kMaxEntries = 100'000;

// Far above any package; keeps a small archive from filling the disk.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;  // 4 GiB

// Frames may ask for a window of up to 2^31 bytes (2 GiB), the largest the
// package format accepts.
inline constexpr int kZstdWindowLogMax = 31;

// Decompressed bytes handed to the tar reader per read.
inline constexpr std::size_t kDecodeChunkBytes = 256 * 1024;

}  // namespace orvane::ovapp::archive_limits
