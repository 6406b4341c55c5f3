#pragma once
// Limits of a package archive, checked while it is unpacked, before the entry
// that would pass them is written.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp::archive_limits {

// Packages hold hundreds of files; this many entries means a flood of inodes.
inline constexpr std::uint64_t kMaxEntries = 100'000;

// Folders a package may create, counted as it is unpacked, including those a
// file's path makes on the way: one entry with a long path makes many folders,
// so the entry cap alone does not bound them (files it does: one per entry).
inline constexpr std::uint64_t kMaxCreatedFolders = 100'000;

// Path components of one entry. Deeper trees are refused: packages need far
// less, and every tool that walks a tree pays per level.
inline constexpr std::size_t kMaxPathDepth = 128;

// What one extraction may create: the limits above, or smaller ones where a
// test of the limits must not fill a disk to reach them.
struct CreationLimits {
    std::uint64_t entries = kMaxEntries;
    std::uint64_t folders = kMaxCreatedFolders;
    std::size_t path_depth = kMaxPathDepth;
};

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

// Decoded chunks the decoder thread may hold ahead of the tar reader (the one
// being read included): enough to ride over a slow write, 1 MiB in all.
inline constexpr std::size_t kDecodeAheadChunks = 4;

}  // namespace orvane::ovapp::archive_limits

namespace orvane::ovapp {

// extract_package_archive within `limits`.
std::expected<void, OvAppError> extract_package_archive_within(const std::filesystem::path& archive,
                                                               const std::filesystem::path& destination,
                                                               const archive_limits::CreationLimits& limits);

}  // namespace orvane::ovapp
