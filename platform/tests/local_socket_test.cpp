/*
 * Tests the local socket layer from the choice of folder and file name up to live connections
 * between two users. The folder must be private to its owner, the socket file must not displace a
 * server that still answers, and both ends must drop a peer of another user. Several tests build
 * sockets by hand, because the functions under test refuse the very set-up that is needed. Cases
 * that need a second user are skipped unless the tests run as root.
 */
#include "ostrel/pal/local_socket.h"

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ostrel/testing/temp_dir.h"

namespace ostrel::pal {
namespace {

using ostrel::testing::TempDir;

constexpr uid_t kStranger = 65534;  // nobody

std::error_condition code_of(std::errc e) { return std::make_error_condition(e); }

TEST(LocalSocket, FolderFromTheRuntimeDirectoryOrTmp) {
    // Builds a lookup that knows XDG_RUNTIME_DIR alone. The inner lambda holds its own copy of the
    // value, since the parameter is gone by the time it is called.
    auto env = [](std::optional<std::string> runtime) {
        return [runtime](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "XDG_RUNTIME_DIR") return runtime;
            return std::nullopt;
        };
    };
    EXPECT_EQ(local_socket_dir(env("/run/user/7")), std::filesystem::path("/run/user/7/ostrel"));
    const auto fallback = std::filesystem::path("/tmp/ostrel-" + std::to_string(::geteuid()));
    EXPECT_EQ(local_socket_dir(env(std::nullopt)), fallback);
    // A relative runtime directory is treated like an unset one; otherwise the place would depend
    // on the working directory.
    EXPECT_EQ(local_socket_dir(env("relative/dir")), fallback);
}

TEST(LocalSocket, PipeNamesMapToOneSafeFileName) {
    // With the escapes resolved this is \\.\pipe\, the prefix a name must carry.
    const std::string p = "\\\\.\\pipe\\";
    const struct {
        std::string name;
        std::optional<std::errc> error;
    } cases[] = {
        {p + "orvane-control-0bd7b987d6530fcc-0", std::nullopt},
        {p + "a.b_c-D9", std::nullopt},
        {"orvane-control-0", std::errc::invalid_argument},
        {p, std::errc::invalid_argument},
        {p + "..", std::errc::invalid_argument},
        {p + ".hidden", std::errc::invalid_argument},
        {p + "a/b", std::errc::invalid_argument},
        {p + "a\\b", std::errc::invalid_argument},
        {p + "a b", std::errc::invalid_argument},
        {p + "caf\xc3\xa9", std::errc::invalid_argument},
        {p + std::string(100, 'a'), std::errc::filename_too_long},
    };
    for (const auto& c : cases) {
        // The folder takes 21 characters, so with a slash and 100 letters the path comes to 122,
        // more than the 108 bytes of sun_path on Linux.
        const auto path = local_socket_path(c.name, "/run/user/1000/ostrel");
        if (!c.error) {
            ASSERT_TRUE(path.has_value()) << c.name;
            EXPECT_EQ(path->parent_path(), std::filesystem::path("/run/user/1000/ostrel"));
            EXPECT_EQ(path->filename().string(), c.name.substr(p.size()));
        } else {
            ASSERT_FALSE(path.has_value()) << c.name;
            EXPECT_EQ(path.error(), code_of(*c.error)) << c.name;
        }
    }
}

TEST(LocalSocket, RefusesFoldersOthersCanReachOrOwn) {
    TempDir dir;
    const auto folder = dir / "ostrel";
    ASSERT_TRUE(ensure_private_dir(folder).has_value());
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Each mode gives group or others at least one bit; 0701 has nothing but search permission for
    // others and is still refused.
    for (mode_t mode : {0750, 0705, 0770, 0701}) {
        ::chmod(folder.c_str(), mode);
        EXPECT_EQ(check_private_dir(folder).error(), code_of(std::errc::permission_denied)) << std::oct << mode;
        // Listening and connecting check the folder themselves, so a caller cannot get past the
        // rule by leaving out check_private_dir.
        EXPECT_FALSE(listen_local_socket(folder / "s").has_value());
        EXPECT_FALSE(connect_local_socket(folder / "s").has_value());
    }
    ::chmod(folder.c_str(), 0700);

    // The folder behind the link is back at 0700 and would pass by itself, so it is the link that
    // is refused.
    std::filesystem::create_directory_symlink(folder, dir / "link");
    EXPECT_EQ(check_private_dir(dir / "link").error(), code_of(std::errc::not_a_directory));

    // Everything above has already run for an ordinary user; the skip concerns the ownership
    // checks alone.
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
    ASSERT_EQ(::chown(folder.c_str(), kStranger, kStranger), 0);
    EXPECT_EQ(check_private_dir(folder).error(), code_of(std::errc::permission_denied));
    // ensure_private_dir does not take over a folder that exists under another owner; it fails as
    // the plain check does.
    EXPECT_EQ(ensure_private_dir(folder).error(), code_of(std::errc::permission_denied));
}

TEST(LocalSocket, NeverRemovesASocketThatAnswers) {
    TempDir dir;
    const auto path = dir / "ostrel" / "s";
    // The "ostrel" folder has not been made here, so listening has to create it.
    auto first = listen_local_socket(path);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second listen first tries to connect. Someone answers, so the file is kept and the address
    // counts as in use.
    EXPECT_EQ(listen_local_socket(path).error(), code_of(std::errc::address_in_use));
    auto client = connect_local_socket(path);
    ASSERT_TRUE(client.has_value()) << "the first server still answers";
    // The refused listen's probe came first: an empty connection.
    auto probe = accept_local_peer(first->fd);
    ASSERT_TRUE(probe.has_value());
    char none;
    // A read of 0 is end of file: the probe connected and closed without sending anything. It has
    // to be accepted first, since connections queue in order of arrival.
    EXPECT_EQ(::read(*probe, &none, 1), 0);
    ::close(*probe);
    auto peer = accept_local_peer(first->fd);
    ASSERT_TRUE(peer.has_value());
    ASSERT_TRUE(send_all(*client, "ping").has_value());
    char buf[4];
    EXPECT_EQ(::read(*peer, buf, 4), 4);
    ::close(*client);
    ::close(*peer);

    // A socket file whose server is gone is stale: the next server replaces it.
    ::close(first->fd);
    // Closing the descriptor does not remove the socket file, so this call finds a file where
    // nobody answers.
    auto second = listen_local_socket(path);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    // Something that is not a socket is left alone.
    close_local_listener(*second);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the listener removes its own file";
    std::filesystem::create_directory(path);
    EXPECT_EQ(listen_local_socket(path).error(), code_of(std::errc::file_exists));
}

TEST(LocalSocket, ClosedPeerGivesAnErrorNotSigpipe) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    // An ordinary write to a closed peer raises SIGPIPE, whose default action would end the test
    // process before any result is compared.
    EXPECT_EQ(send_all(fds[0], "x").error(), code_of(std::errc::broken_pipe));
    ::close(fds[0]);
}

// Both ends drop a peer of another user (checked with SO_PEERCRED). The
// stranger runs in a child that gave up root; the rendezvous folder is open to
// it, as no folder of ours would be.
TEST(LocalSocket, BothEndsDropAStranger) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    TempDir dir;
    const auto open_dir = dir / "open";
    std::filesystem::create_directory(open_dir);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(open_dir.c_str(), 0777);

    // Our server, a stranger connecting.
    const auto ours = open_dir / "ours";
    // Bound by hand because listen_local_socket refuses a folder that others can reach.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, ours.c_str());
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::chmod(ours.c_str(), 0777);
    ASSERT_EQ(::listen(server, 4), 0);
    // The children leave through _exit, so they run none of the test process's exit handlers;
    // their differing codes tell which step failed.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresuid(kStranger, kStranger, kStranger) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : 3);
    }
    EXPECT_EQ(accept_local_peer(server).error(), code_of(std::errc::operation_not_permitted));
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 0 shows that the stranger's connect went through, so the refusal came from
    // accept_local_peer and not from file permissions.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(server);

    // A stranger's server, our client: the stranger listens (its credentials
    // are the ones the client sees) in a private folder of ours.
    const auto private_dir = dir / "private";
    ASSERT_TRUE(ensure_private_dir(private_dir).has_value());
    const auto theirs = private_dir / "theirs";
    // The pipe holds the parent back until the child listens; a connect before that would fail for
    // the wrong reason.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, theirs.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding comes while the child is still root, as a stranger could not create a file in a
        // 0700 folder. Listening comes after the change of user, because Linux records the
        // credentials a client sees at listen.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) ::_exit(2);
        if (::setresuid(kStranger, kStranger, kStranger) != 0) ::_exit(3);
        if (::listen(fd, 4) != 0) ::_exit(4);
        (void)::write(ready[1], "r", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        char c;
        (void)::read(peer, &c, 1);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(connect_local_socket(theirs).error(), code_of(std::errc::operation_not_permitted));
    ::waitpid(stranger, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace ostrel::pal
