/*
 * Checks the store of notification intents on two levels: functions given a NavigationIntentStore,
 * and functions that use the shared one reached through lock_navigation_intents. Many tests put a
 * hand-written file on disk, run a load, recovery or write, and compare the records in memory, the
 * file and the log. The later tests follow an intent from its reservation as pending to its commit
 * as posted and across a restart, then try the size limits and a failing write. A store must be
 * configured with a directory before it can load from or write to it.
 */
#include "orvane/service/navigation_intents.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/log/testing/log_capture.h"
#include "orvane/service/host_services.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/durable_faults.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Messages are fetched for this log target alone, so lines logged under other targets do not
// disturb the comparisons.
constexpr std::string_view kTarget = "orvane_service::navigation::intent";

// The text is compact and keeps the key order of the writer, so it can be compared with written
// output byte for byte. What is passed as extra lands before the closing brace: ",\"v\":2" repeats
// the key v, and the later value wins when parsed.
std::string record(std::string_view id, std::string_view status, std::string_view extra = "") {
    return fmt::format(R"({{"v":1,"scope":"orvane/prod","owner":"app.a","id":"{}","generation":3,)"
                       R"("token":"tok-{}","target":{{"kind":"activate"}},"createdMs":5,"status":"{}"{}}})",
                       id, id, status, extra);
}

// The app_state folder is not created here, so a test can tell whether the code under test made
// it. A test that needs a file writes it first.
class NavigationIntents : public ::testing::Test {
protected:
    // A new process: an empty, unconfigured store.
    void restart() {
        services_.reset();
        services_.emplace();
    }

    // The functions that take no store work on the one belonging to this object. Replacing it
    // therefore loses the records in memory but keeps the files in temp, as a process restart
    // does.
    std::optional<HostServices> services_{std::in_place};

    ostrel::testing::TempDir temp;
    fs::path dir() const { return temp.path() / "app_state"; }
    fs::path file() const { return dir() / "navigation-intents.json"; }
};

// Of the seven elements only n2 and n6 survive. The logged count is 2, for the pending n1 and n4;
// the three elements that do not read are left out of it.
TEST_F(NavigationIntents, RecoverDropsUnconfirmedAndRewritesTheFile) {
    // Two unconfirmed records, one posted, one consumed, and elements that do
    // not read (wrong status case, wrong version, not an object).
    ostrel::testing::write_file(file(), "{\"v\":1,\"nextGeneration\":7,\"records\":[" + record("n1", "pending") + "," +
                           record("n2", "posted") + "," + record("n3", "Posted") + "," + record("n4", "pending") +
                           "," + record("n5", "posted", ",\"v\":2") + ",5," + record("n6", "consumed") + "]}");
    log::testing::LogCapture logs;

    recover_navigation_intents(dir());

    EXPECT_EQ(logs.messages(kTarget),
              std::vector<std::string>{"dropped 2 unconfirmed notification intent(s) from a previous run"});
    const auto written = ordered_json::parse(ostrel::testing::read_file(file()));
    // The counter comes from the file and is not worked out from the records, whose generation is
    // 3.
    EXPECT_EQ(written["nextGeneration"], 7);
    ASSERT_EQ(written["records"].size(), 2u);
    EXPECT_EQ(written["records"][0]["id"], "n2");
    EXPECT_EQ(written["records"][1]["id"], "n6");
    // Compact, keys in the file's order.
    EXPECT_EQ(written["records"][0].dump(), record("n2", "posted"));
    // The input records contain no spaces, so a space here could only come from the writer's
    // formatting.
    EXPECT_EQ(ostrel::testing::read_file(file()).find(' '), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() / "navigation-intents.json.tmp"));

    auto store = lock_navigation_intents();
    ASSERT_EQ(store->records.size(), 2u);
    EXPECT_EQ(store->records[0].owner, "app.a");
    // This is n6, which is consumed: a consumed record counts as confirmed just like a posted one.
    EXPECT_TRUE(store->records[1].confirmed());
}

// The spaces in the original are deliberate. A rewrite would produce compact text, so equal bytes
// show that the file was not written again.
TEST_F(NavigationIntents, RecoverWithNothingToDropLeavesTheFileAlone) {
    const std::string original = "{ \"v\": 1, \"records\": [" + record("n1", "posted") + "] }";
    ostrel::testing::write_file(file(), original);
    log::testing::LogCapture logs;

    recover_navigation_intents(dir());

    EXPECT_TRUE(logs.messages(kTarget).empty());
    EXPECT_EQ(ostrel::testing::read_file(file()), original);
    EXPECT_EQ(lock_navigation_intents()->records.size(), 1u);
}

// The counter and the records are read independently: with records given as an object the counter
// 4 is still taken, while a counter of -1 falls back to 0. Neither of these is logged, unlike text
// that is not JSON.
TEST_F(NavigationIntents, UnreadableOrOddFilesStartEmpty) {
    struct Case {
        std::string name;
        std::optional<std::string> content;  // none: no file
        std::uint64_t next_generation;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, 0, {}},
        {"not json", "{\"records\":[", 0, {"navigation intent store is unreadable; starting empty"}},
        {"records not an array", R"({"v":1,"nextGeneration":4,"records":{}})", 4, {}},
        {"generation not unsigned", R"({"nextGeneration":-1,"records":[]})", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        if (c.content) ostrel::testing::write_file(file(), *c.content);
        log::testing::LogCapture logs;
        // Recovery reads the folder anew on each call, even within one process; otherwise the
        // third case could not change the counter to 4.
        recover_navigation_intents(dir());
        EXPECT_EQ(logs.messages(kTarget), c.messages);
        // The handle ends with the loop body, so it is given back before the next case recovers.
        auto store = lock_navigation_intents();
        EXPECT_TRUE(store->records.empty());
        EXPECT_EQ(store->next_generation, c.next_generation);
    }
}

// Clearing the records in memory makes a second read visible, since the file still holds n1.
// Configuring again, even with the same folder, is what allows the next load to read.
TEST_F(NavigationIntents, LoadsOncePerConfiguration) {
    ostrel::testing::write_file(file(), "{\"records\":[" + record("n1", "posted") + "]}");
    auto store = lock_navigation_intents();
    configure_navigation_intents(*store, dir());
    load_navigation_intents(*store);
    store->records.clear();
    load_navigation_intents(*store);
    EXPECT_TRUE(store->records.empty()) << "a second load reads nothing";
    configure_navigation_intents(*store, dir());
    load_navigation_intents(*store);
    EXPECT_EQ(store->records.size(), 1u);
}

// An unconfigured store reports success without writing, so callers need no special case for it.
TEST_F(NavigationIntents, WritingWithoutADirectoryTouchesNothing) {
    auto store = lock_navigation_intents();
    store->records.push_back({});
    EXPECT_TRUE(write_navigation_intents_file(*store));
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// A regular file stands where a parent folder is needed, so creating the folder fails on the first
// try and again on the retry. The function returns nothing to check, and the given word "recover"
// appears only in the final message.
TEST_F(NavigationIntents, PersistRetriesOnceThenLogs) {
    ostrel::testing::write_file(temp.path() / "blocker", "a file where the folder should be");
    NavigationIntentStore store;
    store.directory = temp.path() / "blocker" / "app_state";
    log::testing::LogCapture logs;

    persist_navigation_intents(store, "recover");

    const auto messages = logs.messages(kTarget);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].starts_with("navigation intent store persist retrying after create ")) << messages[0];
    EXPECT_TRUE(messages[1].starts_with("navigation intent store persist failed (recover): create ")) << messages[1];
}

TEST_F(NavigationIntents, PurgeKeepsConsumedRecordsForADay) {
    NavigationIntentStore store;
    auto add = [&](std::string id, IntentStatus status, std::uint64_t created) {
        NavigationIntentRecord r;
        r.id = std::move(id);
        r.status = status;
        r.created_ms = created;
        store.records.push_back(r);
    };
    // The value is large enough for the unsigned subtractions below. With a keep time of one day,
    // 86'400'000 ms, the oldest consumed record is created at 13'599'999.
    const std::uint64_t now = 100'000'000;
    add("old consumed", IntentStatus::Consumed, now - kConsumedIntentKeepMs - 1);
    add("day-old consumed", IntentStatus::Consumed, now - kConsumedIntentKeepMs);
    // A clock set back can leave a record created after now. A plain unsigned now - created would
    // wrap to a huge age and purge it.
    add("future consumed", IntentStatus::Consumed, now + 5'000);
    // Age matters only for consumed records; a posted one stays however old it is, since its
    // notification may still be tapped.
    add("old posted", IntentStatus::Posted, 0);
    purge_consumed_intents(store, now);
    std::vector<std::string> ids;
    for (const auto& r : store.records) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"day-old consumed", "future consumed", "old posted"}));
}

// A persist that fails at any durable step leaves the next start the old or the
// new records, never an empty store.
TEST_F(NavigationIntents, EveryFailedDurableStepLeavesOldOrNewRecords) {
    const std::string old_file = "{\"v\":1,\"nextGeneration\":3,\"records\":[" + record("n1", "posted") + "]}";
    NavigationIntentStore store;
    // Configuring does not read yet, so the file can still be written between this line and the
    // load.
    configure_navigation_intents(store, dir());
    ostrel::testing::write_file(file(), old_file);
    load_navigation_intents(store);
    ASSERT_EQ(store.records.size(), 1u);
    auto second = store.records[0];
    second.id = "n2";
    store.records.push_back(second);

    // The callbacks restore the one-record file, try to write the two-record store, and look at
    // what a new start would find. One record means the old file, two the new one, and zero would
    // be a loss.
    ostrel::testing::fail_each_durable_step(
        [&] { ostrel::testing::write_file(file(), old_file); },
        [&] { return write_navigation_intents_file(store).has_value(); },
        [&](int k, bool saved) {
            NavigationIntentStore reopened;
            configure_navigation_intents(reopened, dir());
            load_navigation_intents(reopened);
            const auto n = reopened.records.size();
            EXPECT_TRUE(n == 1 || n == 2) << "step " << k << ": " << n << " records";
            // Only a reported success demands the new records. After a reported failure either
            // state is accepted.
            if (saved) {
                EXPECT_EQ(n, 2u) << "step " << k;
            }
        });
}

}  // namespace
}  // namespace orvane::service

namespace orvane::service {
namespace {

TEST_F(NavigationIntents, ReserveCommitAndRestartKeepTheFileAsWritten) {
    configure_navigation_intents(*lock_navigation_intents(), dir());
    const ordered_json target = {{"kind", "app"}, {"appId", "app.b"}};
    auto token = reserve_navigation_intent("app.a", "n1", target, 1'000);
    ASSERT_TRUE(token) << to_string(token.error());
    // 16 random bytes in lowercase hex; two reservations never share one.
    EXPECT_TRUE(std::ranges::all_of(*token, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_EQ(token->size(), 32u);
    auto first = ordered_json::parse(ostrel::testing::read_file(file()));
    EXPECT_EQ(first["nextGeneration"], 1);
    EXPECT_EQ(first["records"][0]["status"], "pending");
    EXPECT_EQ(first["records"][0]["generation"], 1);

    commit_navigation_intent(*token);
    const auto committed = ostrel::testing::read_file(file());
    EXPECT_EQ(ordered_json::parse(committed)["records"][0]["status"], "posted");

    // A restart reads the file back and writes it unchanged, key order included.
    restart();
    recover_navigation_intents(dir());
    // Recovery drops nothing here and so leaves the file alone. This explicit write makes the
    // comparison below test the writer's output and not an untouched file.
    persist_navigation_intents(*lock_navigation_intents(), "test");
    EXPECT_EQ(ostrel::testing::read_file(file()), committed);

    // The same notification shown again replaces its record.
    auto again = reserve_navigation_intent("app.a", "n1", target, 2'000);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *token);
    auto store = lock_navigation_intents();
    ASSERT_EQ(store->records.size(), 1u);
    // The counter continues across the restart: the file held 1, so this reservation gets 2. The
    // old token is gone with the replaced record.
    EXPECT_EQ(store->records[0].generation, 2u);
    EXPECT_EQ(store->records[0].token, *again);
}

TEST_F(NavigationIntents, ReserveLimits) {
    constexpr std::uint64_t now = 10ull * kConsumedIntentKeepMs;
    // Puts records straight into the store, past the limits of a reservation. Loading first
    // matters, because the load is then done and cannot happen after the records are added.
    const auto fill = [&](std::size_t n, IntentStatus status, std::uint64_t created) {
        auto store = lock_navigation_intents();
        configure_navigation_intents(*store, dir());
        load_navigation_intents(*store);
        for (std::size_t i = 0; i < n; ++i) {
            NavigationIntentRecord record;
            record.owner = "app.a";
            record.id = "n" + std::to_string(i);
            record.token = "t" + std::to_string(i);
            record.created_ms = created;
            record.status = status;
            store->records.push_back(record);
        }
    };
    // Consumed records younger than a day still count against the store.
    fill(256, IntentStatus::Consumed, now - kConsumedIntentKeepMs);
    // The records are exactly as old as the keep time, which is not yet expired. None of them
    // shares the owner of this reservation, so it is the limit of the whole store that refuses it.
    EXPECT_EQ(reserve_navigation_intent(std::nullopt, "x", {{"kind", "activate"}}, now).error(),
              (NavigationIntentError{NavigationIntentError::Kind::StoreFull,
                                     "the notification intent store is full (256 live entries); cancel some first"}));
    // One millisecond later they have expired and are purged.
    EXPECT_TRUE(reserve_navigation_intent(std::nullopt, "x", {{"kind", "activate"}}, now + 1));

    restart();
    fill(32, IntentStatus::Posted, now);
    // Posted records count towards the limit of their owner. The limit is per app, so app.b can
    // still reserve below while app.a is full.
    EXPECT_EQ(reserve_navigation_intent("app.a", "x", {{"kind", "activate"}}, now).error(),
              (NavigationIntentError{NavigationIntentError::Kind::OwnerFull,
                                     "this ovapp already has 32 live notifications; cancel some first"}));
    EXPECT_TRUE(reserve_navigation_intent("app.b", "x", {{"kind", "activate"}}, now));
    // Showing one of the 32 again replaces it and so is not refused.
    EXPECT_TRUE(reserve_navigation_intent("app.a", "n5", {{"kind", "activate"}}, now));

    invalidate_all_navigation_intents("app.a");
    EXPECT_EQ(lock_navigation_intents()->records.size(), 1u);  // app.b's
    // Without an owner the call removes the records of all owners, and the file follows with an
    // empty list.
    invalidate_all_navigation_intents(std::nullopt);
    EXPECT_TRUE(lock_navigation_intents()->records.empty());
    EXPECT_EQ(ordered_json::parse(ostrel::testing::read_file(file()))["records"].size(), 0u);
}

TEST_F(NavigationIntents, AFailedWriteLeavesNoRecordBehind) {
    configure_navigation_intents(*lock_navigation_intents(), dir());
    ASSERT_TRUE(reserve_navigation_intent("app.a", "kept", {{"kind", "activate"}}, 1'000));
    // Armed only after "kept" is stored, so that the failure hits the write of the second
    // reservation.
    ostrel::pal::fault_seam::fail_nth_of_any(1, EIO);
    auto refused = reserve_navigation_intent("app.a", "lost", {{"kind", "activate"}}, 2'000);
    // Disarmed before the first assertion, which could leave the test early with the fault still
    // set.
    ostrel::pal::fault_seam::disarm();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, NavigationIntentError::Kind::PersistFailed);
    EXPECT_TRUE(to_string(refused.error()).starts_with("failed to persist the notification target: "))
        << to_string(refused.error());
    // A record that never shows holds no place in the limits.
    auto store = lock_navigation_intents();
    // The new record has to be taken out of memory again after the failed write, while the earlier
    // one stays.
    ASSERT_EQ(store->records.size(), 1u);
    EXPECT_EQ(store->records[0].id, "kept");
}

}  // namespace
}  // namespace orvane::service
