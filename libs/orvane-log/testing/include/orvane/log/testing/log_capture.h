#pragma once
// LogCapture: what the process logs, read by tests.
//
// Constructing one starts logging for the process (init_logging(false); the
// first start reads ORVANE_LOG_LEVEL) and listens to the installed sink from
// then on. Records reach the capture on the logging thread before the logging
// call returns, so what the test's own thread logged is readable at once; for
// records of other threads, wait with wait_for or wait_until.
//
// A capture keeps every record it received. A listener that falls more than
// kLogChannelCapacity records behind loses the oldest; the capture skips the
// gap and reads on. One thread uses a capture at a time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/log/log_record.h"
#include "orvane/log/log_sink.h"

namespace orvane::log::testing {

// The default patience of waits: a minute, so that a loaded two-core machine
// under a sanitizer is never the reason a wait fails.
inline constexpr std::chrono::milliseconds kLogPatience{60'000};

class LogCapture {
public:
    LogCapture();

    // Every record received since construction, oldest first.
    const std::vector<LogRecord>& records();

    // The records received since the previous take (since construction at
    // first), oldest first.
    std::vector<LogRecord> take();

    // How many records have exactly `message` (and the app id `appid`, when
    // given).
    std::size_t count(std::string_view message, const std::optional<std::string>& appid = std::nullopt);

    // The records whose message contains `part`.
    std::vector<LogRecord> containing(std::string_view part);
    std::size_t count_containing(std::string_view part);

    // The messages logged under `target`, in order.
    std::vector<std::string> messages(std::string_view target);

    // Waits until a record received (before or during the wait) satisfies
    // `match`; false when none did within `timeout`.
    bool wait_until(const std::function<bool(const LogRecord&)>& match,
                    std::chrono::milliseconds timeout = kLogPatience);

    // Waits until count(message, appid) is above zero.
    bool wait_for(std::string_view message, const std::optional<std::string>& appid = std::nullopt,
                  std::chrono::milliseconds timeout = kLogPatience);

private:
    void drain();

    LogReceiver receiver_;
    std::vector<LogRecord> records_;
    std::size_t taken_ = 0;
};

}  // namespace orvane::log::testing
