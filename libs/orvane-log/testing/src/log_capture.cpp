/*
 * Collects the records of the process-wide sink into a growing list that tests query. Each query
 * first drains the receiver without blocking, then searches the whole list, so asking twice gives
 * the earlier matches again. Only take moves a mark forward, and it removes nothing, so the other
 * queries still see records already taken.
 */
#include "orvane/log/testing/log_capture.h"

#include <algorithm>
#include <utility>

#include "orvane/log/logging.h"

namespace orvane::log::testing {

namespace {

// init_logging has to come first: it installs the sink that the next line dereferences. Later
// captures find it already installed, since the setup runs once.
LogReceiver subscribe_to_process_sink() {
    init_logging(false);
    return installed_log_sink()->subscribe();
}

// Slices of a wait: short, so that a record that arrived is seen soon.
constexpr std::chrono::milliseconds kWaitSlice{50};

bool has_message(const LogRecord& record, std::string_view message, const std::optional<std::string>& appid) {
    return record.message() == message && (!appid || record.appid() == appid);
}

}  // namespace

LogCapture::LogCapture() : receiver_(subscribe_to_process_sink()) {}

void LogCapture::drain() {
    for (;;) {
        auto next = receiver_.try_recv();
        if (next) {
            records_.push_back(std::move(*next));
            continue;
        }
        // Lagged only reports a gap, and newer records may still be waiting, so reading goes on;
        // any other error ends the drain.
        if (next.error().kind == RecvError::Kind::Lagged) continue;
        return;
    }
}

// The reference is to the live list: a later call that drains may reallocate it and invalidate
// references to its elements.
const std::vector<LogRecord>& LogCapture::records() {
    drain();
    return records_;
}

std::vector<LogRecord> LogCapture::take() {
    drain();
    // With 5 records held and taken_ at 3, this copies the last 2 and the mark moves to 5.
    std::vector<LogRecord> out(records_.begin() + static_cast<std::ptrdiff_t>(taken_), records_.end());
    taken_ = records_.size();
    return out;
}

std::size_t LogCapture::count(std::string_view message, const std::optional<std::string>& appid) {
    drain();
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const LogRecord& record) {
        return has_message(record, message, appid);
    }));
}

std::vector<LogRecord> LogCapture::containing(std::string_view part) {
    drain();
    std::vector<LogRecord> out;
    for (const auto& record : records_) {
        if (record.message().find(part) != std::string::npos) out.push_back(record);
    }
    return out;
}

std::size_t LogCapture::count_containing(std::string_view part) { return containing(part).size(); }

std::vector<std::string> LogCapture::messages(std::string_view target) {
    drain();
    std::vector<std::string> out;
    for (const auto& record : records_) {
        if (record.target() == target) out.push_back(record.message());
    }
    return out;
}

bool LogCapture::wait_until(const std::function<bool(const LogRecord&)>& match,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // An index survives the list growing during the wait, and it keeps `match` from seeing a
    // record twice.
    std::size_t checked = 0;
    for (;;) {
        drain();
        for (; checked < records_.size(); ++checked) {
            if (match(records_[checked])) return true;
        }
        const auto now = std::chrono::steady_clock::now();
        // The deadline is tested after the records, so a zero timeout still checks what has
        // already arrived.
        if (now >= deadline) return false;
        auto next = receiver_.recv_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kWaitSlice));
        if (next) records_.push_back(std::move(*next));
    }
}

bool LogCapture::wait_for(std::string_view message, const std::optional<std::string>& appid,
                          std::chrono::milliseconds timeout) {
    return wait_until([&](const LogRecord& record) { return has_message(record, message, appid); }, timeout);
}

}  // namespace orvane::log::testing
