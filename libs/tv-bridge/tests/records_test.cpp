// The TV's JSON records and the scan's option values, read strictly.
#include "ostrel/tv/bridge/records.h"

#include <gtest/gtest.h>

#include "vesk/value.h"

namespace ostrel::tv::bridge {
namespace {

TEST(TvRecordTest, AppListsAreAllOrNothing) {
    auto full = read_json_record<RawApps>(
        R"({"AppInfo":[{"PackageName":"a.b","AppName":"A","IconURL":"http://x/i.png","Order":-3,"IsUsed":true,"x":[1]},)"
        R"({"PackageName":"c.d","IconURL":null}]})",
        &read_raw_apps);
    ASSERT_TRUE(full) << full.error().message;
    ASSERT_EQ(full->apps.size(), 2u);
    EXPECT_EQ(full->apps[0], (RawApp{"a.b", "A", "http://x/i.png", -3, true}));
    EXPECT_EQ(full->apps[1], (RawApp{"c.d", "", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(read_json_record<RawApps>("{}", &read_raw_apps), RawApps{});

    const char* unreadable[] = {
        R"({"AppInfo":[{"PackageName":"a"},{"AppName":"no package"}]})",
        R"({"AppInfo":[{"PackageName":"a","AppName":null}]})",
        R"({"AppInfo":[{"PackageName":"a","Order":18446744073709551615}]})",
        R"({"AppInfo":[{"PackageName":"a","Order":1.5}]})",
        R"({"AppInfo":[{"PackageName":"a","PackageName":"b"}]})",
        R"({"AppInfo":null})",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        auto read = read_json_record<RawApps>(text, &read_raw_apps);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, TvErrorKind::Protocol);
        EXPECT_NE(read.error().message.find(" at line 1 column "), std::string::npos) << read.error().message;
    }
}

TEST(TvRecordTest, ScreenshotTopAndSessionRecords) {
    EXPECT_EQ(read_json_record<RawScreenshot>(R"({"url":"/s.jpg"})", &read_raw_screenshot),
              (RawScreenshot{0, "/s.jpg", std::nullopt}));
    EXPECT_EQ(read_json_record<RawScreenshot>(R"({"code":2,"url":"u","token":null})", &read_raw_screenshot),
              (RawScreenshot{2, "u", std::nullopt}));
    EXPECT_FALSE(read_json_record<RawScreenshot>(R"({"code":2147483648})", &read_raw_screenshot));
    EXPECT_EQ(read_json_record<RawTop>(R"({"AppName":"tv.app"})", &read_raw_top), (RawTop{"tv.app", ""}));
    auto session = read_json_record<RawCheckSession>("{}", &read_raw_check_session);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, "missing field `data_status` at line 1 column 2");
    EXPECT_EQ(read_json_record<RawCheckSession>(R"({"data_status":-1})", &read_raw_check_session), RawCheckSession{-1});
}

TEST(TvRecordTest, OptionRecords) {
    EXPECT_EQ(
        read_json_record<ScreenshotOptions>(R"({"maxWidth":0,"quality":255,"extra":"x"})", &read_screenshot_options),
        (ScreenshotOptions{0u, std::uint8_t{255}}));
    EXPECT_EQ(read_json_record<ScreenshotOptions>(R"({"maxWidth":null})", &read_screenshot_options),
              ScreenshotOptions{});
    for (const char* text : {R"({"quality":256})", R"({"quality":-1})", R"({"maxWidth":12.5})", R"({"maxWidth":"720"})",
                             R"({"maxWidth":1,"maxWidth":2})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_json_record<ScreenshotOptions>(text, &read_screenshot_options));
    }
    EXPECT_EQ(read_json_record<AuthorizeOptions>(R"({"timeoutMs":1500.5})", &read_authorize_options),
              AuthorizeOptions{1500.5});
    EXPECT_EQ(read_json_record<ScanOptions>(R"({"hosts":["10.0.0.7"],"timeoutMs":100})", &read_scan_options),
              (ScanOptions{100u, std::vector<std::string>{"10.0.0.7"}}));
    EXPECT_FALSE(read_json_record<ScanOptions>(R"({"timeoutMs":"100"})", &read_scan_options));
}

TEST(TvRecordTest, ScanTimeoutsAndHosts) {
    EXPECT_EQ(scan_timeout(std::nullopt).count(), 6000);
    EXPECT_EQ(scan_timeout(100).count(), 500);
    EXPECT_EQ(scan_timeout(60000).count(), 15000);
    EXPECT_EQ(scan_timeout(2000).count(), 2000);

    for (const char* host : {"192.168.1.20", "10.0.0.7", "172.31.255.255", "172.16.0.0"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(check_private_ipv4_host(host));
    }
    for (const char* host : {"172.32.0.1", "tv.local", " 192.168.1.20", "192.168.001.20", "8.8.8.8", "127.0.0.1", ""}) {
        SCOPED_TRACE(host);
        auto checked = check_private_ipv4_host(host);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().code, "E_ERROR");
        EXPECT_EQ(checked.error().message, std::string("E_TV_INVALID_ARG: not a private IPv4 address: ") + host);
    }

    std::vector<std::string> hosts(16, "10.0.0.1");
    EXPECT_TRUE(check_scan_hosts(hosts));
    hosts.push_back("10.0.0.2");
    auto too_many = check_scan_hosts(hosts);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message, "E_TV_INVALID_ARG: at most 16 hosts");
    auto first_bad = check_scan_hosts({"10.0.0.1", "tv.local", "8.8.8.8"});
    ASSERT_FALSE(first_bad);
    EXPECT_EQ(first_bad.error().message, "E_TV_INVALID_ARG: not a private IPv4 address: tv.local");
}

}  // namespace
}  // namespace ostrel::tv::bridge
