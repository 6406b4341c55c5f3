#include "orvane/base/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ostrel/pal/file_replace.h"

namespace orvane::base {
namespace {

std::error_code errno_code(int e = errno) { return {e, std::system_category()}; }

IoStatus write_all(const std::filesystem::path& path, std::string_view bytes, bool flush) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno_code());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto ec = errno_code();
            ::close(fd);
            return std::unexpected(ec);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (flush && ::fsync(fd) != 0) {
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
    // Flushed, since it is the copy a reader falls back on.
    return write_all(sibling_path(path, kBackupSuffix), *current, true);
}

}  // namespace

std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix) {
    auto out = path;
    out += std::string(suffix);
    return out;
}

IoStatus write_json_buffer(const std::filesystem::path& path, std::string_view bytes) {
    return write_all(path, bytes, false);
}

IoStatus write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
    auto tmp = sibling_path(path, kTempSuffix);
    auto fail = [&](std::error_code ec) -> IoStatus {
        ::unlink(tmp.c_str());
        return std::unexpected(ec);
    };
    if (auto r = write_json_buffer(tmp, bytes); !r) return fail(r.error());
    if (options.keep_backup) {
        if (auto r = copy_to_backup(path); !r) return fail(r.error());
    }
    if (auto r = ostrel::pal::replace_file(path, tmp); !r) return fail(r.error());
    return {};
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_code());
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[16384];
    for (;;) {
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
    return out;
}

IoStatus set_aside(const std::filesystem::path& path, std::string_view suffix) {
    auto aside = sibling_path(path, suffix);
    if (::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(errno_code());
    auto folder = path.parent_path();
    return ostrel::pal::fsync_directory(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace orvane::base
