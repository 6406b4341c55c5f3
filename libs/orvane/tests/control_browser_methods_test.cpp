// The browser methods' own checks, made before page automation is asked
// (no tab is needed), and the JSON form of a tab's network capture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "control_browser_methods.h"
#include "orvane/webview/types.h"

namespace orvane::host::control_browser {
namespace {

using control::Json;
using control::JsonValue;

// The page method's failure as "code: message", or "ok".
std::string page_call(std::string_view method, std::string_view params) {
    auto out = browser_page_method(method, JsonValue(Json::parse(params)));
    if (!out) return "declined";
    if (*out) return "ok";
    return out->error().code + ": " + out->error().message;
}

TEST(BrowserActionMethods, RefuseMissingArgumentsBeforeAnyTabIsTouched) {
    struct Case {
        std::string_view method;
        std::string_view params;
        std::string_view failure;
    };
    const Case cases[] = {
        {"browser.click", R"({"tab_id":"t9"})", "usage: pass a ref (from a snapshot) or a selector"},
        {"browser.drag", R"({"tab_id":"t9","selector":"#a"})", "usage: drag needs to: { ref } or { selector }"},
        {"browser.drag", R"({"tab_id":"t9"})", "usage: pass a ref (from a snapshot) or a selector"},
        {"browser.fill", R"({"tab_id":"t9","ref":"e1"})", "usage: fill needs text"},
        {"browser.type", R"({"tab_id":"t9","ref":"e1","clear":true})", "usage: type needs text"},
        {"browser.type", R"({"tab_id":"t9"})", "usage: pass a ref (from a snapshot) or a selector"},
        {"browser.press", R"({"tab_id":"t9"})", "usage: press needs key"},
        {"browser.press", R"({"tab_id":"t9","index":1})", "usage: index needs a selector"},
        {"browser.check", R"({"tab_id":"t9","ref":"e1","selector":"a"})", "usage: pass either a ref or a selector, not both"},
        {"browser.screenshot", R"({"tab_id":"t9","selector":"a","full_page":true,"annotate":true})",
         "usage: pass either an element or full_page"},
        {"browser.screenshot", R"({"tab_id":"t9","full_page":"yes"})",
         "usage: invalid args for browser.screenshot: `full_page` must be a boolean"},
        // Past the checks, page automation reports the unknown tab.
        {"browser.press", R"({"tab_id":"t9","key":"Enter"})", "not_found: browser tab not found: t9"},
        {"browser.screenshot", R"({"tab_id":"t9","annotate":true,"full_page":true})", "not_found: browser tab not found: t9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.params));
        EXPECT_EQ(page_call(c.method, c.params), c.failure);
    }
}

TEST(BrowserNetworkMethods, TheCaptureIsWrittenWithEveryMemberAndNullForWhatIsMissing) {
    webview::NetworkCaptureSnapshot snapshot;
    webview::NetworkEntry done;
    done.request_id = "r1";
    done.url = "http://127.0.0.1/data";
    done.method = "POST";
    done.resource_type = "Fetch";
    done.request_headers = {{"Accept", "*/*"}};
    done.request_body = "q=1";
    done.status = 200;
    done.response_headers = {{"Content-Type", "text/plain"}};
    done.mime_type = "text/plain";
    done.response_body = webview::NetworkBody::text("rows");
    done.wall_time = 1.5;
    done.started = 2.25;
    done.finished = 3.0;
    webview::NetworkEntry pending;
    pending.request_id = "r2";
    pending.started = std::numeric_limits<double>::quiet_NaN();
    pending.wall_time = std::numeric_limits<double>::infinity();
    pending.response_body = webview::NetworkBody::skipped("body ~600000 wire bytes over 524288 cap");
    snapshot.entries = {done, pending};
    snapshot.dropped = 4;
    EXPECT_EQ(network_capture_json(snapshot)->dump(),
              R"({"entries":[{"request_id":"r1","url":"http://127.0.0.1/data","method":"POST","resource_type":"Fetch",)"
              R"("request_headers":[["Accept","*/*"]],"request_body":"q=1","status":200,)"
              R"("response_headers":[["Content-Type","text/plain"]],"mime_type":"text/plain",)"
              R"("response_body":{"kind":"text","text":"rows"},"from_cache":false,"failed":null,)"
              R"("wall_time":1.5,"started":2.25,"finished":3.0},)"
              R"({"request_id":"r2","url":"","method":"","resource_type":null,"request_headers":[],"request_body":null,)"
              R"("status":null,"response_headers":[],"mime_type":null,)"
              R"("response_body":{"kind":"skipped","reason":"body ~600000 wire bytes over 524288 cap"},)"
              R"("from_cache":false,"failed":null,"wall_time":null,"started":null,"finished":null}],"dropped":4})");
    EXPECT_EQ(network_capture_json({})->dump(), R"({"entries":[],"dropped":0})");
}

}  // namespace
}  // namespace orvane::host::control_browser
