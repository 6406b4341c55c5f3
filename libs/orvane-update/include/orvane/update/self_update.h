#pragma once
// Applying a verified host package beside the live install: the package's
// digest is checked, its archive is read with every name checked before any
// file is created, the new build is copied into a sibling folder of the
// install, and the two are exchanged in one rename. The old tree is kept
// until the new build has started, and can be put back until then.
//
// Threads: blocking file work; any thread, one apply at a time per install.
#include <expected>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <string_view>

#include "orvane/base/platform_error.h"

namespace orvane::update {

using platform::PlatformError;

enum class DistributionKind : std::uint8_t { Mirror, Portable };

// The ".orvane-distribution" file beside the executable: absent is a mirror,
// "portable" a portable build (compared exactly). "nsis" is NotSupported;
// anything else InvalidParameter "Unknown Linux distribution kind".
std::expected<DistributionKind, PlatformError> read_distribution_kind(const std::filesystem::path& executable_dir);

// The package's SHA-256 equals `expected_sha256` (hex, either case). An empty
// expectation is refused: "update package has no digest".
std::expected<void, PlatformError> verify_package_digest(const std::filesystem::path& package,
                                                         std::string_view expected_sha256);

// Extracts a zip or tar package into `destination`. Only relative names of
// regular files and folders are accepted; "..", an absolute name or a link
// entry refuses the whole package before anything is written.
std::expected<void, PlatformError> extract_update_package(const std::filesystem::path& package,
                                                          const std::filesystem::path& destination);

// A test's way to fail a step: called with "copy" after each copied file and
// with "swap" before the exchange; true fails that step.
using UpdateFault = std::function<bool(std::string_view step)>;

// Copies `payload` into a fresh sibling of `install` and exchanges the two with
// renameat2(RENAME_EXCHANGE). Gives where the old tree now is. Refuses an
// install (or its parent) that this user cannot write; never elevates. On any
// failure the install is untouched and the sibling removed.
std::expected<std::filesystem::path, PlatformError> swap_in_new_build(const std::filesystem::path& install,
                                                                      const std::filesystem::path& payload,
                                                                      const UpdateFault& fault = {});

// The whole apply: the digest first, then the package extracted into
// `staging` and its build swapped in. Gives where the old tree is kept.
std::expected<std::filesystem::path, PlatformError> apply_host_package(const std::filesystem::path& package,
                                                                       std::string_view expected_sha256,
                                                                       const std::filesystem::path& staging,
                                                                       const std::filesystem::path& install,
                                                                       const UpdateFault& fault = {});

// Exchanges the kept old tree back (the new build did not start) and removes the new one.
std::expected<void, PlatformError> restore_old_build(const std::filesystem::path& install,
                                                     const std::filesystem::path& kept_old);

}  // namespace orvane::update
