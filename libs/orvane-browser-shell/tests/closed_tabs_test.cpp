// The internal pages' list and reopening of recently closed tabs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/browser/testing/tab_webview_world.h"
#include "orvane/browser_shell/closed_tabs.h"
#include "orvane/ovapp/testing/running_app_fixture.h"

namespace orvane::browser_shell {
namespace {

// Runs the closed-tabs commands against a running test app in which tabs are opened and closed
// through the browser's own functions. The fixture installs the tab webview world before it starts
// the app and destroys the webviews before the app fixture goes down. Each test drives the command
// functions with raw input, so JSON parsing and error answers are covered along with the list
// itself. A successful reopen takes its entry off the list, so the order of closes and reopens
// decides what a later listing shows.
class ClosedTabsTest : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    browser::testing::TestBrowser browser_;
    void SetUp() override {
        RunningAppFixture::SetUp();
        browser::testing::install_tab_webview_world(platform_);
        start_app(browser::kBrowserAppId);
    }
    void TearDown() override {
        browser::testing::destroy_tab_webviews();
        RunningAppFixture::TearDown();
    }
    CommandResult reopen(CommandInput input) { return reopen_command(context, input, nullptr); }
    // The input "x" is not JSON, so this also shows that listing ignores its input. An error
    // answer makes value() throw, which fails the test.
    nlohmann::ordered_json closed() {
        return nlohmann::ordered_json::parse(recently_closed_command(context, std::string("x"), nullptr).value());
    }
    CommandContext context{{}, {}, {}};
};

TEST_F(ClosedTabsTest, NothingClosedListsEmptyAndReopensNothing) {
    EXPECT_EQ(recently_closed_command(context, std::nullopt, nullptr), "[]");
    // No id, a null id and an unknown id end in the same not-found error while the list is empty.
    for (const char* input : {"{}", R"({"id":null})", R"({"id":"unknown"})"}) {
        const auto answer = reopen(std::string(input));
        ASSERT_FALSE(answer.has_value()) << input;
        EXPECT_EQ(answer.error(), OvAppError::resource_not_found("no recently closed tab")) << input;
    }
    const auto missing = reopen(std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), OvAppError::invalid_parameter("Missing input"));
    // A numeric id is refused while parsing, before any lookup. Only the message prefix is
    // compared.
    const auto bad = reopen(std::string(R"({"id":5})"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.starts_with("Invalid input JSON: ")) << bad.error().message;
}

TEST_F(ClosedTabsTest, ListsNewestFirstAndReopensTheNewestOrTheNamedOne) {
    for (const char* url : {"https://example.com/1", "https://example.com/2", "https://example.com/3"}) {
        auto tab = browser::open_tab(url);
        ASSERT_TRUE(tab.has_value()) << url;
        ASSERT_TRUE(browser::close_tab(*tab, "user"));
    }
    auto list = closed();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["url"], "https://example.com/3");
    std::vector<std::string> keys;
    // Key order is part of the answer: ordered_json keeps it, where plain json would sort title
    // before url.
    for (const auto& [key, value] : list[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "title"}));

    const auto newest = reopen(std::string("{}"));
    ASSERT_TRUE(newest.has_value()) << ovapp::to_string(newest.error());
    const auto tab_id = nlohmann::json::parse(*newest).get<std::string>();
    EXPECT_EQ(browser::selected_browser_tab(), tab_id);
    // With /3 reopened the list is /2, /1, so back() is /1 and reopening it by id leaves only /2.
    const auto oldest_id = closed().back()["id"].get<std::string>();
    ASSERT_TRUE(reopen(nlohmann::json{{"id", oldest_id}}.dump()).has_value());
    list = closed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["url"], "https://example.com/2") << "reopened entries leave the list";
}

}  // namespace
}  // namespace orvane::browser_shell
