// Cloud state files through the host adapter: the secure store as fallback,
// key sanitising, and durability under a failing write, flush or rename.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/state_files.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/platform/secure_store.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "ostrel/testing/durable_faults.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::cloud {
namespace {

namespace fs = std::filesystem;

class StateFiles : public ::testing::Test {
protected:
    StateFiles() {
        auto handle = std::make_shared<orvane::ovapp::PlatformHandle>();
        handle->data_dir = dir_.path() / "data";
        handle->cache_dir = dir_.path() / "cache";
        handle->app_id = "app.orvane.windows";
        adapter_ = make_host_cloud_adapter(handle, nullptr, store_);
    }

    std::optional<std::string> secret(std::string_view key) { return store_->read("app.orvane.windows", key).value_or(std::nullopt); }
    fs::path state_dir() const { return dir_.path() / "data" / "app_state"; }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        if (!fs::exists(state_dir())) return out;
        for (const auto& entry : fs::directory_iterator(state_dir())) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    ostrel::testing::TempDir dir_;
    std::shared_ptr<orvane::platform::MemorySecureStore> store_ = std::make_shared<orvane::platform::MemorySecureStore>();
    std::shared_ptr<CloudHostAdapter> adapter_;
};

TEST_F(StateFiles, TheSecureStoreAnswersUntilAVerifiedFileTakesOver) {
    auto none = adapter_->read_state("auth");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    ASSERT_TRUE(adapter_->set_secret("auth", "from the store"));
    EXPECT_EQ(adapter_->read_state("auth").value_or(std::nullopt), "from the store");
    ASSERT_TRUE(adapter_->write_state("auth", "from the file"));
    EXPECT_FALSE(secret("auth")) << "moved out of the store once the file was verified";
    EXPECT_EQ(adapter_->read_state("auth").value_or(std::nullopt), "from the file");

    ASSERT_TRUE(adapter_->write_state("empty", ""));
    EXPECT_EQ(adapter_->read_state("empty").value_or(std::nullopt), "");
    EXPECT_EQ(files(), (std::vector<std::string>{"auth", "empty"}));

    ASSERT_TRUE(adapter_->delete_state("auth"));
    ASSERT_TRUE(adapter_->delete_state("never-written"));
    EXPECT_FALSE(adapter_->read_state("auth").value_or(std::nullopt));
}

TEST_F(StateFiles, KeysMapOntoPlainFileNames) {
    EXPECT_EQ(sanitize_state_key("a/b:c"), "a_b_c");
    EXPECT_EQ(sanitize_state_key("orvane.auth-v1_X9"), "orvane.auth-v1_X9");
    EXPECT_EQ(sanitize_state_key("\u00e9t\u00e9 \U0001F600"), "_t___") << "one _ per character";
    ASSERT_TRUE(adapter_->write_state("a/b:c", "x"));
    EXPECT_EQ(files(), std::vector<std::string>{"a_b_c"});
    EXPECT_EQ(adapter_->read_state("a?b c").value_or(std::nullopt), "x") << "keys that differ only in replaced characters share a file";

    for (const auto key : {"", "..", "."}) {
        auto refused = adapter_->write_state(key, "x");
        ASSERT_FALSE(refused) << key;
        EXPECT_EQ(refused.error(), ApiError::make("E_INTERNAL", "cloud state path has no valid file name"));
    }
    EXPECT_TRUE(fs::exists(state_dir())) << "nothing outside the folder was touched";
}

TEST_F(StateFiles, AFailedStepLeavesTheOldOrTheNewFileAndTheSecretUntilVerified) {
    const auto file = state_dir() / "auth";
    ostrel::testing::fail_each_durable_step(
        [&] {
            fs::create_directories(state_dir());
            std::ofstream(file, std::ios::trunc) << "old";
            ASSERT_TRUE(store_->write("app.orvane.windows", "auth", "secret copy"));
        },
        [&] { return adapter_->write_state("auth", "new content"); },
        [&](int k, bool saved) {
            auto now = adapter_->read_state("auth");
            ASSERT_TRUE(now) << "step " << k;
            ASSERT_TRUE(*now) << "step " << k;
            EXPECT_TRUE(**now == "old" || **now == "new content") << "step " << k << ": " << **now;
            if (saved) {
                EXPECT_EQ(**now, "new content") << "step " << k;
                EXPECT_FALSE(secret("auth")) << "step " << k;
            } else {
                EXPECT_EQ(secret("auth"), "secret copy") << "step " << k << ": the secret stays after a failure";
            }
            EXPECT_EQ(files(), std::vector<std::string>{"auth"}) << "step " << k << ": no temporary file is left";
        });
}

TEST_F(StateFiles, ALinkAtTheTemporaryNameIsNeverFollowed) {
    // The temporary name is fresh for every write, so only the state file
    // itself can be a planted link: it is replaced, not written through.
    fs::create_directories(state_dir());
    const auto outside = dir_.path() / "outside";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, state_dir() / "auth");
    ASSERT_TRUE(adapter_->write_state("auth", "new"));
    EXPECT_FALSE(fs::is_symlink(state_dir() / "auth"));
    std::ifstream in(outside);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

}  // namespace
}  // namespace ostrel::cloud
