#pragma once
// LogSink: where every LogRecord of the process ends up. It keeps the recent
// warnings and errors, broadcasts every record to whoever listens, and hands
// every record to a console writer.
//
// One sink is installed per process (install_log_sink, normally through
// init_logging) and stays for the rest of the process.
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/log/broadcast.h"
#include "orvane/log/log_record.h"

namespace orvane::log {

// Records kept per listener: a listener that falls further behind loses the
// oldest ones rather than holding up the producers.
inline constexpr std::size_t kLogChannelCapacity = 1024;
// Warnings and errors kept for later inspection; the oldest is discarded first.
inline constexpr std::size_t kRecentProblemLimit = 2048;

using LogReceiver = BroadcastReceiver<LogRecord>;

class LogSink {
public:
    // Called with every pushed record, on the pushing thread.
    using ConsoleWriter = std::function<void(const LogRecord&)>;

    // A sink whose listeners each keep up to `channel_capacity` records, whose
    // recent-problems buffer holds at most `problem_limit` records (0 counts
    // as 1), and which gives every record to `console_writer` (may be empty).
    LogSink(std::size_t channel_capacity, std::size_t problem_limit, ConsoleWriter console_writer);

    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // A listener for the records pushed from now on. Records pushed while no
    // listener exists are not kept for later ones. See broadcast.h for what
    // a slow listener sees. Any thread.
    LogReceiver subscribe();

    // Copies of the buffered warn and error records, oldest first. Any thread.
    std::vector<LogRecord> recent_problems() const;

    // The stored limit of the recent-problems buffer, as given.
    std::size_t problem_limit() const noexcept { return problem_limit_; }

private:
    friend void push_log_record(LogSink& sink, LogRecord record) noexcept;

    Broadcast<LogRecord> channel_;
    mutable std::mutex problems_mutex_;
    std::deque<LogRecord> problems_;
    std::size_t problem_limit_;
    ConsoleWriter console_writer_;
};

// A new sink: listeners keep kLogChannelCapacity records, the buffer holds
// kRecentProblemLimit problems, and write_log_line (to standard error) is the
// console writer.
std::shared_ptr<LogSink> create_log_sink();

// Delivers `record` to `sink`: a warn or error record joins the recent-problems
// buffer (evicting the oldest when full), a copy goes to every listener, and
// the console writer receives it.
//
// A thread that is already inside a push (for example a console writer that
// logs) has its record dropped, so the sink is never re-entered. Nothing is
// reported: a failing console writer is ignored. Any thread, concurrently.
void push_log_record(LogSink& sink, LogRecord record) noexcept;

// Installs `sink` as the process-wide sink unless one is installed already,
// and returns the installed one (the first sink wins; a later one is released
// without a word; a null sink installs nothing). Any thread.
std::shared_ptr<LogSink> install_log_sink(std::shared_ptr<LogSink> sink);

// The process-wide sink, or null before one is installed. Any thread.
std::shared_ptr<LogSink> installed_log_sink() noexcept;

// The console line of `record`, line break included:
// "[" tag (":" appid) (":" path) "]", then "[" target "]" unless the target is
// absent or "orvane.ovapp", then a blank and the message.
std::string format_log_line(const LogRecord& record);

// Writes format_log_line(record) to `stream` in one write. Failures to write
// are ignored. Any thread.
void write_log_line(const LogRecord& record, std::FILE* stream) noexcept;

// Writes the record's line to standard error.
void write_log_line(const LogRecord& record) noexcept;

}  // namespace orvane::log
