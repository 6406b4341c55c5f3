// Browser downloads on a real headless browser: a tab opened the product's
// way, a click on a loopback link answered as an attachment, and a click on a
// data: link. Each leaves its file in the downloads folder, a completed
// record in downloads.kvs and the browser download events at the browser app;
// the page-made ones (data:, a revoked blob:) are saved by the engine.
#include <gtest/gtest.h>

#include <fstream>

#include "browser_tab_fixture.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/browser_downloads.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/ovapp/session/app_worker.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/transfer/download_store.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"

namespace orvane::browser {
namespace {

namespace fs = std::filesystem;
using namespace orvane::webview::testing;

// Drives three downloads through the running browser app and checks what each leaves behind. The
// loopback server hands out a page whose links the test clicks by script; the test then polls the
// download records under the base folder and the bus messages reaching the fixture's receiver.
// SetUp writes the settings file before a tab is opened, since the files are looked for in the
// folder named there. Each download is awaited before the next one starts, which gives the final
// event list a fixed order.
constexpr std::string_view kPage = R"(<!doctype html><title>files</title>
<a id="file" href="/report">report</a>
<a id="data" href="data:text/plain;base64,aGVsbG8gZGF0YQ==" download="note.txt">note</a>
<p id="ready">ready</p>)";

// A blob the page makes, downloads and revokes at once.
constexpr std::string_view kMakeBlob = R"((() => {
  const u = URL.createObjectURL(new Blob(['made here'], {type: 'text/plain'}));
  const a = document.createElement('a'); a.href = u; a.download = 'made.txt'; document.body.append(a);
  a.click(); URL.revokeObjectURL(u); return true; })())";

// Any target other than /report gets the page. Content-Length has to equal the body: the 11 given
// for the attachment is the length of "report body", so changing that text means changing the
// number.
std::string serve(const std::string& head) {
    const auto target = ostrel::testing::parse_request_head(head).target;
    if (target == "/report")
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
               "filename=\"report.txt\"\r\nContent-Length: 11\r\nConnection: close\r\n\r\nreport body";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kPage.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(kPage);
}

class BrowserDownloadChromium : public testing::BrowserTabChromium {
protected:
    void SetUp() override {
        BrowserTabChromium::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone; without
        // this check the next line would dereference an app that was not started.
        if (IsSkipped() || HasFatalFailure()) return;
        base = browser_download_base_dir(*browser_app);
        downloads = dir_.path() / "downloads";
        fs::create_directories(base / "app_state");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. An ofstream creates no directories, hence the call before it.
        std::ofstream(base / "app_state" / "settings.json") << R"({"downloadDir":")" << downloads.string() << R"("})";
    }
    // Gives nullopt both when the store can't be listed and when no completed record has the name,
    // so a caller can poll it while the download is still running.
    std::optional<transfer::DownloadRecord> completed(std::string_view name) {
        auto listed = transfer::list_downloads(base);
        if (!listed) return std::nullopt;
        for (auto& record : *listed)
            if (record.file_name == name && record.status == transfer::DownloadStatus::Completed) return record;
        return std::nullopt;
    }
    // The tab's web view once its page has loaded; null when it never does.
    static std::shared_ptr<webview::WebViewSession> loaded_view(const std::string& tab) {
        std::shared_ptr<webview::WebViewSession> view;
        const bool ready = ostrel::testing::eventually(
            [&] {
                if (auto found = find_tab_webview(tab)) view = *found;
                if (!view) return false;
                // The element check goes with readyState because a blank initial document can be
                // complete too. A failed evaluation or any value but true counts as not ready and
                // is tried again.
                auto ready = evaluate_script_blocking(view->address(),
                                                      "document.readyState === 'complete' && !!document.getElementById('ready')");
                return ready && *ready == true;
            },
            kPatience);
        return ready ? view : nullptr;
    }
    static void click(const std::shared_ptr<webview::WebViewSession>& view, std::string_view id) {
        // The comma expression makes the script yield true, as click() itself returns undefined.
        // The ASSERT below leaves this helper, not the calling test.
        auto clicked = evaluate_script_blocking(view->address(),
                                                fmt::format("(document.getElementById('{}').click(), true)", id));
        ASSERT_TRUE(clicked) << webview::to_string(clicked.error());
    }
    std::vector<std::string> event_names() {
        // Receiving consumes a message, so the names gather in a member across polls. Progress
        // events are dropped because their number can vary; three downloads leave 3 x 2 = 6 names.
        while (auto next = receiver_.try_receive())
            if (const auto* event = std::get_if<ovapp::appservice::AppBusEvent>(&next->body))
                if (event->event != "BrowserDownloadProgress") names.push_back(event->event);
        return names;
    }

    fs::path base;
    fs::path downloads;
    std::vector<std::string> names;
};

TEST_F(BrowserDownloadChromium, ClickedLinksDownloadIntoTheDownloadsFolderWithRecordsAndEvents) {
    ostrel::testing::LoopbackHttpServer server(serve);
    auto tab = open_tab(server.origin() + "/");
    ASSERT_TRUE(tab) << tab.error().to_string();
    auto view = loaded_view(*tab);
    ASSERT_TRUE(view);
    click(view, "file");
    ASSERT_TRUE(ostrel::testing::eventually([&] { return completed("report.txt").has_value(); }, kPatience));
    std::ifstream report(downloads / "report.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(report), {}), "report body");
    EXPECT_EQ(completed("report.txt")->tab_id, *tab);

    click(view, "data");
    ASSERT_TRUE(ostrel::testing::eventually([&] { return completed("note.txt").has_value(); }, kPatience));
    std::ifstream note(downloads / "note.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "hello data");

    // A blob the page revokes at once is still saved: the engine keeps its bytes.
    // In a tab of its own: a page's third download waits for a permission.
    auto second = open_tab(server.origin() + "/");
    ASSERT_TRUE(second) << second.error().to_string();
    auto blob_view = loaded_view(*second);
    ASSERT_TRUE(blob_view);
    auto made_blob = evaluate_script_blocking(blob_view->address(), std::string(kMakeBlob));
    ASSERT_TRUE(made_blob) << webview::to_string(made_blob.error());
    ASSERT_TRUE(ostrel::testing::eventually([&] { return completed("made.txt").has_value(); }, kPatience));
    std::ifstream made(downloads / "made.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(made), {}), "made here");

    // A completed record doesn't prove that its event has been received already, so the events get
    // a wait of their own. It accepts six or more, and the exact comparison after it then catches
    // a surplus name.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return event_names().size() >= 6; }, kPatience));
    EXPECT_EQ(names, (std::vector<std::string>{"BrowserDownloadStarted", "BrowserDownloadCompleted",
                                               "BrowserDownloadStarted", "BrowserDownloadCompleted",
                                               "BrowserDownloadStarted", "BrowserDownloadCompleted"}));
    EXPECT_FALSE(fs::exists(downloads / ".orvane-staging" / "made.txt"));
    // This overload throws when the folder is missing, so the line also requires that the staging
    // folder exists.
    EXPECT_TRUE(fs::is_empty(downloads / ".orvane-staging")) << "nothing is left in the staging folder";
    EXPECT_TRUE(fs::exists(base / "app_state" / "downloads.kvs"));
    // The tab that started two downloads must still have its web view: neither link may close it.
    EXPECT_TRUE(webview::find_webview(tab_webtag(tab_page_path(*tab), browser_app->session_id())));
    EXPECT_EQ(completed("made.txt")->tab_id, *second);
}

}  // namespace
}  // namespace orvane::browser
