// The history database, its commands and its change feed.
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <nlohmann/json.hpp>

#include "orvane/browser_shell/browser_shell_state.h"
#include "orvane/browser_shell/history.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/service/native_runtime.h"
#include "orvane/app_context/context_owner.h"
#include "orvane/service/host_services.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Kind = OvAppError::Kind;

std::string history_error_of(const CommandResult& r) { return r ? std::string("(success)") : ovapp::to_string(r.error()); }

class HistoryTest : public ::testing::Test {
protected:
    BrowserShellState shell_state;  // first: its worker ends before the folder goes
    // Rows go in as the recorder would put them (one statement, bound values).
    void insert(const std::vector<std::tuple<std::string, std::int64_t>>& rows) {
        std::lock_guard lock(history_db_lock());
        auto db = open_history_db(dir.path());
        ASSERT_TRUE(db.has_value()) << ovapp::to_string(db.error());
        ASSERT_EQ(sqlite3_exec(db->get(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db->get(), "INSERT INTO history VALUES (?1, ?2, ?2, ?3, ?4)", -1, &stmt, nullptr),
                  SQLITE_OK);
        for (const auto& [id, at] : rows) {
            const auto url = "https://site.example/" + id;
            sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, ("T " + id).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 4, at);
            EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        ASSERT_EQ(sqlite3_exec(db->get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ordered_json list() {
        auto answer = list_history(context, std::nullopt, nullptr);
        EXPECT_TRUE(answer.has_value()) << history_error_of(answer);
        return answer ? ordered_json::parse(*answer) : ordered_json();
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        const auto listed = list();
        for (const auto& e : listed["entries"]) ids.push_back(e["id"].get<std::string>());
        return ids;
    }

    ostrel::testing::TempDir dir;
    CommandContext context{dir.path(), {}, {}};
};

TEST_F(HistoryTest, AFreshDirectoryListsEmptyAndGetsTheTableSecureDeleteAndWal) {
    EXPECT_EQ(list_history(context, std::string("[1,2]"), nullptr), R"({"entries":[]})") << "input is ignored";
    ASSERT_TRUE(fs::exists(history_file_path(dir.path())));
    std::lock_guard lock(history_db_lock());
    auto db = open_history_db(dir.path());
    ASSERT_TRUE(db.has_value());
    auto pragma = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db->get(), sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return value;
    };
    EXPECT_EQ(pragma("PRAGMA secure_delete"), "1");
    EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma("PRAGMA synchronous"), "1") << "NORMAL";
    EXPECT_EQ(pragma("SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('history') ORDER BY cid)"),
              "id,url,normalized_url,title,visited_at_ms");
    EXPECT_EQ(pragma("SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN "
                     "('history_visited_at','history_normalized_url')"),
              "2");
}

TEST_F(HistoryTest, ListsNewestFirstWithTheLaterRowFirstOnEqualTimesAndNegativeTimesAsZero) {
    insert({{"old", 10}, {"tie1", 50}, {"tie2", 50}, {"new", 90}, {"neg", -5}});
    const auto got = list();
    EXPECT_EQ(got["entries"][0].dump(), R"({"id":"new","url":"https://site.example/new","title":"T new","visitedAtMs":90})");
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"new", "tie2", "tie1", "old", "neg"}));
    EXPECT_EQ(got["entries"][4]["visitedAtMs"], 0);
}

TEST_F(HistoryTest, ListsAtMostTheNewestTenThousand) {
    std::vector<std::tuple<std::string, std::int64_t>> rows;
    for (int i = 0; i <= 10'000; ++i) rows.emplace_back(fmt::format("r{}", i), i);
    insert(rows);
    const auto ids = listed_ids();
    ASSERT_EQ(ids.size(), 10'000u);
    EXPECT_EQ(ids.front(), "r10000");
    EXPECT_EQ(ids.back(), "r1") << "the oldest row is the one left out";
}

TEST_F(HistoryTest, AnUnreadableRowFailsTheWholeRead) {
    insert({{"a", 1}});
    {
        std::lock_guard lock(history_db_lock());
        auto db = open_history_db(dir.path());
        ASSERT_TRUE(db.has_value());
        ASSERT_EQ(sqlite3_exec(db->get(), "INSERT INTO history VALUES ('b','u','u','t','not a time')", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
    }
    const auto answer = list_history(context, std::nullopt, nullptr);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, Kind::Runtime);
    EXPECT_TRUE(answer.error().message.starts_with("browser history database: ")) << answer.error().message;
}

TEST_F(HistoryTest, ClearingByRangeOrWhole) {
    struct Case {
        const char* input;
        std::uint64_t removed;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"{}", 4, {}},
        {R"({"sinceMs":null})", 4, {}},
        {"[null]", 4, {}},
        {R"({"sinceMs":0})", 3, {"neg"}},
        {R"({"sinceMs":50})", 2, {"a", "neg"}},
        {R"({"sinceMs":18446744073709551615})", 0, {"c", "b", "a", "neg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        {
            std::lock_guard lock(history_db_lock());
            auto db = open_history_db(dir.path());
            ASSERT_TRUE(db.has_value());
            ASSERT_EQ(sqlite3_exec(db->get(), "DELETE FROM history", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        insert({{"neg", -1}, {"a", 10}, {"b", 50}, {"c", 90}});
        EXPECT_EQ(clear_history_command(context, std::string(c.input), nullptr),
                  fmt::format(R"({{"removed":{}}})", c.removed));
        EXPECT_EQ(listed_ids(), c.left);
    }
}

TEST_F(HistoryTest, ClearingEverythingTruncatesTheLog) {
    ASSERT_EQ(list_history(context, std::nullopt, nullptr), R"({"entries":[]})");
    // An idle second connection keeps the log file from going away with the last close.
    sqlite3* idle = nullptr;
    ASSERT_EQ(sqlite3_open(history_file_path(dir.path()).c_str(), &idle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(idle, "SELECT count(*) FROM history", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::tuple<std::string, std::int64_t>> rows;
    for (int i = 0; i < 500; ++i) rows.emplace_back(fmt::format("row-{}-{}", i, std::string(200, 'x')), i);
    insert(rows);
    const auto wal = fs::path(history_file_path(dir.path()).string() + "-wal");
    EXPECT_TRUE(fs::exists(wal) && fs::file_size(wal) > 0);
    EXPECT_EQ(clear_history_command(context, std::string("{}"), nullptr), R"({"removed":500})");
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_EQ(fs::file_size(wal), 0u);
    sqlite3_close(idle);
}

TEST_F(HistoryTest, CommandInputErrors) {
    struct Case {
        CommandResult (*command)(const CommandContext&, const CommandInput&, CancelSignal);
        CommandInput input;
        std::string prefix;
    };
    const Case cases[] = {
        {clear_history_command, std::nullopt, "Missing input"},
        {clear_history_command, std::string(R"({"sinceMs":-1})"), "Invalid input JSON: "},
        {clear_history_command, std::string(R"({"sinceMs":1.5})"), "Invalid input JSON: "},
        {remove_history_entry, std::nullopt, "Missing input"},
        {remove_history_entry, std::string("{}"), "Invalid input JSON: "},
    };
    for (const auto& c : cases) {
        const auto answer = c.command(context, c.input, nullptr);
        ASSERT_FALSE(answer.has_value()) << c.input.value_or("(none)");
        EXPECT_EQ(answer.error().kind, Kind::InvalidParameter);
        EXPECT_TRUE(answer.error().message.starts_with(c.prefix)) << answer.error().message;
    }
}

TEST_F(HistoryTest, AFolderThatCannotBeMadeIsAnIoError) {
    ostrel::testing::write_file(dir.path() / "app_state", "a file where the folder goes");
    const auto answer = list_history(context, std::nullopt, nullptr);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, Kind::IoError);
    EXPECT_TRUE(answer.error().message.starts_with("mkdir ")) << answer.error().message;
}

// A damaged file is moved aside, with its log, and a fresh one takes its place,
// so history works again in this run and the next start does not meet it.
TEST_F(HistoryTest, ADamagedDatabaseIsSetAsideAndAFreshOneStarted) {
    const auto file = history_file_path(dir.path());
    log::testing::LogCapture logs;
    const std::string garbage(8192, 'x');
    ostrel::testing::write_file(file, garbage);
    ostrel::testing::write_file(file.string() + "-wal", "old log");
    EXPECT_EQ(list_history(context, std::nullopt, nullptr), R"({"entries":[]})");
    EXPECT_TRUE(ostrel::testing::read_file(file.string() + ".corrupt") == garbage);
    const fs::path wal = file.string() + "-wal";
    EXPECT_FALSE(fs::exists(wal) && ostrel::testing::read_file(wal) == "old log") << "the old log never meets the fresh file";
    EXPECT_EQ(logs.count_containing("[BrowserHistory] corrupt " + file.string() + ": set aside as " + file.string() +
                                    ".corrupt; starting fresh"),
              1u);
    ASSERT_TRUE(record_visit(dir.path(), "https://a.example/", "A", 5).has_value());
    EXPECT_EQ(listed_ids().size(), 1u);

    // Damage found below a sound first page: the read fails once, the file
    // goes aside beside the first one, and the next read starts fresh.
    {
        std::lock_guard lock(history_db_lock());
        auto db = open_history_db(dir.path());
        ASSERT_TRUE(db.has_value());
        ASSERT_EQ(sqlite3_exec(db->get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    std::string bytes = ostrel::testing::read_file(file);
    ASSERT_GT(bytes.size(), 4096u);
    std::fill(bytes.begin() + 4096, bytes.end(), '\xa5');
    ostrel::testing::write_file(file, bytes);
    const auto damaged = list_history(context, std::nullopt, nullptr);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(fs::file_size(file.string() + ".corrupt.1"), bytes.size()) << "beside the first, never over it";
    EXPECT_EQ(list_history(context, std::nullopt, nullptr), R"({"entries":[]})");
    EXPECT_EQ(logs.count_containing("[BrowserHistory] corrupt "), 2u);
}

TEST_F(HistoryTest, RemovingAStoredIdPublishesItAndAnUnknownIdIsNotFoundAndSilent) {
    insert({{"a", 1}, {"b", 2}});
    auto feed = history_change_feed().subscribe();
    const auto missing = remove_history_entry(context, std::string(R"({"id":"zzz"})"), nullptr);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, Kind::ResourceNotFound);
    EXPECT_EQ(missing.error().message, "history entry not found: zzz");
    EXPECT_FALSE(feed.try_recv().has_value());

    EXPECT_EQ(remove_history_entry(context, std::string(R"(["a"])"), nullptr), "null");
    auto event = feed.try_recv();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(history_event_json(*event), R"({"kind":"remove","id":"a"})");
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"b"}));
}

TEST_F(HistoryTest, ClearingPublishesWhatIsLeftOnlyWhenSomeoneWatches) {
    insert({{"a", 1}, {"b", 2}});
    ASSERT_TRUE(clear_history(dir.path(), 2).has_value());
    {
        auto feed = history_change_feed().subscribe();
        ASSERT_TRUE(clear_history(dir.path(), 99).has_value());
        auto event = feed.try_recv();
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(history_event_json(*event),
                  R"({"kind":"snapshot","entries":[{"id":"a","url":"https://site.example/a","title":"T a","visitedAtMs":1}]})");
        EXPECT_FALSE(feed.try_recv().has_value());
    }
    EXPECT_EQ(history_feed_subscriber_count(), 0u);
}

// ---- Recording visits ----

class HistoryRecordTest : public HistoryTest {
protected:
    void visit(std::string_view url, std::string_view title, std::uint64_t at) {
        auto done = record_visit(dir.path(), url, title, at);
        EXPECT_TRUE(done.has_value()) << ovapp::to_string(done.error());
    }
    std::vector<ordered_json> entries() { return list()["entries"].get<std::vector<ordered_json>>(); }
    std::vector<HistoryWatchEvent> drain(messaging::BroadcastReceiver<HistoryWatchEvent>& feed) {
        std::vector<HistoryWatchEvent> events;
        while (auto got = feed.try_recv()) events.push_back(std::move(*got));
        return events;
    }
};

TEST_F(HistoryRecordTest, TheTableKeepsTheNewestTenThousandAndWatchersSeeUpsertThenRemove) {
    std::vector<std::tuple<std::string, std::int64_t>> rows;
    for (int i = 0; i < 10'000; ++i) rows.emplace_back(fmt::format("r{}", i), 1'000 + i);
    insert(rows);
    auto feed = history_change_feed().subscribe();
    visit("https://new.example/", "New", 1'000'000);
    auto events = drain(feed);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, HistoryWatchEvent::Kind::Upsert);
    EXPECT_EQ(events[0].entry.url, "https://new.example/");
    EXPECT_EQ(events[1], HistoryWatchEvent::remove("r0"));
    auto ids = listed_ids();
    ASSERT_EQ(ids.size(), 10'000u);
    EXPECT_EQ(ids.front(), events[0].entry.id);
    EXPECT_EQ(ids.back(), "r1");

    // Older than everything kept: inserted and trimmed again at once.
    visit("https://old.example/", "", 5);
    events = drain(feed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, HistoryWatchEvent::Kind::Remove);
    EXPECT_EQ(listed_ids().size(), 10'000u);
}

TEST_F(HistoryRecordTest, AVisitToTheNewestEntrysPageWithinFiveSecondsMergesIntoIt) {
    visit("https://example.com/a#x", "First", 10'000);
    visit("https://EXAMPLE.com/a/", "", 15'000);  // same match key, exactly 5000 ms later
    auto got = entries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["visitedAtMs"], 15'000);
    EXPECT_EQ(got[0]["title"], "First") << "an empty title keeps the stored one";
    EXPECT_EQ(got[0]["url"], "https://EXAMPLE.com/a/");
    visit("https://example.com/a", "Second", 16'000);
    EXPECT_EQ(entries()[0]["title"], "Second");
    visit("https://example.com/a", "", 21'001);  // 5001 ms after the newest
    EXPECT_EQ(entries().size(), 2u);
    visit("https://example.com/b", "", 21'002);
    visit("https://example.com/a", "", 21'003);  // the newest is b now
    EXPECT_EQ(entries().size(), 4u);
}

TEST_F(HistoryRecordTest, OnlyWebAddressesAreKeptAndNoPasswordIsStored) {
    for (const char* url : {"about:blank", "file:///c:/x", "ftp://host/", "orvane://history", "   "})
        visit(url, "t", 1);
    EXPECT_TRUE(entries().empty());
    visit("  HTTP://EXAMPLE.COM  ", "", 1);
    visit("https://Example.com:8080/p?q", " ", 10'000);
    visit("https://user:secret@site.example/p", "", 20'000);
    auto got = entries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["url"], "https://user@site.example/p");
    EXPECT_EQ(got[0]["title"], "site.example");
    EXPECT_EQ(got[1]["title"], "Example.com:8080");
    EXPECT_EQ(got[2]["url"], "HTTP://EXAMPLE.COM");
    std::lock_guard lock(history_db_lock());
    auto db = open_history_db(dir.path());
    ASSERT_TRUE(db.has_value());
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->get(), "SELECT count(*) FROM history WHERE url LIKE '%secret%' OR "
                                            "normalized_url LIKE '%secret%' OR normalized_url = 'http://example.com'",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1) << "only the normalised plain address matches";
    sqlite3_finalize(stmt);
}

TEST_F(HistoryRecordTest, ATitleChangesOnlyTheNewestEntryOfItsPageAndOnlyWhenItDiffers) {
    visit("https://example.com/a", "Old", 1);
    visit("https://example.com/b", "B", 10'000);
    visit("https://example.com/a", "Old", 20'000);
    auto feed = history_change_feed().subscribe();
    ASSERT_TRUE(update_visit_title(dir.path(), "https://example.com/a#top", "Old").has_value());
    ASSERT_TRUE(update_visit_title(dir.path(), "https://never.example/", "X").has_value());
    ASSERT_TRUE(update_visit_title(dir.path(), "https://example.com/a", "  ").has_value());
    EXPECT_TRUE(drain(feed).empty());
    ASSERT_TRUE(update_visit_title(dir.path(), "https://example.com/a/", " New ").has_value());
    auto events = drain(feed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].entry.title, "New");
    auto got = entries();
    EXPECT_EQ(got[0]["title"], "New");
    EXPECT_EQ(got[2]["title"], "Old") << "only the newest entry of the page";
}

// The hooks queue for the worker. A page that sets its title on every pointer
// move has its first title written at once and the rest as one, its newest.
TEST_F(HistoryRecordTest, TheHooksQueueForTheWorkerWhichRecordsInTheHostsFolderAndABurstOfTitlesOnce) {
    app_context::AppContext context;
    service::HostServices services;
    service::install_app_data_dir(dir.path());
    auto feed = history_change_feed().subscribe();
    record_history_visit("https://hooked.example/page", "");
    update_history_title("https://hooked.example/page", "Hooked");
    constexpr int kChanges = 50;
    for (int i = 1; i < kChanges; ++i) update_history_title("https://hooked.example/page", fmt::format("T{}", i));
    const std::string newest = fmt::format("T{}", kChanges - 1);
    std::vector<HistoryWatchEvent> events;
    while (events.empty() || events.back().entry.title != newest) {
        auto got = feed.recv();  // the worker's events, in order
        ASSERT_TRUE(got.has_value());
        events.push_back(std::move(*got));
    }
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].entry.title, "hooked.example");
    EXPECT_EQ(events[1].entry.title, "Hooked");
    EXPECT_EQ(events[0].entry.id, events[1].entry.id);
    // A machine that stalls the burst for the whole settling time adds one.
    EXPECT_LT(events.size(), 10u) << "each title was written";
    EXPECT_EQ(entries()[0]["title"], newest);
}

// An owner's end lets its worker write every queued visit and every title
// held back, and joins it; the next owner's feed and queue start empty.
TEST(BrowserShellStateOwner, ItsEndWritesTheQueuedVisitsAndTitlesAndJoinsItsWorker) {
    ostrel::testing::TempDir dir;
    app_context::AppContext context;
    service::HostServices services;
    service::install_app_data_dir(dir.path());
    {
        BrowserShellState owner;
        record_history_visit("https://queued.example/a", "A");
        record_history_visit("https://queued.example/b", "B");
        for (const char* title : {"First", "Second", "Newest"}) update_history_title("https://queued.example/b", title);
    }
    BrowserShellState next;
    EXPECT_EQ(history_feed_subscriber_count(), 0u);
    const CommandContext command{dir.path(), {}, {}};
    const auto listed = list_history(command, std::string(), nullptr);
    ASSERT_TRUE(listed.has_value()) << history_error_of(listed);
    EXPECT_NE(listed->find("https://queued.example/a"), std::string::npos) << *listed;
    EXPECT_NE(listed->find("https://queued.example/b"), std::string::npos) << *listed;
    EXPECT_NE(listed->find("Newest"), std::string::npos) << *listed;
}

TEST(HistoryEventTest, UpsertJson) {
    EXPECT_EQ(history_event_json(HistoryWatchEvent::upsert({"i", "u", "t\"", 7})),
              R"({"kind":"upsert","entry":{"id":"i","url":"u","title":"t\"","visitedAtMs":7}})");
}

// ---- Watch ----

class HistoryWatchTest : public HistoryTest {
protected:
    void SetUp() override { context.executor = io.get_executor(); }
    WatchMessage next(WatchReceiver& rx) {
        auto got = rx.receive_for(ostrel::testing::kWaitLimit);  // patience, not a timing
        EXPECT_TRUE(got.has_value());
        return got ? std::move(*got) : WatchMessage(std::unexpected(OvAppError::runtime("nothing came")));
    }
    static std::string kind_of(const WatchMessage& m) {
        return m ? ordered_json::parse(*m)["kind"].get<std::string>() : ovapp::to_string(m.error());
    }
    asio::io_context io;
};

TEST_F(HistoryWatchTest, ASnapshotFirstThenEachChangeInOrderAndCancelEndsQuietly) {
    insert({{"a", 1}, {"b", 2}});
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    auto rx = watch_history(context, std::nullopt, cancel);
    std::jthread runner([&] { io.run(); });
    const auto first = next(rx);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(ordered_json::parse(*first)["entries"].size(), 2u);
    while (history_feed_subscriber_count() == 0) std::this_thread::yield();  // subscribed before the snapshot
    publish_history_event(HistoryWatchEvent::upsert({"c", "https://c.example", "C", 3}));
    EXPECT_EQ(remove_history_entry(context, std::string(R"({"id":"a"})"), nullptr), "null");
    EXPECT_EQ(clear_history_command(context, std::string("{}"), nullptr), R"({"removed":1})");
    EXPECT_EQ(kind_of(next(rx)), "upsert");
    EXPECT_EQ(next(rx), R"({"kind":"remove","id":"a"})");
    EXPECT_EQ(next(rx), R"({"kind":"snapshot","entries":[]})");
    cancel->fire();
    EXPECT_EQ(rx.receive_for(ostrel::testing::kWaitLimit).error(), messaging::RecvError::Closed) << "no error message";
}

TEST_F(HistoryWatchTest, ALaggingWatcherGetsASnapshotFromTheDatabaseThenWhatTheFeedKept) {
    insert({{"stored", 5}});
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    auto rx = watch_history(context, std::nullopt, cancel);
    std::optional<WatchMessage> first;
    while (!first) {
        if (auto got = rx.try_receive())
            first = std::move(*got);
        else
            io.run_one();
    }
    ASSERT_TRUE(first->has_value());
    // 40 events while the watcher's executor does not run: it falls 8 behind.
    for (int n = 1; n <= 40; ++n) publish_history_event(HistoryWatchEvent::remove(fmt::format("x{}", n)));
    std::jthread runner([&] { io.run(); });
    const auto resync = next(rx);
    ASSERT_TRUE(resync.has_value());
    EXPECT_EQ(ordered_json::parse(*resync)["entries"][0]["id"], "stored") << "read from the database";
    for (int n = 9; n <= 40; ++n) EXPECT_EQ(next(rx), fmt::format(R"({{"kind":"remove","id":"x{}"}})", n));
    cancel->fire();
}

TEST_F(HistoryWatchTest, AWatchWhoseDatabaseCannotBeOpenedSendsOnlyTheError) {
    ostrel::testing::write_file(dir.path() / "app_state", "not a folder");
    auto rx = watch_history(context, std::nullopt, nullptr);
    io.run();
    const auto message = next(rx);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().kind, Kind::IoError);
    EXPECT_EQ(rx.try_receive().error(), messaging::RecvError::Closed);
}

}  // namespace
}  // namespace orvane::browser_shell
