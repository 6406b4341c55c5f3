#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the download tests: one connection
// at a time, one request per connection, answers from a handler the test
// gives. Our own, since the tests need byte-range answers (206) and scripted
// failures. Bounded: request heads up to 64 KiB, 5 seconds to send one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvane::ovapp::test {

class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // lower-case names
        std::optional<std::string> header(const std::string& name) const {
            auto it = headers.find(name);
            if (it == headers.end()) return std::nullopt;
            return it->second;
        }
    };
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    using Handler = std::function<Response(const Request&)>;

    explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("bind");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }

    ~HttpTestServer() {
        thread_.request_stop();
        thread_.join();
        ::close(listener_);
    }

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t request_count() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

    // `content`, or the part a "bytes=N-" range asks for (206), or 416 when the
    // range starts past its end.
    static Response serve(const Request& request, const std::string& content) {
        auto range = request.header("range");
        if (!range || !range->starts_with("bytes=")) return {200, content, {}};
        const auto start = std::stoull(range->substr(6));
        if (start >= content.size()) return {416, "", {{"Content-Range", fmt::format("bytes */{}", content.size())}}};
        return {206,
                content.substr(start),
                {{"Content-Range", fmt::format("bytes {}-{}/{}", start, content.size() - 1, content.size())}}};
    }

private:
    static constexpr std::size_t kMaxHead = 64 * 1024;

    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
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
        Request request;
        std::string_view text(head);
        auto line_end = text.find("\r\n");
        const auto request_line = text.substr(0, line_end);
        const auto first_space = request_line.find(' ');
        const auto second_space = request_line.find(' ', first_space + 1);
        request.method = std::string(request_line.substr(0, first_space));
        request.path = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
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
                request.headers[name] = std::string(value);
            }
            text.remove_prefix(line_end + 2);
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const auto response = handler_(request);
        std::string out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n", response.status,
                                      response.body.size());
        for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
        out += "\r\n";
        if (request.method != "HEAD") out += response.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            const auto n = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::jthread thread_;
};

}  // namespace orvane::ovapp::test
