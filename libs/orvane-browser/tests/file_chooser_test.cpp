// The file chooser over a scripted dialog: the accept-type table, the dialog
// asked for, and the answers (chosen entries, cancellation, failure).
#include "orvane/browser/file_chooser.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/session/app_worker.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "app_bus_events.h"

namespace orvane::browser {
namespace {

using Strings = std::vector<std::string>;

TEST(FileChooserAcceptTypes, ExtensionsAreSortedDistinctLowerCaseAndWithoutDots) {
    const std::pair<Strings, Strings> cases[] = {
        {{"image/*,.PNG"}, {"bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "svg", "webp"}},
        {{"  .JPG , image/* "}, {"bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "svg", "webp"}},
        {{"image/png"}, {}},  // a MIME type outside the table: no filter
        {{".", "   ", ""}, {}},
        {{"tar.gz", ".tar.gz"}, {"tar.gz"}},
        {{"TEXT/*", "text/plain"}, {"csv", "log", "md", "txt"}},
        {{"application/pdf,application/vnd.openxmlformats-officedocument.wordprocessingml.document"}, {"docx", "pdf"}},
        {{"audio/*", "video/*"}, {"aac", "avi", "flac", "m4a", "m4v", "mkv", "mov", "mp3", "mp4", "ogg", "wav", "webm"}},
        {{}, {}},
    };
    // The message prints only how many values the row had, so a failing row is best recognised by
    // its extension lists.
    for (const auto& [values, extensions] : cases) EXPECT_EQ(accept_type_extensions(values), extensions) << values.size();
}

TEST(FileChooserAcceptTypes, TheDialogIsAFolderOrFilesWithOneFilter) {
    // The fields are the accept types, the source page's URL, then the flags for several files,
    // for folders and for capture.
    FileChooserRequest files{{".pdf"}, std::nullopt, true, false, false};
    auto dialog = file_chooser_dialog_request(files, "main#1");
    EXPECT_EQ(dialog.title, "Choose file");
    EXPECT_EQ(dialog.mode, platform::FileDialogMode::Multiple);
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "Files");
    EXPECT_EQ(dialog.filters[0].extensions, Strings{"pdf"});
    EXPECT_EQ(dialog.owner_key, "main#1");

    // Reuses the request with both settings changed: one file only, and no accept types, which
    // must leave out the filter instead of adding an empty one.
    files.allow_multiple = false;
    files.accept_types.clear();
    dialog = file_chooser_dialog_request(files, std::nullopt);
    EXPECT_EQ(dialog.mode, platform::FileDialogMode::Single);
    EXPECT_TRUE(dialog.filters.empty());

    // A folder wins over several files, and takes no filter.
    FileChooserRequest folder{{"image/*"}, std::nullopt, true, true, false};
    dialog = file_chooser_dialog_request(folder, std::nullopt);
    EXPECT_EQ(dialog.title, "Choose folder");
    EXPECT_EQ(dialog.mode, platform::FileDialogMode::Folder);
    EXPECT_TRUE(dialog.filters.empty());
}

// Runs the chooser inside a started browser app, with the system dialog replaced by a hook that
// notes the request and replies with next_answer. A test sets next_answer first and then calls
// choose, which blocks until the reply has come back.
class FileChooser : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;
    void SetUp() override {
        RunningAppFixture::SetUp();
        browser_app = start_app(kBrowserAppId);
        ASSERT_TRUE(ovapp::ensure_app_worker(browser_app));
        set_file_dialog_hook([this](platform::FileDialogRequest request, FileDialogDone done) {
            // Stored before the answering thread starts, so the entry is in place by the time
            // choose returns. The thread takes its own copy of the answer, so a later change to
            // next_answer cannot reach it.
            asked.push_back(std::move(request));
            // Answered from a thread of its own, as the platform's dialog is.
            std::thread([answer = next_answer, done = std::move(done)]() mutable { done(answer); }).detach();
        });
    }
    void TearDown() override {
        // Lets go of the app before the base fixture is torn down, so this reference does not keep
        // it alive past that point.
        browser_app.reset();
        RunningAppFixture::TearDown();
    }
    // Turns the callback into a blocking call. The callback holds the promise by reference, which
    // works because the wait keeps this frame alive until the value is set. It must run exactly
    // once: without it the wait never ends, and a promise takes only one value.
    FileChooserResult choose(FileChooserRequest request) {
        std::promise<FileChooserResult> answered;
        auto result = answered.get_future();
        run_file_chooser(browser_app, std::move(request),
                         [&answered](FileChooserResult r) { answered.set_value(std::move(r)); });
        return result.get();
    }
    // Tests call this once and drop the result before they act, so that events from starting the
    // app do not mix with those compared later.
    std::vector<std::pair<std::string, std::string>> bus_events() { return test::take_bus_events(receiver_); }

    std::shared_ptr<ovapp::OvApp> browser_app;
    std::vector<platform::FileDialogRequest> asked;
    // Holds one of three outcomes: a list of chosen texts, an empty optional for a dismissed
    // dialog, or a platform error.
    FileDialogOutcome next_answer;
};

TEST_F(FileChooser, ChosenTextsBecomePathsOrUrlsInTheDialogsOrder) {
    // The names are deliberately out of alphabetical order, so sorting the entries would fail the
    // test. Only the text with a URL scheme ends up in an entry's second field, and the space in a
    // file name is left as it is.
    next_answer = std::optional(Strings{"/home/u/b.txt", "/home/u/a b.txt", "content://x/1"});
    const auto result = choose({{".txt"}, std::nullopt, true, false, false});
    ASSERT_EQ(result.kind, FileChooserResult::Kind::Selected);
    EXPECT_EQ(result.entries, (std::vector<ChosenEntry>{{"/home/u/b.txt", std::nullopt},
                                                        {"/home/u/a b.txt", std::nullopt},
                                                        {std::nullopt, "content://x/1"}}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].mode, platform::FileDialogMode::Multiple);
}

TEST_F(FileChooser, CancellingOrChoosingNothingIsCancelledWithoutAnEvent) {
    (void)bus_events();
    // Covers two different values, no list at all and a list without entries, which must give the
    // same result.
    for (FileDialogOutcome answer : {FileDialogOutcome(std::nullopt), FileDialogOutcome(std::optional(Strings{}))}) {
        next_answer = answer;
        EXPECT_EQ(choose({{}, std::nullopt, false, true, false}).kind, FileChooserResult::Kind::Cancelled);
    }
    EXPECT_TRUE(bus_events().empty());
}

TEST_F(FileChooser, AFailingDialogFailsAndTellsTheBrowserAppOnce) {
    log::testing::LogCapture log;
    (void)bus_events();
    next_answer = std::unexpected(platform::PlatformError::platform("system file dialog failed: no portal"));
    const auto result = choose({{"image/*", ".PDF"}, std::nullopt, false, true, true});
    ASSERT_EQ(result.kind, FileChooserResult::Kind::Failed);
    // The rendered form of the error, not its raw message, is expected in the result, the event
    // and the log line alike.
    const auto text = platform::to_string(platform::PlatformError::platform("system file dialog failed: no portal"));
    EXPECT_EQ(result.error, text);
    // The event repeats the accept types as they were requested, so ".PDF" keeps its dot and
    // capitals here, unlike in a dialog filter.
    EXPECT_EQ(bus_events(), (std::vector<std::pair<std::string, std::string>>{
                                {"FileChooserFailed",
                                 R"({"error":")" + text +
                                     R"(","acceptTypes":["image/*",".PDF"],"allowMultiple":false,)"
                                     R"("allowDirectories":true,"capture":true,"sourcePageUrl":null})"}}));
    EXPECT_EQ(log.count("[InternalBrowser] file chooser directory request failed: " + text), 1u);

    // Builds the payload directly to cover a request with a source page, whose URL appears as a
    // string where the event above has null.
    const auto page = file_chooser_failed_payload({{}, "https://x.test/", true, false, false}, "boom");
    EXPECT_EQ(page, R"({"error":"boom","acceptTypes":[],"allowMultiple":true,"allowDirectories":false,)"
                    R"("capture":false,"sourcePageUrl":"https://x.test/"})");
}

}  // namespace
}  // namespace orvane::browser
