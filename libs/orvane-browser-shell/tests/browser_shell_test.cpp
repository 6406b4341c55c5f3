// The WebUI's assets and manifest, app.getInfo and the route table.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <atomic>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/browser/browser_downloads.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/browser_shell/browser_shell.h"
#include "orvane/browser_shell/history.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/host_services.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser_shell {
namespace {

std::string error_text(const ovapp::OvAppError& e) { return ovapp::to_string(e); }

// Gives each test its own host services and temporary assets directory. Members are built before
// SetUp runs, so the services already exist when the runtime is installed.
class BrowserShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The assets directory must be set here, because the pointer is moved away on
        // installation. The app's folder is created too, since an output stream does not make
        // missing directories.
        auto runtime = std::make_shared<service::NativeRuntime>();
        runtime->assets_dir = dir_.path();
        service::install_native_runtime(std::move(runtime));
        std::filesystem::create_directories(dir_.path() / "app.orvane.browser");
    }

    // Replaces the whole manifest, so a test can call it again to change what the next read finds.
    // The temporary stream closes at the end of the statement, which puts the text on disk before
    // the caller goes on.
    void write_manifest(std::string_view text) {
        std::ofstream(dir_.path() / "app.orvane.browser" / "ovapp.json") << text;
    }

    // A test may start over without a runtime.
    std::optional<service::HostServices> services_{std::in_place};
    // Declared after the services, so it is destroyed before them.
    ostrel::testing::TempDir dir_;
};

TEST_F(BrowserShellTest, ReadsAssetsInsideTheAssetsDirectoryOnly) {
    write_manifest("{}");
    EXPECT_EQ(read_browser_asset("app.orvane.browser/ovapp.json"), "{}");

    // Only the start of the message is compared, because the bracketed reason for a missing file
    // is left open here. The error kind is what callers can rely on.
    const auto missing = read_browser_asset("app.orvane.browser/none.js");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ovapp::OvAppError::Kind::ResourceNotFound);
    EXPECT_TRUE(error_text(missing.error()).starts_with("browser asset app.orvane.browser/none.js ("));

    // A path that climbs out of the assets directory is refused for its form, whether or not such
    // a file exists. The refusal is wrapped in the same "browser asset ... not found" wording as a
    // missing file.
    const auto outside = read_browser_asset("../secret");
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(error_text(outside.error()),
              "browser asset ../secret (Invalid parameter: asset path must be relative and stay inside assets: ../secret) not found");

    // Rebuilding the services drops the installed runtime. The manifest is still on disk, so the
    // error below comes from the missing runtime and not from the file.
    services_.reset();
    services_.emplace();
    const auto early = read_browser_asset("app.orvane.browser/ovapp.json");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(error_text(early.error()), "Runtime error: browser asset loading requires an initialized host runtime");
}

TEST(BrowserWebUiManifest, ReadsAndChecks) {
    // The smallest accepted manifest: app id and protocol version only. Whitespace around the
    // object is allowed, an absent version stays nullopt instead of becoming an empty string, and
    // absent pages give an empty list.
    const auto least = browser_webui_manifest(R"( {"appId":"app.orvane.browser","controlProtocolVersion":3} )");
    ASSERT_TRUE(least.has_value());
    EXPECT_EQ(least->version, std::nullopt);
    EXPECT_TRUE(least->pages.empty());

    // The manifest may also be an array whose values are taken by position: app id, version,
    // protocol version, pages. Each page may take either form too, and both are mixed here. Pages
    // keep their order in the file.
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
    // Messages are compared in full, including positions. Columns count from 1 and point at the
    // last character read: the second "appId" key ends at column 37, the closing brace that
    // reveals the missing field is at column 30, and the stray x is at column 59. The app id is
    // matched with case.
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
    // The route list is sorted by name and a repeated name keeps its last path: settings appears
    // with a.html and then b.html, so b.html remains, listed after history.
    const BrowserWebUiManifest pages{"app.orvane.browser", std::nullopt, 3,
                                     {{"settings", "a.html"}, {"history", "h.html"}, {"settings", "b.html"}}};
    EXPECT_EQ(browser_pages_by_route(pages),
              (std::vector<BrowserPageRoute>{{"history", "h.html"}, {"settings", "b.html"}}));
    // Keys nobody reads are ignored.
    EXPECT_TRUE(browser_webui_manifest(R"({"appId":"app.orvane.browser","controlProtocolVersion":3,"x":[1]})"));
}

TEST_F(BrowserShellTest, AppInfoKeepsItsKeyOrderAndSurvivesABadManifest) {
    write_manifest(R"({"appId":"app.orvane.browser","version":"2.0.1","controlProtocolVersion":3})");
    // An ordered parse is needed, since the default json type sorts object keys and would hide a
    // change in the order.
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

    // Protocol version 2 makes the manifest invalid, so its version is reported as empty while the
    // call still returns an object. The changed answer also shows that the manifest is read again
    // on each call.
    write_manifest(R"({"appId":"app.orvane.browser","version":"2.0.1","controlProtocolVersion":2})");
    EXPECT_EQ(nlohmann::json::parse(browser_app_info())["webuiVersion"], "");
}

// Counts are exact, so adding or removing a route means updating the totals here as well as the
// lists of keys for its audience.
TEST_F(BrowserShellTest, RegistersTheTableOnceWithItsAudiencesAndHooks) {
    complete_browser_shell_setup();
    register_browser_shell_host_methods();  // nothing more, and no refusal
    install_browser_shell_hooks();
    // Beside the six preference routes (get, set and watch of the appearance
    // and the display language) that the host services register when built.
    EXPECT_EQ(ovapp::registered_host_routes().size(), 44u + 6u);

    // A browser document sees the whole table: 45 calls and 5 streams make up the 50 registered
    // routes. Both sums keep the preference routes apart, as 4 calls and 2 streams.
    const ovapp::bridge::HostCallContext browser = ovapp::bridge::BrowserDocumentCaller{};
    const auto listed = ovapp::host_routes_for(browser).methods;
    std::size_t calls = 0;
    std::vector<std::string> streams;
    for (const auto& [key, mode] : listed) {
        if (mode == "call") ++calls;
        if (mode == "stream") streams.push_back(key);
    }
    EXPECT_EQ(calls, 41u + 4u);
    EXPECT_EQ(streams, (std::vector<std::string>{"app.watchAppearancePreference", "app.watchDisplayLanguagePreference",
                                                 "bookmarks.watch", "downloads.watch", "history.watch"}));

    // The control app gets the six preference routes and two shell routes, nothing else. The role
    // alone makes the difference, as the default caller below gets an empty list.
    ovapp::bridge::AppCaller control;
    control.role = ovapp::bridge::AppSessionRole::ControlApp;
    std::vector<std::string> control_keys;
    for (const auto& [key, mode] : ovapp::host_routes_for(control).methods) control_keys.push_back(key);
    EXPECT_EQ(control_keys, (std::vector<std::string>{
                                "app.getAppearancePreference", "app.getDisplayLanguagePreference",
                                "app.setAppearancePreference", "app.setDisplayLanguagePreference",
                                "app.watchAppearancePreference", "app.watchDisplayLanguagePreference", "shell.pins",
                                "shell.reorderPins"}));
    EXPECT_TRUE(ovapp::host_routes_for(ovapp::bridge::AppCaller{}).methods.empty()) << "an ordinary mini-app page";

    // Each slot was filled once, by the set-up: a later fill is refused.
    EXPECT_FALSE(browser::set_load_finished_history_hook([](std::string_view, std::string_view) {}));
    EXPECT_FALSE(browser::set_history_hook([](std::string_view, std::string_view) {}));
    EXPECT_FALSE(browser::register_browser_download_hooks());
}

// Calls a registered route as the bridge does and waits for its one answer.
std::expected<ovapp::HostResponse, ovapp::OvAppError> call_route(std::string_view key, std::optional<std::string> params,
                                                                 ovapp::bridge::CancelReceiver cancel = nullptr) {
    // ASSERT macros return void and cannot be used in this function, so the expectation records
    // the failure and the early return avoids calling through an empty method.
    auto method = ovapp::find_host_method(key);
    EXPECT_TRUE(method && method->method);
    if (!method || !method->method) return std::unexpected(ovapp::OvAppError::runtime("no route"));
    // The promise is shared with the callback so that it lives until set_value has finished, even
    // if the waiting side has already returned. A second answer would make set_value throw.
    auto answered = std::make_shared<std::promise<std::expected<ovapp::HostResponse, ovapp::OvAppError>>>();
    auto future = answered->get_future();
    method->method->call(ovapp::bridge::HostCall{ovapp::bridge::BrowserDocumentCaller{}, std::nullopt, nullptr},
                         std::move(params), std::move(cancel),
                         [answered](auto answer) { answered->set_value(std::move(answer)); });
    // Blocks without a time limit, so a route that never answers hangs the test.
    return future.get();
}

TEST_F(BrowserShellTest, RoutesReachTheirCommandsInTheHostsDataFolder) {
    register_browser_shell_host_methods();
    service::install_app_data_dir(dir_.path());
    write_manifest(R"({"appId":"app.orvane.browser","version":"3.1.0","controlProtocolVersion":3})");
    // The parameter text is not JSON, yet the call succeeds, so this route does not read its
    // parameters.
    const auto info = call_route("app.getInfo", std::string("ignored"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(nlohmann::json::parse(std::get<std::string>(*info))["webuiVersion"], "3.1.0");

    // An empty task id is treated as a missing one and refused.
    const auto taskless = call_route("downloads.cancel", std::string(R"({"taskId":""})"));
    ASSERT_FALSE(taskless.has_value());
    EXPECT_EQ(error_text(taskless.error()), "Invalid parameter: downloads.cancel requires taskId");

    // Listing works without parameters and with no history yet, and leaves the history file in the
    // data folder installed above.
    const auto listed = call_route("history.list", std::nullopt);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(std::get<std::string>(*listed), R"({"entries":[]})");
    EXPECT_TRUE(std::filesystem::exists(history_file_path(dir_.path())));

    // A stream route answers with a stream carrying the watch's first snapshot.
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    // The test keeps its own pointer to the signal so it can fire it once the snapshot has
    // arrived.
    const auto watched = call_route("history.watch", std::nullopt, cancel);
    ASSERT_TRUE(watched.has_value());
    auto stream = std::get<std::shared_ptr<ovapp::HostStream>>(*watched);
    ASSERT_TRUE(stream);
    // The stream outlives the test's frame (its end comes after the cancel).
    auto first = std::make_shared<std::promise<ovapp::HostStream::Event>>();
    auto future = first->get_future();
    // The consumer may be called again after the first event, for example at the end of the
    // stream. The exchange returns false only the first time, so later events are dropped and the
    // promise is set once.
    stream->consume([first, got = std::make_shared<std::atomic<bool>>(false)](ovapp::HostStream::Event event) {
        if (!got->exchange(true)) first->set_value(std::move(event));
    });
    const auto event = future.get();
    ASSERT_TRUE(std::holds_alternative<ovapp::HostStreamItem>(event));
    EXPECT_EQ(std::get<ovapp::HostStreamItem>(event).value, R"({"kind":"snapshot","entries":[]})");
    // Fired only after the snapshot was checked, so the cancel cannot take its place as the first
    // event.
    cancel->fire();
}

}  // namespace
}  // namespace orvane::browser_shell
