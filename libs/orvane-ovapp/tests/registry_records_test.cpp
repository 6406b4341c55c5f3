// Registry and display records: row texts, keys per environment, the refresh of
// a row, staleness and the background refresh trigger, display names and icons.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include "instance_test_support.h"
#include "orvane/ovapp/core/app_display_icon.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/messaging/blocking_pool.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
using orvane::app_context::ServiceEnv;
namespace fs = std::filesystem;

namespace {

// Runs a refresh to its end on a private context.
RegistryFetch refresh(std::string app_id, bool draft) {
    asio::io_context io;
    auto done = asio::co_spawn(io, refresh_registry_record(std::move(app_id), draft), asio::use_future);
    io.run();
    return done.get();
}

class RegistryRecords : public HostFixture {
protected:
    void put_raw(std::string_view table, std::string_view key, std::string_view value) {
        auto txn = *db_->begin_write();
        ASSERT_TRUE(txn.put(*db_->table(table), key, value));
        ASSERT_TRUE(txn.commit());
    }
};

TEST_F(RegistryRecords, RowTextRoundTripsAndReadsLeniently) {
    RegistryRecord record;
    record.appid = "app.r";
    record.name = "R";
    record.icon_file = "abc.png";
    record.status = "published";
    record.grants["release"] = StoredGrant{StoredPermissions{std::vector<std::string>{"a.com"}, std::nullopt}, 5};
    record.grants["draft"] = StoredGrant{std::nullopt, 6};
    record.fetched_at = 7;
    const auto text = registry_record_json(record);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"appid":"app.r","name":"R","description":null,"icon_url":null,"icon_file":"abc.png",)"
              R"("status":"published","grants":{"draft":{"permissions":null,"fetched_at":6},)"
              R"("release":{"permissions":{"domains":["a.com"],"privileges":null},"fetched_at":5}},"fetched_at":7})");
    EXPECT_EQ(parse_registry_record(*text), record);

    // No grants: an empty map; unknown keys ignored; array form accepted.
    auto lenient = parse_registry_record(R"({"appid":"x","status":"unknown","fetched_at":1,"extra":[1]})");
    ASSERT_TRUE(lenient);
    EXPECT_TRUE(lenient->grants.empty());
    EXPECT_TRUE(parse_registry_record(R"(["x",null,null,null,null,"unknown",{},1])"));
    // A missing status or fetched_at makes the row unreadable.
    EXPECT_FALSE(parse_registry_record(R"({"appid":"x","fetched_at":1})"));
    EXPECT_FALSE(parse_registry_record(R"({"appid":"x","status":"unknown"})"));

    put_raw(kRegistryTable, registry_record_key("app.bad"), R"({"appid":"app.bad"})");
    EXPECT_FALSE(read_registry_record("app.bad"));
}

TEST_F(RegistryRecords, EnvironmentsNeverSeeEachOthersRows) {
    RegistryRecord record;
    record.appid = "app.env";
    ASSERT_TRUE(write_registry_record(*db_, record, ServiceEnv::Dev));
    EXPECT_EQ(registry_record_key("app.env", ServiceEnv::Dev), "app.env::dev");
    EXPECT_EQ(registry_record_key("app.env"), "app.env::prod");  // no context installed: production
    EXPECT_FALSE(read_registry_record("app.env"));
    EXPECT_TRUE(read_registry_record(*db_, "app.env", ServiceEnv::Dev));
}

TEST_F(RegistryRecords, RefreshRebuildsTheRow) {
    // No provider: nothing happens.
    auto none = refresh("app.x", false);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(read_registry_record("app.x"));

    std::vector<std::string> notified;
    install_app_metadata_hook([&](const std::string& app_id, bool changed) {
        if (changed) notified.push_back(app_id);
    });

    RegistryEntry entry;
    entry.name = "X";
    entry.icon_url = "https://cdn/x.png";
    entry.status = RegistryStatus::Maintain;
    entry.permissions = RegistryPermissions{std::vector<std::string>{"x.com"}, std::vector<std::string>{"host"}};
    auto registry = use_registry(ScriptedRegistry::entry(entry));
    ASSERT_TRUE(refresh("app.x", false));
    auto row = read_registry_record("app.x");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "maintain");
    EXPECT_EQ(row->grants.at("release").permissions->domains, std::vector<std::string>{"x.com"});
    EXPECT_EQ(notified, std::vector<std::string>{"app.x"});
    EXPECT_TRUE(registry_refresh_attempted_recently("app.x"));

    // The draft refresh keeps the release grant.
    row->icon_file = "cached.png";
    ASSERT_TRUE(write_registry_record(*row));
    entry.permissions.reset();
    registry = use_registry(ScriptedRegistry::entry(entry));
    ASSERT_TRUE(refresh("app.x", true));
    row = read_registry_record("app.x");
    EXPECT_TRUE(row->grants.at("release").permissions);
    EXPECT_FALSE(row->grants.at("draft").permissions);
    EXPECT_EQ(row->icon_file, "cached.png");  // same icon URL keeps the file

    struct IconCase {
        const char* name;
        std::optional<RegistryEntry> answer;
        std::optional<std::string> icon_file;
    };
    RegistryEntry changed = entry;
    changed.icon_url = "https://cdn/new.png";
    RegistryEntry empty_url = entry;
    empty_url.icon_url = "";
    RegistryEntry no_url = entry;
    no_url.icon_url.reset();
    const IconCase cases[] = {{"no entry keeps it", std::nullopt, "cached.png"},
                              {"new URL forgets it", changed, std::nullopt},
                              {"empty URL forgets it", empty_url, std::nullopt},
                              {"no URL forgets it", no_url, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        row->icon_file = "cached.png";
        row->icon_url = entry.icon_url;
        ASSERT_TRUE(write_registry_record(*row));
        use_registry(c.answer ? ScriptedRegistry::entry(*c.answer) : ScriptedRegistry::no_entry());
        ASSERT_TRUE(refresh("app.x", false));
        EXPECT_EQ(read_registry_record("app.x")->icon_file, c.icon_file);
    }
    EXPECT_EQ(read_registry_record("app.x")->status, "maintain");

    // A provider failure writes nothing and records no attempt.
    use_registry(ScriptedRegistry::failure("boom"));
    auto failed = refresh("app.y", false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, OvAppError::Kind::VeskJSHost);
    EXPECT_EQ(failed.error().code, "5001");
    EXPECT_FALSE(read_registry_record("app.y"));
    EXPECT_FALSE(registry_refresh_attempted_recently("app.y"));
    install_app_metadata_hook(nullptr);
}

// The shell's handler of a change relays out, which reads display names and
// may refresh another row that the provider answers at once: that refresh's
// own change reaches the handler instead of waiting on the first one.
TEST_F(RegistryRecords, AChangeHandlerThatRefreshesAnotherRowIsCalledAgain) {
    RegistryEntry entry;
    entry.name = "Inner";
    use_registry(ScriptedRegistry::entry(entry));
    std::vector<std::string> notified;
    install_app_metadata_hook([&](const std::string& app_id, bool) {
        notified.push_back(app_id);
        if (app_id == "app.outer") (void)refresh("app.inner", false);
    });
    std::promise<void> finished;
    auto done = finished.get_future();
    // On a thread of its own, so that a handler waiting on itself fails the test instead of hanging it.
    std::thread([&finished] {
        (void)refresh("app.outer", false);
        finished.set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the change handler waited on itself";
    EXPECT_EQ(notified, (std::vector<std::string>{"app.outer", "app.inner"}));
    install_app_metadata_hook(nullptr);
}

TEST_F(RegistryRecords, ExpiryBoundaries) {
    use_manual_clock();
    const auto now = unix_.load();
    EXPECT_FALSE(is_expired(now - 900, 900));
    EXPECT_TRUE(is_expired(now - 901, 900));
    EXPECT_TRUE(is_expired(now + 1, 900));  // the clock went back

    RegistryRecord record;
    record.appid = "a";
    record.fetched_at = now;
    EXPECT_TRUE(registry_record_stale(record));  // no name
    record.name = "  ";
    EXPECT_TRUE(registry_record_stale(record));
    record.name = "A";
    EXPECT_FALSE(registry_record_stale(record));
    record.fetched_at = now - 86401;
    EXPECT_TRUE(registry_record_stale(record));
}

TEST_F(RegistryRecords, MemoAnswersFromMemoryForUnderTwoSeconds) {
    use_manual_clock();
    EXPECT_TRUE(cached_registry_record("app.m").from_table);
    RegistryRecord record;
    record.appid = "app.m";
    ASSERT_TRUE(write_registry_record(record));
    auto memo = cached_registry_record("app.m");
    EXPECT_FALSE(memo.from_table);
    EXPECT_FALSE(memo.record);  // the memo still holds the earlier answer
    advance(std::chrono::seconds(1));
    EXPECT_FALSE(cached_registry_record("app.m").from_table);
    advance(std::chrono::seconds(1));
    auto read = cached_registry_record("app.m");
    EXPECT_TRUE(read.from_table);
    EXPECT_TRUE(read.record);
}

TEST_F(RegistryRecords, StaleRowIsRefreshedAtMostOnceAMinute) {
    use_manual_clock();
    fs::create_directories(*registry_icon_dir());
    auto registry = use_registry(ScriptedRegistry::failure());

    // A fresh row with its icon present is left alone.
    RegistryRecord record;
    record.appid = "app.s";
    record.name = "S";
    record.status = "published";
    record.icon_file = "icon.png";
    record.fetched_at = unix_.load();
    write_file(*registry_icon_dir() / "icon.png", "png");
    ASSERT_TRUE(write_registry_record(record));
    maybe_refresh_registry("app.s");
    EXPECT_FALSE(registry_refresh_attempted_recently("app.s"));

    struct Case {
        const char* name;
        std::function<void(RegistryRecord&)> spoil;
    };
    const Case cases[] = {
        {"older than a day", [&](RegistryRecord& r) { r.fetched_at = unix_.load() - 86401; }},
        {"icon file missing", [&](RegistryRecord& r) { r.icon_file = "gone.png"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An app of its own per case, with no memo or attempt of its own yet.
        const auto app_id = "app.s." + std::to_string(&c - cases);
        registry->calls = 0;
        auto spoilt = record;
        spoilt.appid = app_id;
        c.spoil(spoilt);
        ASSERT_TRUE(write_registry_record(spoilt));

        maybe_refresh_registry(app_id);
        ASSERT_TRUE(eventually([&] { return registry->calls.load() == 1; }));
        // Within the memo period nothing is considered; after it, the attempt
        // table keeps the next refresh a minute away.
        maybe_refresh_registry(app_id);
        advance(std::chrono::seconds(30));
        maybe_refresh_registry(app_id);
        advance(std::chrono::seconds(29));
        maybe_refresh_registry(app_id);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(registry->calls.load(), 1);
        advance(std::chrono::seconds(2));
        maybe_refresh_registry(app_id);
        ASSERT_TRUE(eventually([&] { return registry->calls.load() == 2; }));
    }
}

TEST_F(RegistryRecords, UnsafeIconFileIsNeverJoined) {
    const auto dir = *registry_icon_dir();
    fs::create_directories(dir);
    for (const char* name : {"../escape.png", "a/b.png", "a\\b.png", "..", ".", "c:x.png", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(usable_icon_file(std::string(name)));
        RegistryRecord record;
        record.icon_file = name;
        EXPECT_FALSE(registry_icon_missing(record, dir));
    }
    EXPECT_EQ(usable_icon_file(std::string("ok.png")), "ok.png");
    RegistryRecord record;
    record.icon_file = "ok.png";
    EXPECT_TRUE(registry_icon_missing(record, dir));
}

TEST_F(RegistryRecords, DisplayNameSources) {
    use_manual_clock();
    // A display name of spaces decides: no name, even with a registry name.
    use_registry(ScriptedRegistry::no_entry());
    put_raw(kAppDisplayTable, registry_record_key("app.n"), R"({"name":"   ","icon_file":null})");
    RegistryRecord record;
    record.appid = "app.n";
    record.name = "Registry Name";
    record.status = "published";
    record.fetched_at = unix_.load();
    ASSERT_TRUE(write_registry_record(record));
    EXPECT_EQ(lookup_app_display_name("app.n"), std::nullopt);

    // Without a display name the registry's is used, as stored.
    record.appid = "app.n2";
    record.name = " Registry Name ";
    ASSERT_TRUE(write_registry_record(record));
    EXPECT_EQ(lookup_app_display_name("app.n2"), " Registry Name ");

    // An unreadable display table is not cached. (A fresh registry row keeps
    // the lookups from starting background refreshes.)
    record.appid = "app.n3";
    ASSERT_TRUE(write_registry_record(record));
    put_raw(kAppDisplayTable, registry_record_key("app.n3"), R"({"name":5})");
    EXPECT_EQ(cached_app_display_record("app.n3").state, CachedAppDisplay::State::Unknown);
    put_raw(kAppDisplayTable, registry_record_key("app.n3"), R"({"name":"Three"})");
    EXPECT_EQ(cached_app_display_record("app.n3").state, CachedAppDisplay::State::Record);
    EXPECT_EQ(lookup_app_display_name("app.n3"), "Three");
    EXPECT_EQ(cached_app_display_record("app.none").state, CachedAppDisplay::State::Absent);
}

TEST_F(RegistryRecords, DisplayIconPrefersTheAppsOwnAndRefusesUnsafeNames) {
    use_manual_clock();
    use_registry(ScriptedRegistry::no_entry());
    const auto display_dir = *display_icons_dir();
    const auto registry_dir = *registry_icon_dir();
    write_file(display_dir / "own.png", "png");
    write_file(registry_dir / "reg.png", "png");
    write_file(root() / "data" / "orvane" / "secret.png", "png");

    RegistryRecord record;
    record.appid = "app.i";
    record.name = "I";
    record.status = "published";
    record.icon_file = "reg.png";
    record.fetched_at = unix_.load();
    ASSERT_TRUE(write_registry_record(record));

    put_raw(kAppDisplayTable, registry_record_key("app.i"), R"({"name":null,"icon_file":"own.png"})");
    EXPECT_EQ(app_display_info("app.i"),
              (AppDisplayIcon{AppDisplayIcon::Kind::IconFile, (display_dir / "own.png").string()}));

    // A display icon that was deleted, or named unsafely: the registry icon.
    invalidate_app_display_cache("app.i");
    put_raw(kAppDisplayTable, registry_record_key("app.i"), R"({"name":null,"icon_file":"../../secret.png"})");
    EXPECT_EQ(app_display_info("app.i"),
              (AppDisplayIcon{AppDisplayIcon::Kind::IconFile, (registry_dir / "reg.png").string()}));

    // An unsafe registry icon name: no icon at all.
    record.icon_file = "../../../data/orvane/secret.png";
    ASSERT_TRUE(write_registry_record(record));
    invalidate_registry_record_cache("app.i");
    EXPECT_EQ(app_display_info("app.i"), (AppDisplayIcon{AppDisplayIcon::Kind::NoIcon, std::nullopt}));
    EXPECT_EQ(display_icon_path(app_display_info("app.i")), std::nullopt);
}

// Reads the registry memo on the blocking pool and waits for it. Whatever a
// destroyed memo freed is first handed out again and scribbled over, so that
// reading it goes astray instead of finding the old nodes intact.
void read_memo_on_the_blocking_pool() {
    static auto* kept = new std::vector<std::unique_ptr<char[]>>;
    for (std::size_t size = 16; size <= 2048; size += 16) {
        for (int i = 0; i < 128; ++i) {
            kept->push_back(std::make_unique<char[]>(size));
            std::memset(kept->back().get(), 0xff, size);
        }
    }
    std::promise<void> done;
    orvane::messaging::post_blocking([&done] {
        for (int i = 0; i < 64; ++i) (void)cached_registry_record("app.exit." + std::to_string(i));
        invalidate_registry_record_cache("app.memo.0");
        done.set_value();
    });
    done.get_future().wait();
}

// A blocking job still running while the process exits (a closing browser
// tab relays out its app and asks for display names) reads the memo after
// static destruction has begun. Fresh process, so that the pool starts
// before the memo and is torn down after it.
TEST(RegistryMemoAtExit, ABlockingJobReadsItAfterStaticDestructionBegan) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::promise<void> up;
            orvane::messaging::post_blocking([&up] { up.set_value(); });
            up.get_future().wait();
            // Runs after everything made below is destroyed, before the pool is.
            std::atexit(read_memo_on_the_blocking_pool);
            for (int i = 0; i < 64; ++i) (void)cached_registry_record("app.memo." + std::to_string(i));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
