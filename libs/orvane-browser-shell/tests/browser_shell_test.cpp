// The WebUI's assets and manifest, app.getInfo and the route table.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/browser_shell/browser_shell.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/testing/reset_hooks.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser_shell {
namespace {

std::string error_text(const ovapp::OvAppError& e) { return ovapp::to_string(e); }

class BrowserShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        service::testing::reset_native_runtime();
        auto runtime = std::make_shared<service::NativeRuntime>();
        runtime->assets_dir = dir_.path();
        service::install_native_runtime(std::move(runtime));
        std::filesystem::create_directories(dir_.path() / "app.orvane.browser");
    }
    void TearDown() override { service::testing::reset_native_runtime(); }

    void write_manifest(std::string_view text) {
        std::ofstream(dir_.path() / "app.orvane.browser" / "ovapp.json") << text;
    }

    ostrel::testing::TempDir dir_;
};

TEST_F(BrowserShellTest, ReadsAssetsInsideTheAssetsDirectoryOnly) {
    write_manifest("{}");
    EXPECT_EQ(read_browser_asset("app.orvane.browser/ovapp.json"), "{}");

    const auto missing = read_browser_asset("app.orvane.browser/none.js");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ovapp::OvAppError::Kind::ResourceNotFound);
    EXPECT_TRUE(error_text(missing.error()).starts_with("browser asset app.orvane.browser/none.js ("));

    const auto outside = read_browser_asset("../secret");
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(error_text(outside.error()),
              "browser asset ../secret (Invalid parameter: asset path must be relative and stay inside assets: ../secret) not found");

    service::testing::reset_native_runtime();
    const auto early = read_browser_asset("app.orvane.browser/ovapp.json");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(error_text(early.error()), "Runtime error: browser asset loading requires an initialized host runtime");
}

TEST(BrowserWebUiManifest, ReadsAndChecks) {
    const auto least = browser_webui_manifest(R"( {"appId":"app.orvane.browser","controlProtocolVersion":3} )");
    ASSERT_TRUE(least.has_value());
    EXPECT_EQ(least->version, std::nullopt);
    EXPECT_TRUE(least->pages.empty());

    const auto full = browser_webui_manifest(
        R"(["app.orvane.browser","1.2.0",3,[{"name":"settings","path":"pages/settings/index.html"},["history","h.html"]]])");
    ASSERT_TRUE(full.has_value()) << error_text(full.error());
    EXPECT_EQ(full->version, "1.2.0");
    EXPECT_EQ(full->pages, (std::vector<BrowserWebUiPage>{{"settings", "pages/settings/index.html"},
                                                          {"history", "h.html"}}));

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"appId":"app.orvane.browser","controlProtocolVersion":2})",
         "app.orvane.browser/ovapp.json: controlProtocolVersion must be 3, got 2"},
        {R"({"appId":"App.Orvane.Browser","controlProtocolVersion":3})",
         "app.orvane.browser/ovapp.json: appId must be app.orvane.browser, got App.Orvane.Browser"},
        {R"({"appId":"app.orvane.browser","appId":"app.orvane.browser","controlProtocolVersion":3})",
         "app.orvane.browser/ovapp.json: duplicate field `appId` at line 1 column 37"},
        {R"({"appId":"app.orvane.browser"})",
         "app.orvane.browser/ovapp.json: missing field `controlProtocolVersion` at line 1 column 30"},
        {R"({"appId":"app.orvane.browser","controlProtocolVersion":3} x)",
         "app.orvane.browser/ovapp.json: trailing characters at line 1 column 59"},
    };
    for (const auto& c : cases) {
        const auto read = browser_webui_manifest(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().kind, ovapp::OvAppError::Kind::InvalidJsonFile);
        EXPECT_EQ(read.error().message, c.error);
    }
    const BrowserWebUiManifest pages{"app.orvane.browser", std::nullopt, 3,
                                     {{"settings", "a.html"}, {"history", "h.html"}, {"settings", "b.html"}}};
    EXPECT_EQ(browser_pages_by_route(pages),
              (std::vector<BrowserPageRoute>{{"history", "h.html"}, {"settings", "b.html"}}));
    // Keys nobody reads are ignored.
    EXPECT_TRUE(browser_webui_manifest(R"({"appId":"app.orvane.browser","controlProtocolVersion":3,"x":[1]})"));
}

TEST_F(BrowserShellTest, AppInfoKeepsItsKeyOrderAndSurvivesABadManifest) {
    write_manifest(R"({"appId":"app.orvane.browser","version":"2.0.1","controlProtocolVersion":3})");
    const auto info = nlohmann::ordered_json::parse(browser_app_info());
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"productName", "version", "sdkVersion", "webuiVersion", "gitSha"}));
    EXPECT_EQ(info["webuiVersion"], "2.0.1");
    EXPECT_EQ(info["sdkVersion"], "0.30.0");
    EXPECT_EQ(info["productName"], "");  // no application context in this test
    const std::string sha = info["gitSha"];
    EXPECT_EQ(sha.size(), 7u);
    EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos);

    write_manifest(R"({"appId":"app.orvane.browser","version":"2.0.1","controlProtocolVersion":2})");
    EXPECT_EQ(nlohmann::json::parse(browser_app_info())["webuiVersion"], "");
}

TEST_F(BrowserShellTest, RegistersTheTableOnceWithItsAudiences) {
    complete_browser_shell_setup();
    register_browser_shell_host_methods();  // nothing more, and no refusal
    EXPECT_EQ(ovapp::registered_host_routes().size(), 44u);
    EXPECT_EQ(ovapp::bridge_route_audience("downloads.list"), ovapp::BridgeRouteAudience::BrowserControlOnly);
    EXPECT_EQ(ovapp::bridge_route_audience("shell.reorderPins"), ovapp::BridgeRouteAudience::ControlAppOrBrowserOnly);
    EXPECT_EQ(ovapp::find_host_method("history.watch")->mode, ovapp::HostRouteMode::Stream);

    write_manifest(R"({"appId":"app.orvane.browser","version":"3.1.0","controlProtocolVersion":3})");
    const auto info = (*ovapp::find_host_method("app.getInfo")->handler)(std::string("ignored"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(nlohmann::json::parse(*info)["webuiVersion"], "3.1.0");

    const auto usage = (*ovapp::find_host_method("privacy.getUsage")->handler)(std::nullopt);
    ASSERT_FALSE(usage.has_value());
    EXPECT_EQ(error_text(usage.error()), "Unsupported operation: host.privacy.getUsage is not available in this host");
}

}  // namespace
}  // namespace orvane::browser_shell
