#include "orvane/base/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvane/base/unique_fd.h"
#include "ostrel/pal/durable_io.h"
#include "ostrel/pal/file_replace.h"

namespace orvane::base {
namespace {

std::error_code errno_code(int e = errno) { return {e, std::system_category()}; }

// `open_flags` are added to O_WRONLY | O_CREAT | O_CLOEXEC.
IoStatus write_all(const std::filesystem::path& path, std::string_view bytes, int open_flags, bool flush,
                   mode_t mode = 0666) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | open_flags, mode);
    if (fd < 0) return std::unexpected(errno_code());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ostrel::pal::durable_write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto ec = errno_code();
            ::close(fd);
            return std::unexpected(ec);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (flush && ostrel::pal::durable_fsync(fd) != 0) {
        auto ec = errno_code();
        ::close(fd);
        return std::unexpected(ec);
    }
    // Some file systems report write-back failures only here.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno_code());
    return {};
}

IoStatus copy_to_backup(const std::filesystem::path& path) {
    auto current = read_file_bytes(path);
    if (!current) {
        if (current.error() == std::errc::no_such_file_or_directory) return {};
        return std::unexpected(current.error());
    }
    // Flushed, since it is the copy a reader falls back on; a link at its name
    // is not followed.
    return write_all(sibling_path(path, kBackupSuffix), *current, O_TRUNC | O_NOFOLLOW, true);
}

bool exists_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

IoStatus write_once(const std::filesystem::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
    const auto tmp = sibling_path(path, kTempSuffix);
    const auto backup = sibling_path(path, kBackupSuffix);
    auto fail = [&](AtomicWriteStep step, std::error_code ec) -> IoStatus {
        if (!options.keep_temp_on_failure) ::unlink(tmp.c_str());
        if (options.failed_step) *options.failed_step = step;
        return std::unexpected(ec);
    };
    // A fresh file: whatever sits at the temporary name (a stale sibling, or a
    // link planted to make us write elsewhere) is removed, and one that appears
    // again before the open fails the write.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(AtomicWriteStep::Write, errno_code());
    if (auto r = write_all(tmp, bytes, O_EXCL | O_NOFOLLOW, false, options.owner_only ? 0600 : 0666); !r)
        return fail(AtomicWriteStep::Write, r.error());
    if (options.keep_backup) {
        if (auto r = copy_to_backup(path); !r) return fail(AtomicWriteStep::Backup, r.error());
    }
    bool moved = false;
    if (options.restore_on_failure) {
        std::error_code ec;
        if (exists_no_follow(backup) && !std::filesystem::remove(backup, ec) && ec)
            return fail(AtomicWriteStep::RemoveBackup, ec);
        if (exists_no_follow(path)) {
            if (ostrel::pal::durable_rename(path.c_str(), backup.c_str()) != 0)
                return fail(AtomicWriteStep::Backup, errno_code());
            moved = true;
        }
    }
    struct stat st {};
    const bool absent = options.keep_newcomer && ::stat(path.c_str(), &st) != 0;
    auto replaced = absent ? ostrel::pal::move_file_no_replace(tmp, path) : ostrel::pal::replace_file(path, tmp);
    std::error_code ignored;
    if (!replaced) {
        if (moved) ostrel::pal::durable_rename(backup.c_str(), path.c_str());
        return fail(AtomicWriteStep::Replace, replaced.error());
    }
    if (moved) std::filesystem::remove(backup, ignored);
    return {};
}

}  // namespace

std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix) {
    auto out = path;
    out += std::string(suffix);
    return out;
}

IoStatus write_json_buffer(const std::filesystem::path& path, std::string_view bytes) {
    return write_all(path, bytes, O_TRUNC, false);
}

IoStatus write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
    auto written = write_once(path, bytes, options);
    if (!options.displace_folder) return written;
    const auto backup = sibling_path(path, kBackupSuffix);
    if (!written) {
        if (written.error() != std::errc::is_a_directory && written.error() != std::errc::directory_not_empty)
            return written;
        remove_quietly(backup);
        std::error_code ec;
        std::filesystem::rename(path, backup, ec);
        if (ec) {
            if (options.failed_step) *options.failed_step = AtomicWriteStep::Backup;
            return std::unexpected(ec);
        }
        if (auto retried = write_once(path, bytes, options); !retried) {
            std::filesystem::rename(backup, path, ec);
            return retried;
        }
    }
    remove_quietly(backup);  // also one left by an interrupted earlier write
    return {};
}

namespace {

// Reads the open `fd` to its end, at most `max_bytes`, and closes it.
std::expected<std::string, std::error_code> read_open_file(int fd, std::size_t max_bytes) {
    const auto too_large = [fd] {
        ::close(fd);
        return std::unexpected(errno_code(EFBIG));
    };
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char chunk[16384];
    for (;;) {
        // The size may change after fstat, and pipes and /proc files have none.
        if (out.size() > max_bytes) return too_large();
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto ec = errno_code();
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (out.size() > max_bytes) return std::unexpected(errno_code(EFBIG));
    return out;
}

}  // namespace

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_code());
    return read_open_file(fd, max_bytes);
}

std::expected<std::string, std::error_code> read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_code());
    std::string out(std::min<std::size_t>(max_bytes, 16384), '\0');
    std::size_t filled = 0;
    while (filled < max_bytes) {
        if (filled == out.size()) out.resize(std::min(max_bytes, out.size() * 2));
        const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_code());
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; O_NOCTTY keeps a
    // terminal at the name from becoming ours.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno_code());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const auto ec = errno_code();
        ::close(fd);
        return std::unexpected(ec);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(errno_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    return read_open_file(fd, max_bytes);
}

IoStatus set_aside(const std::filesystem::path& path, std::string_view suffix) {
    auto aside = sibling_path(path, suffix);
    if (::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(errno_code());
    auto folder = path.parent_path();
    return ostrel::pal::fsync_directory(folder.empty() ? std::filesystem::path(".") : folder);
}

std::expected<std::filesystem::path, std::error_code> set_aside_numbered(const std::filesystem::path& path,
                                                                         std::string_view suffix) {
    constexpr unsigned kLastNumber = 65535;
    for (unsigned n = 0; n <= kLastNumber; ++n) {
        const auto candidate =
            sibling_path(path, n == 0 ? std::string(suffix) : std::string(suffix) + "." + std::to_string(n));
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) continue;
        auto moved = ostrel::pal::move_file_no_replace(path, candidate);
        if (!moved && moved.error() == std::errc::file_exists) continue;
        if (!moved) return std::unexpected(moved.error());
        return candidate;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace orvane::base
