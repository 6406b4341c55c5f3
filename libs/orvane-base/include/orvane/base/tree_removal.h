#pragma once
// Removing files and directory trees inside a root the caller names, without
// ever following a symbolic link: a link met anywhere is removed as a link,
// and nothing outside the root is touched even when the tree changes while it
// is being removed (every step goes through a directory handle opened without
// following links).
//
// Threads: plain blocking calls on the caller's thread; no shared state.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace orvane::base {

// Removes `target` (a file, a link or a directory with everything below it).
// `target` must lie strictly below `root`: its path relative to `root`
// (lexically, after normalisation) must be non-empty and free of ".."; the
// path components between `root` and `target` must be real directories, not
// links. `root` itself may be reached through links.
// Errors: std::errc::invalid_argument when `target` is not below `root`,
// std::errc::too_many_symbolic_link_levels when a component on the way is a
// link, std::errc::device_or_resource_busy when a directory being emptied was
// moved elsewhere meanwhile, otherwise the system's error of the first step
// that failed. A target that does not exist is success. Any depth of tree is
// removed with one directory handle open at a time.
std::expected<void, std::error_code> remove_tree_below(const std::filesystem::path& root,
                                                       const std::filesystem::path& target);

// Keeps the files below `directory` within a size limit: with `limit_bytes` 0
// nothing happens; otherwise the sizes of the regular files in the tree are
// summed (links are neither followed nor counted), and when the sum is at
// least 80 % of the limit, files are deleted oldest first (by modification
// time; a time that cannot be read counts as 1970-01-01), never `protected_path`,
// until the sum is at most half the limit. Files that cannot be deleted are
// skipped. A `directory` that is itself a link is left alone.
void evict_to_size_limit(const std::filesystem::path& directory, std::uint64_t limit_bytes,
                         const std::optional<std::filesystem::path>& protected_path = std::nullopt);

// Removes the file or empty directory at `path` if it is there; failures are
// ignored (for clean-up on paths that already failed).
void remove_file_quietly(const std::filesystem::path& path) noexcept;

}  // namespace orvane::base
