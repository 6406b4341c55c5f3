#pragma once
// Pieces every test of this library shares: the patience of waits, polling,
// and the capture of log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <orvane/log/log_sink.h>
#include <orvane/log/logging.h>

namespace orvane::ovapp::test {

using namespace std::chrono_literals;

// Debug lines are part of what some tests check: turned on before main, so
// whichever test of the binary starts logging first starts it at debug level.
inline const bool kDebugLogsRequested = [] {
    ::setenv("ORVANE_LOG_LEVEL", "debug", 0);
    return true;
}();

// Generous: a loaded two-core machine may stall for a long time.
inline constexpr auto kPatience = std::chrono::seconds(20);

// Polls `done` until it holds or the patience runs out.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Every log record from construction on.
class LogCapture {
public:
    LogCapture() : receiver_(sink()->subscribe()) {}

    // Waits until a record's message equals `message` (and, when given, its
    // app id equals `appid`); true when one came.
    bool wait_for(const std::string& message, std::optional<std::string> appid = std::nullopt,
                  std::chrono::milliseconds timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            drain();
            if (count(message, appid) > 0) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            auto next = receiver_.recv_for(std::min<std::chrono::steady_clock::duration>(deadline - now, 50ms));
            if (next) records_.push_back(std::move(*next));
        }
    }

    // Records whose message equals `message` (and whose app id equals `appid`).
    std::size_t count(const std::string& message, std::optional<std::string> appid = std::nullopt) {
        drain();
        std::size_t n = 0;
        for (const auto& record : records_) {
            if (record.message() == message && (!appid || record.appid() == appid)) ++n;
        }
        return n;
    }

    // Records whose message contains `part`.
    std::vector<log::LogRecord> containing(const std::string& part) {
        drain();
        std::vector<log::LogRecord> out;
        for (const auto& record : records_) {
            if (record.message().find(part) != std::string::npos) out.push_back(record);
        }
        return out;
    }
    std::size_t count_containing(const std::string& part) { return containing(part).size(); }

private:
    static std::shared_ptr<log::LogSink> sink() {
        static const bool started = [] {
            log::init_logging(false);
            return true;
        }();
        (void)started;
        return log::installed_log_sink();
    }

    void drain() {
        for (;;) {
            auto next = receiver_.try_recv();
            if (next) {
                records_.push_back(std::move(*next));
                continue;
            }
            if (next.error().kind == log::RecvError::Kind::Lagged) continue;
            return;
        }
    }

    log::LogReceiver receiver_;
    std::vector<log::LogRecord> records_;
};

}  // namespace orvane::ovapp::test
