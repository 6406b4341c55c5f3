/*
 * Provides Unix stream sockets that only processes of the same effective user are meant to share.
 * A pipe name is turned into a path inside a private folder; the server listens there and the
 * client connects there, and both sides check the folder's owner and mode. After connecting or
 * accepting, the peer's user is checked too, and the descriptor is closed if it differs.
 * Descriptors returned on success belong to the caller, and a listener is given back through
 * close_local_listener.
 */
#include "ostrel/pal/local_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel::pal {
namespace {

namespace fs = std::filesystem;

// The default argument is evaluated at each call, so errno_code() has to run before anything that
// could change errno, such as close.
std::error_code errno_code(int e = errno) { return {e, std::system_category()}; }

bool is_safe_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::expected<sockaddr_un, std::error_code> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // Refused rather than cut short, since a shortened path would name a different socket.
    if (text.size() > kMaxSocketPathBytes) return std::unexpected(errno_code(ENAMETOOLONG));
    // The address was zeroed above, so the bytes after the copied path are already NUL.
    std::memcpy(addr.sun_path, text.data(), text.size());
    return addr;
}

std::expected<int, std::error_code> new_stream_socket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_code());
    return fd;
}

// Connects without the folder and peer checks; ECONNREFUSED for a dead socket file.
std::expected<int, std::error_code> raw_connect(const fs::path& path) {
    auto addr = socket_address(path);
    if (!addr) return std::unexpected(addr.error());
    auto fd = new_stream_socket();
    if (!fd) return fd;
    int rc;
    do {
        rc = ::connect(*fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const auto e = errno_code();
        ::close(*fd);
        return std::unexpected(e);
    }
    return *fd;
}

}  // namespace

fs::path local_socket_dir(const EnvLookup& env) {
    // A relative value is ignored. With /run/user/1000 the result is /run/user/1000/ostrel;
    // without a usable value, user 1000 gets /tmp/ostrel-1000.
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute())
        return fs::path(*runtime) / "ostrel";
    return fs::path("/tmp") / ("ostrel-" + std::to_string(::geteuid()));
}

fs::path local_socket_dir() { return local_socket_dir(system_env); }

std::expected<void, std::error_code> check_private_dir(const fs::path& dir) {
    struct stat st{};
    // lstat does not follow a symbolic link in the last component, so a link to a folder ends in
    // ENOTDIR below.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_code());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_code(ENOTDIR));
    // No bit for group or others may be set: 0700 & 077 is 0 and passes, while 0750 & 077 is 050
    // and gives EACCES.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return std::unexpected(errno_code(EACCES));
    return {};
}

std::expected<void, std::error_code> ensure_private_dir(const fs::path& dir) {
    // An existing entry is no error here, but it must pass the same check as a new folder. Only
    // the last component is created, so a missing parent fails with ENOENT.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_code());
    return check_private_dir(dir);
}

std::expected<fs::path, std::error_code> local_socket_path(std::string_view pipe_name, const fs::path& dir) {
    if (!pipe_name.starts_with(kPipeNamePrefix)) return std::unexpected(errno_code(EINVAL));
    const std::string_view name = pipe_name.substr(kPipeNamePrefix.size());
    // Barring a leading dot rules out "." and "..", and the character check below rules out a
    // slash, so the path stays directly inside dir.
    if (name.empty() || name.front() == '.') return std::unexpected(errno_code(EINVAL));
    for (char c : name) {
        if (!is_safe_name_char(c)) return std::unexpected(errno_code(EINVAL));
    }
    fs::path path = dir / std::string(name);
    if (path.native().size() > kMaxSocketPathBytes) return std::unexpected(errno_code(ENAMETOOLONG));
    return path;
}

std::expected<int, std::error_code> connect_local_socket(const fs::path& path) {
    if (auto ok = check_private_dir(path.parent_path()); !ok) return std::unexpected(ok.error());
    auto fd = raw_connect(path);
    if (!fd) return fd;
    if (!peer_is_same_user(*fd)) {
        ::close(*fd);
        return std::unexpected(errno_code(EPERM));
    }
    return fd;
}

std::expected<LocalListener, std::error_code> listen_local_socket(const fs::path& path) {
    if (auto ok = ensure_private_dir(path.parent_path()); !ok) return std::unexpected(ok.error());
    auto addr = socket_address(path);
    if (!addr) return std::unexpected(addr.error());

    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return std::unexpected(errno_code(EEXIST));
        // A socket that answers belongs to a live server: leave it alone.
        if (auto live = raw_connect(path)) {
            ::close(*live);
            return std::unexpected(errno_code(EADDRINUSE));
        } else if (live.error() != std::errc::connection_refused) {
            return std::unexpected(live.error());
        }
        // ENOENT is accepted because the goal, a free path for bind, is already met.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_code());
    }

    auto fd = new_stream_socket();
    if (!fd) return std::unexpected(fd.error());
    auto fail = [&](int e) {
        ::close(*fd);
        return std::unexpected(errno_code(e));
    };
    // errno is read as the argument, before fail closes the descriptor. Nothing is unlinked,
    // because bind created no file.
    if (::bind(*fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) return fail(errno);
    // The folder is already private; the mode keeps the socket so if it is moved.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0) {
        // Taken before unlink, which may change errno.
        const int e = errno;
        ::unlink(path.c_str());
        return fail(e);
    }
    if (::listen(*fd, SOMAXCONN) != 0) {
        const int e = errno;
        ::unlink(path.c_str());
        return fail(e);
    }
    // The device and inode let close_local_listener recognise this very socket file later.
    return LocalListener{*fd, path, st.st_dev, st.st_ino};
}

void close_local_listener(LocalListener& listener) {
    if (listener.fd < 0) return;
    struct stat st{};
    // Another server may have put its own socket at this path since; a different device or inode
    // means the file is left in place.
    if (::lstat(listener.path.c_str(), &st) == 0 && st.st_dev == listener.device && st.st_ino == listener.inode)
        ::unlink(listener.path.c_str());
    ::close(listener.fd);
    // Makes a second call return at once instead of closing a reused descriptor number.
    listener.fd = -1;
}

std::expected<int, std::error_code> accept_local_peer(int listen_fd) {
    int fd;
    do {
        fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(errno_code());
    if (!peer_is_same_user(fd)) {
        ::close(fd);
        // Concerns this one peer only: the listening socket stays open and can accept again.
        return std::unexpected(errno_code(EPERM));
    }
    return fd;
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
    return cred.uid == ::geteuid();
}

std::expected<void, std::error_code> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_code());
        }
        // send may take only part: if 4 of 10 bytes went out, the next round sends the remaining
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string system_error_text(const std::error_code& error) {
    // For EACCES this gives "Permission denied (os error 13)" in the C locale.
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace ostrel::pal
