#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (or another 127.0.0.N) for tests: one
// connection at a time, one request per connection. The test's `reply` turns
// each request head into the exact bytes sent back, so answers can be
// scripted, partial (206) or malformed on purpose. Bounded: request heads up to
// 64 KiB, 5 seconds to send one; a connection past either is closed unanswered.
// With `read_body`, a body announced by Content-Length or sent chunked (up to
// 256 MiB) is read too and handed to `reply` after the head (a chunked body
// decoded); every request is logged with the time its head was complete. With
// `streamed`, that function answers instead of `reply`, sending its answer in
// pieces (for answers too large to hold, or sent slowly).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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

// Sends bytes to the client; false once the client is gone.
using SendBytes = std::function<bool(std::string_view bytes)>;

struct LoopbackServerOptions {
    std::string address = "127.0.0.1";  // any 127.0.0.N
    std::uint16_t port = 0;             // 0: a free one
    bool read_body = false;
    // Answers with `send` (on the server's thread) in place of the reply.
    std::function<void(const std::string& head, const SendBytes& send)> streamed = {};
};

// One request as the server saw it.
struct LoggedRequest {
    std::chrono::steady_clock::time_point at;  // when its head was complete
    HttpRequestHead head;
    std::string body;  // with read_body
};

class LoopbackHttpServer {
public:
    // Called on the server's thread with everything read up to the end of the
    // request head (and, with read_body, the body after it); gives the whole
    // response (status line, header fields, body).
    using Reply = std::function<std::string(const std::string& head)>;

    // Listens on a free port at once. Throws std::runtime_error when it cannot.
    explicit LoopbackHttpServer(Reply reply) : LoopbackHttpServer(std::move(reply), LoopbackServerOptions{}) {}

    LoopbackHttpServer(Reply reply, LoopbackServerOptions options)
        : reply_(std::move(reply)), options_(std::move(options)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(options_.port);
        if (::inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1)
            throw std::runtime_error("test server address is not IPv4");
        const int reuse = 1;
        if (listener_ >= 0) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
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
    // "http://<address>:<port>".
    std::string origin() const { return "http://" + options_.address + ":" + std::to_string(port_); }

    // The requests served so far, in order.
    std::vector<LoggedRequest> requests() const {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

private:
    static constexpr std::size_t kMaxHead = 64 * 1024;
    static constexpr std::size_t kMaxBody = 256u * 1024 * 1024;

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
        const auto head_end = head.find("\r\n\r\n") + 4;
        LoggedRequest logged{std::chrono::steady_clock::now(), parse_request_head(head.substr(0, head_end)), {}};
        if (options_.read_body) {
            const auto read_more = [&](const std::chrono::steady_clock::time_point deadline) {
                while (std::chrono::steady_clock::now() <= deadline) {
                    pollfd readable{connection, POLLIN, 0};
                    if (::poll(&readable, 1, 50) <= 0) continue;
                    char buffer[65536];
                    const auto got = ::recv(connection, buffer, sizeof buffer, 0);
                    if (got <= 0) return false;
                    head.append(buffer, static_cast<std::size_t>(got));
                    return true;
                }
                return false;
            };
            const auto body_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            if (auto te = logged.head.headers.find("transfer-encoding");
                te != logged.head.headers.end() && te->second.find("chunked") != std::string::npos) {
                // Chunk sizes in hex, each chunk followed by CRLF, ended by a zero chunk.
                std::size_t at = head_end;
                for (;;) {
                    std::size_t line_end;
                    while ((line_end = head.find("\r\n", at)) == std::string::npos)
                        if (!read_more(body_deadline)) return;
                    std::size_t size = 0;
                    const auto hex = std::string_view(head).substr(at, line_end - at);
                    if (std::from_chars(hex.data(), hex.data() + hex.size(), size, 16).ec != std::errc{}) return;
                    if (logged.body.size() + size > kMaxBody) return;
                    at = line_end + 2;
                    while (head.size() < at + size + 2)
                        if (!read_more(body_deadline)) return;
                    if (size == 0) break;
                    logged.body.append(head, at, size);
                    at += size + 2;
                }
            } else {
                std::size_t length = 0;
                if (auto it = logged.head.headers.find("content-length"); it != logged.head.headers.end()) {
                    const auto& text = it->second;
                    // A length that is not a number ends the connection, not the test binary.
                    if (std::from_chars(text.data(), text.data() + text.size(), length).ec != std::errc{}) return;
                }
                if (length > kMaxBody) return;
                while (head.size() - head_end < length) {
                    if (read_more(body_deadline)) continue;
                    if (std::chrono::steady_clock::now() > body_deadline) return;
                    break;
                }
                logged.body = head.substr(head_end);
            }
        }
        {
            std::lock_guard lock(log_mutex_);
            log_.push_back(std::move(logged));
        }
        const SendBytes send = [connection](std::string_view out) {
            for (std::size_t sent = 0; sent < out.size();) {
                const auto n = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<std::size_t>(n);
            }
            return true;
        };
        if (options_.streamed) {
            options_.streamed(head, send);
            return;
        }
        send(reply_(head));
    }

    Reply reply_;
    LoopbackServerOptions options_;
    mutable std::mutex log_mutex_;
    std::vector<LoggedRequest> log_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::jthread thread_;
};

}  // namespace ostrel::testing
