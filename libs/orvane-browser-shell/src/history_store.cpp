// The history database: opening, the newest entries, clearing, and the
// list, clear and remove commands.
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/browser_shell/history.h"
#include "orvane/log/logging.h"
#include "bookmark_input.h"
#include "history_sql.h"
#include "shell_state.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using detail::Statement;

// Keeps the browsing history in an SQLite file and serves the commands that list, clear and remove
// its entries. Each operation opens its own connection under history_db_lock(), works on it and
// closes it on return. Opening also creates the schema and replaces a damaged file with a fresh
// one, once per open. Successful removals are published to the change feed while the lock is still
// held, so watchers get events in the order of the changes. The events are turned into JSON here
// as well.
constexpr int kBusyTimeoutMs = 5000;

// Run on every open, so each statement must be repeatable. WAL mode stays with the file, but
// secure_delete and synchronous belong to the connection and would fall back to their defaults if
// set only at creation. secure_delete overwrites deleted content with zeros.
constexpr const char* kSetUp =
    "PRAGMA secure_delete = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "CREATE TABLE IF NOT EXISTS history ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " url TEXT NOT NULL,"
    " normalized_url TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " visited_at_ms INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS history_visited_at ON history (visited_at_ms DESC);"
    "CREATE INDEX IF NOT EXISTS history_normalized_url ON history (normalized_url, visited_at_ms DESC);";

ordered_json entry_tree(const HistoryEntry& entry) {
    ordered_json out;
    out["id"] = entry.id;
    out["url"] = entry.url;
    out["title"] = entry.title;
    out["visitedAtMs"] = entry.visited_at_ms;
    return out;
}

ordered_json entries_tree(const std::vector<HistoryEntry>& entries) {
    ordered_json list = ordered_json::array();
    for (const auto& entry : entries) list.push_back(entry_tree(entry));
    return list;
}

// Compact JSON with keys in the order they were added. Invalid UTF-8 in a stored title or address
// becomes a replacement character instead of an exception.
std::string history_compact(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Runs one statement with one bound value and answers the rows it changed.
template <class Bind>
std::expected<std::uint64_t, OvAppError> run_delete(HistoryDb& db, const char* sql, Bind&& bind) {
    Statement stmt(db.get(), sql);
    if (!stmt.ok()) return std::unexpected(history_db_error(db.get()));
    // A DELETE returns no rows, so the first step must answer SQLITE_DONE. Anything else is a
    // failure, and its text is read before the statement is finalised.
    if (bind(stmt.get()) != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_DONE)
        return std::unexpected(history_db_error(db.get()));
    return static_cast<std::uint64_t>(sqlite3_changes64(db.get()));
}

}  // namespace

std::string history_entry_json(const HistoryEntry& entry) { return history_compact(entry_tree(entry)); }

fs::path history_file_path(const fs::path& app_data_dir) { return app_data_dir / "app_state" / kHistoryFileName; }

// A plain mutex, not a recursive one. clear_history and the commands take it themselves, while
// open_history_db and load_history_snapshot leave it to their caller; taking it twice on one
// thread would deadlock.
std::mutex& history_db_lock() { return detail::StateRef()->history_db_lock; }

HistoryDb& HistoryDb::operator=(HistoryDb&& other) noexcept {
    // Without this test a self-move would close the connection and lose the handle. The source is
    // left null so that its destructor does not close the connection a second time.
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

HistoryDb::~HistoryDb() {
    if (db_) sqlite3_close_v2(db_);
}

OvAppError history_db_error(std::string_view library_text) {
    return OvAppError::runtime(fmt::format("browser history database: {}", library_text));
}

OvAppError history_db_error(sqlite3* db) {
    // SQLite leaves the handle null only when it could not allocate one, hence the fixed text.
    return history_db_error(db ? std::string_view(sqlite3_errmsg(db)) : std::string_view("out of memory"));
}

namespace {

// An open that failed, and whether the file is one SQLite cannot read as a database.
struct OpenFailure {
    OvAppError error;
    bool corrupt = false;
};

std::expected<HistoryDb, OpenFailure> open_history_file(const fs::path& path) {
    sqlite3* raw = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so one HistoryDb must not be used
    // by two threads at once.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    HistoryDb db(raw);  // closes what was opened on every failure below
    // A failed open usually still leaves a handle, which holds the error. The text and the damage
    // flag are both taken from it before db closes it.
    if (rc != SQLITE_OK) return std::unexpected(OpenFailure{history_db_error(raw), history_db_corrupt(raw)});
    sqlite3_extended_result_codes(raw, 1);
    // Set before the schema runs, since those statements may already meet another connection's
    // lock.
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    char* message = nullptr;
    // SQLite reads the file lazily, so a file that is no database usually passes the open and
    // fails here.
    if (sqlite3_exec(raw, kSetUp, nullptr, nullptr, &message) != SQLITE_OK) {
        auto error = history_db_error(message ? std::string_view(message) : std::string_view(sqlite3_errmsg(raw)));
        // The text has been copied into error by now; the buffer belongs to SQLite and must go
        // back through sqlite3_free.
        sqlite3_free(message);
        return std::unexpected(OpenFailure{std::move(error), history_db_corrupt(raw)});
    }
    return db;
}

}  // namespace

bool history_db_corrupt(sqlite3* db) {
    if (!db) return false;
    // The low byte of an extended code is its primary code, so every variant of damage matches:
    // SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff is 11, SQLITE_CORRUPT.
    const int code = sqlite3_extended_errcode(db) & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::expected<fs::path, std::error_code> set_corrupt_history_aside(const fs::path& app_data_dir) {
    const auto path = history_file_path(app_data_dir);
    auto aside = base::set_aside_numbered(path, ".corrupt");
    if (!aside) return aside;
    // The log goes with its database: replayed into a fresh file it would
    // bring the damage back. The shared-memory index is rebuilt from the log.
    std::error_code ec;
    const auto wal = base::sibling_path(path, "-wal");
    // The link itself is examined, not its target, so a dangling link in the log's place is moved
    // away too.
    if (fs::exists(fs::symlink_status(wal, ec))) {
        fs::rename(wal, base::sibling_path(*aside, "-wal"), ec);
        // If the log cannot be moved it is deleted, since losing it is better than having it
        // beside the fresh database.
        if (ec) fs::remove(wal, ec);
    }
    fs::remove(base::sibling_path(path, "-shm"), ec);
    log::error(kHistoryLogTarget, "[BrowserHistory] corrupt {}: set aside as {}; starting fresh", path.string(),
               aside->string());
    return aside;
}

// The caller holds history_db_lock(), because a damaged file may be renamed here.
std::expected<HistoryDb, OvAppError> open_history_db(const fs::path& app_data_dir) {
    const auto path = history_file_path(app_data_dir);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(
            OvAppError::io_error(fmt::format("mkdir {}: {}", path.parent_path().string(), ec.message())));
    auto db = open_history_file(path);
    if (db) return std::move(*db);
    // Only damage leads to a fresh start. A locked file or a full disk is returned as an error and
    // the history stays in place.
    if (!db.error().corrupt) return std::unexpected(std::move(db.error().error));
    if (auto aside = set_corrupt_history_aside(app_data_dir); !aside) {
        log::error(kHistoryLogTarget, "[BrowserHistory] corrupt {} cannot be set aside: {}", path.string(),
                   aside.error().message());
        return std::unexpected(std::move(db.error().error));
    }
    // Tried once more only; a second failure is returned whatever its cause, so this cannot loop.
    auto fresh = open_history_file(path);
    if (!fresh) return std::unexpected(std::move(fresh.error().error));
    return std::move(*fresh);
}

std::expected<std::vector<HistoryEntry>, OvAppError> read_recent_history(HistoryDb& db) {
    // Visits in the same millisecond are ordered by rowid, the higher one first, which keeps the
    // order stable between reads.
    Statement stmt(db.get(),
                   "SELECT id, url, title, visited_at_ms FROM history "
                   "ORDER BY visited_at_ms DESC, rowid DESC LIMIT ?1");
    if (!stmt.ok()) return std::unexpected(history_db_error(db.get()));
    if (sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(kHistoryListLimit)) != SQLITE_OK)
        return std::unexpected(history_db_error(db.get()));
    std::vector<HistoryEntry> entries;
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(history_db_error(db.get()));
        auto entry = detail::entry_row(stmt.get());
        // One row of the wrong type fails the whole read instead of being skipped. The number
        // counts from 1: after two good rows the message names row 3.
        if (!entry)
            return std::unexpected(history_db_error(
                fmt::format("unexpected column type in history row {}", entries.size() + 1)));
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<std::vector<HistoryEntry>, OvAppError> load_history_snapshot(const fs::path& app_data_dir) {
    auto db = open_history_db(app_data_dir);
    if (!db) return std::unexpected(std::move(db.error()));
    auto read = read_recent_history(*db);
    // Damage may show only once rows are read. Assigning an empty HistoryDb closes the connection
    // before the file is moved; this call still returns the error, and the next open starts fresh.
    if (!read && history_db_corrupt(db->get())) {
        *db = HistoryDb();
        (void)set_corrupt_history_aside(app_data_dir);
    }
    return read;
}

std::expected<std::uint64_t, OvAppError> clear_history(const fs::path& app_data_dir,
                                                       std::optional<std::uint64_t> since_ms) {
    std::lock_guard lock(history_db_lock());
    auto db = open_history_db(app_data_dir);
    if (!db) return std::unexpected(std::move(db.error()));
    std::expected<std::uint64_t, OvAppError> removed;
    if (since_ms) {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // SQLite integers are signed. Unclamped, a value of 2^63 would turn into the lowest
        // negative number and the >= test would delete every row with a time.
        const auto bound = static_cast<sqlite3_int64>(std::min(*since_ms, kMax));
        // The bound is inclusive: since 1000, a visit at 1000 goes and one at 999 stays.
        removed = run_delete(*db, "DELETE FROM history WHERE visited_at_ms >= ?1",
                             [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 1, bound); });
        if (!removed) return removed;
    } else {
        removed = run_delete(*db, "DELETE FROM history", [](sqlite3_stmt*) { return SQLITE_OK; });
        if (!removed) return removed;
        // Leaves no copy of the deleted pages in the log; its outcome does not matter.
        (void)sqlite3_exec(db->get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    // The entries are read again only when someone is watching. A snapshot replaces the watchers'
    // whole list, so the removed ids need not be collected.
    if (history_feed_subscriber_count() != 0) {
        auto left = read_recent_history(*db);
        if (!left) return std::unexpected(std::move(left.error()));
        publish_history_event(HistoryWatchEvent::snapshot(std::move(*left)));
    }
    return removed;
}

// ---- Commands ----

CommandResult list_history(const CommandContext& context, const CommandInput&, CancelSignal) {
    std::vector<HistoryEntry> entries;
    {
        // Held for the read only; the JSON is built from the copied entries after it is released.
        std::lock_guard lock(history_db_lock());
        auto loaded = load_history_snapshot(context.app_data_dir);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        entries = std::move(*loaded);
    }
    ordered_json out;
    out["entries"] = entries_tree(entries);
    return history_compact(out);
}

CommandResult clear_history_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    static constexpr json::Field kFields[] = {{"sinceMs"}};
    static constexpr json::RecordSpec kSpec{"ClearInput", kFields};
    std::optional<std::uint64_t> since;
    auto read = detail::decode_input(input, kSpec, [&](std::size_t, json::Reader& r) {
        // An absent sinceMs leaves since empty, which clears the whole history; 0 instead deletes
        // by time, from 0 on.
        return json::read_optional(r, since, [&] { return r.read_unsigned(); });
    });
    if (!read) return std::unexpected(read.error());
    auto removed = clear_history(context.app_data_dir, since);
    if (!removed) return std::unexpected(std::move(removed.error()));
    ordered_json out;
    out["removed"] = *removed;
    return history_compact(out);
}

CommandResult remove_history_entry(const CommandContext& context, const CommandInput& input, CancelSignal) {
    static constexpr json::Field kFields[] = {{"id", true}};
    static constexpr json::RecordSpec kSpec{"IdInput", kFields};
    std::string id;
    auto read = detail::decode_input(input, kSpec,
                                     [&](std::size_t, json::Reader& r) { return json::read_into(id, r.read_string()); });
    if (!read) return std::unexpected(read.error());
    std::lock_guard lock(history_db_lock());
    auto db = open_history_db(context.app_data_dir);
    if (!db) return std::unexpected(std::move(db.error()));
    auto removed = run_delete(*db, "DELETE FROM history WHERE id = ?1", [&](sqlite3_stmt* s) {
        // The explicit length keeps any zero byte inside the id, and SQLITE_TRANSIENT makes SQLite
        // take its own copy.
        return sqlite3_bind_text(s, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    });
    if (!removed) return std::unexpected(std::move(removed.error()));
    // The id is the primary key, so the count is 0 or 1. On 0 nothing changed and no event is
    // sent.
    if (*removed == 0) return std::unexpected(OvAppError::resource_not_found("history entry not found: " + id));
    publish_history_event(HistoryWatchEvent::remove(std::move(id)));
    return std::string("null");
}

// ---- Events ----

HistoryWatchEvent HistoryWatchEvent::snapshot(std::vector<HistoryEntry> entries) {
    // Only the field that belongs to the kind is filled, here and in the two factories below;
    // history_event_json reads no other.
    HistoryWatchEvent event;
    event.kind = Kind::Snapshot;
    event.entries = std::move(entries);
    return event;
}
HistoryWatchEvent HistoryWatchEvent::upsert(HistoryEntry entry) {
    HistoryWatchEvent event;
    event.kind = Kind::Upsert;
    event.entry = std::move(entry);
    return event;
}
HistoryWatchEvent HistoryWatchEvent::remove(std::string id) {
    HistoryWatchEvent event;
    event.kind = Kind::Remove;
    event.id = std::move(id);
    return event;
}

std::string history_event_json(const HistoryWatchEvent& event) {
    ordered_json out;
    switch (event.kind) {
        case HistoryWatchEvent::Kind::Snapshot:
            out["kind"] = "snapshot";
            out["entries"] = entries_tree(event.entries);
            break;
        case HistoryWatchEvent::Kind::Upsert:
            out["kind"] = "upsert";
            out["entry"] = entry_tree(event.entry);
            break;
        case HistoryWatchEvent::Kind::Remove:
            out["kind"] = "remove";
            out["id"] = event.id;
            break;
    }
    return history_compact(out);
}

}  // namespace orvane::browser_shell
