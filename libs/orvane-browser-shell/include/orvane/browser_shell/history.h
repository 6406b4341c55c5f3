#pragma once
// The in-app browser's history: one SQLite database,
// `app_state/browser-history.sqlite3` under the app data directory, its
// change feed and the commands of the internal history page.
//
// No connection outlives one operation: every use takes history_db_lock(),
// opens the database, does its work, publishes the resulting event while still
// holding the lock, closes the connection and releases the lock. Publishing
// under the lock keeps the feed in the order of the changes.
//
// Table `history`: id TEXT PRIMARY KEY, url, normalized_url (url_match_key of
// url), title, visited_at_ms (ms since the Unix epoch); indexes on
// (visited_at_ms DESC) and (normalized_url, visited_at_ms DESC). The implicit
// rowid breaks ties between equal times.
//
// Threads: any; the calls block on the database.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/browser_shell/bookmarks.h"
#include "orvane/messaging/broadcast.h"
#include "orvane/ovapp/common/error.h"

struct sqlite3;

namespace orvane::browser_shell {

struct HistoryEntry {
    std::string id;
    std::string url;
    std::string title;
    std::uint64_t visited_at_ms = 0;  // a stored negative time reads as 0
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// {"id","url","title","visitedAtMs"}.
std::string history_entry_json(const HistoryEntry& entry);

inline constexpr std::string_view kHistoryFileName = "browser-history.sqlite3";
inline constexpr std::size_t kHistoryListLimit = 10'000;

// `app_data_dir`/app_state/browser-history.sqlite3.
std::filesystem::path history_file_path(const std::filesystem::path& app_data_dir);

// The process-wide lock of the database file (created on first use). Every
// reader and writer holds it from before the open until after the close.
std::mutex& history_db_lock();

// One open connection; closed when destroyed.
class HistoryDb {
public:
    HistoryDb() = default;
    explicit HistoryDb(sqlite3* db) : db_(db) {}
    HistoryDb(HistoryDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    HistoryDb& operator=(HistoryDb&& other) noexcept;
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;
    ~HistoryDb();
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Runtime "browser history database: {library text}".
OvAppError history_db_error(std::string_view library_text);
// The same with the connection's last error message.
OvAppError history_db_error(sqlite3* db);

// Opens (creating the folder, the file and the table when missing) with
// read-write, create, URI and no-mutex flags, extended result codes, a busy
// time-out of 5 s, secure_delete on (cleared rows do not stay in free pages),
// WAL and synchronous NORMAL. The caller holds history_db_lock(). A file
// SQLite finds damaged or not a database is set aside as "{file}.corrupt" (or
// the first free "{file}.corrupt.N"), logged, and a fresh one opened in its place.
// Errors: IoError "mkdir {folder}: {system text}"; history_db_error.
std::expected<HistoryDb, OvAppError> open_history_db(const std::filesystem::path& app_data_dir);

// The newest entries (at most kHistoryListLimit), newest first, the larger
// rowid first among equal times. A row that cannot be read fails the whole read.
std::expected<std::vector<HistoryEntry>, OvAppError> read_recent_history(HistoryDb& db);

// open_history_db, read_recent_history, close. The caller holds the lock.
std::expected<std::vector<HistoryEntry>, OvAppError> load_history_snapshot(const std::filesystem::path& app_data_dir);

// Takes the lock itself. With `since_ms` deletes the rows visited at or after
// it (bound as at most INT64_MAX); without it deletes every row and truncates
// the write-ahead log. When the feed has watchers, publishes a snapshot of
// what is left. Answers the number of deleted rows.
std::expected<std::uint64_t, OvAppError> clear_history(const std::filesystem::path& app_data_dir,
                                                       std::optional<std::uint64_t> since_ms);

// ---- Change feed ----------------------------------------------------------------------

struct HistoryWatchEvent {
    enum class Kind : std::uint8_t { Snapshot, Upsert, Remove };
    Kind kind = Kind::Snapshot;
    std::vector<HistoryEntry> entries;  // Snapshot
    HistoryEntry entry;                 // Upsert
    std::string id;                     // Remove

    static HistoryWatchEvent snapshot(std::vector<HistoryEntry> entries);
    static HistoryWatchEvent upsert(HistoryEntry entry);
    static HistoryWatchEvent remove(std::string id);
    friend bool operator==(const HistoryWatchEvent&, const HistoryWatchEvent&) = default;
};

// {"kind":"snapshot","entries":[...]}, {"kind":"upsert","entry":{...}},
// {"kind":"remove","id":"..."}.
std::string history_event_json(const HistoryWatchEvent& event);

inline constexpr std::size_t kHistoryFeedCapacity = 32;

// The process-wide feed (created on first use, never closed).
messaging::Broadcast<HistoryWatchEvent>& history_change_feed();
// Sends on the feed; dropped without receivers; never fails.
void publish_history_event(HistoryWatchEvent event);
// Receivers now. Publishers that would read the database for an event skip
// the read and the event at 0.
std::size_t history_feed_subscriber_count();

// ---- Commands -------------------------------------------------------------------------

// history.list: {"entries":[...]} (input ignored).
CommandResult list_history(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
// history.clear: ClearInput {"sinceMs": u64 or null}, required -> {"removed":n}.
CommandResult clear_history_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
// history.remove: IdInput {"id"} -> null; ResourceNotFound "history entry not
// found: {id}" when no row has it. Publishes a remove event.
CommandResult remove_history_entry(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
// history.watch: a snapshot at once, then each published event; a lagging
// watcher gets a snapshot read from the database. Ends on `cancel`, when the
// receiver is gone, or on a failed load (its error as the last message).
WatchReceiver watch_history(const CommandContext& context, const CommandInput& input, CancelSignal cancel);

}  // namespace orvane::browser_shell

// ---- Recording visits -----------------------------------------------------------------

namespace orvane::browser_shell {

// Whether a visit to `url` is kept: its match key starts with "http://" or "https://".
bool is_recordable_url(std::string_view url);

// The address as history keeps it: trimmed, and without the password of its
// user information (the user name stays), so that no password is stored.
std::string history_url(std::string_view url);

// One visit recorded at `visited_at_ms` (the caller holds no lock; this takes
// history_db_lock()). A visit within 5000 ms of the newest entry, to the same
// match key, updates that entry (its title only when `title` is not blank);
// otherwise a row is added, titled with the host when `title` is blank, and
// the rows beyond the newest 10,000 are deleted in the same transaction.
// While the feed has watchers, "upsert" for the stored entry, then "remove"
// for each deleted id. A URL that is not recordable does nothing.
std::expected<void, OvAppError> record_visit(const std::filesystem::path& app_data_dir, std::string_view url,
                                             std::string_view title, std::uint64_t visited_at_ms);
// Sets the title of the newest entry of the URL's match key when it differs
// (then "upsert" while watched). A blank title or an unrecordable URL does nothing.
std::expected<void, OvAppError> update_visit_title(const std::filesystem::path& app_data_dir, std::string_view url,
                                                   std::string_view title);

// The browser's hooks: queue the visit (with the time now) or the title for
// the "browser-history" thread, started on first use, which records them in
// order in the host's data directory. Return at once; never fail. When the
// thread cannot be started the request is logged and dropped.
void record_history_visit(std::string_view url, std::string_view title);
void update_history_title(std::string_view url, std::string_view title);

}  // namespace orvane::browser_shell
