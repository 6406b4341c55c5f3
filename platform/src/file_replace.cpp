/*
 * Renames files so that the result lasts through a crash: the moved file is flushed first, then
 * renamed, and then the folders whose entries changed are flushed. replace_file overwrites its
 * target, while move_file_no_replace refuses an existing one. Both stop at the first step that
 * fails and return its errno as an error code.
 */
#include "ostrel/pal/file_replace.h"

#include "ostrel/pal/durable_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel::pal {
namespace {

std::unexpected<std::error_code> last_error() {
    return std::unexpected(std::error_code(errno, std::system_category()));
}

std::filesystem::path folder_of(const std::filesystem::path& p) {
    auto parent = p.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

FileStatus fsync_path(const std::filesystem::path& p, int flags) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return last_error();
    int rc = durable_fsync(fd);
    // Kept because close may overwrite errno.
    int saved = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(std::error_code(saved, std::system_category()));
    return {};
}

// Flushes the content of the file about to be renamed. A symbolic link is
// renamed as itself and has no content of its own to flush. O_NONBLOCK keeps a
// FIFO from blocking the open.
FileStatus fsync_moved(const std::filesystem::path& p) {
    auto r = fsync_path(p, O_NOFOLLOW | O_NONBLOCK);
    // ELOOP is what open reports for a symbolic link under O_NOFOLLOW.
    if (!r && r.error() == std::error_code(ELOOP, std::system_category())) return {};
    return r;
}

FileStatus fsync_folders(const std::filesystem::path& to, const std::filesystem::path& from) {
    auto to_dir = folder_of(to);
    auto from_dir = folder_of(from);
    if (auto r = fsync_directory(to_dir); !r) return r;
    // One flush covers a rename within a folder. The comparison is textual: a/../b and b count as
    // the same folder.
    if (from_dir.lexically_normal() != to_dir.lexically_normal()) return fsync_directory(from_dir);
    return {};
}

}  // namespace

FileStatus fsync_directory(const std::filesystem::path& dir) {
    return fsync_path(dir, O_DIRECTORY);
}

FileStatus replace_file(const std::filesystem::path& target, const std::filesystem::path& replacement) {
    if (auto r = fsync_moved(replacement); !r) return r;
    if (durable_rename(replacement.c_str(), target.c_str()) != 0) return last_error();
    // An error from here comes after the rename, so the target already has the new content.
    return fsync_folders(target, replacement);
}

FileStatus move_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto r = fsync_moved(from); !r) return r;
    // With RENAME_NOREPLACE the kernel tests and renames in one step, failing with EEXIST if the
    // destination exists.
    if (durable_renameat2(from.c_str(), to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
    return fsync_folders(to, from);
}

}  // namespace ostrel::pal
