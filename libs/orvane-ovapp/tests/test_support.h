#pragma once
// Helpers every test of this library shares: the patience of waits, polling,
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

#include <orvane/log/logging.h>
#include <orvane/log/testing/log_capture.h>
#include <ostrel/testing/eventually.h>

namespace orvane::ovapp::test {

using namespace std::chrono_literals;

// Debug lines are part of what some tests check: turned on before main, so
// whichever test of the binary starts logging first starts it at debug level.
inline const bool kDebugLogsRequested = [] {
    ::setenv("ORVANE_LOG_LEVEL", "debug", 0);
    return true;
}();

// Generous: a loaded two-core machine may stall for a long time.
inline constexpr auto kPatience = ostrel::testing::kWaitLimit;

// Polls `done` until it holds or the patience runs out.
using ostrel::testing::eventually;

// Every log record from construction on.
using LogCapture = log::testing::LogCapture;

}  // namespace orvane::ovapp::test
