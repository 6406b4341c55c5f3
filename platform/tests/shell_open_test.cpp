/*
 * Tests which targets shell_open_and_wait hands to the desktop's opener, which it refuses
 * beforehand, and how launch failures and exit statuses come back. The fixture replaces the
 * launcher with a function that records the command line and returns a result chosen by the test,
 * so no program starts. The last test puts the real launcher back and runs a script through it.
 * Files live in a temporary directory that is made and removed around each test.
 */
#include "ostrel/pal/shell_open.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ostrel::pal::ProcessExit;
using ostrel::pal::ShellOpenError;

// A test sets `refuse` or `exit` to choose the launcher's next result and reads `launched` to see
// what was asked of it. With neither set, a launch counts as a success.
class ShellOpen : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test binaries running side by side apart; remove_all clears what an
        // earlier process with the same id may have left.
        dir = fs::temp_directory_path() / ("shell-open-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The launcher captures `this`, so TearDown has to take it out again before the fixture is
        // destroyed.
        ostrel::pal::set_shell_open_launcher(
            [this](const std::vector<std::string>& argv) -> std::expected<ProcessExit, ShellOpenError> {
                // Recorded before the result is chosen, so a launch that is made to fail still
                // counts as an attempt.
                launched.push_back(argv);
                if (!refuse.empty()) return std::unexpected(ShellOpenError{ShellOpenError::Kind::LaunchFailed, refuse});
                return exit;
            });
    }
    void TearDown() override {
        ostrel::pal::set_shell_open_launcher(nullptr);
        fs::remove_all(dir);
    }

    // Permissions are set after the bytes are written, so a file can end up without write
    // permission for its owner and still have content.
    std::string write(const std::string& name, const std::string& bytes, fs::perms perms = fs::perms::owner_read |
                                                                                            fs::perms::owner_write) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        fs::permissions(path, perms);
        return path.string();
    }

    fs::path dir;
    std::vector<std::vector<std::string>> launched;
    std::string refuse;
    ProcessExit exit{};
};

TEST_F(ShellOpen, OnlyPlainFilesAndWebMailPhoneUrlsReachTheOpener) {
    const auto pdf = write("report.pdf", "%PDF-1.7\n");
    const auto upper = write("Notes.TXT", "plain");
    for (const std::string& target : {pdf, upper, std::string("https://example.com/a?b=c"),
                                     std::string("mailto:a@example.com"), std::string("tel:+4912345")}) {
        // Cleared for each target so that the count below shows one launch per call.
        launched.clear();
        ASSERT_TRUE(ostrel::pal::shell_open_and_wait(target)) << target;
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", target}));
    }
}

TEST_F(ShellOpen, RunnableOrMissingTargetsAreRefusedBeforeAnyLaunch) {
    const auto exec = write("tool.pdf", "%PDF", fs::perms::owner_read | fs::perms::owner_exec);
    // The group's execute bit alone is enough for a refusal, though the owner cannot run the file
    // and its name and content are plain text.
    const auto group_exec = write("tool2.txt", "text", fs::perms::owner_read | fs::perms::group_exec);
    // The literal is split because "\x7fE" would read the E as another hex digit. The length of 6
    // counts 0x7f, the three letters and two more bytes.
    const auto elf = write("image.png", std::string("\x7f" "ELF\x02\x01", 6));
    const auto script = write("readme.txt", "#!/bin/sh\nrm -rf ~\n");
    const auto windows = write("setup.dat", "MZ\x90\x00");
    const auto desktop = write("app.desktop", "[Desktop Entry]\nExec=sh\n");
    const auto shell = write("install.SH", "echo hi\n");
    // The name has no suffix and the entry header is on the second line, so only a look past the
    // first line of the content can tell what this is.
    const auto launcher = write("notes", "# made by hand\n[Desktop Entry]\nType=Application\nExec=sh\n");
    // The link's own name looks like a document: the refusal must come from the file it leads to,
    // while the message names the link as it was given.
    const auto link = dir / "harmless.pdf";
    fs::create_symlink(desktop, link);
    fs::create_directories(dir / "folder");
    const std::pair<std::string, std::string> refused[] = {
        {exec, "refusing to open an executable file: " + exec},
        {group_exec, "refusing to open an executable file: " + group_exec},
        {elf, "refusing to open an executable file: " + elf},
        {script, "refusing to open an executable file: " + script},
        {windows, "refusing to open an executable file: " + windows},
        {desktop, "refusing to open a file of an executable type: " + desktop},
        {shell, "refusing to open a file of an executable type: " + shell},
        {launcher, "refusing to open a file of an executable type: " + launcher},
        {link.string(), "refusing to open a file of an executable type: " + link.string()},
        {(dir / "folder").string(), "not a regular file: " + (dir / "folder").string()},
        {(dir / "missing.pdf").string(), "file not found: " + (dir / "missing.pdf").string()},
        {"file:///etc/hosts", "scheme not allowed: file"},
        {"javascript:alert(1)", "scheme not allowed: javascript"},
        {"https://a b", "scheme not allowed: https"},
        {"", "nothing to open"},
    };
    for (const auto& [target, text] : refused) {
        auto opened = ostrel::pal::shell_open_and_wait(target);
        ASSERT_FALSE(opened) << target;
        EXPECT_EQ(opened.error().kind, ShellOpenError::Kind::Refused) << target;
        EXPECT_EQ(ostrel::pal::to_string(opened.error()), text);
    }
    // Checked once after the loop: a launch for any of the targets would have left an entry here.
    EXPECT_TRUE(launched.empty());
}

TEST_F(ShellOpen, ARelativePathReachesTheOpenerAbsolute) {
    // Passed on as given, a name with a leading dash could be taken for an option by the opener;
    // an absolute path starts with a slash.
    write("-n.pdf", "%PDF");
    const auto cwd = fs::current_path();
    fs::current_path(dir);
    auto opened = ostrel::pal::shell_open_and_wait("-n.pdf");
    // The working directory belongs to the whole process. It is restored before the assertions,
    // because a failing ASSERT returns at once and would leave later tests in a directory that
    // TearDown removes.
    fs::current_path(cwd);
    ASSERT_TRUE(opened);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0][1], (dir / "-n.pdf").string());
}

TEST_F(ShellOpen, LaunchFailuresAndNonzeroExitsAreReported) {
    const auto pdf = write("a.pdf", "%PDF");
    refuse = "No such file or directory";
    auto opened = ostrel::pal::shell_open_and_wait(pdf);
    ASSERT_FALSE(opened);
    EXPECT_EQ(ostrel::pal::to_string(opened.error()), "failed to launch shell open: No such file or directory");

    refuse.clear();
    // The first field tells whether a signal ended the program, the second is the status or signal
    // number: {false, 4} reads "status 4", {true, 9} reads "status signal 9".
    exit = {false, 4};
    opened = ostrel::pal::shell_open_and_wait(pdf);
    ASSERT_FALSE(opened);
    EXPECT_EQ(ostrel::pal::to_string(opened.error()), "shell open exited with status 4");

    exit = {true, 9};
    opened = ostrel::pal::shell_open_and_wait(pdf);
    ASSERT_FALSE(opened);
    EXPECT_EQ(ostrel::pal::to_string(opened.error()), "shell open exited with status signal 9");
}

// The real launcher waits for the program and reads its status; a PATH
// holding only our stand-in "xdg-open" keeps the desktop out of it.
TEST_F(ShellOpen, TheRealLauncherWaitsForTheOpenersExitStatus) {
    // A null launcher selects the real one again, as TearDown does after each test.
    ostrel::pal::set_shell_open_launcher(nullptr);
    const auto bin = dir / "bin";
    fs::create_directories(bin);
    const auto marker = dir / "opened";
    {
        // The inner scope closes the stream before the script is run: Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream script(bin / "xdg-open");
        // The script stores its first argument in the marker file and exits with 3, so the test
        // sees both what was passed and that the status came back. It must get by without other
        // programs, since PATH holds none.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << "'\nexit 3\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const auto pdf = write("b.pdf", "%PDF");
    const char* old_path = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", bin.c_str(), 1);
    auto opened = ostrel::pal::shell_open_and_wait(pdf);
    ::setenv("PATH", (dir / "nowhere").c_str(), 1);
    // With PATH naming a directory that does not exist, no opener can be found, which must show as
    // a launch failure and not as an exit status.
    auto missing = ostrel::pal::shell_open_and_wait(pdf);
    ::setenv("PATH", saved.c_str(), 1);

    // The assertions wait until PATH is restored, so that a failing one cannot leave the changed
    // value to later tests.
    ASSERT_FALSE(opened);
    EXPECT_EQ(ostrel::pal::to_string(opened.error()), "shell open exited with status 3");
    std::ifstream in(marker);
    std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, pdf);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ShellOpenError::Kind::LaunchFailed);
}

}  // namespace
