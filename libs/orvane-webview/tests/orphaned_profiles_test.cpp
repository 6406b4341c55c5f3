/*
 * Tests which leftover profile folders are deleted, judged by the process id at the start of their
 * names. The name parser is checked alone first, then the removal on a real folder tree in a
 * temporary directory. A child that has already exited supplies the id of a gone owner, while the
 * test process and its parent supply ids of running ones. The background clean-up is tested last,
 * in a separate process, because its once-only state cannot be set back.
 */
#include <orvane/webview/orphaned_profiles.h>

#include <ostrel/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace orvane::webview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sixteen hexadecimal digits, the exact length the second part of a name must have.
constexpr const char* kHash = "0123456789abcdef";

// The id of a process that has just exited.
std::uint32_t dead_pid() {
    const pid_t child = ::fork();
    // _exit keeps the child from running the exit handlers and flushing the buffers it copied from
    // the test program.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The id is usable only after waitpid: until it is reaped, an exited child still holds its
    // entry in the process table.
    return static_cast<std::uint32_t>(child);
}

// The file lies two levels down, so removing a profile has to be recursive.
void make_profile(const fs::path& dir) {
    fs::create_directories(dir / "Default");
    std::ofstream(dir / "Default" / "Cookies") << "data";
}

TEST(OrphanedProfiles, NamesMustHaveTheExactForm) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> owner;
    };
    const Case cases[] = {
        {"123-0123456789abcdef", 123},
        {"+123-0123456789ABCDEF", 123},
        {"123-0123456789abcdef-1700000000000000000", 123},
        {"4294967295-0123456789abcdef-ab-0", 4294967295u},
        {"123-0123456789abcde", std::nullopt},          // fifteen digits
        {"123-0123456789abcdef0", std::nullopt},        // seventeen
        {"123-0123456789abcdef-", std::nullopt},        // empty last segment
        {"123-0123456789abcdef-12g", std::nullopt},     // not hexadecimal
        {"123", std::nullopt},                          // no dash
        {"4294967296-0123456789abcdef", std::nullopt},  // beyond 32 bits
        {"-0123456789abcdef", std::nullopt},
        {"+-0123456789abcdef", std::nullopt},
        {"12a-0123456789abcdef", std::nullopt},
        {"-123-0123456789abcdef", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ephemeral_profile_owner(c.name), c.owner) << c.name;
}

TEST(OrphanedProfiles, RemovesOnlyFoldersOfGoneProcesses) {
    ostrel::testing::TempDir tmp;
    const fs::path root = tmp.path() / "ephemeral";
    const auto dead = std::to_string(dead_pid());
    const auto own = std::to_string(::getpid());
    // The parent is a running process other than this one, so sparing only the caller's own
    // folders would not be enough.
    const auto live = std::to_string(::getppid());

    const std::vector<std::string> removed = {dead + "-" + kHash, "+" + dead + "-" + kHash + "-1700000000",
                                              dead + "-0123456789ABCDEF"};
    const std::vector<std::string> kept = {own + "-" + kHash, live + "-" + kHash, dead + "-0123456789abcde",
                                           dead + "-" + kHash + "-", dead + "-" + kHash + "-12g", dead,
                                           "4294967296-" + std::string(kHash)};
    for (const auto& name : removed) make_profile(root / name);
    for (const auto& name : kept) make_profile(root / name);

    // A plain file and a link with matching names are no profiles; a link inside
    // a removed profile is removed as a link, its target left alone.
    std::ofstream(root / (dead + "-fedcba9876543210")) << "file";
    const fs::path outside = tmp.path() / "outside";
    make_profile(outside);
    fs::create_directory_symlink(outside, root / (dead + "-1111111111111111"));
    // If the removal followed this link, it would delete the Cookies file in outside, which is
    // checked below.
    fs::create_directory_symlink(outside, root / removed[0] / "link");

    // The result counts whole profile folders, three here, and not the files inside them.
    EXPECT_EQ(remove_orphaned_profiles(root), removed.size());
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as present.
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(root / name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(root / name / "Default" / "Cookies")) << name;
    EXPECT_TRUE(fs::is_regular_file(root / (dead + "-fedcba9876543210")));
    EXPECT_TRUE(fs::is_symlink(root / (dead + "-1111111111111111")));
    EXPECT_TRUE(fs::exists(outside / "Default" / "Cookies"));

    EXPECT_EQ(remove_orphaned_profiles(tmp.path() / "missing"), 0u);
}

TEST(OrphanedProfiles, BackgroundCleanupRunsOncePerProcess) {
    // In a process of its own: the clean-up starts once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ostrel::testing::TempDir tmp;
    const auto dead = std::to_string(dead_pid());
    const fs::path first = tmp.path() / "first" / (dead + "-" + kHash);
    const fs::path second = tmp.path() / "second" / (dead + "-" + kHash);
    make_profile(first);
    make_profile(second);
    // The threadsafe style starts the test program again and runs this test up to here, so the
    // child has folders of its own. It waits for the first folder to go, then pauses so that a
    // wrongly started second clean-up would have time to show.
    EXPECT_EXIT(
        {
            start_orphaned_profile_cleanup(tmp.path() / "first");
            (void)ostrel::testing::eventually([&] { return !fs::exists(first); });
            start_orphaned_profile_cleanup(tmp.path() / "second");  // later calls do nothing
            std::this_thread::sleep_for(50ms);
            const bool ok = !fs::exists(first) && fs::exists(second);
            std::error_code ec;
            fs::remove_all(tmp.path(), ec);  // _Exit skips the destructor
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::webview
