// The control channel's page methods against a mini-app page in a real
// headless browser, with the GUI run's page web views: queries, waits,
// trusted input, evaluation and screenshots, and the limits of the waits.
#include <gtest/gtest.h>

#include <ostrel/winsys/testing/browser.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "control_page_methods.h"
#include "orvane/base/base64url.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/windows/page_webviews.h"

namespace orvane::host::control_pages {
namespace {

using namespace std::chrono_literals;
using control::Json;
using control::JsonValue;

constexpr std::string_view kHome = R"(<!doctype html><html><head><title>home</title></head><body>
<p id="msg">Hello world</p><input id="name" type="text" value="">
<button id="go" onclick="window.clicked = (window.clicked || 0) + 1">Go</button>
</body></html>)";

class BrowserEnvironment : public ::testing::Environment {
public:
    void TearDown() override { ostrel::winsys::testing::stop_browser(); }
};
[[maybe_unused]] ::testing::Environment* const kBrowserEnvironment =
    ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

class ControlPagesChromium : public ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        if (!ostrel::winsys::testing::browser(400, 300)) GTEST_SKIP() << "Chromium is not installed";
        RunningAppFixture::SetUp();
        ovapp::install_page_webview_factory(orvane::windows::page_webview_factory());
    }
    void TearDown() override {
        if (app_) {
            if (auto closed = ovapp::close_ovapp_session(*app_, false)) (void)(*closed)->wait_for(60s);
        }
        app_.reset();
        ovapp::install_page_webview_factory(nullptr);
        RunningAppFixture::TearDown();
    }

    void open_app() {
        const std::string app_id = "app.control";
        const auto bundle = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark(app_id, false);
        std::filesystem::create_directories(bundle / "pages");
        std::ofstream(bundle / "ovapp.json") << fmt::format(
            R"({{"appId": "{}", "appName": "Control", "version": "1.0.0", "logic": false,
                "pages": [{{"name": "home", "path": "pages/home"}}]}})",
            app_id);
        std::ofstream(bundle / "pages" / "home.html") << kHome;
        app_ = ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        ASSERT_TRUE(app_);
        auto opened = ovapp::open_ovapp_session(app_, ovapp::startup_options_from_path("pages/home"));
        ASSERT_TRUE(opened) << ovapp::to_string(opened.error());
        // The document is in once its paragraph is.
        ASSERT_EQ(call("ovapp.page.wait", R"({"selector": "#msg", "timeout_ms": 60000})").substr(0, 19),
                  R"({"state":"attached")");
    }

    static std::string call(std::string_view method, std::string_view params) {
        auto out = ovapp_page_method(method, JsonValue(Json::parse(params)));
        if (!out) return "declined";
        if (!*out) return "error: " + control_runtime::to_string(out->error());
        return out->value().get().dump();
    }

    std::shared_ptr<ovapp::OvApp> app_;
};

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST_F(ControlPagesChromium, QueryWaitFillEvalAndScreenshotOnARealPage) {
    ASSERT_NO_FATAL_FAILURE(open_app());

    const auto query = Json::parse(call("ovapp.page.query", R"({"selector": "#msg", "max_text": 5})"));
    EXPECT_EQ(keys_of(query), (std::vector<std::string>{"exists", "index", "count", "tag", "type", "id", "name", "role",
                                                        "aria_label", "placeholder", "visible", "inViewport", "enabled",
                                                        "editable", "text", "text_truncated", "value",
                                                        "value_truncated", "rect"}));
    EXPECT_EQ(query["text"], "Hello");
    EXPECT_EQ(query["text_truncated"], true);
    EXPECT_EQ(query["tag"], "p");
    EXPECT_EQ(Json::parse(call("ovapp.page.query", R"({"selector": "li", "all": true})")),
              Json::parse(R"({"count": 0, "items": []})"));
    EXPECT_TRUE(call("ovapp.page.query", R"({"selector": " "})").starts_with("error: JavaScript error: "));

    // An element that comes 300 ms later.
    EXPECT_EQ(call("ovapp.page.eval", R"js({"js": "setTimeout(() => { const d = document.createElement('div'); d.id = 'late'; document.body.appendChild(d); }, 300), 1"})js"),
              R"({"value":1})");
    const auto late = Json::parse(call("ovapp.page.wait", R"({"selector": "#late", "timeout_ms": 10000})"));
    EXPECT_EQ(keys_of(late), (std::vector<std::string>{"state", "selector", "page", "element"}));
    EXPECT_EQ(late["state"], "attached");
    EXPECT_EQ(late["element"]["id"], "late");

    const auto filled = Json::parse(call("ovapp.page.fill", R"({"selector": "#name", "text": "typed"})"));
    EXPECT_EQ(filled["ok"], true);
    EXPECT_EQ(filled["action"], "fill");
    EXPECT_EQ(call("ovapp.page.eval", R"({"js": "document.querySelector('#name').value"})"), R"({"value":"typed"})");
    // Trusted input through the page's web view.
    EXPECT_EQ(Json::parse(call("ovapp.page.click", R"({"selector": "#go"})"))["action"], "click");
    EXPECT_EQ(call("ovapp.page.eval", R"({"js": "window.clicked"})"), R"({"value":1})");
    EXPECT_EQ(Json::parse(call("ovapp.page.type", R"({"selector": "#name", "text": "!"})"))["action"], "type");
    EXPECT_EQ(Json::parse(call("ovapp.page.press", R"({"key": "delete", "selector": "#name"})"))["action"], "press");
    EXPECT_EQ(call("ovapp.page.eval", R"({"js": "document.querySelector('#name').value"})"), R"({"value":"typed"})");
    EXPECT_EQ(call("ovapp.page.press", R"({"key": "enter", "index": 1})"),
              "error: Platform input error: press index requires a selector");
    EXPECT_EQ(Json::parse(call("ovapp.page.scroll_to", R"({"selector": "#go"})"))["action"], "scroll_to");
    // A selector the page cannot parse ends the wait at the first probe.
    const auto bad = call("ovapp.page.wait", R"({"selector": "[", "timeout_ms": 60000})");
    EXPECT_TRUE(bad.starts_with("error: JavaScript error: ") && bad.find("invalid selector: ") != std::string::npos)
        << bad;
    // The largest limit saturates instead of wrapping.
    EXPECT_EQ(call("ovapp.page.eval", R"({"js": "1 + 1", "timeout_ms": 18446744073709551615})"), R"({"value":2})");

    const auto shot = Json::parse(call("ovapp.page.screenshot", "{}"));
    EXPECT_EQ(keys_of(shot), (std::vector<std::string>{"appid", "page", "path", "instance_id", "target", "kind",
                                                       "coordinate_space", "format", "width", "height", "size_bytes",
                                                       "image"}));
    auto png = base::base64_decode(shot["image"]["data"].get<std::string>());
    ASSERT_TRUE(png);
    ASSERT_GE(png->size(), 24u);
    EXPECT_EQ(shot["size_bytes"], png->size());
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{(*png)[at]} << 24 | std::uint32_t{(*png)[at + 1]} << 16 |
               std::uint32_t{(*png)[at + 2]} << 8 | std::uint32_t{(*png)[at + 3]};
    };
    EXPECT_EQ(std::string(png->begin() + 12, png->begin() + 16), "IHDR");
    EXPECT_EQ(shot["width"], be32(16));
    EXPECT_EQ(shot["height"], be32(20));
    EXPECT_GT(shot["width"].get<std::uint32_t>(), 0u);
}

TEST_F(ControlPagesChromium, WaitsEndAtTheirOwnLimitsWhileThePageIsStuck) {
    ASSERT_NO_FATAL_FAILURE(open_app());
    EXPECT_EQ(call("ovapp.page.eval", R"js({"js": "new Promise(() => {})", "timeout_ms": 250})js"),
              "error: ovapp page eval timed out after 250ms");

    // The page's main thread spins for 5 s: the probe cannot answer.
    EXPECT_EQ(call("ovapp.page.eval",
                   R"js({"js": "setTimeout(() => { const end = Date.now() + 5000; while (Date.now() < end) {} }, 0), 1"})js"),
              R"({"value":1})");
    const auto start = std::chrono::steady_clock::now();
    const auto waited = call("ovapp.page.wait", R"({"selector": "#never", "timeout_ms": 200})");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(waited.starts_with(
        R"(error: timed out after 200ms waiting for page pages/home selector "#never" to become attached)"))
        << waited;
    // Far below the 10 s evaluation limit (the page stays stuck for 5 s).
    EXPECT_LT(took, 4s);
}

}  // namespace
}  // namespace orvane::host::control_pages
