// ov.pickFile and ov.pickDirectory from scripts of a running app: against a
// fake desktop portal on a private bus, and with a scripted dialog for the
// payload checks and the requests the pickers make.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/platform/testing/fake_file_portal.h"
#include "app_script_fixture.h"
#include "orvane/platform/file_dialog.h"

namespace orvane::logic::fs {
namespace {

namespace stdfs = std::filesystem;
using platform::DialogPaths;
using platform::FileDialogJob;
using platform::PlatformError;

// Scripts call the pickers here while the dialog side is either a fake portal or a runner that
// returns a fixed answer. One file lies inside the app's user data and one outside it, since the
// two come back as different kinds of URI.
class Pickers : public testing::AppScriptTest {
protected:
    Pickers() : AppScriptTest("app.pickers") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
        // checked before app_ is used.
        if (HasFatalFailure()) return;
        inside_ = app_->user_data_dir() / "notes" / "a.txt";
        outside_ = dir_.path() / "outside" / "p.txt";
        // Both files exist on disk before the script starts, because a path that is missing cannot
        // be granted.
        for (const auto& file : {inside_, outside_}) {
            stdfs::create_directories(file.parent_path());
            std::ofstream(file) << "x";
        }
        start_script();
    }
    void TearDown() override {
        // The runner captures this fixture, so it is removed before the fixture goes away. Left in
        // place, a later dialog would call into a destroyed object.
        platform::set_file_dialog_runner_for_tests(nullptr);
        AppScriptTest::TearDown();
    }
    // The dialog answers `answer` and keeps the jobs it was given.
    void script_dialog(std::expected<DialogPaths, PlatformError> answer) {
        // A new runner replaces the earlier one, but jobs_ is not cleared, so it gathers the
        // requests of the whole test.
        platform::set_file_dialog_runner_for_tests([this, answer](const FileDialogJob& job) {
            std::lock_guard lock(mutex_);
            jobs_.push_back(job);
            return answer;
        });
    }
    std::vector<FileDialogJob> jobs() {
        // The copy is made under the same mutex the runner takes when it records a job, so callers
        // can inspect it without holding the lock.
        std::lock_guard lock(mutex_);
        return jobs_;
    }
    // Catches only what the call throws at once. A call that returns a promise gives 'no throw',
    // even if that promise is rejected later; settle is used for those.
    std::string thrown(const std::string& call) {
        auto out = context_.eval("try { " + call + "; 'no throw' } catch (e) { e.name + ' ' + e.code + ' ' + e.message }");
        return out ? out->as_string().value_or("?") : "?";
    }

    stdfs::path inside_;
    stdfs::path outside_;
    std::mutex mutex_;
    std::vector<FileDialogJob> jobs_;
};

// Joins status, URI and name with spaces, so one string comparison covers all three.
constexpr const char* kOkText = "(r) => r.status + ' ' + r.uri + ' ' + r.name";

TEST_F(Pickers, AgainstTheDesktopPortal) {
    {
        // Each portal lives in its own block, so it is destroyed before the next one is set up
        // with another answer.
        platform::testing::FakePortal portal(0, {"file://" + inside_.string()});
        ASSERT_TRUE(portal.ready());
        EXPECT_EQ(settle(std::string("ov.pickFile().then(") + kOkText + ")"), "ok:ok ov://userdata/notes/a.txt a.txt");
    }
    {
        platform::testing::FakePortal portal(0, {"file://" + outside_.string()});
        ASSERT_TRUE(portal.ready());
        const auto out = settle(std::string("ov.pickFile().then(") + kOkText + ")");
        // The middle part of a granted URI is not known in advance, so only the prefix and the
        // shown name are compared.
        EXPECT_TRUE(out.starts_with("ok:ok ov://temp/") && out.ends_with(" p.txt")) << out;
    }
    {
        // The folder handed over is the parent of p.txt, whose last component "outside" becomes
        // the shown name.
        platform::testing::FakePortal portal(0, {"file://" + outside_.parent_path().string()});
        ASSERT_TRUE(portal.ready());
        const auto out = settle(std::string("ov.pickDirectory().then(") + kOkText + ")");
        EXPECT_TRUE(out.starts_with("ok:ok ov://temp/") && out.ends_with(" outside")) << out;
    }
    {
        platform::testing::FakePortal portal(1, {});
        ASSERT_TRUE(portal.ready());
        // Serializing the whole result shows that a cancel carries the status alone, with no uri
        // or name key.
        EXPECT_EQ(settle("ov.pickFile().then((r) => JSON.stringify(r))"), "ok:{\"status\":\"canceled\"}");
        EXPECT_EQ(settle("ov.pickDirectory().then((r) => JSON.stringify(r))"), "ok:{\"status\":\"canceled\"}");
    }
    // No bus at all, and no stand-in chooser on PATH.
    const char* path = std::getenv("PATH");
    // The value is copied because the setenv call below may invalidate the pointer getenv
    // returned. An unset PATH is saved as an empty string.
    const std::string saved_path = path ? path : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-bus", 1);
    ::setenv("PATH", "/nonexistent/ostrel-bin", 1);
    // The call is settled while the altered environment is in force. The variables belong to the
    // whole process, so they are changed back before the result is compared.
    const auto out = settle("ov.pickFile()");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(out, "err:Error:1005:" + std::string(platform::kNoFileChooser));
}

TEST_F(Pickers, FiltersAndStartFolderAsOffered) {
    // A default DialogPaths means the user canceled. One that holds an empty list is a different
    // answer and is refused as an invalid payload.
    script_dialog(DialogPaths());
    // Extensions are trimmed, lose their leading dots and are lower-cased: ' ..JPG' becomes "jpg"
    // and a blank one is dropped. A filter left with no extensions disappears, as 'None' and
    // 'Bare' do, and one without a name is called "Files".
    EXPECT_EQ(settle("ov.pickFile({filters: [{name: 'Images', extensions: [' ..JPG', '.png', '  ']}, "
                     "{extensions: ['TXT']}, {name: 'None', extensions: ['', '.']}, {name: 'Bare'}], "
                     "defaultPath: ' ov://userdata/notes '}).then((r) => r.status)"),
              "ok:canceled");
    // A blank defaultPath counts as none given, and the unknown key is ignored.
    EXPECT_EQ(settle("ov.pickFile({defaultPath: '   ', other: 1}).then((r) => r.status)"), "ok:canceled");
    const auto asked = jobs();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].filters, (std::vector<FileDialogJob::Filter>{{"Images", {"jpg", "png"}}, {"Files", {"txt"}}}));
    EXPECT_EQ(asked[0].start_folder, (app_->user_data_dir() / "notes").string());
    EXPECT_EQ(asked[0].mode, platform::FileDialogMode::Single);
    EXPECT_EQ(asked[1].start_folder, std::nullopt);
}

TEST_F(Pickers, RefusedBeforeAnyDialogOpens) {
    script_dialog(DialogPaths());
    // Options of the wrong type throw from the call itself, so thrown is used. Bad paths further
    // down reject the promise instead and need settle.
    EXPECT_EQ(thrown("ov.pickFile({defaultPath: 5})"),
              "TypeError E_INVALID_ARG Failed to convert field 'default_path': E_TYPE: Expected JSValue to be type "
              "string, but got Number");
    // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
    EXPECT_EQ(thrown("ov.pickFile(null)").rfind("TypeError E_TYPE", 0), 0u);
    EXPECT_EQ(thrown("ov.pickFile({filters: [{extensions: 'png'}]})"),
              "TypeError E_INVALID_ARG Failed to convert field 'filters': E_INVALID_ARG: Failed to convert field "
              "'extensions': E_NOT_ARRAY: Not JS Array");
    EXPECT_EQ(settle("ov.pickFile({defaultPath: 'a/../../x'})"), "err:Error:1003:directory traversal not allowed");
    EXPECT_EQ(settle("ov.pickDirectory({defaultPath: 'ov://elsewhere/x'})").rfind("err:Error:", 0), 0u);
    // The runner records each job it is given, so an empty list shows that no refused call got as
    // far as the dialog.
    EXPECT_TRUE(jobs().empty());
}

TEST_F(Pickers, AnswersThatBreakTheDialogsContract) {
    struct Case {
        std::expected<DialogPaths, PlatformError> answer;
        const char* call;
        const char* outcome;
    };
    const Case cases[] = {
        {DialogPaths(std::vector<std::string>{}), "ov.pickFile()",
         "err:Error:1005:pickFile invalid payload: non-canceled result must include at least one path"},
        {DialogPaths(std::vector<std::string>{inside_.string(), outside_.string()}), "ov.pickFile()",
         "err:Error:1005:pickFile invalid payload: single selection must include exactly one path"},
        {DialogPaths(std::vector<std::string>{"/a", "/b"}), "ov.pickDirectory()",
         "err:Error:1005:pickDirectory invalid payload: non-canceled result must include exactly one path"},
        {DialogPaths(std::vector<std::string>{"content://media/1"}), "ov.pickDirectory()",
         "err:Error:6000:pickDirectory returned a platform directory reference, which no file API can read"},
        {DialogPaths(std::vector<std::string>{"  "}), "ov.pickDirectory()",
         "err:Error:1005:pickDirectory returned an empty path"},
        {DialogPaths(std::vector<std::string>{"relative/dir"}), "ov.pickDirectory()",
         "err:Error:1005:pickDirectory returned an inaccessible path: relative/dir"},
        {std::unexpected(PlatformError::platform("system file dialog failed: boom")), "ov.pickDirectory()",
         "err:Error:1005:system file dialog failed: boom"},
    };
    for (const auto& c : cases) {
        // The answer has to be installed before the call is made, since the dialog takes it from
        // the current runner.
        script_dialog(c.answer);
        EXPECT_EQ(settle(c.call), c.outcome) << c.outcome;
    }
    // The counterpart to the refusals: one existing absolute folder under user data is accepted
    // and mapped without a grant.
    script_dialog(DialogPaths(std::vector<std::string>{app_->user_data_dir().string() + "/notes"}));
    EXPECT_EQ(settle(std::string("ov.pickDirectory().then(") + kOkText + ")"), "ok:ok ov://userdata/notes notes");
}

}  // namespace
}  // namespace orvane::logic::fs

namespace orvane::logic::fs {
namespace {

TEST_F(Pickers, SeveralFilesComeBackInTheDialogsOrder) {
    // The outside file is put first, so the result shows that the dialog's order is kept and that
    // granted and user data files can be mixed.
    script_dialog(DialogPaths(std::vector<std::string>{outside_.string(), inside_.string()}));
    // Object.keys pins the exact keys and their order, both on the result and on each file, so an
    // extra field would fail the comparison.
    const auto out = settle("ov.pickFiles({filters: [{name: 'Text', extensions: ['txt']}]}).then((r) => "
                            "Object.keys(r).join() + ' ' + r.status + ' ' + r.files.length + ' ' + "
                            "r.files.map((f) => Object.keys(f).join('+') + '=' + f.uri + '|' + f.name).join(' '))");
    EXPECT_TRUE(out.starts_with("ok:status,files ok 2 uri+name=ov://temp/")) << out;
    EXPECT_TRUE(out.ends_with("|p.txt uri+name=ov://userdata/notes/a.txt|a.txt")) << out;
    script_dialog(DialogPaths(std::vector<std::string>{inside_.string()}));
    // A multiple pick with one path is valid and still gives a list.
    EXPECT_EQ(settle("ov.pickFiles().then((r) => r.files.length)"), "ok:1");
    script_dialog(DialogPaths());
    EXPECT_EQ(settle("ov.pickFiles().then((r) => JSON.stringify(r))"), "ok:{\"status\":\"canceled\"}");
    const auto asked = jobs();
    ASSERT_EQ(asked.size(), 3u);
    // The mode follows the method called and not the number of paths that came back, which were
    // two, one and none.
    for (const auto& job : asked) EXPECT_EQ(job.mode, platform::FileDialogMode::Multiple);
}

}  // namespace
}  // namespace orvane::logic::fs
