// The command locator file and the clean-up of files earlier versions left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "command_locator.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::native {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::read_file;
using ostrel::testing::write_file;

// Sorted because directory_iterator gives no fixed order, and the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Must match the names the writer picks for itself: in process 12, counter 3 gives
// ".path.12.3.tmp". The test shares the writer's process id and can therefore occupy names in
// advance.
fs::path temp_name(const fs::path& folder, int counter) {
    return folder / fmt::format(".path.{}.{}.tmp", ::getpid(), counter);
}

TEST(CommandLocator, ReplacesThePathFileWholeAndLeavesNoTemporaryFile) {
    const ostrel::testing::TempDir home;
    const fs::path folder = home / ".ostrel";
    auto written = write_command_locator(home.path(), "/opt/ostrel dir/ostrel");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, folder / "path");
    // The path is written as it is, without quotes around the blank, and ends in one line feed.
    EXPECT_EQ(read_file(folder / "path"), "/opt/ostrel dir/ostrel\n");
    ASSERT_TRUE(write_command_locator(home.path(), "/usr/bin/ostrel"));
    EXPECT_EQ(read_file(folder / "path"), "/usr/bin/ostrel\n");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"path"});

    // Names already taken (an earlier process of the same id) are passed
    // over; 32 taken in a row fail the write and keep the old file.
    for (int n = 0; n < 200; ++n) write_file(temp_name(folder, n), "left behind");
    // The two writes above used counters 0 and 1, so this one tries 2 to 33 and gives up. The 200
    // names leave room beyond that.
    EXPECT_EQ(write_command_locator(home.path(), "/new/ostrel"),
              std::unexpected("cannot reserve a temporary file for " + (folder / "path").string()));
    EXPECT_EQ(read_file(folder / "path"), "/usr/bin/ostrel\n");
    // Every other name free again: the counter (34 here) lands on a taken name
    // at most once before it finds a free one.
    for (int n = 1; n < 200; n += 2) fs::remove(temp_name(folder, n));
    // Counter 34 is even and still taken; 35 was freed and is used.
    ASSERT_TRUE(write_command_locator(home.path(), "/new/ostrel"));
    EXPECT_EQ(read_file(folder / "path"), "/new/ostrel\n");
    // The 100 even names that remain, plus "path".
    EXPECT_EQ(names_in(folder).size(), 101u) << "the temporary file was renamed, no other was made";
    for (int n = 0; n < 200; n += 2)
        EXPECT_EQ(read_file(temp_name(folder, n)), "left behind") << "a name in use is never written: " << n;
}

TEST(CommandLocator, RefusesWhatCannotBeOneLine) {
    const ostrel::testing::TempDir home;
    EXPECT_EQ(write_command_locator(std::nullopt, "/usr/bin/ostrel").error(),
              "cannot publish ostrel command locator: user home is unavailable");
    for (const char* executable : {"/opt/a\nb/ostrel", "/opt/a\rb/ostrel"})
        EXPECT_EQ(write_command_locator(home.path(), executable).error(), "ostrel executable path contains a line break");
    // The byte 0xff occurs nowhere in valid UTF-8, so this path cannot be written as text.
    EXPECT_EQ(write_command_locator(home.path(), "/opt/\xff/ostrel").error(), "ostrel executable path is not UTF-8");
    EXPECT_FALSE(fs::exists(home / ".ostrel")) << "nothing is created for a refused path";
}

TEST(LegacyLauncher, NamesAreNormalisedLikeTheLauncherWroteThem) {
    // Letters are lowered, each run of other characters becomes one hyphen, and hyphens at the
    // ends go. In "x2 é y" the blank, the accented letter and the second blank form one run, hence
    // "x2-y". When nothing is left, the name is "app".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"my-tool", "my-tool"}, {"My Tool", "my-tool"}, {"--a__b--", "a-b"}, {"", "app"},
        {"é", "app"},           {"x2 é y", "x2-y"},     {"a  b", "a-b"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(normalised_launcher_name(text), name) << text;
}

// The stored name counts only if, once trimmed, it equals its own normalised form. "My Tool" would
// become "my-tool", so it removes neither spelling, and "../x" cannot lead to a file. The name
// file and the socket go in each case, whatever the name is.
TEST(LegacyLauncher, OnlyATrustedNameRemovesLauncherFiles) {
    const std::vector<std::string> launcher = {"my-tool.cmd", "my-tool.control", "my-tool.exe", "my-tool.ps1"};
    struct Case {
        const char* name_file;
        std::vector<std::string> bin_before;
        std::optional<std::vector<std::string>> bin_after;  // none: removed
    };
    // The folder goes only when it ends up empty: "keep.txt" holds it in place, while the empty
    // folder of the fourth case goes although its name is not accepted.
    const Case cases[] = {
        {"  my-tool\n", launcher, std::nullopt},
        {"my-tool", {"my-tool.exe", "keep.txt"}, std::vector<std::string>{"keep.txt"}},
        {"My Tool", {"My Tool.exe", "my-tool.exe"}, std::vector<std::string>{"My Tool.exe", "my-tool.exe"}},
        {"My Tool", {}, std::nullopt},
        {"../x", {"x.exe"}, std::vector<std::string>{"x.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name_file);
        const ostrel::testing::TempDir state;
        write_file(state / ".orvane-launcher-name", c.name_file);
        write_file(state / "control.sock", "");
        fs::create_directory(state / "bin");
        for (const auto& file : c.bin_before) write_file(state / "bin" / file, "x");
        // No value means that nothing failed, not that something was removed.
        EXPECT_EQ(remove_legacy_launcher(state.path()), std::nullopt);
        EXPECT_FALSE(fs::exists(state / ".orvane-launcher-name"));
        EXPECT_FALSE(fs::exists(state / "control.sock"));
        if (c.bin_after) {
            ASSERT_TRUE(fs::is_directory(state / "bin"));
            EXPECT_EQ(names_in(state / "bin"), *c.bin_after);
        } else {
            EXPECT_FALSE(fs::exists(state / "bin"));
        }
    }
    // Nothing there is nothing to do.
    const ostrel::testing::TempDir empty;
    EXPECT_EQ(remove_legacy_launcher(empty.path()), std::nullopt);
}

TEST(LegacyLauncher, TheFirstFailureIsReportedAfterTheRestWasTried) {
    const ostrel::testing::TempDir state;
    write_file(state / ".orvane-launcher-name", "my-tool");
    // A folder with something in it resists a plain, non-recursive remove, which makes the failure
    // repeatable without changing permissions.
    fs::create_directories(state / "bin" / "my-tool.exe" / "inside");  // cannot be removed as a file
    write_file(state / "bin" / "my-tool.ps1", "x");
    // A second failure, later in the order of work, to show that it does not replace the first one
    // in the report.
    fs::create_directories(state / "control.sock" / "inside");
    const auto failed = remove_legacy_launcher(state.path());
    ASSERT_TRUE(failed);
    // rfind with position 0 tests for a prefix. The text after the colon is left open, as it
    // depends on the system.
    EXPECT_EQ(failed->rfind((state / "bin" / "my-tool.exe").string() + ": ", 0), 0u) << *failed;
    // Removed although the file before it failed, so one failure does not stop the clean-up.
    EXPECT_FALSE(fs::exists(state / "bin" / "my-tool.ps1"));
    EXPECT_FALSE(fs::exists(state / ".orvane-launcher-name"));
    EXPECT_TRUE(fs::exists(state / "control.sock"));
}

}  // namespace
}  // namespace ostrel::native
