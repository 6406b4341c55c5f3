/*
 * Tests the sink's three outlets: live listeners, a bounded buffer of recent problems and a
 * console writer callback. Most tests build their own sink with small limits and a lambda as
 * writer, which keeps them apart from the process-wide sink and lets them count writes. The later
 * tests turn to re-entry and threads: what happens when the writer itself logs, when another
 * thread pushes during a write, and when many threads push at once.
 */
#include "orvane/log/log_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orvane::log {
namespace {

LogRecord make(Level level, std::string message) {
    LogRecord record(LogTag::Native, std::move(message));
    record.set_level(level);
    return record;
}

std::vector<std::string> messages(const std::vector<LogRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.message());
    return out;
}

std::vector<std::string> drain(LogReceiver& receiver) {
    std::vector<std::string> out;
    while (auto r = receiver.try_recv()) out.push_back(r->message());
    return out;
}

TEST(LogSinkTest, EveryRecordReachesListenersAndWriterButOnlyProblemsAreKept) {
    std::vector<std::string> written;
    // The arguments are the listener channel's capacity, the problem limit and the writer. The
    // writer has run by the time a push returns, so `written` can be read directly.
    LogSink sink(16, 16, [&](const LogRecord& r) { written.push_back(r.message()); });
    auto receiver = sink.subscribe();

    for (auto level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
        push_log_record(sink, make(level, std::string(to_string(level))));
    }

    const std::vector<std::string> all = {"trace", "debug", "info", "warn", "error"};
    EXPECT_EQ(drain(receiver), all);
    EXPECT_EQ(written, all);
    EXPECT_EQ(messages(sink.recent_problems()), (std::vector<std::string>{"warn", "error"}));
}

TEST(LogSinkTest, FullProblemBufferEvictsTheOldestProblemOnly) {
    // Used only to check the default limit; the pushes go to `quiet`, whose null writer keeps
    // thousands of lines off the console.
    auto sink = create_log_sink();
    ASSERT_EQ(sink->problem_limit(), kRecentProblemLimit);
    LogSink quiet(kLogChannelCapacity, kRecentProblemLimit, nullptr);  // same limits, no console
    for (std::size_t i = 0; i < kRecentProblemLimit; ++i) {
        // Warn and Error alternate to show that both levels share one buffer and one limit.
        push_log_record(quiet, make(i % 2 ? Level::Error : Level::Warn, std::to_string(i)));
    }
    ASSERT_EQ(quiet.recent_problems().size(), 2048u);

    // An Info record must not push a problem out, even with the buffer full: the oldest is still
    // "0".
    push_log_record(quiet, make(Level::Info, "info"));
    auto kept = quiet.recent_problems();
    ASSERT_EQ(kept.size(), 2048u);
    EXPECT_EQ(kept.front().message(), "0");
    EXPECT_EQ(kept.back().message(), "2047");

    // One problem beyond the limit evicts exactly one, so "0" goes and "1" becomes the oldest.
    push_log_record(quiet, make(Level::Warn, "new"));
    kept = quiet.recent_problems();
    ASSERT_EQ(kept.size(), 2048u);
    EXPECT_EQ(kept.front().message(), "1");
    EXPECT_EQ(kept.back().message(), "new");
}

TEST(LogSinkTest, ProblemLimitOfZeroKeepsOne) {
    LogSink sink(4, 0, nullptr);
    // The limit is reported as given, although the buffer still holds the latest problem.
    EXPECT_EQ(sink.problem_limit(), 0u);
    push_log_record(sink, make(Level::Warn, "a"));
    push_log_record(sink, make(Level::Error, "b"));
    EXPECT_EQ(messages(sink.recent_problems()), (std::vector<std::string>{"b"}));
}

TEST(LogSinkTest, RecordsPushedWhileNobodyListensAreNotKeptForLaterListeners) {
    LogSink sink(4, 4, nullptr);
    push_log_record(sink, make(Level::Info, "early"));
    auto receiver = sink.subscribe();
    push_log_record(sink, make(Level::Info, "late"));
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"late"}));
}

TEST(LogSinkTest, RecordProducedByTheConsoleWriterIsDropped) {
    int writes = 0;
    // The writer needs the sink that is being constructed around it, so it goes through a pointer
    // set afterwards; nothing may be pushed before that.
    LogSink* self = nullptr;
    LogSink sink(8, 8, [&](const LogRecord& r) {
        ++writes;
        if (r.message() == "outer") push_log_record(*self, make(Level::Error, "from writer"));
    });
    self = &sink;
    auto receiver = sink.subscribe();

    push_log_record(sink, make(Level::Warn, "outer"));
    // The nested record would have been an Error, so its absence from the writes, the listener and
    // the problems shows it was dropped before any of the three.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"outer"}));
    EXPECT_EQ(messages(sink.recent_problems()), (std::vector<std::string>{"outer"}));

    // The thread may push again once the first push is over, also after a writer failure.
    LogSink throwing(8, 8, [](const LogRecord&) { throw std::runtime_error("console gone"); });
    push_log_record(throwing, make(Level::Info, "x"));
    // If the failed write had left this thread marked as inside a push, this record would be
    // dropped and the count would stay at 1.
    push_log_record(sink, make(Level::Info, "after"));
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"after"}));
}

TEST(LogSinkTest, OtherThreadsAreNotBlockedByOneThreadsPush) {
    std::atomic<int> writes{0};
    LogSink* self = nullptr;
    LogSink sink(8, 8, [&](const LogRecord& r) {
        ++writes;
        if (r.message() == "outer") {
            // The join makes the outer write wait for the other thread's push. A lock held across
            // the writer call would therefore hang the test, and a re-entry mark shared between
            // threads would lose the inner record.
            std::jthread([&] { push_log_record(*self, make(Level::Info, "other thread")); }).join();
        }
    });
    self = &sink;
    auto receiver = sink.subscribe();
    push_log_record(sink, make(Level::Info, "outer"));
    EXPECT_EQ(writes.load(), 2);
    // The order shows that listeners get a record before the writer runs: "outer" is already
    // queued when the writer starts the second push.
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"outer", "other thread"}));
}

TEST(LogSinkTest, ConcurrentPushesAreAllDeliveredAndTheBufferStaysBounded) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    std::atomic<int> writes{0};
    // The channel has room for all 4000 records, so the listener cannot lag, while the problem
    // limit of 100 is far exceeded.
    LogSink sink(kThreads * kPerThread, 100, [&](const LogRecord&) { ++writes; });
    auto receiver = sink.subscribe();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    LogRecord record(LogTag::Native, std::to_string(i));
                    // The app id carries the thread's number so the reader can check each thread's
                    // order separately; Warn sends every record into the problem buffer too.
                    record.set_appid(std::to_string(t)).set_level(Level::Warn);
                    push_log_record(sink, std::move(record));
                }
            });
        }
    }
    // Reading starts after the threads have joined, so the loop ends only when all records have
    // been read.
    std::vector<int> next(kThreads, 0);
    int received = 0;
    while (auto r = receiver.try_recv()) {
        const int t = std::stoi(*r->appid());
        ASSERT_EQ(r->message(), std::to_string(next[t]++));
        ++received;
    }
    EXPECT_EQ(received, kThreads * kPerThread);
    EXPECT_EQ(writes.load(), kThreads * kPerThread);
    EXPECT_EQ(sink.recent_problems().size(), 100u);
}

}  // namespace
}  // namespace orvane::log
