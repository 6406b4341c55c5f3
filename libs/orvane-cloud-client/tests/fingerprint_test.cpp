// The device fingerprint: fixed values from an independent version-5
// implementation, the accepted spellings, and the installation id's life in
// the secure store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "orvane/base/uuid.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/platform/secure_store.h"
#include "ostrel/cloud/fingerprint.h"

namespace ostrel::cloud {
namespace {

using orvane::platform::PlatformError;

// Expected values computed once with another UUID library (version 5, DNS
// namespace) over "orvane:fingerprint:v1:desktop|{orvaneId}|{installation id}".
struct Known {
    std::string_view orvane_id;
    std::string_view installation_id;
    std::string_view fingerprint;
};
constexpr Known kKnown[] = {
    {"o", "00000000-0000-4000-8000-000000000000", "52a0ebfe-4ce8-5ac8-bc21-50b7384bcc41"},
    {"ostrel.dev", "6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e", "c8814568-710c-5aad-9e3d-2d46885de917"},
    {"tenant-\u00c4", "ffffffff-ffff-4fff-bfff-ffffffffffff", "4c02b6cf-abb0-5546-a92c-a11bed5ae531"},
};

std::string upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string simple(std::string_view text) {
    std::string out(text);
    std::erase(out, '-');
    return out;
}

TEST(Fingerprint, KnownValuesForEverySpellingOfTheSameIds) {
    for (const auto& known : kKnown) {
        const std::string id(known.orvane_id);
        const std::string installation(known.installation_id);
        const std::string spellings[] = {installation, upper(installation), "{" + upper(installation) + "}",
                                         simple(installation), "urn:uuid:" + installation,
                                         "URN:UUID:" + upper(installation)};
        for (const auto& orvane_id : {id, "  " + id + "\t", "\u3000" + id + "\n"}) {
            for (const auto& spelling : spellings)
                EXPECT_EQ(fingerprint_of(orvane_id, spelling), known.fingerprint) << orvane_id << " / " << spelling;
        }
    }
    EXPECT_FALSE(fingerprint_of("o", "not-a-uuid"));
}

// A store whose reads can be made to fail or to pause, counting its writes.
class TestStore final : public orvane::platform::SecureStore {
public:
    std::expected<std::optional<std::string>, PlatformError> read(std::string_view ns, std::string_view key) override {
        if (locked) return std::unexpected(PlatformError::platform("the keyring is locked"));
        // Widens the window in which a second first computation could read
        // "absent" too; the assertion does not depend on the time.
        if (slow_reads) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return memory.read(ns, key);
    }
    std::expected<void, PlatformError> write(std::string_view ns, std::string_view key, std::string_view value) override {
        ++writes;
        return memory.write(ns, key, value);
    }
    std::expected<void, PlatformError> remove(std::string_view ns, std::string_view key) override {
        return memory.remove(ns, key);
    }

    orvane::platform::MemorySecureStore memory;
    std::atomic<int> writes{0};
    bool locked = false;
    bool slow_reads = false;
};

class FingerprintSourceTest : public ::testing::Test {
protected:
    FingerprintSourceTest() {
        auto handle = std::make_shared<orvane::ovapp::PlatformHandle>();
        handle->app_id = "app.orvane.windows";
        platform_ = handle;
    }
    FingerprintSource source() {
        return FingerprintSource([this] { return platform_; }, store_);
    }
    std::optional<std::string> stored() {
        return store_->memory.read("app.orvane.windows", kFingerprintKey).value_or(std::nullopt);
    }

    std::shared_ptr<const orvane::ovapp::PlatformHandle> platform_;
    std::shared_ptr<TestStore> store_ = std::make_shared<TestStore>();
};

TEST_F(FingerprintSourceTest, AStoredIdInAnySpellingGivesTheKnownFingerprintAndIsLeftAsItIs) {
    const std::string braced = "{" + upper(kKnown[0].installation_id) + "}";
    ASSERT_TRUE(store_->memory.write("app.orvane.windows", kFingerprintKey, braced));
    auto fingerprints = source();
    EXPECT_EQ(fingerprints.compute(" o "), kKnown[0].fingerprint);
    EXPECT_EQ(stored(), braced);
    EXPECT_EQ(store_->writes, 0);

    // The cache answers for the rest of the process, whatever the store holds.
    ASSERT_TRUE(store_->memory.remove("app.orvane.windows", kFingerprintKey));
    EXPECT_EQ(fingerprints.compute("o"), kKnown[0].fingerprint);
    EXPECT_FALSE(stored());
}

TEST_F(FingerprintSourceTest, AFirstComputationStoresOneFreshIdEvenFromTwoThreads) {
    store_->slow_reads = true;
    // Two sources, as two callers that each missed the cache: only the
    // installation id's lock keeps them from minting one id each.
    auto one = source();
    auto two = source();
    std::optional<std::string> first;
    std::optional<std::string> second;
    {
        std::latch start(2);
        std::jthread a([&] {
            start.arrive_and_wait();
            first = one.compute("ostrel.dev");
        });
        std::jthread b([&] {
            start.arrive_and_wait();
            second = two.compute("ostrel.dev");
        });
    }
    store_->slow_reads = false;
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(store_->writes, 1) << "one installation id for the installation";
    ASSERT_TRUE(stored());
    EXPECT_EQ(fingerprint_of("ostrel.dev", *stored()), *first);
    EXPECT_EQ(orvane::base::format_uuid(*orvane::base::parse_uuid(*stored())), *stored()) << "hyphenated lower case";

    // A new process over the same store gives the same fingerprint.
    EXPECT_EQ(source().compute("ostrel.dev"), *first);
    EXPECT_EQ(store_->writes, 1);
}

TEST_F(FingerprintSourceTest, UnreadableOrUnusableEntriesGiveNoFingerprintAndMintNothing) {
    orvane::log::testing::LogCapture log;
    store_->locked = true;
    EXPECT_FALSE(source().compute("o"));
    EXPECT_EQ(log.count("[fingerprint] Secure store unavailable: Platform error: the keyring is locked"), 1u);
    EXPECT_EQ(store_->writes, 0) << "a locked keyring is no absent entry";
    store_->locked = false;

    ASSERT_TRUE(store_->memory.write("app.orvane.windows", kFingerprintKey, "   "));
    EXPECT_FALSE(source().compute("o"));
    EXPECT_EQ(log.count("[fingerprint] Secure store UUID is empty"), 1u);

    ASSERT_TRUE(store_->memory.write("app.orvane.windows", kFingerprintKey, "\xff\xfe"));
    EXPECT_FALSE(source().compute("o"));
    EXPECT_EQ(log.count("[fingerprint] Secure store UUID is invalid UTF-8 (invalid utf-8 sequence from index 0)"), 1u);

    const auto before = log.records().size();
    ASSERT_TRUE(store_->memory.write("app.orvane.windows", kFingerprintKey, "not a uuid"));
    EXPECT_FALSE(source().compute("o"));
    EXPECT_EQ(log.records().size(), before) << "a stored value that is no UUID fails without a log line";
    EXPECT_EQ(store_->writes, 0);

    platform_.reset();
    EXPECT_FALSE(source().compute("o")) << "no platform handle yet";
}

}  // namespace
}  // namespace ostrel::cloud
