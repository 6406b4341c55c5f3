// Browser downloads: what a page's download becomes, a download over a
// loopback server into the downloads folder with its record and events, and
// the retry of a failed one.
#include "orvane/browser/browser_downloads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "orvane/browser/browser_app.h"
#include "orvane/ovapp/session/app_worker.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "app_bus_events.h"
#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_store.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"

namespace orvane::browser {
namespace {

namespace fs = std::filesystem;

TEST(BrowserDownloadDescription, IsWhatTheWebViewSaidWithoutThePagesIdentity) {
    webview::DownloadRequest page;
    page.url = "https://x.test/f?id=1";
    page.total_bytes = 0;
    page.content_disposition = "  attachment; filename=a.txt ";
    page.mime_type = "   ";
    page.suggested_file_name = "  /tmp/staging/report.pdf ";
    auto description = browser_download_description(page);
    EXPECT_EQ(description.url, "https://x.test/f?id=1");
    EXPECT_FALSE(description.total_bytes) << "no size above 0";
    EXPECT_EQ(description.content_disposition, "attachment; filename=a.txt");
    EXPECT_FALSE(description.mime_type);
    EXPECT_EQ(description.suggested_filename, "report.pdf");
    EXPECT_FALSE(description.user_agent || description.cookie || description.source_page_url);

    page.total_bytes = 12;
    page.suggested_file_name = "/tmp/staging/";
    description = browser_download_description(page);
    EXPECT_EQ(description.total_bytes, 12u);
    EXPECT_FALSE(description.suggested_filename) << "a path without a file name";

    EXPECT_EQ(browser_tab_page_path(" Tab-3 "), "/tabs/tab-3");
    EXPECT_EQ(browser_tab_page_path("tab/3"), "/tabs/");
}

class BrowserDownloads : public ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        RunningAppFixture::SetUp();
        browser_app = start_app(kBrowserAppId);
        ASSERT_TRUE(ovapp::ensure_app_worker(browser_app));
        base = browser_download_base_dir(*browser_app);
        downloads = dir_.path() / "downloads here";
        fs::create_directories(base / "app_state");
        std::ofstream(base / "app_state" / "settings.json") << R"({"downloadDir":")" << downloads.string() << R"("})";
    }
    void TearDown() override {
        browser_app.reset();
        RunningAppFixture::TearDown();
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (auto& [name, payload] : test::take_bus_events(receiver_))
            if (name != "BrowserDownloadProgress") names.push_back(name);
        return names;
    }
    std::optional<transfer::DownloadRecord> only_record() {
        auto listed = transfer::list_downloads(base);
        if (!listed || listed->size() != 1) return std::nullopt;
        return listed->front();
    }

    std::shared_ptr<ovapp::OvApp> browser_app;
    fs::path base;
    fs::path downloads;
};

// Attempts end at once: the waits between them are not what is tested here.
const transfer::DownloadClock& instant_clock() {
    static const transfer::DownloadClock clock{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::nanoseconds, transfer::DownloadTaskControl::Watcher*) {
            return transfer::DownloadClock::WaitEnd::Elapsed;
        }};
    return clock;
}

TEST_F(BrowserDownloads, APageDownloadLandsInTheDownloadsFolderWithItsRecordAndEvents) {
    ostrel::testing::LoopbackHttpServer server([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    });
    transfer::DownloadDescription description;
    description.url = server.origin() + "/files/get?x=1";
    description.suggested_filename = "notes.txt";
    auto outcome = run_browser_download("tab-7", base, description);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->path, downloads / "notes.txt");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"BrowserDownloadStarted", "BrowserDownloadCompleted"}));

    const auto record = only_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, transfer::DownloadStatus::Completed);
    EXPECT_EQ(record->tab_id, "tab-7");
    EXPECT_EQ(record->owner.appid, kBrowserAppId);
    EXPECT_EQ(record->owner.page_path, "/tabs/tab-7");
    EXPECT_EQ(record->task_id.size(), 36u);
    EXPECT_FALSE(transfer::is_download_task_active(record->task_id));

    // The request goes out without the page's identity, with the HTTP layer's agent.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& headers = requests[0].head.headers;
    EXPECT_EQ(headers.at("user-agent"), "VeskJS/0.6.4");
    EXPECT_FALSE(headers.contains("cookie") || headers.contains("referer"));

    // A completed download is not retried; nor is one nobody knows.
    EXPECT_EQ(transfer::to_string(retry_browser_download(record->task_id).error()),
              "unsupported operation: download is not retryable");
    EXPECT_EQ(transfer::to_string(retry_browser_download("nope").error()),
              "resource not found: download not found: nope");
}

TEST_F(BrowserDownloads, AFailedDownloadIsRetriedIntoTheSameFileUnderItsTaskId) {
    std::atomic<bool> whole{false};
    ostrel::testing::LoopbackHttpServer server([&](const std::string&) {
        if (whole) return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234");  // cut short
    });
    transfer::DownloadDescription description;
    description.url = server.origin() + "/big.bin";
    auto failed = run_browser_download("tab-9", base, description, instant_clock());
    ASSERT_FALSE(failed);
    EXPECT_EQ(event_names().back(), "BrowserDownloadFailed");
    auto record = only_record();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->status, transfer::DownloadStatus::Failed);
    ASSERT_TRUE(record->retry);

    transfer::register_active_download(record->task_id);
    EXPECT_EQ(transfer::to_string(retry_browser_download(record->task_id).error()),
              "unsupported operation: download is already active");
    transfer::unregister_active_download(record->task_id);

    (void)event_names();
    whole = true;
    ASSERT_TRUE(retry_browser_download(record->task_id));
    ASSERT_TRUE(ostrel::testing::eventually(
        [&] {
            auto now = only_record();
            return now && now->status == transfer::DownloadStatus::Completed;
        },
        std::chrono::seconds(20)));
    record = only_record();
    EXPECT_EQ(record->tab_id, "tab-9");
    std::ifstream in(record->target_path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123456789");
    EXPECT_TRUE(ostrel::testing::eventually([&] { return !transfer::is_download_task_active(record->task_id); }));
}

TEST(PageMadeBytes, DataAddressesDecodeTheirTextOrBase64) {
    struct Case {
        std::string url;
        std::optional<std::string> bytes;
        std::optional<std::string> mime;
    };
    const Case cases[] = {
        {"data:,a%20b", "a b", "text/plain"},
        {" DATA:text/csv;charset=utf-8,x,y ", "x,y", "text/csv"},
        {"data:application/octet-stream;BASE64,aGVs%0AbG8", "hello", "application/octet-stream"},
        {"data:;base64,@@@@", std::nullopt, std::nullopt},
        {"data:text/plain", std::nullopt, std::nullopt},
        {"https://x.test/,a", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = decode_data_url(c.url);
        ASSERT_EQ(decoded.has_value(), c.bytes.has_value()) << c.url;
        if (!decoded) {
            EXPECT_EQ(decoded.error().kind, BrowserErrorKind::DataUrl) << c.url;
            continue;
        }
        EXPECT_EQ(decoded->bytes, *c.bytes) << c.url;
        EXPECT_EQ(decoded->mime_type, c.mime) << c.url;
    }
}

TEST_F(BrowserDownloads, ADataAddressIsSavedWithoutTheNetworkWithTheSameEventsAndRecord) {
    transfer::DownloadDescription description;
    description.url = "data:text/plain;base64,aGVsbG8=";
    description.suggested_filename = "greeting.txt";
    fs::create_directories(downloads);
    std::ofstream(downloads / "greeting.txt") << "taken";
    auto outcome = run_browser_download("tab-2", base, description);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->path, downloads / "greeting (1).txt") << "a reserved name, never over another file";
    std::ifstream in(outcome->path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"BrowserDownloadStarted", "BrowserDownloadCompleted"}));
    const auto record = only_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, transfer::DownloadStatus::Completed);
    EXPECT_EQ(record->mime_type, "text/plain");
    EXPECT_EQ(record->downloaded_bytes, 5u);
    EXPECT_TRUE(fs::is_empty(downloads / ".orvane-staging")) << "nothing left staged";
    EXPECT_FALSE(fs::exists(downloads / "greeting (1).txt.part"));

    // Bytes that do not decode fail like any download, before a record exists.
    description.url = "data:;base64,@@";
    auto failed = run_browser_download("tab-2", base, description);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "data address holds invalid base64");
    EXPECT_EQ(event_names(), std::vector<std::string>{"BrowserDownloadFailed"});
    EXPECT_EQ(transfer::list_downloads(base)->size(), 1u);
}

}  // namespace
}  // namespace orvane::browser
