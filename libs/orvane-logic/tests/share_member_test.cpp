// ov.share from scripts of a running app: every check, the page link, and
// the platform's answer on Linux.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_script_fixture.h"
#include "device/share_member.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/core/transient_file_grants.h"

namespace orvane::logic::device {
namespace {

namespace fs = std::filesystem;

class ShareMember : public testing::AppScriptTest {
protected:
    ShareMember() : AppScriptTest("app.share") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(app_->user_data_dir() / "docs" / "folder");
        std::ofstream(app_->user_data_dir() / "docs" / "a.txt") << "a";
        start_script();
    }
};

TEST_F(ShareMember, RequestsAreCheckedInOrder) {
    const std::string kPicked = "err:Error:1002:share file path must be returned by ov.pickFile/ov.pickMedia";
    const std::pair<std::string, std::string> cases[] = {
        {"'x'", "err:Error:1002:share options must be an object"},
        {"{query: {a: 1}}", "err:Error:1002:share page query must be nested under page.query"},
        {"{title: 5}", "err:Error:1002:share title must be a string"},
        {"{title: 'a', text: 5}", "err:Error:1002:share text must be a string"},
        {"{page: 5}", "err:Error:1002:share page must be true or an object"},
        {"{page: {path: 'pages/x'}}",
         "err:Error:1002:share page only supports the current page; use page.query for query parameters"},
        {"{page: {query: 5}}", "err:Error:1002:share page.query must be an object"},
        {"{files: 'a'}", "err:Error:1002:share files must be an array"},
        {"{files: [5]}", "err:Error:1002:share files[0] must be a string"},
        {"{title: '  '}", "err:Error:1002:share requires title, text, page, or files"},
        {"{page: true, files: ['C:\\\\x.txt']}", "err:Error:1002:share page and files cannot be used together"},
        {"{text: 'a', files: ['ov://userdata/docs/a.txt']}",
         "err:Error:1002:share files does not support text; share text separately"},
        {"{files: ['  ']}", "err:Error:1002:share file path is required"},
        {"{files: ['C:\\\\data\\\\x.txt']}", kPicked},
        {"{files: ['file:///etc/hosts']}", kPicked},
        {"{files: ['ov://userdata/docs/folder']}",
         "err:Error:1002:share file path is not a file: " + (app_->user_data_dir() / "docs" / "folder").string()},
        // Valid requests reach the platform, which has no sharing here.
        {"{text: 'hello', files: []}", "err:Error:6000:share is not supported on Linux yet"},
        {"{title: 'doc', files: [' ov://userdata/docs/a.txt ']}", "err:Error:6000:share is not supported on Linux yet"},
        {"{files: ['file:///picked/b.txt']}", "err:Error:6000:share is not supported on Linux yet"},
        // No page is current in this app.
        {"{page: true}", "err:Error:1005:No current page found"},
    };
    ASSERT_TRUE(ovapp::add_transient_file_grant(app_->app_id(), app_->session_id(), "file:///picked/b.txt"));
    for (const auto& [options, expected] : cases) EXPECT_EQ(settle("ov.share(" + options + ")"), expected) << options;
}

TEST_F(ShareMember, PageLinksCarryTheAppPathAndQuery) {
    const auto route = ovapp::query_pairs_from_json(
        "/pages/item/detail", nlohmann::json{{"id", "a b/c"}, {"ok", true}, {"skip", nullptr}});
    ASSERT_TRUE(route);
    const auto link = share_page_link(*app_, "links.example.com", *route);
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, "https://links.example.com/ovapp/open?appId=app.share&path=pages%2Fitem%2Fdetail&id=a%20b%2Fc&ok=true");

    const std::pair<std::string, std::string> refused[] = {
        {"pages/a?appId=x", "share page query key is reserved: appId"},
        {"pages/a?x=1&ch%61nnel=2", "share page query key is reserved: channel"},
        {"pages/a?%FF=1", "share page query has invalid encoding"},
    };
    for (const auto& [text, detail] : refused) {
        const auto refused_link = share_page_link(*app_, "h", text);
        ASSERT_FALSE(refused_link) << text;
        EXPECT_EQ((*refused_link.error().data)["detail"], detail);
    }
    EXPECT_TRUE(share_page_link(*app_, "h", "pages/a?AppId=1&&flag"));
}

}  // namespace
}  // namespace orvane::logic::device
