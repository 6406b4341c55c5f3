#pragma once
// Durable file replacement: the fsync and rename steps under every state file.
//
// All calls block on the disk and may take long on a slow device: call them from
// a blocking pool or from start-up code. They keep no state and may run on any
// thread; two calls on the same names at once race as the file system does.
// Errors are the system's error codes (std::system_category, comparable with
// std::errc).
#include <expected>
#include <filesystem>
#include <system_error>

namespace ostrel::pal {

using FileStatus = std::expected<void, std::error_code>;

// Flushes the folder itself, so names created, renamed or removed in it survive
// a crash. Errors: whatever opening the folder or fsync reports (ENOENT, ENOTDIR,
// EIO, ...).
FileStatus fsync_directory(const std::filesystem::path& dir);

// Replaces `target` by `replacement` in one atomic step: flushes the
// replacement's content, renames it over `target` (which may or may not exist),
// then flushes the folder of `target` (and that of `replacement` when it is
// another one). Readers see either the whole old file or the whole new one.
//
// Errors: a failure before the rename (the replacement cannot be opened or
// flushed, the rename is refused: EISDIR, EXDEV, ENOENT, ...) leaves both files
// as they were. A failure of the folder flush after the rename means the new
// content is in place but may not survive a crash.
// A symbolic link given as `replacement` is moved as a link, not flushed.
FileStatus replace_file(const std::filesystem::path& target, const std::filesystem::path& replacement);

// Moves `from` to `to`, failing with EEXIST (std::errc::file_exists) when `to`
// exists, with nothing changed. Flushes the moved file's content first and the
// folders afterwards, as `replace_file` does. Both names must be on one file
// system (else EXDEV); a file system without no-replace renames gives EINVAL.
FileStatus move_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ostrel::pal
