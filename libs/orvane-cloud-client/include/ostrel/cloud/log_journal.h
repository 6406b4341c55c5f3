#pragma once
// The log journal: records waiting for the cloud service's acknowledgement,
// kept in `records.jsonl` (one StoredLogEntry a line) with the id of the last
// acknowledged record in the file "cursor" beside it, both in
// <data dir>/orvane-cloud/logs. At most 4096 records and 4 MiB of lines are
// kept, the oldest dropped first; the file is rewritten (through
// "journal.tmp", flushed, renamed, the folder flushed) once 512 records were
// dropped since the last rewrite, and at start-up when lines were bad. When
// the files cannot be used the journal lives in memory for the run.
//
// One owner (the log export task); no locks. Calls block on the disk.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/cloud/client_error.h"
#include "ostrel/cloud/log_entries.h"

namespace ostrel::cloud {

inline constexpr std::size_t kJournalMaxEntries = 4096;
inline constexpr std::uint64_t kJournalMaxBytes = 4u << 20;
// Longer lines are skipped as they are read, never held whole.
inline constexpr std::size_t kJournalMaxLine = 4u << 20;
// Records trimmed from the front before the file is rewritten.
inline constexpr std::uint64_t kJournalCompactAfter = 512;
inline constexpr std::size_t kJournalBufferBytes = 8192;

using DroppedLogCounter = std::atomic<std::uint64_t>;

struct LogJournal {
    LogQueue entries;
    std::optional<std::filesystem::path> records_path;  // none: in memory
    std::optional<std::filesystem::path> cursor_path;
    // Each entry's line length without its line end, plus one; saturating.
    std::uint64_t byte_total = 0;
    std::uint64_t next_id = 1;
    std::uint64_t acknowledged = 0;
};

// "[orvane-cloud] {message}" and a line end on standard error: the journal
// and the export never report through the host's log layer, which feeds them.
void report_log_failure(std::string_view message);

// The lengths of tag, message and the optional texts present, plus 128.
std::uint64_t estimate_record_size(const NetworkLogEntry& record);

// Loads the journal of `data_dir` (none: the platform has no data directory),
// trimmed to its limits, rewriting the records file when lines were dropped
// or skipped. Never fails: problems give the in-memory journal with one
// report.
LogJournal open_log_journal(const std::optional<std::filesystem::path>& data_dir);

// The journal with its buffered append descriptor (opened on the first
// append, after a line end is put behind a torn last line).
class LogJournalWriter {
public:
    explicit LogJournalWriter(LogJournal journal);
    ~LogJournalWriter();
    LogJournalWriter(const LogJournalWriter&) = delete;
    LogJournalWriter& operator=(const LogJournalWriter&) = delete;

    // Gives the record the next id, queues it and writes its line (warnings
    // and errors flushed and synced); trims, and compacts after 512 trimmed.
    // The record stays queued when the file write failed (the first error is
    // returned). Every failure here is Io with the system's text.
    std::expected<std::uint64_t, CloudClientError> append_record(NetworkLogEntry record);
    // Drops the oldest until both limits hold; how many went.
    std::uint64_t trim_journal();
    // Rewrites the records file from the queue. On failure the old file stays
    // and the byte count is the queue's, as before.
    std::expected<void, CloudClientError> compact_journal();
    // Records `id` (when above the acknowledged one) in memory, then in the
    // cursor file through "cursor.tmp".
    std::expected<void, CloudClientError> acknowledge_through(std::uint64_t id);
    std::expected<void, CloudClientError> flush_journal();
    // Turns the dropped counter into one warning record stamped `now_ms`; a
    // failed append puts the count back for a later notice.
    void journal_dropped_notice(DroppedLogCounter& dropped, std::uint64_t now_ms);

    const LogJournal& journal() const { return journal_; }
    std::uint64_t dropped_since_compaction() const { return trimmed_since_rewrite_; }

    // Consecutive failed export cycles (the export task's back-off).
    std::uint64_t export_failures = 0;

private:
    std::expected<void, CloudClientError> write_buffer();
    void close_descriptor();

    LogJournal journal_;
    // The file line of each queued record, front first, so that trimming and
    // rewriting never serialise a record again.
    std::deque<std::string> lines_;
    int fd_ = -1;
    std::string buffer_;
    std::uint64_t trimmed_since_rewrite_ = 0;
};

}  // namespace ostrel::cloud
