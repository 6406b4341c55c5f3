/*
 * Follows the process-wide upload policy from its empty state to the product's rule, then tries to
 * replace it. The steps depend on their order, because an installed policy stays for the rest of
 * the process. A temporary home folder supplies one plain file, one hidden file and one missing
 * name.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_bridge_startup.h"
#include "orvane/browser/upload_policy.h"
#include "orvane/log/testing/log_capture.h"

namespace ostrel::native {
namespace {

namespace fs = std::filesystem;

// Offered last, as the opposite of the product's rule: had it taken over, the hidden file would no
// longer be refused.
class AllowEverything final : public orvane::browser::UploadPolicy {
public:
    std::optional<std::string> refusal(const fs::path&) const override { return std::nullopt; }
};

// The only test of this binary that installs an upload policy: before it,
// every upload is refused; after it, the product's home-folder rule decides
// and keeps deciding when another policy comes later.
TEST(ProductUploadPolicy, HomeFolderFilesOnlyAndTheFirstPolicyStays) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path home = fs::temp_directory_path() / ("ostrel-upload-home-" + std::to_string(::getpid()));
    fs::create_directories(home / ".secret");
    std::ofstream(home / "report.txt") << "r";
    std::ofstream(home / ".secret" / "key.txt") << "k";
    const char* earlier_home = std::getenv("HOME");
    // Keeps unset apart from empty, and copies the text before setenv can invalidate it.
    const std::optional<std::string> kept_home = earlier_home ? std::optional<std::string>(earlier_home) : std::nullopt;
    ASSERT_EQ(::setenv("HOME", home.c_str(), 1), 0);
    ASSERT_EQ(::unsetenv("USERPROFILE"), 0);

    EXPECT_EQ(orvane::browser::upload_refusal(home / "report.txt"), "the host has not allowed file uploads");
    install_product_upload_policy();
    EXPECT_FALSE(orvane::browser::upload_refusal(home / "report.txt").has_value());
    EXPECT_EQ(orvane::browser::upload_refusal(home / ".secret" / "key.txt"), "in a hidden folder or a hidden file");
    EXPECT_EQ(orvane::browser::upload_refusal(home / "missing.txt"), "no such file");

    // Has to exist before the second installation, or the line it waits for would be missed.
    orvane::log::testing::LogCapture logs;
    install_product_upload_policy();
    EXPECT_TRUE(logs.wait_for("an upload policy was already installed; Ostrel's was not"));
    auto other = std::make_unique<AllowEverything>();
    // Taken before the move, to show below that the refused policy is handed back to the caller.
    const auto* offered = other.get();
    EXPECT_EQ(orvane::browser::install_upload_policy(std::move(other)).get(), offered);
    EXPECT_EQ(orvane::browser::upload_refusal(home / ".secret" / "key.txt"), "in a hidden folder or a hidden file");
    if (kept_home) ::setenv("HOME", kept_home->c_str(), 1);
    fs::remove_all(home);
}

}  // namespace
}  // namespace ostrel::native
