// The least a command-line client of the control socket can be: connect to
// the socket path in argument 1, send argument 2 as one line, read one line
// back, exit 0 (1 when any step fails). Nothing but the C library.
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[1]);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    const std::size_t length = std::strlen(argv[2]);
    if (::write(fd, argv[2], length) != ssize_t(length) || ::write(fd, "\n", 1) != 1) return 1;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') return 0;
    }
    return 1;
}
