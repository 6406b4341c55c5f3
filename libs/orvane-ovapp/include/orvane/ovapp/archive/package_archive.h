#pragma once
// Package archives. A mini-app package and a plugin package travel as one
// file: a tar archive compressed with zstd, the file beginning with the zstd
// frame magic 28 B5 2F FD. extract_package_archive turns one into a directory
// tree.
//
// What is unpacked, and how:
//  - regular files and directories only, each created below the destination
//    through directory handles opened without following symbolic links
//    (openat/mkdirat with O_NOFOLLOW), so nothing is ever written outside it;
//  - symbolic links, hard links, devices, FIFOs and sockets are skipped with a
//    warning, and so is an entry whose path has a ".." component;
//  - a leading "/" (or a drive prefix such as "C:/") and "." components are
//    dropped, so "/abs.txt" lands at "<destination>/abs.txt";
//  - permission bits are kept without the set-user-id, set-group-id and sticky
//    bits (files stay readable and writable by their owner, directories also
//    searchable); owners are never restored; modification times are applied,
//    those of directories after everything inside them exists;
//  - at most 100 000 entries and 4 GiB unpacked (the sizes the entry headers
//    declare); an archive past either cap fails before the entry that passes
//    it is written.
//
// Threads: blocking (reads the whole archive into memory, then writes the
// tree); call it on a blocking pool, never on the async runtime or UI threads.
// No shared state: extractions into different destinations may run at once.
#include <expected>
#include <filesystem>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

// Unpacks the package `archive` into `destination`. On success the
// destination holds exactly the unpacked archive: whatever was there before
// is gone. Every failure is IoError:
//  - "Failed to read archive {archive}: {system error}";
//  - "Failed to extract archive {archive}: empty or truncated ({n} bytes)" for
//    fewer than 4 bytes;
//  - "Failed to extract archive {archive}: not zstd (magic {4 bytes as 8
//    lowercase hex digits}, {n} bytes)";
//  - "Failed to create zstd decoder for {archive}: {zstd error}";
//  - "Failed to configure zstd decoder for {archive}: {zstd error}";
//  - "Failed to clean destination {destination}: {system error}";
//  - the system's error text alone when the destination cannot be created;
//  - "Failed to extract archive {archive}: {reason}" for corrupt data, a bad
//    tar header, a zstd frame needing a window above 2 GiB, a passed cap or a
//    write failure.
// Failures before the cleaning leave the destination untouched; a failure
// while unpacking removes what was written and leaves the destination empty.
// The archive file is never changed.
std::expected<void, OvAppError> extract_package_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& destination);

}  // namespace orvane::ovapp
