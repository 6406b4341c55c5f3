// The development server client: plain HTTP/1.1 over a POSIX socket, one
// request per connection, the whole response held in memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/unique_fd.h"
#include "orvane/host/dev_bundle.h"

namespace orvane::host {
namespace {

constexpr std::string_view kScheme = "http://";

std::string errno_text(int error) { return std::system_category().message(error); }

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

std::string address_text(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        return fmt::format("[{}]:{}", host, ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(v4->sin_port));
}

// A connected blocking socket, or the connection's error text.
std::expected<int, std::string> connect_with_timeout(const addrinfo& address) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0) return std::unexpected(errno_text(errno));
    base::UniqueFd guard(fd);
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(errno_text(errno));
        pollfd writable{fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&writable, 1, static_cast<int>(kDevHttpConnectTimeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return std::unexpected(errno_text(errno));
        if (ready == 0) return std::unexpected(errno_text(ETIMEDOUT));
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(errno_text(errno));
        if (error != 0) return std::unexpected(errno_text(error));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno_text(errno));
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(kDevHttpReadTimeout.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((kDevHttpReadTimeout.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return std::unexpected(errno_text(errno));
    }
    return guard.release();
}

}  // namespace

std::expected<DevHttpResponse, std::string> dev_http_get(std::string_view url) {
    if (!url.starts_with(kScheme)) return std::unexpected(fmt::format("dev bundle URL must use http://, got {}", url));
    const std::string_view rest = url.substr(kScheme.size());
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::string path =
        slash == std::string_view::npos ? std::string("/") : "/" + std::string(rest.substr(slash + 1));
    if (authority.empty()) return std::unexpected(fmt::format("missing host in URL {}", url));

    std::string_view host = authority;
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(fmt::format("bad URL {}", url));
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::unexpected(fmt::format("bad URL {}", url));
            port_text = after.substr(1);
            if (port_text.empty()) return std::unexpected(fmt::format("bad URL {}", url));
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
        if (port_text.empty()) return std::unexpected(fmt::format("bad URL {}", url));
    }
    std::uint16_t port = 80;
    if (!port_text.empty()) {
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc{} || end != port_text.data() + port_text.size()) {
            return std::unexpected(fmt::format("bad URL {}", url));
        }
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(std::string(host).c_str(), fmt::format("{}", port).c_str(), &hints, &found);
    if (resolved != 0) {
        if (resolved == EAI_NONAME || resolved == EAI_NODATA) {
            return std::unexpected(fmt::format("{} resolved to no address", authority));
        }
        return std::unexpected(fmt::format("failed to resolve {}: {}", authority,
                                           resolved == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(resolved)));
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
    if (found == nullptr) return std::unexpected(fmt::format("{} resolved to no address", authority));

    int fd = -1;
    std::string connect_error;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        auto connected = connect_with_timeout(*address);
        if (connected) {
            fd = *connected;
            break;
        }
        connect_error = fmt::format("failed to connect {}: {}", address_text(address->ai_addr), connected.error());
    }
    if (fd < 0) return std::unexpected(connect_error);
    base::UniqueFd socket(fd);

    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", path, authority);
    for (std::size_t sent = 0; sent < request.size();) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("failed to send request {}: {}", url, errno_text(errno)));
        }
        sent += static_cast<std::size_t>(n);
    }

    std::string response;
    char buffer[16 * 1024];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("failed to read response {}: {}", url, errno_text(errno)));
        }
        response.append(buffer, static_cast<std::size_t>(n));
    }

    const auto blank = response.find("\r\n\r\n");
    if (blank == std::string::npos) return std::unexpected(fmt::format("invalid HTTP response from {}", url));
    const std::string_view head = std::string_view(response).substr(0, blank);
    if (!base::is_valid_utf8(head)) {
        return std::unexpected(fmt::format("invalid HTTP headers from {}: invalid UTF-8", url));
    }
    std::string_view status_line = head.substr(0, head.find('\n'));
    if (status_line.ends_with('\r')) status_line.remove_suffix(1);
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first_end = status_line.find_first_of(kSpace, status_line.find_first_not_of(kSpace));
    const auto second_start =
        first_end == std::string_view::npos ? std::string_view::npos : status_line.find_first_not_of(kSpace, first_end);
    if (second_start == std::string_view::npos) return std::unexpected(fmt::format("missing HTTP status from {}", url));
    const auto word = status_line.substr(second_start, status_line.find_first_of(kSpace, second_start) - second_start);
    std::uint16_t status = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), status);
    if (error != std::errc{} || end != word.data() + word.size()) {
        return std::unexpected(fmt::format("invalid HTTP status from {}", url));
    }
    return DevHttpResponse{status, response.substr(blank + 4)};
}

std::string join_dev_url(std::string_view base, std::string_view path) {
    const auto question = base.find('?');
    std::string_view prefix = base.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view{} : base.substr(question + 1);
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string url = fmt::format("{}/{}", prefix, path);
    if (!query.empty()) url += fmt::format("?{}", query);
    return url;
}

std::string encode_dev_url_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace orvane::host
