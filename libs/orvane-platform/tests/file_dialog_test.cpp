// The file dialog against a fake desktop portal on a private session bus.
#include <gio/gio.h>

#include <chrono>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/platform/testing/fake_file_portal.h"
#include "orvane/platform/file_dialog.h"

namespace orvane::platform {
namespace {

using testing::FakePortal;

// The outcome of one pick_paths, once it was delivered.
PickOutcome pick(FileDialogJob job) {
    // Blocks the test thread until the callback has run, which may happen on another thread. The
    // callback must come exactly once: a second set_value would throw, and none at all would leave
    // the test waiting.
    std::promise<PickOutcome> delivered;
    auto outcome = delivered.get_future();
    pick_paths(std::move(job), [&delivered](PickOutcome answer) { delivered.set_value(std::move(answer)); });
    return outcome.get();
}

FileDialogJob images_job() {
    return prepare_file_dialog({{{std::nullopt, {"png", "jpg"}}, {"Empty", {}}}, std::nullopt, "/tmp", "page-1",
                                FileDialogMode::Single});
}

TEST(FileDialog, PreparedJobNamesEveryFilter) {
    const auto job = images_job();
    // A filter without a name is called "Files". The filter without extensions is still in the job
    // at this point and is dropped only when the dialog is opened.
    EXPECT_EQ(job.filters, (std::vector<FileDialogJob::Filter>{{"Files", {"png", "jpg"}}, {"Empty", {}}}));
    EXPECT_EQ(job.start_folder, "/tmp");
    EXPECT_EQ(job.owner_key, "page-1");
}

TEST(FileDialog, ChosenFilesComeBackAsLocalPaths) {
    FakePortal portal(0, {"file:///tmp/some%20dir/a%20b.txt", "file:///tmp/c.txt"});
    ASSERT_TRUE(portal.ready());
    auto job = images_job();
    job.mode = FileDialogMode::Multiple;
    const auto outcome = pick(job);
    // The outcome has two layers: the outer one tells an error from an answer, the inner one paths
    // from a cancelled dialog. Both must be checked before the double dereference below.
    ASSERT_TRUE(outcome) << outcome.error().text;
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, (std::vector<PickedPath>{{"/tmp/some dir/a b.txt", "a b.txt"}, {"/tmp/c.txt", "c.txt"}}));
    // Only filters with extensions are offered; the start folder goes as bytes.
    const auto options = portal.options();
    EXPECT_NE(options.find("'filters': <[('Files', [(uint32 0, '*.png'), (0, '*.jpg')])]>"), std::string::npos) << options;
    EXPECT_NE(options.find("'multiple': <true>"), std::string::npos) << options;
    EXPECT_NE(options.find("'current_folder': <b'/tmp'>"), std::string::npos) << options;
}

TEST(FileDialog, FolderModeAndCancel) {
    // Response code 1 is the portal's answer for a dialog the user cancelled, and it arrives as an
    // empty answer, not as an error.
    FakePortal portal(1, {});
    ASSERT_TRUE(portal.ready());
    auto job = images_job();
    job.mode = FileDialogMode::Folder;
    const auto outcome = pick(job);
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_FALSE(outcome->has_value());
    EXPECT_NE(portal.options().find("'directory': <true>"), std::string::npos) << portal.options();
}

TEST(FileDialog, OneFileModeKeepsTheFirstAndAMissingStartFolderIsLeftOut) {
    // The portal answers with two files although one was asked for, so the cut to the first
    // happens on this side. The first also shows that the host name localhost counts as local.
    FakePortal portal(0, {"file://localhost/tmp/one.txt", "file:///tmp/two.txt"});
    ASSERT_TRUE(portal.ready());
    auto job = images_job();
    // The folder must not exist on the machine that runs the test, since that is the reason the
    // option is left out.
    job.start_folder = "/nonexistent/ostrel-start";
    const auto outcome = pick(job);
    ASSERT_TRUE(outcome) << outcome.error().text;
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, (std::vector<PickedPath>{{"/tmp/one.txt", "one.txt"}}));
    EXPECT_EQ(portal.options().find("current_folder"), std::string::npos) << portal.options();
    EXPECT_EQ(portal.options().find("'multiple'"), std::string::npos) << portal.options();
}

TEST(FileDialog, AFileUriOfAnotherHostFailsTheDialog) {
    // The first file is fine, yet the whole pick fails: no partial list is handed over.
    FakePortal portal(0, {"file:///tmp/fine.txt", "file://fileserver/share/a.txt"});
    ASSERT_TRUE(portal.ready());
    auto job = images_job();
    job.mode = FileDialogMode::Multiple;
    const auto outcome = pick(job);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "system file dialog failed: file uri names another host: file://fileserver/share/a.txt");
}

TEST(FileDialog, FileUrisToLocalPaths) {
    const std::pair<std::string, std::string> paths[] = {
        {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
        {"  file://localhost/tmp/x  ", "/tmp/x"},
        {"file:///tmp/x%2", "/tmp/x%2"},
        {"file:///tmp/%zz%41", "/tmp/%zzA"},
        {"file:///tmp/%FF", "/tmp/\xef\xbf\xbd"},
        {"/data/v.mp4", "/data/v.mp4"},
        {"FILE:///tmp/x", "FILE:///tmp/x"},
    };
    for (const auto& [uri, path] : paths) {
        const auto local = local_path_from_uri(uri);
        ASSERT_TRUE(local) << uri;
        EXPECT_EQ(*local, path) << uri;
    }
    const std::pair<std::string, std::string> refused[] = {
        {"   ", "file uri is empty"},
        {"file://", "file uri has no path: file://"},
        {"file://server/share/a.txt", "file uri names another host: file://server/share/a.txt"},
    };
    // Refusals are invalid-parameter errors here; the dialog test above shows the same text
    // wrapped in the dialog's own failure message.
    for (const auto& [uri, text] : refused) {
        const auto local = local_path_from_uri(uri);
        ASSERT_FALSE(local) << uri;
        EXPECT_EQ(local.error(), PlatformError::invalid_parameter(text));
    }
}

// Sets an environment variable for a scope, restoring what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied, since the pointer from getenv may no longer be valid once the
        // variable is set again. A variable that was not set stays distinct from an empty one, so
        // the destructor can remove it.
        if (const char* before = std::getenv(name)) before_ = before;
        ::setenv(name, value.c_str(), 1);
    }
    // A copy would restore the variable a second time, at the wrong moment.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (before_) ::setenv(name_, before_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Not copied, so the name must outlive the object; the callers pass string literals.
    const char* name_;
    std::optional<std::string> before_;
};

// A stand-in zenity first on PATH: it records its arguments, each in
// brackets, prints `out` and `err`, and exits with `code`. Asked for its
// general options, it lists --attach when `attaches`.
class FakeZenity {
public:
    // The folder is named after the process id alone, so two objects alive at once would share it
    // and the first to go would delete the other's script. The text for `out` and `err` is placed
    // between single quotes in the script and must not contain any.
    FakeZenity(const std::string& out, int code, const std::string& err = "", bool attaches = true)
        : dir_(std::filesystem::temp_directory_path() / ("ostrel-zenity-" + std::to_string(::getpid()))),
          path_("PATH", dir_.string() + ":/usr/bin:/bin") {
        std::filesystem::create_directories(dir_);
        std::ofstream script(dir_ / "zenity");
        // The help request is answered first and exits, so it never overwrites the recorded
        // arguments. The brackets keep the limits of each argument visible even when it contains
        // spaces or a newline.
        script << "#!/bin/sh\nif [ \"$1\" = --help-general ]; then printf '  --modal  Set the modal hint\\n"
               << (attaches ? "  --attach=WINDOW  Set the parent window to attach to\\n" : "") << "'; exit 0; fi\n"
               << "for a in \"$@\"; do printf '[%s]' \"$a\"; done >'" << (dir_ / "args").string() << "'\n"
               << "printf '%s %s' \"$XDG_DATA_HOME\" \"$GSETTINGS_BACKEND\" >'" << (dir_ / "env").string() << "'\n"
               << "printf '%s' '" << out << "'\nprintf '%s' '" << err << "' >&2\nexit " << code << "\n";
        // The script must be closed before it is run: this writes out its buffer, and Linux
        // refuses to execute a file that is open for writing.
        script.close();
        std::filesystem::permissions(dir_ / "zenity", std::filesystem::perms::owner_all);
    }
    FakeZenity(const FakeZenity&) = delete;
    FakeZenity& operator=(const FakeZenity&) = delete;
    ~FakeZenity() {
        // The error code overload keeps remove_all from throwing inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string args() const { return read("args"); }
    std::string env() const { return read("env"); }

private:
    // A file that was never written reads as an empty string. The script truncates its files on
    // each run, so they describe the last one.
    std::string read(const char* name) const {
        std::ifstream in(dir_ / name);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Declared before path_, whose initialiser already uses the folder's name.
    std::filesystem::path dir_;
    ScopedEnv path_;
};

// An outcome as one line: the chosen paths, "canceled" or the error.
std::string described(const PickOutcome& outcome) {
    // The error must be ruled out first, because looking into an outcome that holds an error is
    // not allowed.
    if (!outcome) return "error " + outcome.error().text;
    if (!*outcome) return "canceled";
    std::string text = "paths";
    for (const auto& picked : **outcome) text += " " + picked.path;
    return text;
}

TEST(FileDialog, WithoutABusZenityStandsIn) {
    // No bus can be reached at this address, so the portal is out of the question and the job goes
    // to the zenity on PATH.
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-bus");
    struct Case {
        FileDialogMode mode;
        std::string out;
        int code;
        std::string err;
        std::string outcome;
    };
    // Exit code 1 alone means cancelled, but with text on the error output it is a failure. Of
    // that text only the first line is kept, without the Gtk warning prefix; without any text the
    // exit code is named. In single mode only the first printed path counts.
    const Case cases[] = {
        {FileDialogMode::Folder, "/tmp/chosen dir\n", 0, "", "paths /tmp/chosen dir"},
        {FileDialogMode::Multiple, "/tmp/a\n/tmp/b c\n", 0, "", "paths /tmp/a /tmp/b c"},
        {FileDialogMode::Single, "/tmp/a\n/tmp/b\n", 0, "", "paths /tmp/a"},
        {FileDialogMode::Folder, "", 1, "", "canceled"},
        {FileDialogMode::Folder, "", 1, "(zenity:7): Gtk-WARNING **: cannot open display: \nmore",
         "error the file chooser (zenity) failed: cannot open display: "},
        {FileDialogMode::Folder, "", 255, "it broke\nmore", "error the file chooser (zenity) failed: it broke"},
        {FileDialogMode::Folder, "", 5, "", "error the file chooser (zenity) failed: exit code 5"},
    };
    for (const auto& c : cases) {
        // Made anew for each case and destroyed at the end of the round, which clears the shared
        // folder before the next script is written.
        const FakeZenity zenity(c.out, c.code, c.err);
        auto job = images_job();
        job.mode = c.mode;
        EXPECT_EQ(described(pick(job)), c.outcome) << c.out << c.code;
    }
    // The job's title, start folder and named filters reach the chooser.
    const FakeZenity zenity("/tmp/x\n", 0);
    auto job = images_job();
    job.title = "Pick | some";
    job.mode = FileDialogMode::Multiple;
    ASSERT_EQ(described(pick(job)), "paths /tmp/x");
    // The title stays one argument despite its bar and spaces. The start folder gets a trailing
    // slash, which makes zenity open the folder and not preselect it as a file. The filter without
    // extensions is missing.
    EXPECT_EQ(zenity.args(),
              "[--file-selection][--separator=\n][--multiple][--title=Pick | some][--filename=/tmp/]"
              "[--file-filter=Files | *.png *.jpg]");
    job.mode = FileDialogMode::Folder;
    job.title.reset();
    ASSERT_EQ(described(pick(job)), "paths /tmp/x");
    // Without a title the option is left out altogether, and filters make no sense when folders
    // are picked.
    EXPECT_EQ(zenity.args(), "[--file-selection][--separator=\n][--directory][--filename=/tmp/]");
    // An isolated run keeps the chooser's own files in its state folder.
    const ScopedEnv root("ORVANE_STATE_ROOT", "/tmp/ostrel-state");
    ASSERT_EQ(described(pick(job)), "paths /tmp/x");
    // The two recorded values are the data folder, placed under the state root, and the settings
    // backend, which keeps settings in memory and writes none to disk.
    EXPECT_EQ(zenity.env(), "/tmp/ostrel-state/file-chooser/data memory");
}

// The owner window reaches the portal as its parent, and zenity as --attach
// only where it takes that option.
TEST(FileDialog, TheOwnerWindowIsTheDialogsParent) {
    {
        FakePortal portal(1, {});
        ASSERT_TRUE(portal.ready());
        auto job = images_job();
        ASSERT_EQ(described(pick(job)), "canceled");
        EXPECT_EQ(portal.parent(), "") << "no window of the program";
        job.owner_window = 0x2a0001c;
        ASSERT_EQ(described(pick(job)), "canceled");
        // The portal takes the X11 window id in hexadecimal after the prefix, while zenity below
        // gets the same number in decimal: 0x2a0001c is 44040220.
        EXPECT_EQ(portal.parent(), "x11:2a0001c");
    }
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-bus");
    auto job = images_job();
    job.mode = FileDialogMode::Folder;
    job.owner_window = 0x2a0001c;
    {
        const FakeZenity zenity("/tmp/x\n", 0);
        ASSERT_EQ(described(pick(job)), "paths /tmp/x");
        EXPECT_EQ(zenity.args(), "[--file-selection][--separator=\n][--attach=44040220][--directory][--filename=/tmp/]");
    }
    // This script's help text does not list --attach, so the option must be left out; the pick
    // still succeeds without a parent.
    const FakeZenity without("/tmp/x\n", 0, "", false);
    ASSERT_EQ(described(pick(job)), "paths /tmp/x");
    EXPECT_EQ(without.args(), "[--file-selection][--separator=\n][--directory][--filename=/tmp/]");
}

TEST(FileDialog, ABusWithoutThePortalFallsBackToo) {
    // Starts a private, empty session bus and points the environment at it. Unlike in the tests
    // above, connecting succeeds here and it is the portal service that is absent.
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const FakeZenity zenity("/tmp/chosen\n", 0);
    auto job = images_job();
    job.mode = FileDialogMode::Folder;
    const auto outcome = pick(job);
    // The bus is stopped only after the pick has returned, as the pick needs to reach it to find
    // out that no portal answers.
    g_test_dbus_down(bus);
    g_object_unref(bus);
    EXPECT_EQ(described(outcome), "paths /tmp/chosen");
}

TEST(FileDialog, WithNeitherPortalNorZenityItSaysSo) {
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-bus");
    const auto empty = std::filesystem::temp_directory_path() / ("ostrel-no-zenity-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    // PATH holds nothing but an empty folder, so a zenity installed on the machine cannot be found
    // either.
    const ScopedEnv path("PATH", empty.string());
    const auto outcome = pick(images_job());
    std::filesystem::remove_all(empty);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), PlatformError::platform(std::string(kNoFileChooser)));
}

TEST(FileDialog, AThreadEndingWithoutAnAnswerIsReported) {
    // The replaced runner throws where the dialog would run. The callback must still be called, or
    // pick would wait for ever; the exception's own text does not reach the outcome.
    set_file_dialog_runner_for_tests([](const FileDialogJob&) -> std::expected<DialogPaths, PlatformError> {
        throw std::runtime_error("dialog broke");
    });
    const auto outcome = pick(images_job());
    // Reset before the assertions, because a failing ASSERT leaves the test at once and would pass
    // the throwing runner on to later tests.
    set_file_dialog_runner_for_tests(nullptr);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "file dialog thread exited");
}

TEST(FileDialog, PickedPathNames) {
    // The root has no last component and so no name. A trailing slash stays in the path but is
    // ignored for the name.
    EXPECT_EQ(picked_path("/"), (PickedPath{"/", std::nullopt}));
    EXPECT_EQ(picked_path("/home/ana/Docs/"), (PickedPath{"/home/ana/Docs/", "Docs"}));
    EXPECT_EQ(picked_path("/tmp/bad\xff.txt"), (PickedPath{"/tmp/bad\xef\xbf\xbd.txt", "bad\xef\xbf\xbd.txt"}));
    // 100 three-byte characters: cut at 85 of them (255 bytes).
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "\xe4\xb8\xad";
    // The name may take at most 255 bytes and is cut between characters: 85 × 3 = 255 fits
    // exactly.
    EXPECT_EQ(picked_path("/tmp/" + long_name).name, long_name.substr(0, 255));
}

}  // namespace
}  // namespace orvane::platform
