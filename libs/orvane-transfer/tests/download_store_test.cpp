// The downloads store after a simulated restart: every stored status with and
// without its files, reconciled, and what pause and cancel answer for it.
#include "orvane/transfer/download_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_events.h"
#include "orvane/transfer/download_names.h"
#include "orvane/base/kv_store.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using S = DownloadStatus;

// Runs the downloads store on a fresh temporary data directory and checks what it keeps, reports
// and refuses. Most tests save records through the fixture, then read them back either through the
// open handle or by data directory, and both ways must agree. Pause and cancel also depend on a
// registry of active downloads that is keyed by task id alone, so tests that register a task must
// unregister it. Subscribers see only changes made after they subscribe, which makes the order of
// saving and subscribing matter. The last test needs no store and checks the sort order on plain
// records.
constexpr std::string_view kNotActive = "unsupported operation: download is not active";

DownloadOwner owner_of(bool ov_app) {
    if (ov_app) return {DownloadOwnerKind::OvApp, "com.example.app", "/pages/index", std::nullopt};
    return {DownloadOwnerKind::Browser, "app.orvane.browser", "/tabs/7", "7"};
}

// Gives each test its own directory and an open store. The members are destroyed in reverse order,
// so store_ lets go of its handle before dir_ goes away.
class DownloadStoreTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use store_
    // without checking it.
    void SetUp() override {
        auto opened = open_downloads_store(data_dir());
        ASSERT_TRUE(opened) << to_string(opened.error());
        store_ = *opened;
    }
    fs::path data_dir() const { return dir_ / "data"; }
    // Only builds the path. A test that needs the file must create the "files" directory first.
    fs::path target(const std::string& id) const { return dir_ / "files" / (id + ".bin"); }

    // Saves a record and returns the same value for later comparison. The byte count of 1 differs
    // from the sizes of the files the tests write, so a count taken from disk can be told apart.
    // The save uses EXPECT because ASSERT cannot be used in a function that returns a value.
    DownloadRecord stored(const std::string& id, S status, bool ov_app, std::optional<std::string> error = {}) {
        DownloadRecord r;
        r.task_id = id;
        r.owner = owner_of(ov_app);
        r.tab_id = ov_app ? "" : "7";
        r.url = "https://e.test/" + id;
        r.file_name = id + ".bin";
        r.target_path = target(id).string();
        r.status = status;
        r.downloaded_bytes = 1;
        r.error = std::move(error);
        r.created_at = 10;
        r.updated_at = 20;
        if (status == S::Completed) r.completed_at = 15;
        EXPECT_TRUE(save_download_record(*store_, r, DownloadEventKind::Started));
        return r;
    }

    ostrel::testing::TempDir dir_;
    std::shared_ptr<DownloadStore> store_;
};

// Saves all rows and their files first, then loads each record by data directory and compares it
// with the table. The store stays open throughout, so the restart is simulated by records whose
// tasks are not registered as active.
TEST_F(DownloadStoreTest, ReconciliationAfterRestartAsATable) {
    // One stored state with the files found beside it, and the expected outcome. The pause and
    // cancel fields hold the full error text, compared after an error is turned into a string.
    struct Row {
        const char* id;
        S status;
        bool partial;
        bool target;
        bool ov_app;
        std::optional<std::string> error_before;
        S after;
        std::optional<std::string> error_after;
        std::string pause;   // "" for ok
        std::string cancel;
    };
    const std::string interrupted = "Download interrupted", gone = "File removed from disk";
    // A file at the target makes an unfinished download Completed. With only a partial file,
    // Downloading becomes Failed and Paused stays Paused but loses its old error. With neither
    // file the result is Removed. A failed download keeps its own error even then, unless that is
    // blank: "boom" stays, two spaces are replaced. A Removed record stays Removed although a
    // partial file exists.
    const Row rows[] = {
        {"dl-p", S::Downloading, true, false, false, {}, S::Failed, interrupted, std::string(kNotActive), std::string(kNotActive)},
        {"dl-p-app", S::Downloading, true, false, true, {}, S::Failed, interrupted, std::string(kNotActive), std::string(kNotActive)},
        {"dl-none", S::Downloading, false, false, true, {}, S::Removed, gone, std::string(kNotActive), std::string(kNotActive)},
        {"dl-target", S::Downloading, false, true, false, {}, S::Completed, {}, std::string(kNotActive), std::string(kNotActive)},
        {"pa-p", S::Paused, true, false, false, "old", S::Paused, {}, "", std::string(kNotActive)},
        {"pa-p-app", S::Paused, true, false, true, {}, S::Paused, {}, "", std::string(kNotActive)},
        {"pa-none", S::Paused, false, false, false, {}, S::Removed, gone, std::string(kNotActive), std::string(kNotActive)},
        {"pa-target", S::Paused, false, true, true, {}, S::Completed, {}, std::string(kNotActive), std::string(kNotActive)},
        {"co-none", S::Completed, false, false, false, {}, S::Removed, gone, std::string(kNotActive), std::string(kNotActive)},
        {"co-target", S::Completed, false, true, true, {}, S::Completed, {}, std::string(kNotActive), std::string(kNotActive)},
        {"fa-p", S::Failed, true, false, false, "boom", S::Failed, "boom", std::string(kNotActive), std::string(kNotActive)},
        {"fa-none", S::Failed, false, false, true, "boom", S::Removed, "boom", std::string(kNotActive), std::string(kNotActive)},
        {"fa-blank", S::Failed, false, false, false, "  ", S::Removed, gone, std::string(kNotActive), std::string(kNotActive)},
        {"rm-p", S::Removed, true, false, true, gone, S::Removed, gone, std::string(kNotActive), std::string(kNotActive)},
    };
    for (const auto& row : rows) {
        const auto before = stored(row.id, row.status, row.ov_app, row.error_before);
        fs::create_directories(target(row.id).parent_path());
        // The partial file has 5 bytes and the finished one 7, against a stored count of 1, so the
        // checks below show which file a count came from.
        if (row.partial) ostrel::testing::write_file(download_part_path(target(row.id)), "12345");
        if (row.target) ostrel::testing::write_file(target(row.id), "1234567");
    }
    // Only the paused download with an app owner has a stored request.
    DownloadRequestContext request;
    request.owner = owner_of(true);
    ASSERT_TRUE(write_download_request(*store_, "pa-p-app", request));

    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        auto loaded = load_download_record(data_dir(), row.id);
        ASSERT_TRUE(loaded) << to_string(loaded.error());
        // The outer result reports a failure to load, the inner optional a record that does not
        // exist, so both are checked before use.
        ASSERT_TRUE(*loaded);
        const auto& r = **loaded;
        EXPECT_EQ(r.status, row.after);
        EXPECT_EQ(r.error, row.error_after);
        EXPECT_EQ(r.owner, owner_of(row.ov_app)) << "the owner is kept";
        EXPECT_EQ(r.created_at, 10);
        EXPECT_EQ(r.retry, std::string(row.id) == "pa-p-app") << "retry only with a stored request";
        // The failed row with a partial file is left out here, since this check covers only
        // downloads that were running or paused.
        const bool grows = row.status == S::Downloading || row.status == S::Paused;
        if (grows && row.partial) {
            EXPECT_EQ(r.downloaded_bytes, 5u) << "grown from the partial";
        }
        // For a download found finished on disk, both counts come from the 7-byte target file, and
        // a completion time is filled in because none was stored.
        if (row.status != S::Completed && row.after == S::Completed) {
            EXPECT_EQ(r.downloaded_bytes, 7u);
            EXPECT_EQ(r.total_bytes, 7u);
            EXPECT_TRUE(r.completed_at);
        }
        // A completion time that was already stored must survive, even in the row whose file is
        // gone.
        if (row.status == S::Completed) {
            EXPECT_EQ(r.completed_at, 15) << "kept";
        }
        // Loading must write the reconciled record back to the store, not just return it.
        EXPECT_EQ(get_download_record(*store_, row.id), r) << "the map holds the reconciled record";

        // No task is registered for any row, so nothing can receive a signal. Pausing a download
        // that is already paused still succeeds, while cancelling it is refused. Pause runs first,
        // so the cancel answer also shows that the pause did not make the download active.
        auto paused = pause_download(data_dir(), row.id);
        EXPECT_EQ(paused ? std::string() : to_string(paused.error()), row.pause);
        auto canceled = cancel_download(data_dir(), row.id);
        EXPECT_EQ(canceled ? std::string() : to_string(canceled.error()), row.cancel);
    }

    // Both functions have the same signature, so one loop over their addresses can check that they
    // give the same error for an unknown id.
    for (auto* answer : {&pause_download, &cancel_download}) {
        auto missing = (*answer)(data_dir(), "ghost");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), (TransferError{TransferError::Kind::ResourceNotFound, "download not found: ghost"}));
    }
}

TEST_F(DownloadStoreTest, ARegisteredTaskWithoutReceiverCanNoLongerBeSteered) {
    // The inner braces below destroy the watcher at once, which leaves the task registered with
    // nobody to receive a signal. This gives a different error from the one for a task that was
    // never registered.
    stored("orphan", S::Downloading, false);
    { auto watcher = register_active_download("orphan").watch(); }  // the task's end never came
    auto paused = pause_download(data_dir(), "orphan");
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message, "download can no longer be paused");
    auto canceled = cancel_download(data_dir(), "orphan");
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().message, "download can no longer be canceled");
    // The registration is made by id, without the store, so it does not end with the fixture.
    unregister_active_download("orphan");
}

TEST_F(DownloadStoreTest, ADeliveredPauseRewritesTheRecordBeforeTheTaskStops) {
    stored("live", S::Downloading, true);
    auto control = register_active_download("live");
    // The watcher has to stay alive during the pause, or the signal could not be delivered and the
    // pause would fail as in the test above.
    auto watcher = control.watch();
    // Subscribing after the record is saved keeps its Started event out, so the first change
    // received is the pause.
    auto changes = store_->subscribe();
    ASSERT_TRUE(pause_download(data_dir(), "live"));
    EXPECT_EQ(watcher.state(), DownloadControl::Paused);
    const auto live = get_download_record(*store_, "live");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->status, S::Paused);
    // No request is stored for this task, so the pause itself sets retry. A record reconciled
    // after a restart gets it only with a stored request.
    EXPECT_TRUE(live->retry);
    auto change = changes.try_recv();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, DownloadEventKind::Paused);
    EXPECT_FALSE(changes.try_recv()) << "one change";
    // The stored status is already Paused, but the task is still registered, and that is what
    // blocks removal.
    auto removed = remove_download(*store_, "live");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "active downloads cannot be removed from history");
    unregister_active_download("live");
}

TEST_F(DownloadStoreTest, StoredRequestsAreOwnerOnlyAndListedNewestFirst) {
    struct stat st {};
    ASSERT_EQ(::stat((data_dir() / "app_state").c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data_dir() / "app_state" / "downloads.kvs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto a = stored("a", S::Removed, false);
    auto b = stored("b", S::Removed, false);
    // Both records start with an update time of 20, and a tie would put "a" first. Raising "b" to
    // 30 makes the time decide.
    b.updated_at = 30;
    ASSERT_TRUE(save_download_record(*store_, b, DownloadEventKind::Progress));
    auto listed = list_downloads(data_dir());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].task_id, "b");
    EXPECT_EQ((*listed)[1].task_id, "a");
}

TEST_F(DownloadStoreTest, OneSharedStorePerFileWithItsLookupsAndEvents) {
    // The directory "x" is not created here, so the path has to be normalised before it can match
    // the handle that is already open.
    auto again = open_downloads_store(dir_ / "x" / ".." / "data");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), store_.get()) << "one handle per file";

    EXPECT_FALSE(get_download_record(*store_, "none"));
    EXPECT_FALSE(get_download_request(*store_, "none"));
    // A missing request is not an error: the call succeeds and holds an empty optional.
    auto no_request = load_download_request(data_dir(), "none");
    ASSERT_TRUE(no_request);
    EXPECT_FALSE(*no_request);
    auto no_resume = load_resume_metadata(data_dir(), "none");
    ASSERT_TRUE(no_resume);
    EXPECT_FALSE(*no_resume);

    stored("quiet", S::Paused, true);  // nobody subscribed: still saved
    auto changes = store_->subscribe();
    auto twice = stored("twice", S::Downloading, true);
    twice.downloaded_bytes = 9;
    ASSERT_TRUE(save_download_record(*store_, twice, DownloadEventKind::Progress));
    EXPECT_EQ(get_download_record(*store_, "twice")->downloaded_bytes, 9u);
    EXPECT_EQ(changes.try_recv()->kind, DownloadEventKind::Started);
    auto second = changes.try_recv();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, DownloadEventKind::Progress);
    EXPECT_EQ(second->download, twice);

    DownloadRequestContext first;
    first.user_agent = "one";
    ASSERT_TRUE(write_download_request(*store_, "twice", first));
    DownloadRequestContext replaced;
    replaced.cookie = "two";
    ASSERT_TRUE(write_download_request(*store_, "twice", replaced));
    // The second write replaces the whole request, so the user agent from the first one must not
    // remain.
    EXPECT_EQ(get_download_request(*store_, "twice"), replaced);
    // Resume data belongs to the stored request. A request without any gives an empty value,
    // whereas the unknown id above gave no value at all.
    auto empty_resume = load_resume_metadata(data_dir(), "twice");
    ASSERT_TRUE(empty_resume && *empty_resume);
    EXPECT_TRUE((*empty_resume)->empty()) << "empty resume data, not none";
    EXPECT_FALSE(changes.try_recv()) << "a request write publishes nothing";

    // Removal and clearing: both tables, both maps, one event each.
    stored("done-1", S::Completed, true);
    stored("done-2", S::Completed, false);
    ASSERT_TRUE(write_download_request(*store_, "done-1", first));
    // Drops the Started events of the two completed records, so that the next event read is the
    // removal.
    while (changes.try_recv()) {}
    // This record is still stored as Downloading, but its task is not registered, so it may be
    // removed.
    ASSERT_TRUE(remove_download(*store_, "twice"));
    EXPECT_FALSE(get_download_record(*store_, "twice"));
    EXPECT_FALSE(get_download_request(*store_, "twice"));
    auto removed = changes.try_recv();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->kind, DownloadEventKind::Removed);
    EXPECT_EQ(removed->task_id, "twice");
    auto cleared = clear_completed_downloads(*store_);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, 2u);
    EXPECT_FALSE(get_download_request(*store_, "done-1"));
    // Clearing publishes a single event that carries the count, not one event per record.
    EXPECT_EQ(changes.try_recv()->removed_count, 2u);
    EXPECT_EQ(store_->records().size(), 1u) << "only the paused one is left";
}

// The subscriber reads nothing during 301 saves, one Started and 300 Progress, yet each save must
// succeed.
TEST_F(DownloadStoreTest, ASlowSubscriberLagsAndNeverHoldsUpASave) {
    auto slow = store_->subscribe();
    auto r = stored("busy", S::Downloading, true);
    for (int i = 0; i < 300; ++i) {
        r.downloaded_bytes = static_cast<std::uint64_t>(i);
        ASSERT_TRUE(save_download_record(*store_, r, DownloadEventKind::Progress));
    }
    // The loss is reported once, and reading then goes on from the oldest event still held. With a
    // capacity of 100, for example, the events kept would carry 200 to 299, so the next one would
    // read 300 - 100 = 200.
    auto first = slow.try_recv();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, log::RecvError::Kind::Lagged);
    auto next = slow.try_recv();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->download->downloaded_bytes, 300u - kDownloadEventCapacity);
}

TEST_F(DownloadStoreTest, AnUnreadableRowFailsEveryOpenOfItsFile) {
    const fs::path base = dir_ / "broken";
    fs::create_directories(base / "app_state");
    {
        // The file is built directly through KvStore because the record functions would not write
        // such a row. The block ends before the store is opened, so this handle is closed by then.
        constexpr std::string_view tables[] = {"downloads"};
        auto db = base::KvStore::open(base / "app_state" / "downloads.kvs", tables);
        ASSERT_TRUE(db);
        auto txn = (*db)->begin_write();
        ASSERT_TRUE(txn);
        auto table = (*db)->table("downloads");
        ASSERT_TRUE(table);
        ASSERT_TRUE(txn->put(*table, "bad", R"({"taskId":"bad"})"));
        ASSERT_TRUE(txn->commit());
    }
    // The second round shows that a failed open leaves no handle behind that a later open could be
    // given.
    for (int i = 0; i < 2; ++i) {
        auto opened = open_downloads_store(base);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, TransferError::Kind::Json);
        EXPECT_TRUE(to_string(opened.error()).starts_with("json error: ")) << to_string(opened.error());
    }
}

TEST(DownloadListingTest, NewestUpdateFirstThenNewestCreationThenTaskId) {
    auto rec = [](std::string id, std::int64_t created, std::int64_t updated) {
        DownloadRecord r;
        r.task_id = std::move(id);
        r.created_at = created;
        r.updated_at = updated;
        return r;
    };
    auto ids = [](const std::vector<DownloadRecord>& list) {
        std::vector<std::string> out;
        for (const auto& r : list) out.push_back(r.task_id);
        return out;
    };
    // "a" and "b" tie on both times, so the id decides. "c" comes last because its update is
    // older.
    std::vector<DownloadRecord> list{rec("b", 1, 300), rec("c", 1, 200), rec("a", 1, 300)};
    sort_download_records(list);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "b", "c"}));
    // With equal update times the later creation comes first: 2, 1, then -7. Times are signed, so
    // a negative one sorts as the oldest.
    list = {rec("old", 1, 5), rec("new", 2, 5), rec("neg", -7, 5)};
    sort_download_records(list);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"new", "old", "neg"}));
    // With both times equal, ids sort as text, so "a" comes before the longer "ab".
    list = {rec("b", 1, 1), rec("ab", 1, 1), rec("a", 1, 1)};
    sort_download_records(list);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "ab", "b"}));
    list.clear();
    sort_download_records(list);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace orvane::transfer
