/*
 * Holds the process-wide sink and the path a record takes through it. A push stores warnings and
 * errors in a bounded buffer, sends the record to the channel, then calls the console writer, all
 * on the calling thread. A thread-local flag stops nested pushes, and only the problems buffer is
 * guarded by the mutex here.
 */
#include "orvane/log/log_sink.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "orvane/base/once_slot.h"
#include "sink_slot.h"

namespace orvane::log {
namespace {

// Set while this thread is inside push_log_record.
thread_local bool t_inside_sink = false;

// Clears the flag on scope exit, even after an exception; otherwise the thread's later records
// would all be dropped.
class InsideSinkGuard {
public:
    InsideSinkGuard() noexcept { t_inside_sink = true; }
    ~InsideSinkGuard() { t_inside_sink = false; }
    InsideSinkGuard(const InsideSinkGuard&) = delete;
    InsideSinkGuard& operator=(const InsideSinkGuard&) = delete;
};

// The slot keeps its sink for the rest of the process, past static
// destruction, so logging from destructors stays safe.
constinit base::OnceSlot<std::shared_ptr<LogSink>> g_slot;

constexpr std::string_view kOvappTarget = "orvane.ovapp";

}  // namespace

// Borrows the pointer without touching the reference count; the slot's own reference keeps the
// sink alive.
LogSink* installed_log_sink_raw() noexcept {
    const auto* kept = g_slot.get();
    return kept ? kept->get() : nullptr;
}

LogSink::LogSink(std::size_t channel_capacity, std::size_t problem_limit,
                 ConsoleWriter console_writer)
    : channel_(channel_capacity),
      problem_limit_(problem_limit),
      console_writer_(std::move(console_writer)) {}

LogReceiver LogSink::subscribe() { return channel_.subscribe(); }

std::vector<LogRecord> LogSink::recent_problems() const {
    std::lock_guard lock(problems_mutex_);
    return {problems_.begin(), problems_.end()};
}

std::shared_ptr<LogSink> create_log_sink() {
    return std::make_shared<LogSink>(kLogChannelCapacity, kRecentProblemLimit,
                                     [](const LogRecord& record) { write_log_line(record); });
}

void push_log_record(LogSink& sink, LogRecord record) noexcept {
    // Must come before the guard: a nested guard's destructor would clear the flag while the outer
    // push is still running.
    if (t_inside_sink) return;
    InsideSinkGuard guard;
    // An exception in one step skips the steps after it, so a failed buffer copy also means no
    // broadcast and no console line.
    try {
        if (record.level() >= Level::Warn) {
            // With a limit of 0 the eviction loop would never end and would pop an empty deque.
            const auto limit = std::max<std::size_t>(sink.problem_limit_, 1);
            // Released before the send and the console writer, so slow output does not block
            // recent_problems().
            std::lock_guard lock(sink.problems_mutex_);
            while (sink.problems_.size() >= limit) sink.problems_.pop_front();
            sink.problems_.push_back(record);
        }
        sink.channel_.send(record);
        if (sink.console_writer_) sink.console_writer_(record);
    } catch (...) {
        // Logging never fails its caller.
    }
}

std::shared_ptr<LogSink> install_log_sink(std::shared_ptr<LogSink> sink) {
    if (sink) g_slot.set(std::make_unique<std::shared_ptr<LogSink>>(std::move(sink)));
    return installed_log_sink();
}

std::shared_ptr<LogSink> installed_log_sink() noexcept {
    const auto* kept = g_slot.get();
    return kept ? *kept : nullptr;
}

std::string format_log_line(const LogRecord& record) {
    std::string line = "[";
    line += to_string(record.tag());
    if (const auto& appid = record.appid(); appid && !appid->empty()) {
        line += ':';
        line += *appid;
    }
    if (const auto& path = record.path(); path && !path->empty()) {
        line += ':';
        line += *path;
    }
    line += ']';
    if (const auto& target = record.target(); target && !target->empty() && *target != kOvappTarget) {
        line += '[';
        line += *target;
        line += ']';
    }
    line += ' ';
    line += record.message();
    line += '\n';
    return line;
}

void write_log_line(const LogRecord& record, std::FILE* stream) noexcept {
    if (!stream) return;
    try {
        const auto line = format_log_line(record);
        // The whole line goes out in a single call, which keeps lines from different threads from
        // mixing within the stream.
        std::fwrite(line.data(), 1, line.size(), stream);
    } catch (...) {
    }
}

void write_log_line(const LogRecord& record) noexcept { write_log_line(record, stderr); }

}  // namespace orvane::log
