// The ADB key file and the process-wide slots.
#include "ostrel/tv/bridge/state.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "orvane/app_context/state_dir.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"
#include "vesk/value.h"

namespace ostrel::tv::bridge {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

void expect_pem_lines(const std::string& pem) {
    ASSERT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    ASSERT_TRUE(pem.ends_with("-----END PRIVATE KEY-----\n"));
    EXPECT_EQ(pem.find('\r'), std::string::npos);
    std::vector<std::size_t> widths;
    for (std::size_t at = 0; at < pem.size();) {
        const auto end = pem.find('\n', at);
        if (pem.compare(at, 5, "-----") != 0) widths.push_back(end - at);
        at = end + 1;
    }
    ASSERT_GT(widths.size(), 2u);
    for (std::size_t i = 0; i + 1 < widths.size(); ++i) EXPECT_EQ(widths[i], 64u);
    EXPECT_LE(widths.back(), 64u);
}

// Empty folder: adbkey (PKCS#8, 64 columns, LF) and adbkey.pub, owner-only;
// the process slot then answers without touching the disk.
TEST(AdbKeyTest, AnEmptyStateFolderGetsAKeyPairOnce) {
    testing::TempDir dir;
    orvane::app_context::install_app_data_dir(dir.path());
    const auto state = dir / "app_state";
    auto key = adb_key();
    ASSERT_TRUE(key) << key.error().message;
    const auto pem = testing::read_file(state / "adbkey");
    expect_pem_lines(pem);
    const auto pub = testing::read_file(state / "adbkey.pub");
    EXPECT_EQ(pub, adb::public_key_line(**key).value() + "\n");
    EXPECT_EQ(mode_of(state / "adbkey"), 0600u);
    EXPECT_EQ(mode_of(state / "adbkey.pub"), 0600u);
    EXPECT_FALSE(fs::exists(state / "adbkey.tmp"));

    const auto written = fs::last_write_time(state / "adbkey");
    fs::remove(state / "adbkey.pub");
    auto again = adb_key();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), key->get());
    // A second load from disk reads the same key and writes nothing.
    auto loaded = load_or_create_adb_key(state);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->same_key(**key));
    EXPECT_FALSE(fs::exists(state / "adbkey.pub"));
    EXPECT_EQ(fs::last_write_time(state / "adbkey"), written);
    EXPECT_EQ(testing::read_file(state / "adbkey"), pem);
}

// A first use may generate a key: the pool variant runs it on a pool thread.
TEST(AdbKeyTest, ThePoolVariantRunsOnTheBlockingPool) {
    testing::TempDir dir;
    orvane::app_context::install_app_data_dir(dir.path());
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> ok;
    std::string thread_name;
    adb_key_on_pool([&](auto key) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        thread_name = name;
        ok = key.has_value();
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok);
    EXPECT_EQ(thread_name, "ostrel-blocking");
    EXPECT_TRUE(fs::exists(dir / "app_state" / "adbkey"));
}

TEST(AdbKeyTest, ExistingFilesAreReadAndNeverRewritten) {
    testing::TempDir dir;
    auto made = load_or_create_adb_key(dir / "made" / "adbkey");
    ASSERT_TRUE(made);
    // PKCS#1 PEM from the openssl command line.
    const auto pkcs1_path = dir / "pkcs1";
    ASSERT_EQ(std::system(("openssl pkey -in '" + (dir / "made" / "adbkey").string() + "' -traditional -out '" +
                           pkcs1_path.string() + "' 2>/dev/null")
                              .c_str()),
              0);
    const auto pkcs1 = testing::read_file(pkcs1_path);
    ASSERT_TRUE(pkcs1.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
    auto read = load_or_create_adb_key(pkcs1_path);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->same_key(*made));
    EXPECT_EQ(testing::read_file(pkcs1_path), pkcs1);
    EXPECT_FALSE(fs::exists(dir / "pkcs1.pub"));

    // A folder named adbkey holds the key file.
    fs::create_directories(dir / "folder" / "adbkey");
    ASSERT_TRUE(load_or_create_adb_key(dir / "folder" / "adbkey"));
    EXPECT_TRUE(fs::exists(dir / "folder" / "adbkey" / "adbkey"));
    EXPECT_TRUE(fs::exists(dir / "folder" / "adbkey" / "adbkey.pub"));

    const auto bad = dir / "bad";
    testing::write_file(bad, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    auto unusable = load_or_create_adb_key(bad);
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().kind, adb::AdbErrorKind::Key);
    EXPECT_EQ(unusable.error().message,
              bad.string() + " is not a usable key: Failed to parse private key PEM (neither PKCS#8 nor PKCS#1)");
    EXPECT_EQ(testing::read_file(bad), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    EXPECT_FALSE(fs::exists(dir / "bad.pub"));

    testing::write_file(dir / "binary", std::string("\xff\xfe key", 6));
    auto binary = load_or_create_adb_key(dir / "binary");
    ASSERT_FALSE(binary);
    EXPECT_TRUE(binary.error().message.starts_with("cannot read " + (dir / "binary").string() + ": "));
}

TEST(AdbKeyTest, AnUnusableFileReachesScriptsAsTvKey) {
    testing::TempDir dir;
    orvane::app_context::install_app_data_dir(dir.path());
    fs::create_directories(dir / "app_state");
    testing::write_file(dir / "app_state" / "adbkey", "not a key");
    auto key = adb_key();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().code, "E_ERROR");
    EXPECT_EQ(key.error().message, "E_TV_KEY: " + (dir / "app_state" / "adbkey").string() +
                                       " is not a usable key: Failed to parse private key PEM (neither PKCS#8 nor PKCS#1)");
    EXPECT_EQ(testing::read_file(dir / "app_state" / "adbkey"), "not a key");
}

// A save that fails (here a folder in the way of adbkey.tmp; the tests run as
// root, so modes would not stop them) fails the call and caches nothing; the
// next call succeeds once the way is clear.
TEST(AdbKeyTest, AFailedSaveLeavesTheSlotEmpty) {
    testing::TempDir dir;
    orvane::app_context::install_app_data_dir(dir.path());
    const auto state = dir / "app_state";
    fs::create_directories(state / "adbkey.tmp" / "inside");
    auto failed = adb_key();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("E_TV_KEY: cannot save key to " + (state / "adbkey").string() + ": "))
        << failed.error().message;
    EXPECT_FALSE(fs::exists(state / "adbkey"));
    fs::remove_all(state / "adbkey.tmp");
    auto key = adb_key();
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_TRUE(fs::exists(state / "adbkey"));
}

TEST(AdbKeyTest, WithoutAStateFolderBothSlotsFailWithTvIo) {
    orvane::app_context::testing::reset_app_data_dir();
    EXPECT_EQ(adb_key().error().message, "E_TV_IO: app data directory is not initialized");
    EXPECT_EQ(airkan_client().error().message, "E_TV_IO: app data directory is not initialized");
}

TEST(AirkanClientTest, OneClientWithTheBridgeSettings) {
    testing::TempDir dir;
    orvane::app_context::install_app_data_dir(dir.path());
    set_probe_limit(0);
    EXPECT_EQ(probe_limit(), 1u);
    set_probe_limit(256);
    auto client = airkan_client();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->get(), airkan_client().value().get());
    const auto& c = **client;
    EXPECT_EQ(c.control_http().connect_timeout(), std::chrono::seconds(3));
    EXPECT_EQ(c.control_http().request_timeout(), std::chrono::seconds(5));
    EXPECT_EQ(c.upload_http().request_timeout(), std::chrono::seconds(600));
    EXPECT_EQ(c.probe_timeout(), std::chrono::milliseconds(1500));
    EXPECT_EQ(c.probe_limit(), 256u);
    EXPECT_EQ(c.control_port(), 6095);
    EXPECT_EQ(c.install_port(), 9095);
    EXPECT_EQ(c.udt_port(), 6093);
    EXPECT_EQ(c.tv(Ipv4{{192, 168, 1, 9}})->control_base(), "http://192.168.1.9:6095");
    auto* store = dynamic_cast<FilePairingStore*>(&c.store());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->path(), dir / "app_state" / "airkan.json");
}

}  // namespace
}  // namespace ostrel::tv::bridge
