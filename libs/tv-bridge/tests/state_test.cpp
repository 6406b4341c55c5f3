// The ADB key file and the process-wide slots.
#include "ostrel/tv/bridge/state.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "orvane/app_context/state_dir.h"
#include "orvane/app_context/context_owner.h"
#include "ostrel/testing/child_process.h"
#include "ostrel/testing/durable_faults.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/tv/bridge/tv_bridge.h"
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
    TvBridge bridge;
    testing::TempDir dir;
    orvane::app_context::AppContext context;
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
    // A second load from disk reads the same key, leaves it as it is and
    // completes the missing public half.
    auto loaded = load_or_create_adb_key(state);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->same_key(**key));
    EXPECT_EQ(testing::read_file(state / "adbkey.pub"), pub);
    EXPECT_EQ(mode_of(state / "adbkey.pub"), 0600u);
    EXPECT_EQ(fs::last_write_time(state / "adbkey"), written);
    EXPECT_EQ(testing::read_file(state / "adbkey"), pem);

    // A public line with an edited comment is kept; one of another key is replaced.
    const std::string blob = pub.substr(0, pub.find(' '));
    testing::write_file(state / "adbkey.pub", blob + " mine\n");
    ASSERT_TRUE(load_or_create_adb_key(state));
    EXPECT_EQ(testing::read_file(state / "adbkey.pub"), blob + " mine\n");
    auto other = adb::RsaKey::generate();
    ASSERT_TRUE(other);
    testing::write_file(state / "adbkey.pub", adb::public_key_line(*other).value() + "\n");
    ASSERT_TRUE(load_or_create_adb_key(state));
    EXPECT_EQ(testing::read_file(state / "adbkey.pub"), pub);
}

// Whichever durable step of the first start fails (as a crash there would
// leave it), the next start ends with a matching pair.
TEST(AdbKeyTest, AFirstStartCutShortAtAnyStepIsCompletedByTheNext) {
    testing::TempDir dir;
    const auto state = dir / "state";
    testing::fail_each_durable_step(
        [&] { fs::remove_all(state); },
        [&] { return load_or_create_adb_key(state / "adbkey").has_value(); },
        [&](int step, bool) {
            auto key = load_or_create_adb_key(state / "adbkey");
            ASSERT_TRUE(key) << "step " << step << ": " << key.error().message;
            EXPECT_EQ(testing::read_file(state / "adbkey.pub"), adb::public_key_line(*key).value() + "\n")
                << "step " << step;
            auto reread = adb::RsaKey::from_pem(testing::read_file(state / "adbkey"));
            ASSERT_TRUE(reread) << "step " << step;
            EXPECT_TRUE(reread->same_key(*key)) << "step " << step;
        });
}

// The child of the kill trials below: makes the pair in OSTREL_KEY_TRIAL_DIR.
TEST(AdbKeyKillTrial, DISABLED_MakeThePair) {
    const char* folder = std::getenv("OSTREL_KEY_TRIAL_DIR");
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(load_or_create_adb_key(fs::path(folder) / "adbkey"));
}

// A first start killed at a random instant (OSTREL_KEY_KILL_TRIALS times, 20
// unless set; scripts/reliability/adb-key-kills runs 200): the next start
// always ends with a matching pair.
TEST(AdbKeyTest, AStartKilledAtAnyInstantIsCompletedByTheNext) {
    const char* trials_text = std::getenv("OSTREL_KEY_KILL_TRIALS");
    const int trials = trials_text ? std::atoi(trials_text) : 20;
    testing::TempDir dir;
    const auto start_child = [](const fs::path& folder) {
        return testing::spawn_this_test("AdbKeyKillTrial.DISABLED_MakeThePair",
                                        {"OSTREL_KEY_TRIAL_DIR=" + folder.string()});
    };
    // An uncut start sets the span the kill instants are drawn from.
    const auto began = std::chrono::steady_clock::now();
    const pid_t whole = start_child(dir / "whole");
    ASSERT_GT(whole, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(whole, &status, 0), whole);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);

    std::mt19937 random(std::random_device{}());
    int killed = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const auto folder = dir / fmt::format("trial-{}", trial);
        const pid_t child = start_child(folder);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() + 1)));
        killed += ::kill(child, SIGKILL) == 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        auto key = load_or_create_adb_key(folder / "adbkey");
        ASSERT_TRUE(key) << "trial " << trial << ": " << key.error().message;
        EXPECT_EQ(testing::read_file(folder / "adbkey.pub"), adb::public_key_line(*key).value() + "\n")
            << "trial " << trial;
    }
    RecordProperty("killed", killed);
}

// A first use may generate a key: the pool variant runs it on a pool thread.
TEST(AdbKeyTest, ThePoolVariantRunsOnTheBlockingPool) {
    testing::TempDir dir;
    orvane::app_context::AppContext context;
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
    EXPECT_EQ(testing::read_file(dir / "pkcs1.pub"), adb::public_key_line(*made).value() + "\n");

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
    orvane::app_context::AppContext context;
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
    TvBridge bridge;
    testing::TempDir dir;
    orvane::app_context::AppContext context;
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
    orvane::app_context::AppContext context;
    EXPECT_EQ(adb_key().error().message, "E_TV_IO: app data directory is not initialized");
    EXPECT_EQ(airkan_client().error().message, "E_TV_IO: app data directory is not initialized");
}

TEST(AirkanClientTest, OneClientWithTheBridgeSettings) {
    TvBridge bridge;
    testing::TempDir dir;
    orvane::app_context::AppContext context;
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

TEST(PinKeySettingTest, OnlyAKeyInUuidFormReplacesTheBuiltInOne) {
    const std::string built_in = ClientConfig{}.keys.derivation_key;
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
        {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", std::nullopt},     // 35 characters
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0x", std::nullopt},   // 37
        {"0f1e2d3c4-b5a-6978-8796-a5b4c3d2e1f0", std::nullopt},    // a hyphen misplaced
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1g0", std::nullopt},    // not hexadecimal
        {"", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        ASSERT_EQ(::setenv(std::string(kPinKeyVariable).c_str(), value, 1), 0);
        EXPECT_EQ(pin_key_setting(), expected) << value;
        EXPECT_EQ(bridge_client_config(nullptr).keys.derivation_key, expected.value_or(built_in)) << value;
    }
    ::unsetenv(std::string(kPinKeyVariable).c_str());
    EXPECT_EQ(pin_key_setting(), std::nullopt);
}

}  // namespace
}  // namespace ostrel::tv::bridge
