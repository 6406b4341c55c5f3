// The downloads store after a simulated restart: every stored status with and
// without its files, reconciled, and what pause and cancel answer for it.
#include "orvane/transfer/download_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_events.h"
#include "orvane/transfer/download_names.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using S = DownloadStatus;

constexpr std::string_view kNotActive = "unsupported operation: download is not active";

DownloadOwner owner_of(bool ov_app) {
    if (ov_app) return {DownloadOwnerKind::OvApp, "com.example.app", "/pages/index", std::nullopt};
    return {DownloadOwnerKind::Browser, "app.orvane.browser", "/tabs/7", "7"};
}

class DownloadStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_downloads_store(data_dir());
        ASSERT_TRUE(opened) << to_string(opened.error());
        store_ = *opened;
    }
    fs::path data_dir() const { return dir_ / "data"; }
    fs::path target(const std::string& id) const { return dir_ / "files" / (id + ".bin"); }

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
        EXPECT_TRUE(put_download_record(*store_, r, DownloadChangeKind::Started));
        return r;
    }

    ostrel::testing::TempDir dir_;
    std::shared_ptr<DownloadStore> store_;
};

TEST_F(DownloadStoreTest, ReconciliationAfterRestartAsATable) {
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
        if (row.partial) ostrel::testing::write_file(in_progress_path(target(row.id)), "12345");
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
        ASSERT_TRUE(*loaded);
        const auto& r = **loaded;
        EXPECT_EQ(r.status, row.after);
        EXPECT_EQ(r.error, row.error_after);
        EXPECT_EQ(r.owner, owner_of(row.ov_app)) << "the owner is kept";
        EXPECT_EQ(r.created_at, 10);
        EXPECT_EQ(r.retry, std::string(row.id) == "pa-p-app") << "retry only with a stored request";
        const bool grows = row.status == S::Downloading || row.status == S::Paused;
        if (grows && row.partial) {
            EXPECT_EQ(r.downloaded_bytes, 5u) << "grown from the partial";
        }
        if (row.status != S::Completed && row.after == S::Completed) {
            EXPECT_EQ(r.downloaded_bytes, 7u);
            EXPECT_EQ(r.total_bytes, 7u);
            EXPECT_TRUE(r.completed_at);
        }
        if (row.status == S::Completed) {
            EXPECT_EQ(r.completed_at, 15) << "kept";
        }
        EXPECT_EQ(store_->record(row.id), r) << "the map holds the reconciled record";

        auto paused = pause_download(data_dir(), row.id);
        EXPECT_EQ(paused ? std::string() : to_string(paused.error()), row.pause);
        auto canceled = cancel_download(data_dir(), row.id);
        EXPECT_EQ(canceled ? std::string() : to_string(canceled.error()), row.cancel);
    }

    for (auto* answer : {&pause_download, &cancel_download}) {
        auto missing = (*answer)(data_dir(), "ghost");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), (TransferError{TransferError::Kind::ResourceNotFound, "download not found: ghost"}));
    }
}

TEST_F(DownloadStoreTest, ARegisteredTaskWithoutReceiverCanNoLongerBeSteered) {
    stored("orphan", S::Downloading, false);
    { auto receiver = register_download_control("orphan"); }  // the task's end never came
    auto paused = pause_download(data_dir(), "orphan");
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message, "download can no longer be paused");
    auto canceled = cancel_download(data_dir(), "orphan");
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().message, "download can no longer be canceled");
    unregister_download_control("orphan");
}

TEST_F(DownloadStoreTest, ADeliveredPauseRewritesTheRecordBeforeTheTaskStops) {
    stored("live", S::Downloading, true);
    auto receiver = register_download_control("live");
    std::vector<DownloadChangeKind> changes;
    const auto id = store_->subscribe([&](const DownloadChange& c) { changes.push_back(c.kind); });
    ASSERT_TRUE(pause_download(data_dir(), "live"));
    store_->unsubscribe(id);
    EXPECT_EQ(receiver.watch.borrow(), DownloadControl::Paused);
    ASSERT_TRUE(store_->record("live"));
    EXPECT_EQ(store_->record("live")->status, S::Paused);
    EXPECT_TRUE(store_->record("live")->retry);
    EXPECT_EQ(changes, std::vector{DownloadChangeKind::Paused});
    unregister_download_control("live");
}

TEST_F(DownloadStoreTest, StoredRequestsAreOwnerOnlyAndListedNewestFirst) {
    struct stat st {};
    ASSERT_EQ(::stat((data_dir() / "app_state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data_dir() / "app_state" / "downloads.kvs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto a = stored("a", S::Removed, false);
    auto b = stored("b", S::Removed, false);
    b.updated_at = 30;
    ASSERT_TRUE(put_download_record(*store_, b, DownloadChangeKind::Progress));
    auto listed = list_downloads(data_dir());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].task_id, "b");
    EXPECT_EQ((*listed)[1].task_id, "a");
}

TEST_F(DownloadStoreTest, BrowserEventsCreateAndAdvanceTheRecord) {
    ASSERT_TRUE(record_download_event(
        data_dir(), "BrowserDownloadStarted",
        R"({"taskId":"b1","tabId":"4","url":"https://e.test/f","fileName":"f.zip","targetPath":"/tmp/f.zip",)"
        R"("mimeType":null,"totalBytes":null,"resumedBytes":0,"userAgent":null,"suggestedFilename":null,)"
        R"("sourcePageUrl":"https://e.test/","cookie":"sid=1"})"));
    auto started = store_->record("b1");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, S::Downloading);
    EXPECT_FALSE(started->total_bytes);
    EXPECT_EQ(started->owner, (DownloadOwner{DownloadOwnerKind::Browser, "app.orvane.browser", "/tabs/4", "4"}));
    auto request = find_stored_request(*store_, "b1");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->behavior, DownloadBehavior{}) << "no behavior: the default";
    EXPECT_EQ(request->cookie, "sid=1") << "kept for a resume";

    ASSERT_TRUE(record_download_event(data_dir(), "BrowserDownloadProgress",
                                      R"({"taskId":"b1","tabId":"4","url":"u","downloadedBytes":5,"totalBytes":9})"));
    EXPECT_EQ(store_->record("b1")->downloaded_bytes, 5u);
    ASSERT_TRUE(record_download_event(data_dir(), "BrowserDownloadPaused",
                                      R"({"taskId":"b1","tabId":"4","url":"u","downloadedBytes":6,"totalBytes":9})"));
    EXPECT_EQ(store_->record("b1")->status, S::Paused);
    EXPECT_TRUE(store_->record("b1")->retry);
    ASSERT_TRUE(record_download_event(
        data_dir(), "BrowserDownloadCompleted",
        R"({"taskId":"b1","tabId":"4","url":"u","fileName":"f.zip","path":"/tmp/g.zip","downloadedBytes":9,"totalBytes":9})"));
    EXPECT_EQ(store_->record("b1")->status, S::Completed);
    EXPECT_EQ(store_->record("b1")->target_path, "/tmp/g.zip");
    EXPECT_EQ(store_->record("b1")->created_at, started->created_at);

    auto broken = record_download_event(data_dir(), "BrowserDownloadFailed", R"({"tabId":"4"})");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, TransferError::Kind::Json);
    EXPECT_NE(broken.error().message.find("taskId"), std::string::npos);
    EXPECT_TRUE(record_download_event(data_dir(), "SomethingElse", "not json")) << "other events are ignored";
}

}  // namespace
}  // namespace orvane::transfer
