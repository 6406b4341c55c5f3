#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one connection at a time,
// one request per connection. The test's `reply` turns each request head into
// the exact bytes sent back, so answers can be scripted, partial (206) or
// malformed on purpose. Bounded: request heads up to 64 KiB, 5 seconds to send
// one; a connection past either is closed unanswered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace ostrel::testing {

// The parts of a request head the tests look at.
struct HttpRequestHead {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // lower-case names, values without leading blanks
};

// Splits a head that ends with its blank line ("\r\n\r\n").
inline HttpRequestHead parse_request_head(std::string_view text) {
    HttpRequestHead head;
    auto line_end = text.find("\r\n");
    const auto request_line = text.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    head.method = std::string(request_line.substr(0, first_space));
    head.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    text.remove_prefix(line_end + 2);
    while (!text.starts_with("\r\n")) {
        line_end = text.find("\r\n");
        const auto line = text.substr(0, line_end);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            head.headers[name] = std::string(value);
        }
        text.remove_prefix(line_end + 2);
    }
    return head;
}

class LoopbackHttpServer {
public:
    // Called on the server's thread with everything read up to the end of the
    // request head; gives the whole response (status line, header fields, body).
    using Reply = std::function<std::string(const std::string& head)>;

    // Listens on a free port at once. Throws std::runtime_error when it cannot.
    explicit LoopbackHttpServer(Reply reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener_ >= 0) ::close(listener_);
            throw std::runtime_error("test server cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }

    // Stops serving (a connection in progress is finished first) and closes the port.
    ~LoopbackHttpServer() {
        thread_.request_stop();
        thread_.join();
        ::close(listener_);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    static constexpr std::size_t kMaxHead = 64 * 1024;

    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            handle(connection);
            ::close(connection);
        }
    }

    void handle(int connection) {
        std::string head;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (head.size() > kMaxHead || std::chrono::steady_clock::now() > deadline) return;
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 50) <= 0) continue;
            char buffer[4096];
            const auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string out = reply_(head);
        for (std::size_t sent = 0; sent < out.size();) {
            const auto n = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    Reply reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::jthread thread_;
};

}  // namespace ostrel::testing
