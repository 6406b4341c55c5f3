#pragma once
// Per-user local sockets: our layer in place of named pipes. A pipe name
// "\\.\pipe\<c>" stands for the Unix stream socket <c> in the per-user socket
// folder ($XDG_RUNTIME_DIR/ostrel, else /tmp/ostrel-<uid>).
//
// Safety rules every call keeps:
//  - the socket folder is a real folder (not a link), owned by the effective
//    user and closed to group and others (0700); anything else is refused with
//    EACCES, so another user cannot plant or watch sockets there;
//  - a pipe name maps to exactly one safe file name (ASCII letters, digits,
//    ".", "_", "-", not starting with "."), else EINVAL; a path longer than a
//    socket address holds (107 bytes) is ENAMETOOLONG;
//  - listening sockets are 0600; both ends compare the peer's SO_PEERCRED uid
//    with their own and drop a stranger (EPERM);
//  - a socket file that still answers is never unlinked (EADDRINUSE);
//  - sends use MSG_NOSIGNAL: a closed peer gives EPIPE, never SIGPIPE.
//
// Descriptors returned are close-on-exec and owned by the caller. Errors are
// the system's error codes (std::system_category). Calls block; any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>

#include "ostrel/pal/environment.h"

namespace ostrel::pal {

// The prefix of a pipe name; the rest is the socket's file name.
inline constexpr std::string_view kPipeNamePrefix = "\\\\.\\pipe\\";
// sun_path holds 108 bytes with the terminating NUL.
inline constexpr std::size_t kMaxSocketPathBytes = 107;

// $XDG_RUNTIME_DIR/ostrel when the variable is an absolute path, else
// /tmp/ostrel-<uid>. Touches no file.
std::filesystem::path local_socket_dir(const EnvLookup& env);
std::filesystem::path local_socket_dir();

// Checks the folder rules above. Errors: ENOENT, ENOTDIR (also a link), EACCES.
std::expected<void, std::error_code> check_private_dir(const std::filesystem::path& dir);
// Creates the folder (mode 0700, its parent must exist) when missing, then checks it.
std::expected<void, std::error_code> ensure_private_dir(const std::filesystem::path& dir);

// The socket path of `pipe_name` in `dir`. Errors: EINVAL, ENAMETOOLONG.
std::expected<std::filesystem::path, std::error_code> local_socket_path(std::string_view pipe_name,
                                                                        const std::filesystem::path& dir);

// Connects to the socket at `path`: checks its folder, connects, then checks the
// peer's user. Errors: the folder's, connect's (ENOENT, ECONNREFUSED, ...), EPERM.
std::expected<int, std::error_code> connect_local_socket(const std::filesystem::path& path);

// A listening socket and the identity of the file it bound, so that only that
// file is ever removed.
struct LocalListener {
    int fd = -1;
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Creates the folder when missing (ensure_private_dir), removes a stale socket
// file that no longer answers, binds, sets the file to 0600 and listens.
// Errors: the folder's; EADDRINUSE when a socket there answers; EEXIST when
// something other than a socket is there; bind's and listen's.
std::expected<LocalListener, std::error_code> listen_local_socket(const std::filesystem::path& path);

// Removes the listener's socket file if it is still the one it bound, and
// closes the descriptor.
void close_local_listener(LocalListener& listener);

// Accepts one connection. A peer of another user is closed and EPERM given.
std::expected<int, std::error_code> accept_local_peer(int listen_fd);

// Whether the peer's SO_PEERCRED uid is our effective uid.
bool peer_is_same_user(int fd);

// Sends all of `bytes` (short and interrupted sends continued), MSG_NOSIGNAL.
std::expected<void, std::error_code> send_all(int fd, std::string_view bytes);

// "<system text> (os error <n>)", the form system errors take in messages.
std::string system_error_text(const std::error_code& error);

}  // namespace ostrel::pal
