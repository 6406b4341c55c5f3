// Browser download events: their names and compact payloads (golden strings),
// and how the recorder applies each to the downloads store.
#include "orvane/transfer/download_events.h"

#include <gtest/gtest.h>

#include "orvane/transfer/download_store.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = DownloadStatus;

TEST(BrowserDownloadEventTest, PayloadsAreCompactWithTheirKeysInOrder) {
    DownloadDescription page;  // a web page's download leaves the texts empty
    page.url = "https://e.test/f.zip";
    const DownloadBehavior defaults;
    struct Case {
        TransferEvent event;
        std::string name, payload;
    };
    const Case cases[] = {
        {TransferStarted{std::nullopt, "https://e.test/f.zip", "f.zip", "/d/f.zip", std::nullopt, 0},
         "BrowserDownloadStarted",
         R"({"taskId":"t1","tabId":"tab-1","url":"https://e.test/f.zip","fileName":"f.zip","targetPath":"/d/f.zip",)"
         R"("mimeType":null,"totalBytes":null,"resumedBytes":0,"userAgent":null,"suggestedFilename":null,)"
         R"("sourcePageUrl":null,"cookie":null,"behavior":{"request_timeout":{"secs":90,"nanos":0},)"
         R"("connect_timeout":null,"max_retries":3,"retry_delay":{"secs":0,"nanos":750000000}}})"},
        {TransferProgress{9, "u", 4}, "BrowserDownloadProgress",
         R"({"taskId":"t1","tabId":"tab-1","url":"u","downloadedBytes":4,"totalBytes":9})"},
        {TransferCompleted{std::nullopt, "u", "f.zip", "/d/f.zip", 9}, "BrowserDownloadCompleted",
         R"({"taskId":"t1","tabId":"tab-1","url":"u","path":"/d/f.zip","fileName":"f.zip","downloadedBytes":9,"totalBytes":null})"},
        {TransferFailed{9, "u", "http status 404", 0}, "BrowserDownloadFailed",
         R"({"taskId":"t1","tabId":"tab-1","url":"u","error":"http status 404","downloadedBytes":0,"totalBytes":9})"},
        {TransferPaused{std::nullopt, "u", 3}, "BrowserDownloadPaused",
         R"({"taskId":"t1","tabId":"tab-1","url":"u","downloadedBytes":3,"totalBytes":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [name, payload] = browser_download_event("t1", "tab-1", page, defaults, c.event);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(payload, c.payload);
    }

    DownloadBehavior custom;
    custom.connect_timeout = 1500ms;
    const auto [name, payload] = browser_download_event(
        "t1", "tab-1", page, custom,
        TransferStarted{std::nullopt, "u", "f", fs::path(std::string("/d/\xff.bin")), "text/plain", 0});
    EXPECT_NE(payload.find(R"("connect_timeout":{"secs":1,"nanos":500000000})"), std::string::npos) << payload;
    EXPECT_NE(payload.find("\"targetPath\":\"/d/\xef\xbf\xbd.bin\""), std::string::npos) << "invalid bytes become U+FFFD";
    EXPECT_NE(payload.find(R"("mimeType":"text/plain")"), std::string::npos);
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_downloads_store(base());
        ASSERT_TRUE(opened);
        store_ = *opened;
    }
    fs::path base() const { return dir_ / "base"; }
    std::expected<void, TransferError> record(std::string_view name, std::string_view payload) {
        return record_download_event(base(), name, payload);
    }
    std::optional<DownloadRecord> get(const std::string& id) { return get_download_record(*store_, id); }

    ostrel::testing::TempDir dir_;
    std::shared_ptr<DownloadStore> store_;
};

constexpr std::string_view kStarted =
    R"({"taskId":"b1","tabId":"4","url":"https://e.test/f","fileName":"f.zip","targetPath":"/tmp/f.zip",)"
    R"("mimeType":"application/zip","totalBytes":9,"resumedBytes":2,"sourcePageUrl":"https://e.test/","cookie":"sid=1"})";

TEST_F(RecorderTest, EventsWalkARecordThroughItsStates) {
    ResumeMetadata kept{"\"e\"", std::nullopt, 2, 9};
    DownloadRequestContext before;
    before.headers = {{"x-a", "1"}};
    before.resume = kept;
    ASSERT_TRUE(write_download_request(*store_, "b1", before));

    ASSERT_TRUE(record("BrowserDownloadStarted", kStarted));
    auto started = get("b1");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, S::Downloading);
    EXPECT_EQ(started->downloaded_bytes, 2u);
    EXPECT_EQ(started->resumed_bytes, 2u);
    EXPECT_EQ(started->mime_type, "application/zip");
    EXPECT_EQ(started->owner, (DownloadOwner{DownloadOwnerKind::Browser, "app.orvane.browser", "/tabs/4", "4"}));
    auto context = get_download_request(*store_, "b1");
    ASSERT_TRUE(context);
    EXPECT_EQ(context->resume, kept) << "the stored resume data is kept";
    EXPECT_TRUE(context->headers.empty()) << "everything else is replaced";
    EXPECT_EQ(context->behavior, DownloadBehavior{}) << "no behavior: the default";
    EXPECT_EQ(context->cookie, "sid=1");

    ASSERT_TRUE(record("BrowserDownloadPaused", R"({"taskId":"b1","tabId":"4","url":"u","downloadedBytes":6,"totalBytes":9})"));
    EXPECT_EQ(get("b1")->status, S::Paused);
    EXPECT_TRUE(get("b1")->retry);
    ASSERT_TRUE(record("BrowserDownloadProgress", R"({"taskId":"b1","downloadedBytes":7})"));
    EXPECT_EQ(get("b1")->status, S::Downloading);
    EXPECT_FALSE(get("b1")->retry);
    EXPECT_FALSE(get("b1")->total_bytes) << "a progress without a total clears it";
    ASSERT_TRUE(record("BrowserDownloadFailed",
                       R"({"taskId":"b1","tabId":"4","url":"u","error":"boom","downloadedBytes":7,"totalBytes":9})"));
    EXPECT_EQ(get("b1")->error, "boom");
    EXPECT_FALSE(get("b1")->retry) << "a failure leaves retry as it was";
    ASSERT_TRUE(record("BrowserDownloadCompleted",
                       R"(["b1","4","u","f.zip","/tmp/g.zip",9,9])"));  // the positional form
    const auto done = get("b1");
    EXPECT_EQ(done->status, S::Completed);
    EXPECT_EQ(done->target_path, "/tmp/g.zip");
    EXPECT_FALSE(done->error);
    EXPECT_TRUE(done->completed_at);
    EXPECT_EQ(done->created_at, started->created_at);

    // A second start keeps createdAt and resets the rest.
    ASSERT_TRUE(record("BrowserDownloadStarted", kStarted));
    const auto again = get("b1");
    EXPECT_EQ(again->created_at, started->created_at);
    EXPECT_EQ(again->status, S::Downloading);
    EXPECT_FALSE(again->completed_at);
    EXPECT_FALSE(again->error);
}

TEST_F(RecorderTest, UnknownTasksNamesAndBadPayloads) {
    auto changes = store_->subscribe();
    EXPECT_TRUE(record("BrowserDownloadProgress", R"({"taskId":"ghost","downloadedBytes":1})"));
    EXPECT_TRUE(record("browserdownloadstarted", kStarted)) << "names are exact";
    EXPECT_TRUE(record("SomethingElse", "not json"));
    EXPECT_FALSE(changes.try_recv()) << "nothing was written";
    EXPECT_TRUE(store_->records().empty());

    ASSERT_TRUE(record("BrowserDownloadCompleted",
                       R"({"taskId":"c1","tabId":"4","url":"u","fileName":"f","path":"/p/f","downloadedBytes":5})"));
    const auto made = get("c1");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, S::Completed);
    EXPECT_EQ(made->resumed_bytes, 0u);
    EXPECT_FALSE(made->mime_type);
    EXPECT_TRUE(made->completed_at);
    EXPECT_EQ(made->created_at, made->updated_at);

    const std::string_view refused[] = {
        R"({"taskId":"n1","tabId":"4","url":"u","fileName":"f","targetPath":"/p"})",  // no resumedBytes
        R"({"taskId":"n1","tabId":"4","url":"u","fileName":"f","targetPath":"/p","resumedBytes":0,"behavior":null})",
        R"({"taskId":"n1","taskId":"n2","tabId":"4","url":"u","fileName":"f","targetPath":"/p","resumedBytes":0})",
        R"("n1")",
    };
    for (const auto payload : refused) {
        SCOPED_TRACE(payload);
        auto failed = record("BrowserDownloadStarted", payload);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, TransferError::Kind::Json);
    }
    EXPECT_FALSE(get("n1"));
    EXPECT_FALSE(get_download_request(*store_, "n1")) << "nor the request context";
    EXPECT_EQ(browser_download_owner("9").page_path, "/tabs/9");
}

}  // namespace
}  // namespace orvane::transfer
