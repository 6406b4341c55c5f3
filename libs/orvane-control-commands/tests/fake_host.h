#pragma once
// A stand-in for the running host: listens on the control socket of a data
// directory inside a private runtime folder, records every request line and
// answers each connection with the next scripted reply (raw bytes, sent as
// they are, then the connection is closed). Without a script left it closes
// the connection unanswered. The client has no time-out: a reply always ends
// with the close.
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/control/command_line.h"
#include "orvane/control/endpoint.h"
#include "ostrel/pal/local_socket.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::control::test_support {

// What a run of the entry printed and gave.
struct Outcome {
    std::optional<std::int32_t> code;
    std::string out;
    std::string err;
};

inline Outcome run_captured(const std::filesystem::path& data_dir, std::vector<std::string> args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome o;
    o.code = run_command_line(data_dir, std::move(args));
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
}

class FakeHost {
public:
    // Points XDG_RUNTIME_DIR at a folder of `root` (each test runs in its own process).
    explicit FakeHost(const std::filesystem::path& root) : data_dir_(root / "data") {
        const auto runtime = root / "runtime";
        std::filesystem::create_directories(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        pipe_name_ = control_pipe_name(control_dir(data_dir_), 0);
        auto path = ostrel::pal::local_socket_path(pipe_name_, ostrel::pal::local_socket_dir());
        EXPECT_TRUE(path.has_value());
        auto listener = ostrel::pal::listen_local_socket(*path);
        EXPECT_TRUE(listener.has_value()) << listener.error().message();
        listener_ = *listener;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHost() {
        stop_ = true;
        thread_.join();
        ostrel::pal::close_local_listener(listener_);
    }

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::string& pipe_name() const { return pipe_name_; }

    void reply(std::string bytes) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(bytes));
    }
    // A response line carrying `result_json`.
    void reply_result(const std::string& result_json) {
        reply(R"({"type":"response","id":"1","result":)" + result_json + "}\n");
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_.fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            auto fd = ostrel::pal::accept_local_peer(listener_.fd);
            if (!fd) continue;
            std::string line;
            char c;
            while (::read(*fd, &c, 1) == 1) {
                line += c;
                if (c == '\n') break;
            }
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
                if (!replies_.empty()) {
                    answer = std::move(replies_.front());
                    replies_.pop_front();
                }
            }
            (void)ostrel::pal::send_all(*fd, answer);
            ::close(*fd);
        }
    }

    std::filesystem::path data_dir_;
    std::string pipe_name_;
    ostrel::pal::LocalListener listener_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<std::string> replies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace orvane::control::test_support
