/*
 * Pins down how installed and downloaded records are stored, by setting typed reads and writes
 * against the raw rows of the key-value file. The record functions come in two forms: one takes a
 * database and an environment, the other uses the database installed in the current slot and fails
 * until there is one. Raw helpers go around the record code, to see the exact stored text or to
 * plant rows the writer would not produce. Error texts are mostly compared in full, so rewording
 * one in the library fails a test here.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/ovapp/mini_apps.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "ostrel/testing/temp_dir.h"

using namespace orvane::ovapp;
using orvane::app_context::ServiceEnv;
using ostrel::testing::TempDir;

namespace {

// The optional checksum is filled in as well, so an equality check after a round trip covers it;
// tests that need it absent reset it.
OvAppRecord installed(std::string id, ReleaseType channel) {
    OvAppRecord r;
    r.ovappid = std::move(id);
    r.release_type = channel;
    r.version = {1, 2, 3};
    r.fingermark = "00ff00ff00ff00ff";
    r.install_path = "/data/orvane/ovapps/00ff00ff00ff00ff";
    r.last_open_at = 1700000000;
    r.checksum_sha256 = "ab12";
    return r;
}

PendingUpdateRecord pending(std::string id, ReleaseType channel) {
    PendingUpdateRecord r;
    r.ovappid = std::move(id);
    r.release_type = channel;
    r.version = {2, 0, 0};
    r.zip_path = "/cache/orvane/ovapps/download/x.ovapp";
    return r;
}

// Reads the stored text without the record parser, so a test can compare it character by
// character.
std::optional<std::string> raw_row(MetadataDatabase& db, std::string_view table, std::string_view key) {
    auto txn = db.begin_read();
    return *txn->get(*db.table(table), key);
}

// Stores the text unchecked, which lets a test plant malformed rows. A failed ASSERT returns from
// this helper only; the calling test goes on.
void put_raw_row(MetadataDatabase& db, std::string_view table, std::string_view key, std::string_view value) {
    auto txn = *db.begin_write();
    ASSERT_TRUE(txn.put(*db.table(table), key, value));
    ASSERT_TRUE(txn.commit());
}

class IndexTables : public ::testing::Test {
protected:
    // Opening the database does not install it: the slot stays empty until a test calls
    // install_metadata_database.
    void SetUp() override {
        auto opened = open_metadata_database(dir_ / "ovapp-index.kvs");
        ASSERT_TRUE(opened) << to_string(opened.error());
        db_ = *opened;
    }

    // Declared first and so destroyed last: the directory outlives the database handles held by
    // the members below.
    TempDir dir_;
    MiniApps mini_apps_;  // the test's own database slot
    std::shared_ptr<MetadataDatabase> db_;
};

TEST_F(IndexTables, EveryOperationNeedsTheOpenedDatabase) {
    // The calls that take no database must all report this same error while nothing is installed,
    // writes as well as reads.
    const auto not_initialized = OvAppError::runtime("metadata database not initialized");
    EXPECT_EQ(metadata_database().error(), not_initialized);
    EXPECT_EQ(read_installed_record("app.one", ReleaseType::Release).error(), not_initialized);
    EXPECT_EQ(write_installed_record(installed("app.one", ReleaseType::Release)).error(), not_initialized);
    EXPECT_EQ(read_downloaded_record("app.one", ReleaseType::Release).error(), not_initialized);
    EXPECT_EQ(write_downloaded_record(pending("app.one", ReleaseType::Release)).error(), not_initialized);
    EXPECT_EQ(to_string(not_initialized), "Runtime error: metadata database not initialized");

    // The call returns the database that holds the slot afterwards. Here that is its own argument;
    // for the second database below it is still the first one.
    EXPECT_EQ(install_metadata_database(db_), db_);
    auto other = open_metadata_database(dir_ / "other.kvs");
    ASSERT_TRUE(other);
    EXPECT_EQ(install_metadata_database(*other), db_);  // the first one stays
    EXPECT_EQ(*metadata_database(), db_);
}

TEST_F(IndexTables, InstalledRowIsStoredUnderItsKeyAsCompactJson) {
    // The short forms used in this test find their database through the slot, so this has to come
    // first.
    install_metadata_database(db_);
    ASSERT_TRUE(write_installed_record(installed("app.one", ReleaseType::Release)));
    // Outside any configuration the service environment is production.
    EXPECT_EQ(raw_row(*db_, "installed", "app.one::release::prod"),
              R"({"ovappid":"app.one","release_type":"release","version":{"major":1,"minor":2,"patch":3},)"
              R"("fingermark":"00ff00ff00ff00ff","install_path":"/data/orvane/ovapps/00ff00ff00ff00ff",)"
              R"("last_open_at":1700000000,"checksum_sha256":"ab12"})");
    EXPECT_EQ(read_installed_record("app.one", ReleaseType::Release).value(), installed("app.one", ReleaseType::Release));

    auto without_sum = installed("app.one", ReleaseType::Draft);
    // An absent checksum is left out of the row instead of being written as null, which leaves six
    // keys where the full record has seven.
    without_sum.checksum_sha256.reset();
    ASSERT_TRUE(write_installed_record(without_sum));
    auto row = nlohmann::json::parse(*raw_row(*db_, "installed", "app.one::draft::prod"));
    EXPECT_EQ(row.size(), 6u);
    EXPECT_FALSE(row.contains("checksum_sha256"));
    EXPECT_EQ(read_installed_record("app.one", ReleaseType::Draft).value(), without_sum);

    // The key text is the same as that of the installed row above. The two do not collide because
    // each kind of record has its own table.
    ASSERT_TRUE(write_downloaded_record(pending("app.one", ReleaseType::Release)));
    EXPECT_EQ(raw_row(*db_, "downloaded", "app.one::release::prod"),
              R"({"ovappid":"app.one","release_type":"release","version":{"major":2,"minor":0,"patch":0},)"
              R"("zip_path":"/cache/orvane/ovapps/download/x.ovapp"})");
    EXPECT_EQ(read_downloaded_record("app.one", ReleaseType::Release).value(), pending("app.one", ReleaseType::Release));
    // A missing row is a successful read that holds no record, not an error.
    EXPECT_EQ(read_downloaded_record("app.one", ReleaseType::Draft).value(), std::nullopt);
}

TEST_F(IndexTables, RowsAreSeparatePerChannelAndEnvironment) {
    auto release = installed("app.one", ReleaseType::Release);
    auto draft = installed("app.one", ReleaseType::Draft);
    // The draft gets a different version, so a read that mixed up the two channels would not
    // compare equal.
    draft.version = {9, 9, 9};
    ASSERT_TRUE(write_installed_record(*db_, release, ServiceEnv::Prod));
    ASSERT_TRUE(write_installed_record(*db_, draft, ServiceEnv::Prod));
    EXPECT_EQ(read_installed_record(*db_, "app.one", ReleaseType::Release, ServiceEnv::Prod).value(), release);
    EXPECT_EQ(read_installed_record(*db_, "app.one", ReleaseType::Draft, ServiceEnv::Prod).value(), draft);

    // Rows written under production are not seen under development, and stay.
    EXPECT_EQ(read_installed_record(*db_, "app.one", ReleaseType::Release, ServiceEnv::Dev).value(), std::nullopt);
    // Only the version differs from the production row. The production read after this write would
    // return 0.0.1 if both environments shared a key.
    auto dev = release;
    dev.version = {0, 0, 1};
    ASSERT_TRUE(write_installed_record(*db_, dev, ServiceEnv::Dev));
    EXPECT_EQ(read_installed_record(*db_, "app.one", ReleaseType::Release, ServiceEnv::Prod).value(), release);
    EXPECT_EQ(channel_record_key("app.one", ReleaseType::Draft, ServiceEnv::Dev), "app.one::draft::dev");

    // The later write of a key replaces the row.
    release.last_open_at = 5;
    // The new last_open_at of 5 is lower than the stored 1700000000, so the order of the writes
    // decides and not the time in the record.
    ASSERT_TRUE(write_installed_record(*db_, release, ServiceEnv::Prod));
    EXPECT_EQ(read_installed_record(*db_, "app.one", ReleaseType::Release, ServiceEnv::Prod).value(), release);
}

TEST_F(IndexTables, StoredRowsReadStrictly) {
    const std::string key = "app.one::release::prod";
    // Every row below is planted under this one key, so each read sees the row put last.
    auto read = [&] { return read_installed_record(*db_, "app.one", ReleaseType::Release, ServiceEnv::Prod); };

    // Accepted although the keys are out of order, "pre" and "new" are unknown and the checksum is
    // null. The row also says "draft" and "a" under the release key of app.one: the reader returns
    // what the row says and does not check it against the key.
    put_raw_row(*db_, "installed", key,
                R"({"checksum_sha256":null,"last_open_at":-1,"install_path":"/p","fingermark":"f",)"
                R"("version":{"patch":3,"minor":2,"major":1,"pre":"x"},"release_type":"draft","ovappid":"a","new":[]})");
    auto any_order = read();
    ASSERT_TRUE(any_order) << to_string(any_order.error());
    EXPECT_EQ((*any_order)->release_type, ReleaseType::Draft);
    EXPECT_EQ((*any_order)->last_open_at, -1);
    EXPECT_EQ((*any_order)->checksum_sha256, std::nullopt);

    // An array is read by position, in the order in which the fields are written, and the nested
    // version likewise. Six elements are enough because the checksum, which comes last, is
    // optional.
    put_raw_row(*db_, "installed", key, R"(["a","release",[1,2,3],"f","/p",7])");
    auto positional = read();
    ASSERT_TRUE(positional) << to_string(positional.error());
    EXPECT_EQ((*positional)->version, (SemanticVersion{1, 2, 3}));

    struct Case {
        const char* row;
        const char* message;
    };
    // The column is where the parser stopped. In the duplicate case column 24 is the closing quote
    // of the second key, and for "beta" column 36 is the closing quote of the value. A missing
    // field is known only once the object ends, so column 116 is the final brace. "not json" stops
    // at its second letter, where null would need a "u".
    const Case cases[] = {
        {R"({"ovappid":"a","release_type":"release","version":{"major":1,"minor":2,"patch":3},"fingermark":"f","last_open_at":1})",
         "JSON Processing Error: missing field `install_path` at line 1 column 116"},
        {R"({"ovappid":"a","release_type":"beta"})",
         "JSON Processing Error: unknown variant `beta`, expected `release` or `draft` at line 1 column 36"},
        {R"({"ovappid":"a","ovappid":"b"})", "JSON Processing Error: duplicate field `ovappid` at line 1 column 24"},
        {R"({"ovappid":"a","release_type":"release","version":{"major":-1}})",
         "JSON Processing Error: invalid value: integer `-1`, expected u32 at line 1 column 61"},
        {"not json", "JSON Processing Error: expected ident at line 1 column 2"},
    };
    for (const auto& c : cases) {
        put_raw_row(*db_, "installed", key, c.row);
        auto r = read();
        ASSERT_FALSE(r) << c.row;
        // A row that does not parse is a Bridge error, whereas a file that cannot be opened is a
        // Runtime error in the next test.
        EXPECT_EQ(r.error().kind, OvAppError::Kind::Bridge);
        EXPECT_EQ(r.error().message, c.message) << c.row;
    }
}

TEST_F(IndexTables, StoreFailuresNameTheStep) {
    // The file exists but holds no database, so the failure is reported for the open step. Only
    // the start of the message is compared, as the rest is the store's own wording.
    std::ofstream(dir_ / "garbage.kvs") << std::string(8192, 'x');
    auto garbage = open_metadata_database(dir_ / "garbage.kvs");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind, OvAppError::Kind::Runtime);
    EXPECT_TRUE(garbage.error().message.starts_with("metadata database open database failed: ")) << garbage.error().message;

    // Here the file is absent, so the create step is named. The missing parent directory is not
    // made on the way.
    auto missing_dir = open_metadata_database(dir_ / "no" / "ovapp-index.kvs");
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error().message, "metadata database create database failed: No such file or directory");

    // A path that is not UTF-8 cannot be written as JSON; the table keeps its row.
    auto record = installed("app.one", ReleaseType::Release);
    // A good row goes in first, so the read after the refused write can show that it was left
    // untouched.
    ASSERT_TRUE(write_installed_record(*db_, record, ServiceEnv::Prod));
    auto bad = record;
    // The byte 0xff cannot occur anywhere in valid UTF-8.
    bad.install_path = std::string("/data/\xff");
    auto refused = write_installed_record(*db_, bad, ServiceEnv::Prod);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), OvAppError::bridge("JSON Processing Error: path contains invalid UTF-8 characters"));
    EXPECT_EQ(read_installed_record(*db_, "app.one", ReleaseType::Release, ServiceEnv::Prod).value(), record);

    // An app id too long for a key fails at the store's access step.
    auto long_id = installed(std::string(600, 'a'), ReleaseType::Release);
    // With the channel and environment added the key has 615 characters. The record itself can be
    // written as JSON, so the refusal comes from the store, and its text follows the fixed prefix.
    auto too_long = write_installed_record(*db_, long_id, ServiceEnv::Prod);
    ASSERT_FALSE(too_long);
    EXPECT_TRUE(too_long.error().message.starts_with("metadata database write installed record failed: "))
        << too_long.error().message;
}

}  // namespace
