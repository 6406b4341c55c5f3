#pragma once
// The log journal: records waiting for the cloud service's acknowledgement,
// kept in `records.jsonl` (one StoredLogEntry a line) with the id of the last
// acknowledged record in the file "cursor" beside it, both in
// <data dir>/orvane-cloud/logs. Loading reads what the writer writes; when the
// files cannot be used the journal lives in memory for the run.
//
// Calls block on the disk: start-up code or a blocking pool; any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ostrel/cloud/log_entries.h"

namespace ostrel::cloud {

inline constexpr std::size_t kJournalMaxEntries = 4096;
inline constexpr std::uint64_t kJournalMaxBytes = 4u << 20;
// Longer lines are skipped as they are read, never held whole.
inline constexpr std::size_t kJournalMaxLine = 4u << 20;

struct LogJournal {
    LogQueue entries;
    std::optional<std::filesystem::path> records_path;  // none: in memory
    std::optional<std::filesystem::path> cursor_path;
    std::optional<std::uint64_t> pending_cursor_write;
    // Each entry's line length without its line end, plus one; saturating.
    std::uint64_t byte_total = 0;
    std::uint64_t next_id = 1;
    std::uint64_t acknowledged = 0;
};

// Loads the journal of `data_dir` (none: the platform has no data directory),
// trimmed to 4096 entries and 4 MiB, rewriting the records file when lines
// were dropped or skipped. Never fails: problems give the in-memory journal
// with one "[orvane-cloud] ..." line on standard error.
LogJournal load_log_journal(const std::optional<std::filesystem::path>& data_dir);

// Replaces the records file with the journal's entries, one line each.
// Error: the system's text.
std::expected<void, std::string> rewrite_log_journal(const LogJournal& journal);

}  // namespace ostrel::cloud
