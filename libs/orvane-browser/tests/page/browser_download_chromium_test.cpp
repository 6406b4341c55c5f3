// Browser downloads on a real headless browser: a tab opened the product's
// way, a click on a loopback link answered as an attachment, and a click on a
// data: link. Each leaves its file in the downloads folder, a completed
// record in downloads.kvs and the browser download events at the browser app.
#include <gtest/gtest.h>

#include <fstream>

#include "chromium_fixture.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/browser_downloads.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/testing/reset_hooks.h"
#include "orvane/ovapp/session/app_worker.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/transfer/download_store.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"

namespace orvane::browser {
namespace {

namespace fs = std::filesystem;
using namespace orvane::webview::testing;

constexpr std::string_view kPage = R"(<!doctype html><title>files</title>
<a id="file" href="/report">report</a>
<a id="data" href="data:text/plain;base64,aGVsbG8gZGF0YQ==" download="note.txt">note</a>)";

std::string serve(const std::string& head) {
    const auto target = ostrel::testing::parse_request_head(head).target;
    if (target == "/report")
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
               "filename=\"report.txt\"\r\nContent-Length: 11\r\nConnection: close\r\n\r\nreport body";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kPage.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(kPage);
}

class BrowserDownloadChromium : public ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        RunningAppFixture::SetUp();
        if (!browser_world()) GTEST_SKIP() << "Chromium is not installed";
        testing::reset_browser_tabs();
        ASSERT_TRUE(install_browser_native_control_authority(
            std::make_shared<const NativeBrowserControlAuthority>(NativeBrowserControlAuthority{platform_})));
        browser_app = start_app(kBrowserAppId);
        base = browser_download_base_dir(*browser_app);
        downloads = dir_.path() / "downloads";
        fs::create_directories(base / "app_state");
        std::ofstream(base / "app_state" / "settings.json") << R"({"downloadDir":")" << downloads.string() << R"("})";
    }
    void TearDown() override {
        for (const auto& tab : list_browser_tabs()) (void)remove_tab(tab.tab_id, false);
        testing::reset_browser_tabs();
        testing::reset_browser_native_control_authority();
        browser_app.reset();
        RunningAppFixture::TearDown();
    }
    std::optional<transfer::DownloadRecord> completed(std::string_view name) {
        auto listed = transfer::list_downloads(base);
        if (!listed) return std::nullopt;
        for (auto& record : *listed)
            if (record.file_name == name && record.status == transfer::DownloadStatus::Completed) return record;
        return std::nullopt;
    }
    static void click(const std::shared_ptr<webview::WebViewSession>& view, std::string_view id) {
        auto clicked = evaluate_script_blocking(view->address(),
                                                fmt::format("(document.getElementById('{}').click(), true)", id));
        ASSERT_TRUE(clicked) << webview::to_string(clicked.error());
    }
    std::vector<std::string> event_names() {
        while (auto next = receiver_.try_receive())
            if (const auto* event = std::get_if<ovapp::appservice::AppBusEvent>(&next->body))
                if (event->event != "BrowserDownloadProgress") names.push_back(event->event);
        return names;
    }

    std::shared_ptr<ovapp::OvApp> browser_app;
    fs::path base;
    fs::path downloads;
    std::vector<std::string> names;
};

TEST_F(BrowserDownloadChromium, ClickedLinksDownloadIntoTheDownloadsFolderWithRecordsAndEvents) {
    ostrel::testing::LoopbackHttpServer server(serve);
    auto tab = open_tab(server.origin() + "/");
    ASSERT_TRUE(tab) << tab.error().to_string();
    std::shared_ptr<webview::WebViewSession> view;
    ASSERT_TRUE(ostrel::testing::eventually(
        [&] {
            auto found = find_tab_webview(*tab);
            if (found) view = *found;
            return view != nullptr;
        },
        kPatience));
    ASSERT_TRUE(ostrel::testing::eventually(
        [&] {
            auto ready = evaluate_script_blocking(view->address(), "document.readyState === 'complete' && !!document.getElementById('file')");
            return ready && *ready == true;
        },
        kPatience));

    click(view, "file");
    ASSERT_TRUE(ostrel::testing::eventually([&] { return completed("report.txt").has_value(); }, kPatience));
    std::ifstream report(downloads / "report.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(report), {}), "report body");
    EXPECT_EQ(completed("report.txt")->tab_id, *tab);

    click(view, "data");
    ASSERT_TRUE(ostrel::testing::eventually([&] { return completed("note.txt").has_value(); }, kPatience));
    std::ifstream note(downloads / "note.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "hello data");

    ASSERT_TRUE(ostrel::testing::eventually([&] { return event_names().size() >= 4; }, kPatience));
    EXPECT_EQ(names, (std::vector<std::string>{"BrowserDownloadStarted", "BrowserDownloadCompleted",
                                               "BrowserDownloadStarted", "BrowserDownloadCompleted"}));
    EXPECT_TRUE(fs::exists(base / "app_state" / "downloads.kvs"));
    EXPECT_TRUE(webview::find_webview(tab_webtag(tab_page_path(*tab), browser_app->session_id())));
}

}  // namespace
}  // namespace orvane::browser
