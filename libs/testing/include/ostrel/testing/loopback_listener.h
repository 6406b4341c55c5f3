#pragma once
// A TCP listener on this machine's loopback address that counts the
// connections that reached it, for tests that show nothing connects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::testing {

struct LoopbackSocket {
    int fd = -1;
    int port = 0;  // 0 when the socket could not be set up
};

// A socket listening on 127.0.0.1 at a free port; `type_flags` go with
// SOCK_STREAM (such as SOCK_NONBLOCK). The caller closes `fd`.
inline LoopbackSocket listen_on_loopback(int type_flags = 0) {
    LoopbackSocket made;
    made.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | type_flags, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (made.fd < 0 || ::bind(made.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(made.fd, 16) != 0 || ::getsockname(made.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return made;
    made.port = ntohs(address.sin_port);
    return made;
}

class LoopbackListener {
public:
    LoopbackListener() {
        const auto made = listen_on_loopback(SOCK_NONBLOCK);
        fd_ = made.fd;
        port_ = made.port;
    }
    ~LoopbackListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // 0 when the listener could not be set up.
    int port() const { return port_; }
    // The connections accepted so far, taking those waiting now.
    int accepted() {
        for (;;) {
            const int connection = ::accept(fd_, nullptr, nullptr);
            if (connection < 0) return accepted_;
            ::close(connection);
            ++accepted_;
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int accepted_ = 0;
};

}  // namespace ostrel::testing
