// The downloads page's commands over a downloads store in a temporary folder.
#include <filesystem>
#include <thread>

#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <nlohmann/json.hpp>

#include "orvane/browser_shell/bookmark_import.h"
#include "orvane/browser_shell/downloads_page.h"
#include "orvane/platform/file_dialog.h"
#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/download_names.h"
#include "orvane/transfer/download_store.h"
#include "orvane/transfer/transfer_error.h"
#include "ostrel/pal/shell_open.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using transfer::DownloadEventKind;
using transfer::DownloadRecord;
using transfer::DownloadStatus;
using Kind = OvAppError::Kind;

// Calls the download page's commands directly and checks their JSON answers, their errors and what
// they do to the store, the files and the event feed. SetUp opens the store in a temporary folder,
// and the commands reach the same downloads because their context names that folder. Tests usually
// build a record, write its file or partial file, save it and then run a command, since what is on
// disk changes how a saved status is read. Launchers for opening, revealing and choosing folders
// are replaced by recorders, which have to be reset when a test ends. A derived fixture adds an
// executor for the event watch.
class DownloadsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = transfer::open_downloads_store(dir.path());
        ASSERT_TRUE(opened.has_value());
        store = *opened;
    }
    void TearDown() override { ostrel::pal::set_shell_open_launcher(nullptr); }

    DownloadRecord record(std::string id, DownloadStatus status, std::int64_t updated, std::int64_t created) {
        DownloadRecord r;
        r.task_id = std::move(id);
        r.url = "https://files.example/" + r.task_id;
        r.file_name = r.task_id + ".txt";
        r.target_path = (dir.path() / r.file_name).string();
        r.status = status;
        r.created_at = created;
        r.updated_at = updated;
        return r;
    }
    // A failed or paused download keeps its in-progress file; without it the store reads it as removed.
    void keep_partial(const DownloadRecord& r) {
        ostrel::testing::write_file(transfer::download_part_path(r.target_path), "part");
    }
    // A failed ASSERT returns from this helper only; the calling test records the failure and goes
    // on.
    void save(const DownloadRecord& r, DownloadEventKind kind = DownloadEventKind::Started) {
        ASSERT_TRUE(transfer::save_download_record(*store, r, kind).has_value());
    }
    // Runs a command that is expected to fail, without a cancel signal. An unexpected success is
    // reported and turned into a "(success)" error, so the caller's comparison fails too instead
    // of reading an error that is not there.
    OvAppError failure(CommandResult (*command)(const CommandContext&, const CommandInput&, CancelSignal),
                       std::string input) {
        auto answer = command(context, std::move(input), nullptr);
        EXPECT_FALSE(answer.has_value()) << *answer;
        return answer ? OvAppError::runtime("(success)") : answer.error();
    }

    // What the browser's retry slot answers (its "unavailable" refusal while
    // empty; the browser core's refusal once the shell's hooks are installed).
    static OvAppError browser_retry_answer(const std::string& id) {
        auto answer = transfer::dispatch_browser_download_retry(id);
        return answer ? OvAppError::runtime("(success)") : transfer_error_to_ovapp_error(answer.error());
    }

    // Declared before context, whose initializer reads its path, and before store, so the folder
    // is removed only after the fixture has let go of the store.
    ostrel::testing::TempDir dir;
    std::shared_ptr<transfer::DownloadStore> store;
    CommandContext context{dir.path(), {}, {}};
};

TEST_F(DownloadsPageTest, ListsNewestUpdateThenNewestCreationThenTaskId) {
    auto empty = ordered_json::parse(list_downloads_command(context, std::nullopt, nullptr).value());
    EXPECT_EQ(empty["hasActiveDownloads"], false);
    EXPECT_EQ(empty["downloads"], ordered_json::array());
    EXPECT_FALSE(empty["downloadDir"].get<std::string>().empty());

    // Saved out of order on purpose. The newest update, 200, puts "new" first; "c", "a" and "b"
    // tie at 100, where creation 9 beats 5 and the ids settle the last tie; "old" with 50 comes
    // last.
    for (const auto& r : {record("b", DownloadStatus::Failed, 100, 5), record("a", DownloadStatus::Failed, 100, 5),
                          record("c", DownloadStatus::Failed, 100, 9), record("old", DownloadStatus::Paused, 50, 1),
                          record("new", DownloadStatus::Failed, 200, 1)}) {
        keep_partial(r);
        save(r);
    }
    // The input is not JSON and the command still succeeds, so listing does not parse it.
    const auto listed = ordered_json::parse(list_downloads_command(context, std::string("ignored"), nullptr).value());
    std::vector<std::string> ids;
    for (const auto& r : listed["downloads"]) ids.push_back(r["taskId"].get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "c", "a", "b", "old"}));
    EXPECT_EQ(listed["hasActiveDownloads"], false) << "paused and failed only";
    // ordered_json keeps the order of the text, so this pins the first key of the answer.
    EXPECT_EQ(listed.begin().key(), "downloadDir");
}

TEST_F(DownloadsPageTest, SettingsSayWhetherTheFolderIsTheDefaultAndNeverOfferAChoice) {
    struct Case {
        const char* settings;
        bool uses_default;
    };
    // No settings file, a folder of blanks only and a real folder: the first two count as the
    // default.
    for (const auto& c : {Case{nullptr, true}, Case{R"({"downloadDir":"  "})", true},
                          Case{R"({"downloadDir":"/srv/chosen"})", false}}) {
        // A fresh folder for each case keeps one case's settings file from reaching the next.
        ostrel::testing::TempDir own;
        if (c.settings) ostrel::testing::write_file(own.path() / "app_state" / "settings.json", c.settings);
        const CommandContext ctx{own.path(), {}, {}};
        const auto got = ordered_json::parse(download_settings_command(ctx, std::nullopt, nullptr).value());
        EXPECT_EQ(got["usesDefaultDir"], c.uses_default) << (c.settings ? c.settings : "none");
        EXPECT_EQ(got["canChooseDirectory"], false);
        if (!c.uses_default) {
            EXPECT_EQ(got["downloadDir"], "/srv/chosen");
        }
    }
}

// Gives the context an executor for the watch task. The io_context does nothing until a test runs
// it, so each test decides whether events are consumed as they come or pile up first.
class DownloadsWatchTest : public DownloadsPageTest {
protected:
    void SetUp() override {
        DownloadsPageTest::SetUp();
        context.executor = io.get_executor();
    }
    WatchMessage next(WatchReceiver& rx) {
        auto got = rx.receive_for(ostrel::testing::kWaitLimit);  // patience, not a timing
        EXPECT_TRUE(got.has_value());
        // A timeout becomes an error message, so the caller's has_value check fails instead of an
        // empty optional being read.
        return got ? std::move(*got) : WatchMessage(std::unexpected(OvAppError::runtime("nothing came")));
    }
    asio::io_context io;
};

TEST_F(DownloadsWatchTest, EventsArriveInOrderWithoutAFirstSnapshot) {
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    // The watch is opened before the first save because it sends no snapshot: a record saved
    // earlier would not be reported.
    auto rx = watch_downloads(context, std::nullopt, cancel);
    // Declared after rx and cancel, so the thread is joined before they are destroyed. run() can
    // return once the watch has ended, which the cancel at the end of the test brings about.
    std::jthread runner([&] { io.run(); });
    auto r = record("t1", DownloadStatus::Downloading, 1, 1);
    save(r, DownloadEventKind::Started);
    r.status = DownloadStatus::Completed;
    save(r, DownloadEventKind::Completed);
    ASSERT_TRUE(transfer::remove_download(*store, "t1").has_value());
    const auto started = next(rx);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(ordered_json::parse(*started)["kind"], "started");
    EXPECT_EQ(ordered_json::parse(*started)["download"]["taskId"], "t1");
    const auto completed = next(rx);
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(ordered_json::parse(*completed)["download"]["status"], "completed");
    // A removal carries only the id, not the record, and the whole text is compared, key order
    // included.
    EXPECT_EQ(next(rx), R"({"kind":"removed","taskId":"t1"})");
    for (const char* id : {"x", "y", "z"}) save(record(id, DownloadStatus::Completed, 1, 1), DownloadEventKind::Completed);
    ASSERT_EQ(transfer::clear_completed_downloads(*store), 3u);
    // Skips the three completed events from the saves above, so the next message is the one from
    // clearing.
    for (int i = 0; i < 3; ++i) (void)next(rx);
    EXPECT_EQ(next(rx), R"({"kind":"cleared","removedCount":3})");
    // Cancelling closes the stream. The receive must then report Closed, rather than time out or
    // deliver an error as a last message.
    cancel->fire();
    EXPECT_EQ(rx.receive_for(ostrel::testing::kWaitLimit).error(), messaging::RecvError::Closed) << "no error message";
}

TEST_F(DownloadsWatchTest, ALaggingWatcherEndsWithTheLagError) {
    auto rx = watch_downloads(context, std::nullopt, nullptr);
    const auto r = record("busy", DownloadStatus::Downloading, 1, 1);
    // Nothing reads the feed until io.run(), so five events more than the capacity make the
    // watcher miss exactly five, the number in the expected message.
    const std::size_t sent = transfer::kDownloadEventCapacity + 5;
    for (std::size_t i = 0; i < sent; ++i) save(r, DownloadEventKind::Progress);
    // Runs on the test's own thread and returns when the watch task is done, so the messages can
    // be collected afterwards without waiting.
    io.run();  // the task ends with the lag
    std::vector<WatchMessage> messages;
    while (auto got = rx.try_receive()) messages.push_back(std::move(*got));
    ASSERT_FALSE(messages.empty());
    ASSERT_FALSE(messages.back().has_value());
    EXPECT_EQ(messages.back().error(), OvAppError::bridge("download stream lagged by 5 events"));
    // The events still held in the feed are not delivered either: the lag error is the only
    // message.
    EXPECT_EQ(messages.size(), 1u) << "nothing of the missed events is sent";
}

TEST_F(DownloadsPageTest, TaskIdInputAndRecordRefusals) {
    // Runs parallel to names below: the same index must mean the same command, because the error
    // text carries the command's name.
    CommandResult (*const commands[])(const CommandContext&, const CommandInput&, CancelSignal) = {
        open_download_command, pause_download_command, retry_download_command};
    const char* names[] = {"downloads.open", "downloads.pause", "downloads.retry"};
    for (std::size_t i = 0; i < 3; ++i) {
        // An id of blanks counts as missing. For an absent key only the error kind is compared,
        // not the wording.
        EXPECT_EQ(failure(commands[i], R"({"taskId":"   "})"),
                  OvAppError::invalid_parameter(fmt::format("{} requires taskId", names[i])));
        EXPECT_EQ(failure(commands[i], "{}").kind, Kind::InvalidParameter);
    }
    EXPECT_EQ(failure(open_download_command, R"({"taskId":"nope"})"), OvAppError::resource_not_found("download not found: nope"));
    // The input may also be an array whose first element is the id.
    EXPECT_EQ(failure(retry_download_command, R"(["nope"])"), OvAppError::resource_not_found("download not found: nope"));

    save(record("running", DownloadStatus::Downloading, 1, 1));
    // Marks the task as being transferred right now. Registration takes an id and no store, so it
    // is undone by hand instead of being left to the temporary folder's removal.
    auto control = transfer::register_active_download("running");
    EXPECT_EQ(failure(open_download_command, R"({"taskId":"running"})"),
              OvAppError::unsupported_operation("download is not completed"));
    transfer::unregister_active_download("running");
    // A completed status is not enough to open: with the file missing, the answer is the same as
    // for a running download.
    save(record("gone", DownloadStatus::Completed, 1, 1));  // its file was never written
    EXPECT_EQ(failure(open_download_command, R"({"taskId":"gone"})"),
              OvAppError::unsupported_operation("download is not completed"));

    auto done = record("done", DownloadStatus::Completed, 1, 1);
    ostrel::testing::write_file(done.target_path, "data");
    save(done);
    // The store marks a failed record retryable exactly when its request is stored.
    auto no_retry = record("no-retry", DownloadStatus::Failed, 1, 1);
    keep_partial(no_retry);
    save(no_retry);
    auto browser = record("browser", DownloadStatus::Failed, 1, 1);
    keep_partial(browser);
    ASSERT_TRUE(transfer::write_download_request(*store, "browser", {}).has_value());
    save(browser);
    struct Case {
        const char* id;
        const char* message;
    };
    // Two different refusals: "done" has the wrong status for a retry, while "no-retry" has failed
    // but has no stored request to repeat.
    for (const auto& c : {Case{"done", "download is not retryable"}, Case{"no-retry", "download cannot be retried"}}) {
        // Doubled braces are literal in a format string, so the id "done" gives {"taskId":"done"}.
        EXPECT_EQ(failure(retry_download_command, fmt::format(R"({{"taskId":"{}"}})", c.id)),
                  OvAppError::unsupported_operation(c.message))
            << c.id;
    }
    // A browser download goes to the browser's retry slot and gets its answer.
    EXPECT_EQ(failure(retry_download_command, R"({"taskId":"browser"})"), browser_retry_answer("browser"));
    // Set up just like "browser", with a partial file and a stored request, so the registration
    // below is the only reason for the refusal.
    auto active = record("active", DownloadStatus::Failed, 1, 1);
    keep_partial(active);
    ASSERT_TRUE(transfer::write_download_request(*store, "active", {}).has_value());
    save(active);
    auto held = transfer::register_active_download("active");
    EXPECT_EQ(failure(retry_download_command, R"({"taskId":"active"})"),
              OvAppError::unsupported_operation("download is already active"));
    transfer::unregister_active_download("active");
}

TEST_F(DownloadsPageTest, OpenHandsTheFileToTheOpenerAndMapsItsFailure) {
    auto done = record("done", DownloadStatus::Completed, 1, 1);
    ostrel::testing::write_file(done.target_path, "data");
    save(done);
    std::vector<std::vector<std::string>> launched;
    std::mutex mutex;
    // The launcher captures this by reference, so changing it later changes what the next launch
    // reports.
    ostrel::pal::ProcessExit exit{};
    ostrel::pal::set_shell_open_launcher([&](const std::vector<std::string>& argv)
                                             -> std::expected<ostrel::pal::ProcessExit, ostrel::pal::ShellOpenError> {
        std::lock_guard lock(mutex);
        launched.push_back(argv);
        return exit;
    });
    const auto opened = open_download_command(context, std::string(R"({"taskId":"done"})"), nullptr);
    // Success is the JSON text null; the page gets no other data back.
    EXPECT_EQ(opened, "null") << (opened ? "" : ovapp::to_string(opened.error()));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", done.target_path}));

    // A launcher that ran but exited with a nonzero status is still a failure, and the status
    // appears in the message.
    exit.value = 4;
    const auto failed = failure(open_download_command, R"({"taskId":"done"})");
    EXPECT_EQ(failed.kind, Kind::VeskJSHost);
    EXPECT_EQ(failed.code, "E_PLATFORM");
    EXPECT_EQ(failed.message, "shell open exited with status 4");

    // A script is never handed to the opener.
    auto script = record("script", DownloadStatus::Completed, 1, 1);
    // record() would have named the file script.txt, so the path is replaced with one ending in
    // .sh before the file is written and the record saved.
    script.target_path = (dir.path() / "run.sh").string();
    ostrel::testing::write_file(script.target_path, "#!/bin/sh\necho hi\n");
    save(script);
    const auto refused = failure(open_download_command, R"({"taskId":"script"})");
    EXPECT_EQ(refused.code, "E_INVALID_PARAMETER");
    // Both launches belong to "done", one that succeeded and one that failed. The refused script
    // added none.
    EXPECT_EQ(launched.size(), 2u);
}

TEST_F(DownloadsPageTest, PageCommandsNameTheirKeyAndLookTheIdUpAsGiven) {
    CommandResult (*const commands[])(const CommandContext&, const CommandInput&, CancelSignal) = {
        cancel_download_command, remove_download_command, resume_download_command, reveal_download_command};
    const char* names[] = {"downloads.cancel", "downloads.remove", "downloads.resume", "downloads.reveal"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(failure(commands[i], R"({"taskId":" "})"),
                  OvAppError::invalid_parameter(fmt::format("{} requires taskId", names[i])));
        // Blanks are rejected but not trimmed from a real id: " nope " is looked up with its
        // spaces, which gives two spaces after the colon and one at the end of the message.
        EXPECT_EQ(failure(commands[i], R"([" nope "])"), OvAppError::resource_not_found("download not found:  nope "))
            << names[i];
    }
    auto done = record("done", DownloadStatus::Completed, 1, 1);
    ostrel::testing::write_file(done.target_path, "data");
    save(done);
    EXPECT_EQ(failure(cancel_download_command, R"({"taskId":"done"})"),
              OvAppError::unsupported_operation("download is not active"));
    // The partial file keeps the record failed, so resume refuses it for its status and not
    // because it is gone.
    auto failed = record("failed", DownloadStatus::Failed, 1, 1);
    keep_partial(failed);
    save(failed);
    EXPECT_EQ(failure(resume_download_command, R"({"taskId":"failed"})"),
              OvAppError::unsupported_operation("download is not paused"));
    auto paused = record("paused", DownloadStatus::Paused, 1, 1);
    keep_partial(paused);
    save(paused);
    // The status is right here, but no request is stored, so there is nothing to resume from.
    EXPECT_EQ(failure(resume_download_command, R"({"taskId":"paused"})"),
              OvAppError::unsupported_operation("download retry context is unavailable"));
    // With a request stored, the same record passes that check and ends up at the browser's retry
    // slot.
    ASSERT_TRUE(transfer::write_download_request(*store, "paused", {}).has_value());
    EXPECT_EQ(failure(resume_download_command, R"({"taskId":"paused"})"), browser_retry_answer("paused"));
}

// Removing a row frees its in-progress bytes (after a full disk nothing else
// would); finished files and a partial another row still holds stay.
TEST_F(DownloadsPageTest, RemoveDropsItsPartialFileClearCompletedLeavesFilesAndEachSendsOneEvent) {
    // Subscribed before the first save, so the feed holds each change made below until it is
    // drained.
    auto feed = store->subscribe();
    EXPECT_EQ(clear_completed_downloads_command(context, std::nullopt, nullptr), R"({"removed":0})");
    EXPECT_FALSE(feed.try_recv().has_value()) << "nothing published without completed records";

    auto running = record("running", DownloadStatus::Downloading, 1, 1);
    save(running);
    auto held = transfer::register_active_download("running");
    // The refusal depends on the registration, which is why the task is registered first and
    // released afterwards.
    EXPECT_EQ(failure(remove_download_command, R"({"taskId":"running"})"),
              OvAppError::unsupported_operation("active downloads cannot be removed from history"));
    transfer::unregister_active_download("running");

    auto paused = record("paused", DownloadStatus::Paused, 1, 1);
    keep_partial(paused);
    save(paused);
    auto stopped = record("failed", DownloadStatus::Failed, 1, 1);
    auto retried = record("retried", DownloadStatus::Paused, 1, 1);
    // Both rows now name the same target and so share one partial file, as two attempts at one
    // download would.
    retried.target_path = stopped.target_path;
    keep_partial(stopped);
    save(stopped);
    save(retried);
    std::vector<std::string> completed;
    for (const char* id : {"x", "y", "z"}) {
        auto r = record(id, DownloadStatus::Completed, 1, 1);
        ostrel::testing::write_file(r.target_path, "data");
        save(r, DownloadEventKind::Completed);
        completed.push_back(r.target_path);
    }
    // Drops the events from the saves above.
    while (feed.try_recv()) {
    }
    // The shared partial file has to survive the first removal, since "retried" still needs it.
    // The second removal leaves no holder, and the file goes.
    EXPECT_EQ(remove_download_command(context, std::string(R"({"taskId":"failed"})"), nullptr), "null");
    EXPECT_TRUE(fs::exists(transfer::download_part_path(stopped.target_path))) << "another row holds it";
    EXPECT_EQ(remove_download_command(context, std::string(R"({"taskId":"retried"})"), nullptr), "null");
    EXPECT_FALSE(fs::exists(transfer::download_part_path(stopped.target_path)));
    // Drops the removal events of "failed" and "retried", so the list below holds only what the
    // last two commands send.
    while (feed.try_recv()) {
    }
    EXPECT_EQ(remove_download_command(context, std::string(R"({"taskId":"paused"})"), nullptr), "null");
    EXPECT_FALSE(fs::exists(transfer::download_part_path(paused.target_path)));
    EXPECT_EQ(clear_completed_downloads_command(context, std::nullopt, nullptr), R"({"removed":3})");
    std::vector<transfer::DownloadEvent> events;
    while (auto got = feed.try_recv()) events.push_back(std::move(*got));
    // One event for the removal and one for the clearing: the three completed rows are reported as
    // a single count.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, DownloadEventKind::Removed);
    EXPECT_EQ(events[0].task_id, "paused");
    EXPECT_EQ(events[1].kind, DownloadEventKind::Cleared);
    EXPECT_EQ(events[1].removed_count, 3u);
    // Clearing takes the rows out of the history but leaves the finished files on disk.
    for (const auto& path : completed) EXPECT_TRUE(fs::exists(path));
    std::vector<std::string> left;
    for (const auto& r : store->records()) left.push_back(r.task_id);
    // Only "running" remains: its removal was refused, and its status is not completed, so
    // clearing passed over it.
    EXPECT_EQ(left, (std::vector<std::string>{"running"}));
}

TEST_F(DownloadsPageTest, RevealShowsThePartialFileOrTheFileOrItsFolder) {
    const fs::path target = dir.path() / "report.pdf";
    const fs::path part = transfer::download_part_path(target);
    ostrel::testing::write_file(part, "part");
    // The second argument says whether the finished file is wanted. While only the partial file
    // exists, both values lead to it.
    EXPECT_EQ(reveal_target(target, false)->item, part);
    EXPECT_EQ(reveal_target(target, true)->item, part) << "the target does not exist yet";
    ostrel::testing::write_file(target, "data");
    // With both files present the flag decides: true gives the target, false the partial file.
    EXPECT_EQ(reveal_target(target, true)->item, target);
    EXPECT_EQ(reveal_target(target, false)->item, part);
    fs::remove(target);
    fs::remove(part);
    // With neither file left, the folder itself becomes the item to show.
    const auto folder = reveal_target(target, true);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->item, dir.path());
    EXPECT_EQ(folder->folder, dir.path());
    // A bare file name has no parent path, so there is no folder to fall back on.
    EXPECT_EQ(reveal_target("report.pdf", true).error(),
              OvAppError::invalid_parameter("download has no parent directory"));

    auto done = record("done", DownloadStatus::Completed, 1, 1);
    ostrel::testing::write_file(done.target_path, "data");
    save(done);
    std::vector<RevealTarget> shown;
    set_reveal_launcher_for_tests([&](const RevealTarget& t) -> std::expected<void, platform::PlatformError> {
        shown.push_back(t);
        // The first reveal succeeds and later ones fail, which lets one launcher serve both checks
        // below.
        if (shown.size() > 1) return std::unexpected(platform::PlatformError::platform("no bus"));
        return {};
    });
    EXPECT_EQ(reveal_download_command(context, std::string(R"({"taskId":"done"})"), nullptr), "null");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].item, fs::path(done.target_path));
    EXPECT_EQ(shown[0].folder, dir.path());
    const auto failed = failure(reveal_download_command, R"({"taskId":"done"})");
    EXPECT_EQ(failed.code, "E_PLATFORM");
    EXPECT_EQ(failed.message, "failed to start file manager: no bus");
    auto canceled = std::make_shared<ovapp::bridge::Signal>();
    // Fired before the command starts, so the reveal must stop before it reaches the launcher. The
    // count stays at the two earlier calls.
    canceled->fire();
    EXPECT_EQ(reveal_download_command(context, std::string(R"({"taskId":"done"})"), canceled).error(),
              OvAppError::bridge("Canceled"));
    EXPECT_EQ(shown.size(), 2u) << "nothing shown after the cancel";
    // The launcher refers to the local list of shown targets, and TearDown resets only the opener,
    // so it is cleared here.
    set_reveal_launcher_for_tests(nullptr);
}

TEST_F(DownloadsPageTest, TheFolderChooserStoresTheChoiceAndKeepsTheOtherSettings) {
    // Holds a setting unrelated to downloads, so that a rewrite of the whole file would be
    // noticed.
    ostrel::testing::write_file(dir.path() / "app_state" / "settings.json", R"({"displayLanguage":"de"})");
    std::vector<platform::FileDialogJob> jobs;
    // Left at its default, this makes the runner answer like a dismissed dialog. Filling it later
    // turns the same runner into one that picks a folder.
    platform::DialogPaths answer;
    platform::set_file_dialog_runner_for_tests(
        [&](const platform::FileDialogJob& job) -> std::expected<platform::DialogPaths, platform::PlatformError> {
            jobs.push_back(job);
            return answer;
        });
    auto dismissed = ordered_json::parse(choose_download_directory_command(context, std::nullopt, nullptr).value());
    EXPECT_EQ(dismissed["usesDefaultDir"], true);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].mode, platform::FileDialogMode::Folder);
    EXPECT_EQ(jobs[0].title, "Choose Download Folder");
    // The dialog opens at the folder now in effect, which is the default one here.
    EXPECT_EQ(jobs[0].start_folder, dismissed["downloadDir"].get<std::string>());

    const fs::path chosen = dir.path() / "chosen";
    fs::create_directories(chosen);
    answer = std::vector<std::string>{chosen.string()};
    auto picked = ordered_json::parse(choose_download_directory_command(context, std::nullopt, nullptr).value());
    EXPECT_EQ(picked["downloadDir"], chosen.string());
    EXPECT_EQ(picked["usesDefaultDir"], false);
    // Stays false even after a successful choice, so the page cannot use it to tell whether the
    // chooser works.
    EXPECT_EQ(picked["canChooseDirectory"], false);
    const auto stored = nlohmann::json::parse(ostrel::testing::read_file(dir.path() / "app_state" / "settings.json"));
    EXPECT_EQ(stored["downloadDir"], chosen.string());
    EXPECT_EQ(stored["displayLanguage"], "de");

    auto reset = ordered_json::parse(reset_download_directory_command(context, std::nullopt, nullptr).value());
    EXPECT_EQ(reset["usesDefaultDir"], true);
    // Compared with the folder reported before the choice, so the reset must bring back exactly
    // that default.
    EXPECT_EQ(reset["downloadDir"], dismissed["downloadDir"]);
    // The runner refers to jobs and answer, which end with this test.
    platform::set_file_dialog_runner_for_tests(nullptr);
}

TEST(DownloadErrorMappingTest, TransferAndPlatformErrors) {
    using TK = transfer::TransferError::Kind;
    EXPECT_EQ(transfer_error_to_ovapp_error({TK::InvalidParameter, "a"}), OvAppError::invalid_parameter("a"));
    EXPECT_EQ(transfer_error_to_ovapp_error({TK::ResourceNotFound, "b"}), OvAppError::resource_not_found("b"));
    EXPECT_EQ(transfer_error_to_ovapp_error({TK::UnsupportedOperation, "c"}), OvAppError::unsupported_operation("c"));
    EXPECT_EQ(transfer_error_to_ovapp_error({TK::Runtime, "d"}), OvAppError::runtime("d"));
    EXPECT_EQ(transfer_error_to_ovapp_error({TK::Io, "e"}), OvAppError::io_error("e"));
    // Json errors are the only transfer kind here whose message gets a prefix.
    EXPECT_EQ(transfer_error_to_ovapp_error({TK::Json, "f"}), OvAppError::bridge("JSON Processing Error: f"));
    // Settings errors share the runtime error with the Runtime kind, so the two cannot be told
    // apart after the mapping.
    EXPECT_EQ(transfer_error_to_ovapp_error({TK::Settings, "g"}), OvAppError::runtime("g"));

    // A business error puts its number in two places, as text in the code and as a number in the
    // data, while the message is built from the command's name.
    const auto business = platform_error_to_host_error("downloads.open", platform::PlatformError::business_error(1002));
    EXPECT_EQ(business.code, "1002");
    EXPECT_EQ(business.message, "downloads.open failed");
    ASSERT_TRUE(business.data.has_value());
    EXPECT_EQ(business.data->dump(), R"({"bizCode":1002})");
    // Here the command name "x" does not appear: the platform error brings its own message, under
    // the general platform code.
    EXPECT_EQ(platform_error_to_host_error("x", platform::PlatformError::presenter_unavailable()),
              OvAppError::vesk_js_host("E_PLATFORM", "Page chrome presenter not mounted"));
}

}  // namespace
}  // namespace orvane::browser_shell
