#pragma once
// Inside the browser shell: the small SQLite helpers the history's readers
// and its recording worker share.
#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>

#include "orvane/browser_shell/history.h"

namespace orvane::browser_shell {

inline constexpr std::string_view kHistoryLogTarget = "orvane_browser_shell::history";

// The connection's last failure says the file is damaged or no database at all.
bool history_db_corrupt(sqlite3* db);
// Moves the database (with its write-ahead log) to the first free name of
// "<file>.corrupt", "<file>.corrupt.1", ... and logs it, so that the next open
// starts a fresh one and the damaged one is kept, never overwritten. The
// caller holds history_db_lock() and has closed its connection.
std::expected<std::filesystem::path, std::error_code> set_corrupt_history_aside(
    const std::filesystem::path& app_data_dir);

}  // namespace orvane::browser_shell

namespace orvane::browser_shell::detail {

// A prepared statement, finalised when it goes.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK && stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// Text of a column that must hold text.
inline std::optional<std::string> text_column(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// The entry of a row read as id, url, title, visited_at_ms; none when a
// column holds another type. A negative time reads as 0.
inline std::optional<HistoryEntry> entry_row(sqlite3_stmt* stmt) {
    auto id = text_column(stmt, 0);
    auto url = text_column(stmt, 1);
    auto title = text_column(stmt, 2);
    if (!id || !url || !title || sqlite3_column_type(stmt, 3) != SQLITE_INTEGER) return std::nullopt;
    const auto at = sqlite3_column_int64(stmt, 3);
    return HistoryEntry{std::move(*id), std::move(*url), std::move(*title), at < 0 ? 0 : static_cast<std::uint64_t>(at)};
}

}  // namespace orvane::browser_shell::detail
