#pragma once
// The log pipeline between the host's log records and the journal: a bounded
// command queue of 2048 records with a shared counter of the records dropped
// because it was full, and the export task that owns the journal and journals
// every record it receives (appended to `records.jsonl`, warnings and errors
// forced to disk, trimmed to the journal's limits and the file rewritten after
// 512 trimmed records). Uploading the journaled records to the cloud service
// is not part of this build: they wait in the journal for a later run.
//
// Threads: producers push from any thread without waiting; the journal
// writer belongs to the export task alone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/messaging/channel.h"
#include "ostrel/cloud/log_entries.h"
#include "ostrel/cloud/log_journal.h"

namespace ostrel::cloud {

inline constexpr std::size_t kLogQueueCapacity = 2048;
// Records trimmed from the front before the file is rewritten.
inline constexpr std::uint64_t kJournalCompactAfter = 512;

struct LogCommand {
    NetworkLogEntry record;
};

using LogCommandReceiver = orvane::messaging::ChannelReceiver<LogCommand>;
using DroppedLogCounter = std::atomic<std::uint64_t>;

// What producers hold: the queue's sending side and the dropped counter.
class CloudLogSink {
public:
    CloudLogSink(orvane::messaging::ChannelSender<LogCommand> sender, std::shared_ptr<DroppedLogCounter> dropped);

    // Queues the record without waiting; a full queue drops and counts it.
    // False when the record was not queued.
    bool push(NetworkLogEntry record) const;
    // Records a producer lost before it could push them.
    void count_dropped(std::uint64_t count) const;
    std::uint64_t dropped() const;

private:
    mutable orvane::messaging::ChannelSender<LogCommand> sender_;
    std::shared_ptr<DroppedLogCounter> dropped_;
};

struct LogPipeline {
    std::shared_ptr<CloudLogSink> sink;
    LogCommandReceiver receiver;
    std::shared_ptr<DroppedLogCounter> dropped;
};

// A queue of kLogQueueCapacity with its counter at 0.
LogPipeline make_log_pipeline();

// The journal with its append descriptor (opened on the first append).
class LogJournalWriter {
public:
    explicit LogJournalWriter(LogJournal journal);
    ~LogJournalWriter();
    LogJournalWriter(const LogJournalWriter&) = delete;
    LogJournalWriter& operator=(const LogJournalWriter&) = delete;

    // Gives the record the next id, queues it and writes its line; the record
    // stays queued even when the write failed (the error is returned).
    std::expected<std::uint64_t, std::string> append(NetworkLogEntry record);
    // Turns the dropped counter into one warning record ("Dropped N log
    // records before journaling because the command queue was full"); a
    // failed append puts the count back for a later notice.
    void notice_dropped(DroppedLogCounter& dropped);

    const LogJournal& journal() const { return journal_; }

private:
    void close_descriptor();

    LogJournal journal_;
    int fd_ = -1;
    std::uint64_t trimmed_since_rewrite_ = 0;
};

// The export task: journals each record until the queue closes. Problems are
// written to standard error ("[orvane-cloud] ..."), never logged, so a failing
// journal cannot feed itself.
asio::awaitable<void> run_log_export(LogJournal journal, LogCommandReceiver receiver,
                                     std::shared_ptr<DroppedLogCounter> dropped);

}  // namespace ostrel::cloud
