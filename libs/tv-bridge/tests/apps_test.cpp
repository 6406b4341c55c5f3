// The app members' own logic: name checks, the focus and package-list
// readers, the UDT method call and the airkan app list against a fake TV, and
// uninstall's confirmation over airkan with an injected clock.
#include "ostrel/tv/bridge/apps.h"

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>
#include <vesk/value.h>

#include "fake_tv.h"
#include "fake_udt.h"
#include "ostrel/testing/loopback_http_server.h"

namespace ostrel::tv::bridge {
namespace {

using fake_tv::fake_tv_link;
using fake_tv::http_reply;
using fake_udt::FakeUdt;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;
using namespace std::chrono_literals;

TEST(TvAppNames, PackageAndActivityRules) {
    const std::string longest = std::string(127, 'a') + "." + std::string(127, 'b');
    ASSERT_EQ(longest.size(), 255u);
    for (const std::string& good : std::vector<std::string>{"com.example.tv", "_a.b_1", "A", longest})
        EXPECT_TRUE(valid_package_name(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"", ".a", "a.", "a..b", "a.1b", "a$b", "caf\xc3\xa9", longest + "c", "a b"})
        EXPECT_FALSE(valid_package_name(bad)) << bad;
    EXPECT_EQ(check_package_name("a..b").error().message, "invalid package name 'a..b'");
    EXPECT_EQ(check_package_name(std::string(100000, 'a')).error().message.size(),
              std::string("invalid package name ''").size() + 256)
        << "quoted bounded";
    EXPECT_EQ(check_package_name_airkan("").error().kind, TvErrorKind::InvalidArg);

    for (const std::string& good : std::vector<std::string>{"Main$Inner", ".ui.Home", "com.other.Home"})
        EXPECT_TRUE(valid_activity_name(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"1Main", "a..b", ".", "", "$a", std::string(256, 'a'), "." + std::string(255, 'a')})
        EXPECT_FALSE(valid_activity_name(bad)) << bad;
    EXPECT_EQ(activity_class_name("com.example.tv", ".ui.Home"), "com.example.tv.ui.Home");
    EXPECT_EQ(activity_class_name("com.example.tv", "com.other.Home"), "com.other.Home");
}

TEST(TvAppReaders, FocusLines) {
    struct Case {
        const char* output;
        std::optional<FocusedApp> app;
    };
    const Case cases[] = {
        {"  mCurrentFocus=Window{1a2b3c u0 com.example.tv/com.example.tv.MainActivity}\n",
         FocusedApp{"com.example.tv", "com.example.tv.MainActivity"}},
        {"  mFocusedApp=ActivityRecord{4d5e6f u0 com.example.tv/.Player t12}", FocusedApp{"com.example.tv", "com.example.tv.Player"}},
        {"  mCurrentFocus=null\r\n  mFocusedApp=ActivityRecord{1 u0 a.b/.C t1}\r\n", FocusedApp{"a.b", "a.b.C"}},
        {"  mCurrentFocus=Window{7a8b9c u0 NotificationShade}", FocusedApp{"NotificationShade", std::nullopt}},
        {"  mCurrentFocus=Window{1 u0 } u0 a.b/.C}", std::nullopt},
        {"  mCurrentFocus=Window{1 u0 null} u0 a.b/.C}", std::nullopt},
        {"  x{ u0 com.example.tv/}", FocusedApp{"com.example.tv", ""}},
        {"  mCurrentFocus=Window{1 u10 a.b/.C}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(focused_app_from_dumpsys(c.output), c.app) << c.output;
}

TEST(TvAppReaders, PackageManagerRowsSortBytewise) {
    auto rows = rows_from_pm_list(
        "package:/data/app/~~Xy==/com.b-Zw==/base.apk=com.b\n"
        "  package:/product/app/Demo/Demo.apk=Com.a  \r\n"
        "WARNING: something\n"
        "\n"
        "package:com\n"
        "package:\n");
    sort_app_rows(rows);
    EXPECT_EQ(nlohmann::ordered_json(rows).dump(),
              R"([{"packageName":"","name":null,"system":true},)"
              R"({"packageName":"Com.a","name":null,"system":true},)"
              R"({"packageName":"com","name":null,"system":true},)"
              R"({"packageName":"com.b","name":null,"system":false}])");
}

TEST(TvUdtCall, DocumentsAndFlags) {
    PairingRecord paired;
    paired.device_id = "host-7";
    EXPECT_EQ(udt_call_document("airkan_42", 42, "uninstallApp", {"com.example.tv"}),
              R"({"action":0,"request":true,"requestId":"airkan_42","control":{"type":0,"method":{"methodName":)"
              R"("uninstallApp","methodCallID":42,"methodCall":{"args":[42,"com.example.tv"],"useDataChannelReturn":true}}},"id":1})");
    EXPECT_EQ(udt_routing_document("airkan_42", std::nullopt), R"({"requestId":"airkan_42","deviceId":"airkan_client","encrypt":false})");
    EXPECT_EQ(udt_routing_document("r", paired), R"({"requestId":"r","deviceId":"host-7","encrypt":false})");

    const auto flags = package_flags_from_reply(
        R"({"result":{"PkgInfos":[{"pkgName":"a","appInfo":{"flags":129}},{"pkgName":"b","appInfo":{"flags":1.5}},)"
        R"({"pkgName":"c","appInfo":{"flags":"1"}},{"pkgName":"d"},{"pkgName":"e","appInfo":{"flags":-1}}]}})");
    EXPECT_EQ(flags, (std::vector<std::pair<std::string, std::int64_t>>{{"a", 129}, {"e", -1}}));
    EXPECT_TRUE(package_flags_from_reply(R"({"result":{"PkgInfos":{}}})").empty());
}

std::string apps_reply(const std::vector<std::string>& packages) {
    auto rows = nlohmann::json::array();
    for (const auto& p : packages) rows.push_back({{"PackageName", p}, {"AppName", "App " + p}});
    return nlohmann::json{{"status", 0}, {"data", {{"AppInfo", rows}}}}.dump();
}

struct FakeAirkan {
    explicit FakeAirkan(std::function<std::string()> listing)
        : http([listing = std::move(listing)](const std::string&) { return http_reply(200, "OK", listing()); },
               LoopbackServerOptions{"127.0.0.5"}) {}
    LoopbackHttpServer http;
};

TEST(TvAirkanApps, ControllerListJoinsUdtFlags) {
    FakeAirkan tv([] { return apps_reply({"com.sys", "com.user", "com.unknown", "com.sys"}); });
    FakeUdt udt([](const fake_udt::Call&) -> std::optional<std::string> {
        return R"({"status":0,"result":{"PkgInfos":[{"pkgName":"com.sys","appInfo":{"flags":2}},)"
               R"({"pkgName":"com.user","appInfo":{"flags":0}},{"pkgName":"com.sys","appInfo":{"flags":1}}]}})";
    });
    auto link = fake_tv_link(tv.http.port(), udt.port());
    auto apps = fetch_installed_apps(*link);
    ASSERT_TRUE(apps) << apps.error().message;
    ASSERT_EQ(apps->size(), 4u);
    EXPECT_EQ((*apps)[0].system, true);  // the later element wins
    EXPECT_EQ((*apps)[1].system, false);
    EXPECT_EQ((*apps)[2].system, std::nullopt);
    EXPECT_EQ((*apps)[3].app.package_name, "com.sys");
    EXPECT_EQ(tv.http.requests().at(0).head.target, "/controller?action=getinstalledapp&count=999");
    const auto calls = udt.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call["control"]["method"]["methodName"], "getInstalledPackages");
    EXPECT_EQ(calls[0].routing["deviceId"], "airkan_client");
    EXPECT_EQ(calls[0].call_text.find(' '), std::string::npos);

    // Without a UDT service the list comes back with no flags.
    auto no_udt = fetch_installed_apps(*fake_tv_link(tv.http.port()));
    ASSERT_TRUE(no_udt) << no_udt.error().message;
    for (const auto& a : *no_udt) EXPECT_EQ(a.system, std::nullopt);
}

TEST(TvAirkanApps, ControllerReplyFailures) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"status":3,"msg":"busy"})", "getinstalledapp: TV returned status 3: busy"},
        {"not json", "getinstalledapp: unexpected response ("},
        {std::string(4 * 1024 * 1024 + 1, ' '), "getinstalledapp: reply too large"},
    };
    for (const auto& [body, text] : cases) {
        FakeAirkan tv([body] { return body; });
        auto apps = fetch_installed_apps(*fake_tv_link(tv.http.port()));
        ASSERT_FALSE(apps) << text;
        EXPECT_TRUE(apps.error().message.starts_with(text)) << apps.error().message;
        EXPECT_EQ(apps.error().kind, text.ends_with("busy") ? TvErrorKind::Rejected : TvErrorKind::Protocol);
    }
    FakeAirkan empty([] { return std::string(R"({"status":3,"data":{"AppInfo":[]}})"); });
    auto none = fetch_installed_apps(*fake_tv_link(empty.http.port()));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(TvUdtCall, SilentServiceTimesOut) {
    FakeUdt udt([](const fake_udt::Call&) -> std::optional<std::string> {
        std::this_thread::sleep_for(400ms);
        return std::nullopt;
    });
    auto reply = udt_method_call(*fake_tv_link(1, udt.port()), std::nullopt, "uninstallApp", {"a.b"}, 100ms);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, TvErrorKind::Timeout);
    EXPECT_EQ(reply.error().message, "UDT uninstallApp timed out");
    auto refused = udt_method_call(*fake_tv_link(1, 1), std::nullopt, "uninstallApp", {}, 1s);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("cannot connect to UDT service on 127.0.0.5:1: ")) << refused.error().message;
}

// A clock that moves `step` on every reading.
UninstallSettings stepping_clock(std::chrono::milliseconds step) {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    UninstallSettings settings;
    settings.now = [now, step] { return *now += step; };
    settings.sleep = [](std::chrono::milliseconds) {};
    return settings;
}

TEST(TvAirkanUninstall, OutcomesOfTheUdtReply) {
    struct Case {
        const char* reply;
        std::string message;  // empty: resolves
    };
    const Case cases[] = {
        {R"({"status":0})", ""},
        {R"({"status":1,"error_msg":"package not exist"})", "E_TV_NOT_FOUND: application 'com.gone' is not installed on the TV"},
        {R"({"status":1,"error_msg":"is system app"})", "E_TV_SYSTEM_APP: 'com.gone' is a system app; the TV does not allow uninstalling it"},
        {R"({"status":1,"error_msg":"Not Exist"})", "E_TV_UNINSTALL_FAILED: uninstall failed: status 1, Not Exist"},
        {R"({"status":2})", "E_TV_UNINSTALL_FAILED: uninstall failed: status 2, "},
        {R"({"status":"0"})", R"(E_TV_PROTOCOL: UDT methodReturn without status: {"status":"0"})"},
    };
    FakeAirkan tv([] { return apps_reply({"com.other"}); });
    for (const auto& c : cases) {
        FakeUdt udt([&](const fake_udt::Call& call) -> std::optional<std::string> {
            if (call.call["control"]["method"]["methodName"] == "uninstallApp") return c.reply;
            return R"({"status":0})";
        });
        auto done = uninstall_app(fake_tv_link(tv.http.port(), udt.port()), "com.gone", stepping_clock(1ms));
        if (c.message.empty())
            EXPECT_TRUE(done) << done.error().message;
        else
            EXPECT_EQ(done ? std::string("resolved") : done.error().message, c.message) << c.reply;
        EXPECT_EQ(udt.calls().at(0).call["control"]["method"]["methodCall"]["args"][1], "com.gone");
    }
}

TEST(TvAirkanUninstall, ConfirmationPollsThroughFailuresUntilTheWindowEnds) {
    // Still listed for the whole window: a timeout, not success.
    FakeAirkan stays([] { return apps_reply({"com.stays"}); });
    FakeUdt udt([](const fake_udt::Call&) -> std::optional<std::string> { return R"({"status":0})"; });
    auto kept = uninstall_app(fake_tv_link(stays.http.port(), udt.port()), "com.stays", stepping_clock(5s));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message, "E_TV_TIMEOUT: uninstall of 'com.stays' not confirmed within 15s");
    EXPECT_GE(stays.http.requests().size(), 2u);

    // A failed fetch does not end the wait; the next one sees the app gone.
    std::atomic<int> fetches = 0;
    LoopbackHttpServer leaving(
        [&](const std::string&) {
            const int n = fetches++;
            if (n == 0) return http_reply(500, "Internal Server Error", "");
            if (n == 1) return http_reply(200, "OK", apps_reply({"com.leaving"}));
            return http_reply(200, "OK", apps_reply({"com.other"}));
        },
        LoopbackServerOptions{"127.0.0.5"});
    auto gone = uninstall_app(fake_tv_link(leaving.port(), udt.port()), "com.leaving", stepping_clock(1ms));
    EXPECT_TRUE(gone) << gone.error().message;
    EXPECT_EQ(fetches.load(), 3);

    // A name that fails its check sends nothing.
    const auto before = udt.calls().size();
    auto refused = uninstall_app(fake_tv_link(stays.http.port(), udt.port()), "com..x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "E_TV_INVALID_ARG: invalid package name 'com..x'");
    EXPECT_EQ(udt.calls().size(), before);
}

}  // namespace
}  // namespace ostrel::tv::bridge
