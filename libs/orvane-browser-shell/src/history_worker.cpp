// Recording visits and titles: the browser's hooks queue them, one worker
// thread writes them to the history database in order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/thread_set.h"
#include "orvane/browser_shell/browser_shell.h"
#include "orvane/browser_shell/history.h"
#include "orvane/log/logging.h"
#include "bookmark_input.h"
#include "history_sql.h"
#include "shell_state.h"

namespace orvane::browser_shell {
namespace {

// Takes visits and page titles from the browser's threads, queues them, and writes them to SQLite
// on a single worker thread, so the queueing calls do not wait for the database.
// record_history_visit and update_history_title filter and queue; run_history_worker pops requests
// in order, passes titles through TitleSettling, and ends in record_visit or update_visit_title.
// Those two hold history_db_lock from opening the database until their feed events are published,
// so events come out in the order of the writes. The worker starts with the first queued request
// and drains the queue before it stops.
constexpr std::int64_t kMergeWindowMs = 5000;

using detail::Statement;

// The text after "://" up to the first "/", "?" or "#"; none without "://".
std::optional<std::pair<std::size_t, std::size_t>> authority_span(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const auto begin = scheme_end + 3;
    const auto end = std::min(url.find_first_of("/?#", begin), url.size());
    return std::pair{begin, end};
}

// The host part of a stored address for a row without a title: the
// authority without user information, or the address itself.
std::string fallback_title(std::string_view url) {
    const auto span = authority_span(url);
    if (!span) return std::string(url);
    auto authority = url.substr(span->first, span->second - span->first);
    // The last "@" ends the user information, so an "@" inside a password does not leak into the
    // title. A port stays: "user@host:8080" gives "host:8080".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(authority);
}

// SQLite integers are signed 64-bit; a larger unsigned value is capped at the maximum, since a
// plain cast would turn it into a negative time.
std::int64_t clamp_i64(std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// The sequence number keeps ids apart when two visits fall in the same millisecond. It restarts at
// 0 with the process, so the time part separates ids from different runs.
std::string new_history_id() {
    static std::atomic<std::uint64_t> sequence{0};
    return fmt::format("h{}-{}", detail::now_ms(), sequence.fetch_add(1));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the text may be a temporary.
// Indexes count from 1, unlike result columns, which count from 0.
bool bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
    return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// Runs a statement that returns no rows.
std::expected<void, OvAppError> run_done(HistoryDb& db, Statement& stmt) {
    // Checking ok() here lets callers pass a statement whose preparation failed and still get the
    // database's error. A returned row also counts as a failure.
    if (!stmt.ok() || sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(history_db_error(db.get()));
    return {};
}

std::expected<void, OvAppError> exec(HistoryDb& db, const char* sql) {
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(history_db_error(db.get()));
    return {};
}

// The first row of a prepared SELECT of id, url, title, visited_at_ms.
std::expected<std::optional<HistoryEntry>, OvAppError> first_entry(HistoryDb& db, Statement& stmt) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return std::unexpected(history_db_error(db.get()));
    auto entry = detail::entry_row(stmt.get());
    if (!entry) return std::unexpected(history_db_error("unexpected column type in history row"));
    return entry;
}

// Rolls back whatever was not committed when the visit ends early.
class Transaction {
public:
    explicit Transaction(HistoryDb& db) : db_(db) {}
    ~Transaction() {
        if (open_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    std::expected<void, OvAppError> begin() {
        auto begun = exec(db_, "BEGIN DEFERRED");
        // Stays false when BEGIN fails, so the destructor does not roll back a transaction that
        // was never opened.
        open_ = begun.has_value();
        return begun;
    }
    std::expected<void, OvAppError> commit() {
        auto done = exec(db_, "COMMIT");
        // A failed COMMIT leaves open_ set, and the destructor then rolls back.
        if (done) open_ = false;
        return done;
    }

private:
    HistoryDb& db_;
    bool open_ = false;
};

// What record_visit needs for its events after the commit: the id of the row that was updated or
// inserted, and the ids of the rows deleted to keep the list within its limit.
struct VisitOutcome {
    std::string id;
    std::vector<std::string> trimmed;
};

// Merges the visit into the newest row or inserts a new one, all in one transaction, so a failure
// at any step leaves the table as it was. The caller must hold the history lock and pass a time
// that is not negative.
std::expected<VisitOutcome, OvAppError> write_visit(HistoryDb& db, const std::string& url, std::string_view title,
                                                    std::int64_t at) {
    // Declared before the statements: locals are destroyed in reverse order, so on an early return
    // the statements are finalized before the rollback runs.
    Transaction txn(db);
    if (auto begun = txn.begin(); !begun) return std::unexpected(begun.error());
    const std::string key = url_match_key(url);
    const std::string trimmed_title(base::trim_white_space(title));
    VisitOutcome outcome;

    // Only the newest row of the whole table can absorb a visit. Going from page A to B and back
    // to A within the window therefore gives three rows. The rowid settles ties between equal
    // times.
    Statement newest(db.get(),
                     "SELECT id, normalized_url, visited_at_ms FROM history "
                     "ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1");
    if (!newest.ok()) return std::unexpected(history_db_error(db.get()));
    const int rc = sqlite3_step(newest.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(history_db_error(db.get()));
    std::optional<std::string> merge_id;
    if (rc == SQLITE_ROW) {
        auto id = detail::text_column(newest.get(), 0);
        auto stored_key = detail::text_column(newest.get(), 1);
        // A negative stored time is read as 0, which keeps the subtraction below from overflowing
        // when the new time is near the maximum.
        const auto stored_at = std::max<std::int64_t>(sqlite3_column_int64(newest.get(), 2), 0);
        // The window includes its last millisecond: with a row stored at 10000, a visit at 15000
        // differs by 5000 and merges, one at 15001 does not. A visit time earlier than the stored
        // one gives a negative difference and merges too.
        if (id && stored_key && *stored_key == key && at - stored_at < kMergeWindowMs + 1) merge_id = std::move(id);
    }

    if (merge_id) {
        // A visit without a title must not wipe the one already stored, so that case uses a
        // statement that leaves the column alone.
        const char* sql = trimmed_title.empty()
                              ? "UPDATE history SET url = ?1, normalized_url = ?2, visited_at_ms = ?3 WHERE id = ?4"
                              : "UPDATE history SET url = ?1, normalized_url = ?2, title = ?3, visited_at_ms = ?4 "
                                "WHERE id = ?5";
        Statement update(db.get(), sql);
        if (!update.ok()) return std::unexpected(history_db_error(db.get()));
        // The two statements number their parameters differently: the time is ?4 and the id ?5
        // with a title, ?3 and ?4 without. Counting up while binding serves both, provided the
        // binds keep the order of the SQL.
        int next = 1;
        bool bound = bind_text(update.get(), next++, url) && bind_text(update.get(), next++, key);
        if (!trimmed_title.empty()) bound = bound && bind_text(update.get(), next++, trimmed_title);
        bound = bound && sqlite3_bind_int64(update.get(), next++, at) == SQLITE_OK &&
                bind_text(update.get(), next, *merge_id);
        if (!bound) return std::unexpected(history_db_error(db.get()));
        if (auto done = run_done(db, update); !done) return std::unexpected(done.error());
        outcome.id = std::move(*merge_id);
    } else {
        outcome.id = new_history_id();
        const std::string stored_title = trimmed_title.empty() ? fallback_title(url) : trimmed_title;
        Statement insert(db.get(),
                         "INSERT INTO history (id, url, normalized_url, title, visited_at_ms) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!insert.ok() || !bind_text(insert.get(), 1, outcome.id) || !bind_text(insert.get(), 2, url) ||
            !bind_text(insert.get(), 3, key) || !bind_text(insert.get(), 4, stored_title) ||
            sqlite3_bind_int64(insert.get(), 5, at) != SQLITE_OK)
            return std::unexpected(history_db_error(db.get()));
        if (auto done = run_done(db, insert); !done) return std::unexpected(done.error());
        // Only an insert can push the table over its limit, so the merge path skips this. LIMIT -1
        // means no upper bound; the offset skips the newest kHistoryListLimit rows and everything
        // after them is deleted.
        Statement trim(db.get(),
                       "DELETE FROM history WHERE id IN ("
                       "SELECT id FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT -1 OFFSET ?1"
                       ") RETURNING id");
        if (!trim.ok() ||
            sqlite3_bind_int64(trim.get(), 1, static_cast<sqlite3_int64>(kHistoryListLimit)) != SQLITE_OK)
            return std::unexpected(history_db_error(db.get()));
        // RETURNING yields one row per deleted entry, so the statement is stepped until it reports
        // done, and any other result abandons the visit.
        for (;;) {
            const int step = sqlite3_step(trim.get());
            if (step == SQLITE_DONE) break;
            if (step != SQLITE_ROW) return std::unexpected(history_db_error(db.get()));
            if (auto id = detail::text_column(trim.get(), 0)) outcome.trimmed.push_back(std::move(*id));
        }
    }
    if (auto done = txn.commit(); !done) return std::unexpected(done.error());
    return outcome;
}

// Reads the row back so that the event carries what is stored, such as a title kept by a merge.
// The SQL must take one text parameter and select id, url, title and visited_at_ms in that order.
// Without subscribers the read is skipped; without a matching row nothing is published.
std::expected<void, OvAppError> publish_upsert(HistoryDb& db, const char* sql, std::string_view value) {
    if (history_feed_subscriber_count() == 0) return {};
    Statement read(db.get(), sql);
    if (!read.ok() || !bind_text(read.get(), 1, value)) return std::unexpected(history_db_error(db.get()));
    auto entry = first_entry(db, read);
    if (!entry) return std::unexpected(entry.error());
    if (*entry) publish_history_event(HistoryWatchEvent::upsert(std::move(**entry)));
    return {};
}

// ---- The worker -------------------------------------------------------------------

using detail::HistoryRequest;
using detail::RecordVisit;
using detail::UpdateTitle;

// Runs on the worker with no caller left to take an error, so failures are only logged. Without a
// data directory the request is dropped silently.
void run_history_request(const HistoryRequest& request) {
    const auto dir = bookmarks_data_dir();
    if (!dir) return;
    if (const auto* visit = std::get_if<RecordVisit>(&request)) {
        if (auto done = record_visit(*dir, visit->url, visit->title, visit->visited_at_ms); !done)
            log::warn(kHistoryLogTarget, "[BrowserHistory] record failed: {}", ovapp::to_string(done.error()));
        return;
    }
    const auto& title = std::get<UpdateTitle>(request);
    if (auto done = update_visit_title(*dir, title.url, title.title); !done)
        log::warn(kHistoryLogTarget, "[BrowserHistory] title update failed: {}", ovapp::to_string(done.error()));
}

// A page that sets its title again and again (a clock, a counter, the
// pointer's place) would have each one written: a title's first change is
// written at once, and the changes that follow within this time are written
// as one, the newest, when it is over.
constexpr auto kTitleSettle = std::chrono::milliseconds(500);

// The titles held back by kTitleSettle, by page.
class TitleSettling {
public:
    using Clock = std::chrono::steady_clock;

    // Whether `title` is to be written now; if not, it is held as its page's newest.
    bool write_now(const UpdateTitle& title, Clock::time_point now) {
        // Looks up the page by the same key that update_visit_title uses for its row, so addresses
        // that share a row share one settling time.
        auto& page = pages_[url_match_key(history_url(title.url))];
        // Time runs from the last write, not from the last change, so a page that never stops
        // changing is still written. Titles at 0, 100 and 300 ms: the first is written at once,
        // the second is held, the third replaces it and becomes due at 500.
        if (page.written_at && now - *page.written_at < kTitleSettle) {
            page.held = title;
            return false;
        }
        page.written_at = now;
        page.held.reset();  // older than this one
        return true;
    }
    // The held title of the page a visit goes to, to be written before it.
    std::optional<UpdateTitle> take_held(std::string_view url) {
        // Only the held title is taken. The page and its written_at stay, so a title that follows
        // the visit within the settling time is held in turn.
        const auto it = pages_.find(url_match_key(history_url(url)));
        if (it == pages_.end() || !it->second.held) return std::nullopt;
        return std::exchange(it->second.held, std::nullopt);
    }
    // The held titles whose time is over (all of them with `all`); pages
    // quiet for the whole time are forgotten.
    std::vector<UpdateTitle> take_due(Clock::time_point now, bool all) {
        std::vector<UpdateTitle> due;
        for (auto it = pages_.begin(); it != pages_.end();) {
            auto& page = it->second;
            // The caller passes the same now to write_now and take_due, so a title just held is
            // not judged over in the same round.
            const bool over = !page.written_at || now - *page.written_at >= kTitleSettle;
            if (page.held && (over || all)) {
                due.push_back(std::move(*page.held));
                page.held.reset();
                // Writing a held title starts a new settling time, so the page stays in the map
                // and its next quick change is held again.
                page.written_at = now;
                ++it;
            } else if (over && !page.held) {
                // erase returns the following iterator, which is why only the other branches
                // advance it. Forgetting quiet pages keeps the map from growing with each page
                // whose title was ever set.
                it = pages_.erase(it);
            } else {
                ++it;
            }
        }
        return due;
    }
    // When the next held title is due; none when none is held.
    std::optional<Clock::time_point> next_due() const {
        std::optional<Clock::time_point> next;
        for (const auto& [key, page] : pages_)
            if (page.held && page.written_at && (!next || *page.written_at + kTitleSettle < *next))
                next = *page.written_at + kTitleSettle;
        return next;
    }

private:
    // A held title implies a written_at, since write_now holds one only after an earlier write of
    // the same page.
    struct Page {
        std::optional<Clock::time_point> written_at;
        std::optional<UpdateTitle> held;
    };
    std::map<std::string, Page> pages_;
};

void run_history_worker(detail::HistoryRequestQueue& queue) {
    TitleSettling titles;
    for (;;) {
        std::unique_lock lock(queue.mutex);
        // The predicate covers spurious wakeups and a request or stop that arrived before the wait
        // began.
        const auto ready = [&] { return !queue.requests.empty() || queue.stopping; };
        // With a title held, the wait ends at its due time even if no request comes; otherwise the
        // worker sleeps until it is notified.
        if (const auto due = titles.next_due()) queue.changed.wait_until(lock, *due, ready);
        else queue.changed.wait(lock, ready);
        // Taken after the wait, so the time slept counts towards the settling time.
        const auto now = TitleSettling::Clock::now();
        // An empty queue here means that a held title is due or that the worker should stop.
        // Stopping is acted on only in this branch, so requests still queued are handled first.
        if (queue.requests.empty()) {
            const bool stopping = queue.stopping;
            lock.unlock();
            // Held titles and visits queued before the stop are still written.
            for (const auto& title : titles.take_due(now, stopping)) run_history_request(title);
            if (stopping) return;
            continue;
        }
        auto request = std::move(queue.requests.front());
        queue.requests.pop_front();
        // Released before any database work, so threads that queue a request do not wait for a
        // write.
        lock.unlock();
        bool write = true;
        if (const auto* title = std::get_if<UpdateTitle>(&request)) {
            write = titles.write_now(*title, now);
        } else if (auto held = titles.take_held(std::get<RecordVisit>(request).url)) {
            // Its page's earlier title goes to the entry it was meant for.
            run_history_request(*held);
        }
        // Also done on each request: under a steady stream the queue may never be found empty, and
        // held titles of other pages would otherwise wait without end.
        for (const auto& title : titles.take_due(now, false)) run_history_request(title);
        if (write) run_history_request(request);
    }
}

// Starts the state's worker once; false (logged) when no thread could be
// started, so the caller drops its request instead of ending the process.
bool history_worker_running(detail::ShellState& state) {
    // call_once counts a failed start as done, so it is not tried again and later requests are
    // dropped as well. The worker keeps a reference to the queue, which must outlive the thread.
    std::call_once(state.worker_once, [&state] {
        auto& queue = state.history_requests;
        auto started = state.worker_threads.start({"browser-history"}, [&queue] { run_history_worker(queue); }, [&queue] {
            {
                // Setting the flag under the mutex keeps the worker from missing it between
                // testing its predicate and going to sleep.
                std::lock_guard lock(queue.mutex);
                queue.stopping = true;
            }
            queue.changed.notify_all();
        });
        if (started) state.worker_running = true;
        else log::warn(kHistoryLogTarget, "[BrowserHistory] spawn browser-history worker: {}", started.error().message);
    });
    return state.worker_running;
}

void queue_history_request(HistoryRequest request) {
    detail::StateRef state;
    if (!history_worker_running(*state)) return;
    auto& queue = state->history_requests;
    {
        // The lock ends with this block, so the notified worker does not wake only to wait for the
        // mutex.
        std::lock_guard lock(queue.mutex);
        queue.requests.push_back(std::move(request));
    }
    queue.changed.notify_one();
}

}  // namespace

// Tests the match key instead of the raw text, so the scheme is judged in the same form in which
// pages are compared.
bool is_recordable_url(std::string_view url) {
    const auto key = url_match_key(url);
    return key.starts_with("http://") || key.starts_with("https://");
}

// Removes a password from the address but keeps the user name, so the password is not stored. In
// "user:pw@host:8080" the last "@" is at 7 and the first colon before it at 4; three characters go
// and "user@host:8080" remains. Without an "@", a colon belongs to the port and the text is only
// trimmed.
std::string history_url(std::string_view url) {
    std::string out(base::trim_white_space(url));
    const auto span = authority_span(out);
    if (!span) return out;
    const std::string_view authority(out.data() + span->first, span->second - span->first);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return out;
    const auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return out;
    out.erase(span->first + colon, at - colon);
    return out;
}

// An address that is not recordable counts as success and does not open the database.
std::expected<void, OvAppError> record_visit(const std::filesystem::path& app_data_dir, std::string_view url,
                                             std::string_view title, std::uint64_t visited_at_ms) {
    const std::string stored = history_url(url);
    if (!is_recordable_url(stored)) return {};
    std::lock_guard lock(history_db_lock());
    auto db = open_history_db(app_data_dir);
    if (!db) return std::unexpected(db.error());
    auto outcome = write_visit(*db, stored, title, clamp_i64(visited_at_ms));
    // write_visit has already built its error, so the handle can be tested for damage and then
    // replaced before the file is set aside. This visit is not retried; its error is still
    // returned.
    if (!outcome) {
        // Damage found part-way through a run: the next visit starts a fresh file.
        if (history_db_corrupt(db->get())) {
            *db = HistoryDb();
            (void)set_corrupt_history_aside(app_data_dir);
        }
        return std::unexpected(outcome.error());
    }
    // The visit is committed by now, so an error from here concerns only the event. If the visit
    // was older than all the rows kept, the trim removed it again: this read finds no row, and
    // only a remove event goes out.
    if (auto published = publish_upsert(*db, "SELECT id, url, title, visited_at_ms FROM history WHERE id = ?1",
                                        outcome->id);
        !published)
        return published;
    for (auto& id : outcome->trimmed) {
        if (history_feed_subscriber_count() == 0) break;
        publish_history_event(HistoryWatchEvent::remove(std::move(id)));
    }
    return {};
}

// Changes the newest row of the page and never creates one, so a title for a page without a visit
// has no effect. An empty title is ignored, which keeps the stored one.
std::expected<void, OvAppError> update_visit_title(const std::filesystem::path& app_data_dir, std::string_view url,
                                                   std::string_view title) {
    const std::string trimmed(base::trim_white_space(title));
    if (trimmed.empty() || !is_recordable_url(url)) return {};
    const std::string key = url_match_key(history_url(url));
    std::lock_guard lock(history_db_lock());
    auto db = open_history_db(app_data_dir);
    if (!db) return std::unexpected(db.error());
    Statement update(db->get(),
                     "UPDATE history SET title = ?1 WHERE title <> ?1 AND id = ("
                     "SELECT id FROM history WHERE normalized_url = ?2 "
                     "ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1)");
    if (!update.ok() || !bind_text(update.get(), 1, trimmed) || !bind_text(update.get(), 2, key))
        return std::unexpected(history_db_error(db->get()));
    if (auto done = run_done(*db, update); !done) return done;
    // Zero changes means that the page has no row or already has this title; either way
    // subscribers have nothing to learn.
    if (sqlite3_changes(db->get()) == 0) return {};
    // Uses the same key and order as the subquery above, so under the lock it reads back the row
    // that was just changed.
    return publish_upsert(*db,
                          "SELECT id, url, title, visited_at_ms FROM history WHERE normalized_url = ?1 "
                          "ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1",
                          key);
}

void record_history_visit(std::string_view url, std::string_view title) {
    const std::string trimmed(base::trim_white_space(url));
    if (!is_recordable_url(trimmed)) return;
    // The time is taken when the visit is queued, so a busy worker does not shift it. The texts
    // are copied because the views may not outlive this call.
    queue_history_request(RecordVisit{trimmed, std::string(title), detail::now_ms()});
}

void update_history_title(std::string_view url, std::string_view title) {
    const std::string trimmed(base::trim_white_space(title));
    if (trimmed.empty() || !is_recordable_url(url)) return;
    queue_history_request(UpdateTitle{std::string(url), trimmed});
}

}  // namespace orvane::browser_shell
