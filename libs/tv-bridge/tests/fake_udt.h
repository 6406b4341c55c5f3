#pragma once
// Shared by the TV bridge's tests: a fake UDT service on 127.0.0.5 that reads
// the greeting and one request per connection and answers with a frame whose
// control carries the method's return, as a TV does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::tv::bridge::fake_udt {

struct Call {
    nlohmann::json call;     // document A
    nlohmann::json routing;  // document B
    std::string call_text;
};

class FakeUdt {
public:
    // The methodReturn JSON text for a call; none closes the connection unanswered.
    using Answer = std::function<std::optional<std::string>(const Call&)>;

    explicit FakeUdt(Answer answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.5", &address.sin_addr);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("fake UDT service cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeUdt() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    FakeUdt(const FakeUdt&) = delete;
    FakeUdt& operator=(const FakeUdt&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            const auto got = ::recv(fd, out, n, 0);
            if (got <= 0) return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static std::uint32_t be32(const std::uint8_t* p) {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }
    static void put_be32(std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
    }

    void serve() {
        while (true) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            handle(fd);
            ::close(fd);
        }
    }

    void handle(int fd) {
        std::uint8_t greeting[26];
        std::uint8_t header[16];
        if (!read_exact(fd, greeting, sizeof greeting) || !read_exact(fd, header, sizeof header)) return;
        std::vector<std::uint8_t> body(be32(header + 8));
        if (!read_exact(fd, body.data(), body.size()) || body.size() < 12) return;
        const auto a = be32(body.data()), b = be32(body.data() + 8);
        Call call;
        call.call_text.assign(reinterpret_cast<const char*>(body.data() + 12), a);
        call.call = nlohmann::json::parse(call.call_text, nullptr, false);
        call.routing = nlohmann::json::parse(body.begin() + 12 + a, body.begin() + 12 + a + b, nullptr, false);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        const auto answer = answer_(call);
        if (!answer) return;
        const std::string control = nlohmann::json{{"requestId", call.call.value("requestId", "")},
                                                   {"control", {{"method", {{"methodReturn", nlohmann::json::parse(*answer)}}}}}}
                                        .dump();
        std::string reply;
        put_be32(reply, static_cast<std::uint32_t>(control.size()));
        put_be32(reply, 0);
        put_be32(reply, 0);
        reply += control;
        std::string frame(1, '\x55');
        frame.append(7, '\0');
        put_be32(frame, static_cast<std::uint32_t>(reply.size()));
        frame.append("\x04\x01\x04\x01", 4);
        frame += reply;
        (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    Answer answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::thread thread_;
};

}  // namespace ostrel::tv::bridge::fake_udt
