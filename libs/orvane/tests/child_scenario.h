#pragma once
// Scenarios that fill process-wide slots (the application context, the
// development configuration) run each in a fresh child process, and read what
// was logged meanwhile (log::testing::LogCapture).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "orvane/log/log_record.h"
#include "orvane/log/testing/log_capture.h"

namespace orvane::host::test {

// Runs `scenario` with the development variables unset and ends the process:
// 0 when it failed nothing, 1 otherwise. A child's own reports are silenced;
// its failures go to standard error.
[[noreturn]] inline void run_scenario(const std::function<void()>& scenario) {
    for (const char* name : {"ORVANE_LOG_LEVEL", "ORVANE_DEV_WS_URL", "ORVANE_OVAPP_PATH", "ORVANE_RUNNER_WEB_URL"}) {
        ::unsetenv(name);
    }
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        scenario();
    }
    int failures = 0;
    for (int i = 0; i < results.size(); ++i) {
        const auto& result = results.GetTestPartResult(i);
        if (!result.failed()) continue;
        ++failures;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.message());
    }
    std::fflush(nullptr);
    std::_Exit(failures == 0 ? 0 : 1);
}

// Runs `scenario` in a fresh child process; its test failures fail the
// parent's test and travel on standard error.
inline void in_child(const std::function<void()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_scenario(scenario), ::testing::ExitedWithCode(0), "");
}

// The messages at exactly `level` among `records`.
inline std::vector<std::string> messages_at(const std::vector<log::LogRecord>& records, log::Level level) {
    std::vector<std::string> out;
    for (const auto& record : records) {
        if (record.level() == level) out.push_back(record.message());
    }
    return out;
}

// The infos, warnings and errors among `records`, as "LEVEL message".
inline std::vector<std::string> info_lines(const std::vector<log::LogRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) {
        if (record.level() >= log::Level::Info) {
            out.push_back(fmt::format("{} {}", log::to_string(record.level()), record.message()));
        }
    }
    return out;
}

}  // namespace orvane::host::test
