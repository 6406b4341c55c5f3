// The pairing stores: the file format, serials, client ids, damaged files,
// file modes and durability under the failure seam.
#include "ostrel/tv/pairing_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "ostrel/testing/durable_faults.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::tv {
namespace {

namespace fs = std::filesystem;

const Ipv4 kTv{{192, 168, 1, 20}};

PairingRecord sample_record() { return PairingRecord{"airkan-00000000000000aa", "KEY$", "tv-1", std::nullopt, std::nullopt, 0}; }

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class FileStoreTest : public ::testing::Test {
protected:
    fs::path path() const { return dir_ / "state" / "airkan.json"; }
    testing::TempDir dir_;
    FilePairingStore store_{dir_ / "state" / "airkan.json"};
};

TEST_F(FileStoreTest, AClientIdIsMadeOnceWithItsFolderAndOwnerOnlyMode) {
    auto id = store_.client_id();
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_TRUE(std::regex_match(*id, std::regex("airkan-[0-9a-f]{16}")));
    EXPECT_EQ(testing::read_file(path()), fmt::format("{{\n  \"client_id\": \"{}\",\n  \"devices\": {{}}\n}}", *id));
    EXPECT_EQ(mode_of(path()), 0600u);
    EXPECT_FALSE(fs::exists(store_.temp_path()));
    EXPECT_EQ(store_.temp_path().filename(), "airkan.json.tmp");

    const auto written = fs::last_write_time(path());
    EXPECT_EQ(store_.client_id().value_or(""), *id);
    EXPECT_EQ(fs::last_write_time(path()), written);
}

// A hard link planted at the temporary name is replaced, never written
// through: the file it shares its data with keeps its bytes and mode.
TEST_F(FileStoreTest, APlantedTemporaryHardLinkIsNotWrittenThrough) {
    fs::create_directories(path().parent_path());
    const auto victim = dir_ / "victim";
    testing::write_file(victim, "victim");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    fs::create_hard_link(victim, store_.temp_path());
    ASSERT_TRUE(store_.put(kTv, sample_record()));
    EXPECT_EQ(store_.get(kTv).value(), sample_record());
    EXPECT_EQ(testing::read_file(victim), "victim");
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_EQ(mode_of(path()), 0600u);
    EXPECT_FALSE(fs::exists(store_.temp_path()));
}

TEST_F(FileStoreTest, ReadsCreateNoFile) {
    EXPECT_EQ(store_.get(kTv).value(), std::nullopt);
    EXPECT_TRUE(store_.list().value().empty());
    EXPECT_TRUE(store_.remove(kTv));
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(FileStoreTest, PutWritesTheDocumentedLayout) {
    ASSERT_TRUE(store_.put(kTv, sample_record()));
    EXPECT_EQ(store_.get(kTv).value(), sample_record());
    EXPECT_EQ(testing::read_file(path()),
              "{\n"
              "  \"devices\": {\n"
              "    \"192.168.1.20\": {\n"
              "      \"tv_ip\": \"192.168.1.20\",\n"
              "      \"device_id\": \"airkan-00000000000000aa\",\n"
              "      \"client_pub_b64\": null,\n"
              "      \"tv_id\": \"tv-1\",\n"
              "      \"tv_pubkey_b64\": \"KEY$\",\n"
              "      \"serial_num\": 0\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_EQ(mode_of(path()), 0600u);
    auto with_device = sample_record();
    with_device.tv_device_id = "dev";
    ASSERT_TRUE(store_.put(kTv, with_device));
    EXPECT_NE(testing::read_file(path()).find("\"tv_device_id\": \"dev\""), std::string::npos);
}

TEST_F(FileStoreTest, ListGoesInByteOrderAndSkipsWhatItCannotReturn) {
    fs::create_directories(path().parent_path());
    testing::write_file(path(), R"({"client_id":"x y","unknown":1,"devices":{
        "10.0.0.9":{"device_id":"a","tv_pubkey_b64":"K9"},
        "10.0.0.10":{"device_id":"b","tv_pubkey_b64":"K10","extra":[1]},
        "not-an-address":{"device_id":"c","tv_pubkey_b64":"K"},
        "10.0.0.11":{"device_id":"d"},
        "10.0.0.12":["10.0.0.12","e",null,null,"K12",7]}})");
    EXPECT_EQ(store_.client_id().value(), "x y") << "returned unchecked";
    EXPECT_FALSE(validate_client_id("x y"));
    auto listed = store_.list().value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].first.to_string(), "10.0.0.10");
    EXPECT_EQ(listed[1].first.to_string(), "10.0.0.12");
    EXPECT_EQ(listed[1].second.serial_num, 7u);
    EXPECT_EQ(listed[2].first.to_string(), "10.0.0.9");

    // The entry without a key is invisible, yet its serial advances; odd keys survive saves.
    const Ipv4 keyless{{10, 0, 0, 11}};
    EXPECT_EQ(store_.get(keyless).value(), std::nullopt);
    EXPECT_EQ(store_.next_serial(keyless).value(), 10u);
    EXPECT_NE(testing::read_file(path()).find("not-an-address"), std::string::npos);
}

TEST_F(FileStoreTest, SerialsStepByTenAndSaturate) {
    struct Case {
        std::uint32_t from, to;
    };
    for (auto [from, to] : {Case{0, 10}, Case{4294967285u, 4294967295u}, Case{4294967286u, 4294967295u},
                            Case{4294967290u, 4294967295u}, Case{4294967295u, 4294967295u}}) {
        auto record = sample_record();
        record.serial_num = from;
        ASSERT_TRUE(store_.put(kTv, record));
        EXPECT_EQ(store_.next_serial(kTv).value(), to) << from;
        EXPECT_EQ(store_.get(kTv).value()->serial_num, to);
    }
    const auto before = testing::read_file(path());
    auto unknown = store_.next_serial(Ipv4{{10, 1, 1, 1}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, TvErrorKind::NotPaired);
    EXPECT_EQ(unknown.error().message, "no pairing stored for 10.1.1.1");
    EXPECT_EQ(testing::read_file(path()), before);

    MemoryPairingStore memory;
    EXPECT_EQ(memory.next_serial(kTv).error().message, "no pairing stored for 192.168.1.20");
    ASSERT_TRUE(memory.put(kTv, sample_record()));
    EXPECT_EQ(memory.next_serial(kTv).value(), 10u);
}

TEST_F(FileStoreTest, ADamagedFileIsNeverOverwritten) {
    const char* damaged[] = {
        "not json",
        R"({"devices":{"1.2.3.4":{"tv_pubkey_b64":"K"}}})",             // no device_id
        R"({"devices":{"1.2.3.4":{"device_id":null}}})",               // null device_id
        R"({"devices":{"1.2.3.4":{"device_id":"a","device_id":"b"}}})",  // duplicate
        R"({"client_id":"a","client_id":"b"})",
        R"({"devices":{"1.2.3.4":{"device_id":"a","serial_num":4294967296}}})",
        R"({} trailing)",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        fs::create_directories(path().parent_path());
        testing::write_file(path(), text);
        for (auto failed : {store_.client_id().error(), store_.put(kTv, sample_record()).error(),
                            store_.next_serial(kTv).error(), store_.remove(kTv).error(), store_.list().error()}) {
            EXPECT_EQ(failed.kind, TvErrorKind::Store);
            EXPECT_TRUE(failed.message.starts_with(path().string() + " is not a valid store: ")) << failed.message;
        }
        EXPECT_EQ(testing::read_file(path()), text);
    }
}

TEST_F(FileStoreTest, AnUnreadableFileIsAReadError) {
    fs::create_directories(path());  // a folder where the file should be
    auto id = store_.client_id();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind, TvErrorKind::Store);
    EXPECT_TRUE(id.error().message.starts_with("cannot read " + path().string() + ": "));
}

TEST_F(FileStoreTest, EveryFailedStepLeavesTheOldOrTheNewContent) {
    const auto old_record = sample_record();
    auto new_record = sample_record();
    new_record.tv_id = "tv-2";
    testing::fail_each_durable_step(
        [&] {
            fs::remove_all(path().parent_path());
            ASSERT_TRUE(store_.put(kTv, old_record));
        },
        [&] { return store_.put(kTv, new_record).has_value(); },
        [&](int step, bool saved) {
            const auto now = store_.get(kTv);
            ASSERT_TRUE(now) << now.error().to_string();
            ASSERT_TRUE(*now);
            EXPECT_TRUE(**now == old_record || **now == new_record) << "step " << step;
            if (saved) {
                EXPECT_EQ(**now, new_record) << "step " << step;
            }
            EXPECT_EQ(mode_of(path()), 0600u);
        });
    // A failed save is reported with the store's path.
    namespace seam = ostrel::pal::fault_seam;
    seam::fail_nth(ostrel::pal::DurableCall::Rename, 1, EIO);
    auto failed = store_.put(kTv, old_record);
    seam::disarm();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, TvErrorKind::Store);
    EXPECT_TRUE(failed.error().message.starts_with("cannot write " + path().string() + ": "));
    EXPECT_EQ(store_.get(kTv).value()->tv_id, "tv-2");
}

TEST(ClientIdTest, Validation) {
    EXPECT_TRUE(validate_client_id(std::string(128, 'a')));
    EXPECT_TRUE(validate_client_id("Az09-_"));
    for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("a b"), std::string("a.b"),
                                  std::string("caf\xc3\xa9")}) {
        auto invalid = validate_client_id(bad);
        ASSERT_FALSE(invalid) << bad;
        EXPECT_EQ(invalid.error().kind, TvErrorKind::InvalidArg);
        EXPECT_EQ(invalid.error().message, "client id '" + bad + "' contains unsupported characters");
    }
    MemoryPairingStore memory;
    const auto id = memory.client_id().value();
    EXPECT_TRUE(std::regex_match(id, std::regex("airkan-[0-9a-f]{16}")));
    EXPECT_EQ(memory.client_id().value(), id);
}

TEST(AddressTest, DottedDecimalOnly) {
    EXPECT_EQ(Ipv4::parse("192.168.1.10")->to_string(), "192.168.1.10");
    for (const char* bad : {"192.168.01.1", "256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.4 ", "", "a.b.c.d", "1..2.3"})
        EXPECT_FALSE(Ipv4::parse(bad)) << bad;
}

}  // namespace
}  // namespace ostrel::tv
