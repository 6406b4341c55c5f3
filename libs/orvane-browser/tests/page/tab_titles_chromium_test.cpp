// Tab titles on a real headless browser: a page that titles itself at load and
// again on a click gives its tab both titles, in order, and the history hook
// the same two for the page's address; a page without a title is titled by
// its address, never by the title of the page before it.
#include <gtest/gtest.h>

#include <mutex>

#include "browser_tab_fixture.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"

namespace orvane::browser {
namespace {

using namespace orvane::webview::testing;

constexpr std::string_view kTitled = R"(<!doctype html><title>First title</title>
<button id="retitle" onclick="document.title = 'Second title'">retitle</button>)";
constexpr std::string_view kUntitled = "<!doctype html><p>no title here</p>";

std::string serve_titled_pages(const std::string& head) {
    const auto target = ostrel::testing::parse_request_head(head).target;
    const std::string_view page = target == "/untitled" ? kUntitled : kTitled;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(page);
}

// What the hooks heard: each title the tab list showed for the tab, and each
// (address, title) the history was handed.
struct Heard {
    std::mutex mutex;
    std::string tab_id;
    std::vector<std::string> tab_titles;
    std::vector<std::pair<std::string, std::string>> history;

    std::vector<std::string> titles() {
        std::lock_guard lock(mutex);
        return tab_titles;
    }
    std::vector<std::pair<std::string, std::string>> records() {
        std::lock_guard lock(mutex);
        return history;
    }
};

class TabTitlesChromium : public testing::BrowserTabChromium {
protected:
    void SetUp() override {
        BrowserTabChromium::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(set_tab_change_hook([heard = heard_] {
            std::string id;
            {
                std::lock_guard lock(heard->mutex);
                id = heard->tab_id;
            }
            for (const auto& tab : list_browser_tabs()) {
                if (tab.tab_id != id || !tab.title) continue;
                std::lock_guard lock(heard->mutex);
                if (heard->tab_titles.empty() || heard->tab_titles.back() != *tab.title)
                    heard->tab_titles.push_back(*tab.title);
            }
        }));
        ASSERT_TRUE(set_history_hook([heard = heard_](std::string_view url, std::string_view title) {
            std::lock_guard lock(heard->mutex);
            heard->history.emplace_back(url, title);
        }));
    }

    std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
};

TEST_F(TabTitlesChromium, EveryTitleOfThePageReachesItsTabAndTheHistoryInOrder) {
    ostrel::testing::LoopbackHttpServer server(serve_titled_pages);
    const std::string address = server.origin() + "/titled";
    auto tab = open_tab(address);
    ASSERT_TRUE(tab) << tab.error().to_string();
    {
        std::lock_guard lock(heard_->mutex);
        heard_->tab_id = *tab;
    }
    ASSERT_TRUE(ostrel::testing::eventually([&] { return !heard_->titles().empty(); }, kPatience))
        << "no title reached the tab";
    EXPECT_EQ(heard_->titles().back(), "First title");

    std::shared_ptr<webview::WebViewSession> view;
    if (auto found = find_tab_webview(*tab)) view = *found;
    ASSERT_TRUE(view);
    auto clicked = evaluate_script_blocking(view->address(), "(document.getElementById('retitle').click(), true)");
    ASSERT_TRUE(clicked) << webview::to_string(clicked.error());
    ASSERT_TRUE(ostrel::testing::eventually([&] { return heard_->records().size() >= 2; }, kPatience))
        << ::testing::PrintToString(heard_->records());

    EXPECT_EQ(heard_->titles(), (std::vector<std::string>{"First title", "Second title"}));
    const std::vector<std::pair<std::string, std::string>> expected{{address, "First title"},
                                                                    {address, "Second title"}};
    EXPECT_EQ(heard_->records(), expected);

    // The next page has no title: the tab shows its address, not the last page's title.
    auto went = evaluate_script_blocking(view->address(), "(location.assign('/untitled'), true)");
    ASSERT_TRUE(went) << webview::to_string(went.error());
    const std::string untitled = server.origin().substr(server.origin().find("://") + 3) + "/untitled";
    ASSERT_TRUE(ostrel::testing::eventually([&] { return heard_->titles().back() == untitled; }, kPatience))
        << ::testing::PrintToString(heard_->titles());
}

}  // namespace
}  // namespace orvane::browser
