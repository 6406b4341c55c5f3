// The browser methods' own checks, made before page automation is asked
// (no tab is needed), and the JSON form of a tab's network capture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "control_browser_methods.h"
#include "orvane/control/messages.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/control_runtime/router.h"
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
         "usage: invalid args for browser.screenshot: invalid type: string \"yes\", expected a boolean"},
        // Past the checks, page automation reports the unknown tab.
        {"browser.press", R"({"tab_id":"t9","key":"Enter"})", "not_found: browser tab not found: t9"},
        {"browser.screenshot", R"({"tab_id":"t9","annotate":true,"full_page":true})", "not_found: browser tab not found: t9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.params));
        EXPECT_EQ(page_call(c.method, c.params), c.failure);
    }
}

// Without any tab: every method's own refusals as the router answers them,
// one line per request (the response line as the control channel writes it).
TEST(BrowserMethodsWithoutTabs, AnswerTheirRefusalsAndWhatNeedsNoTab) {
    cr::ControlServer control;
    cr::RouterHandlers handlers;
    handlers.browser_page = &browser_page_method;
    handlers.browser = &browser_method;
    cr::install_router_handlers(std::move(handlers));
    struct Case {
        std::string_view method;
        std::optional<std::string_view> params;
        std::string_view response;  // the "result" or "error" member
    };
    const std::string long_agent = R"({"user_agent":")" + std::string(100000, 'a') + R"("})";
    const Case cases[] = {
        // The page handler: usage codes and `kind` in the data.
        {"browser.snapshot", std::nullopt,
         R"("error":{"code":"usage","message":"invalid args for browser.snapshot: missing field `tab_id`","data":{"kind":"usage"}})"},
        {"browser.snapshot", R"(["t1"])",
         R"("error":{"code":"usage","message":"invalid args for browser.snapshot: invalid type: sequence, expected struct Args","data":{"kind":"usage"}})"},
        {"browser.snapshot", R"({"tab_id":" CURRENT ","format":"xml"})",
         R"("error":{"code":"not_found","message":"no current browser tab","data":{"kind":"not_found","reason":"tab_not_found"}})"},
        {"browser.snapshot", R"({"tab_id":"t","max_nodes":1.5})",
         R"("error":{"code":"usage","message":"invalid args for browser.snapshot: invalid type: floating point `1.5`, expected u32","data":{"kind":"usage"}})"},
        {"browser.snapshot", R"({"tab_id":"t","ref":"e1","selector":"a","depth":3})",
         R"("error":{"code":"usage","message":"pass either a ref or a selector, not both","data":{"kind":"usage"}})"},
        {"browser.text", R"({"tab_id":"t","all":null})",
         R"("error":{"code":"usage","message":"invalid args for browser.text: invalid type: null, expected a boolean","data":{"kind":"usage"}})"},
        {"browser.text", R"({"tab_id":"t","index":2})",
         R"("error":{"code":"usage","message":"index needs a selector","data":{"kind":"usage"}})"},
        {"browser.console.list", R"({"tab_id":"t","since":"5"})",
         R"("error":{"code":"usage","message":"invalid args for browser.console.list: invalid type: string \"5\", expected u64","data":{"kind":"usage"}})"},
        {"browser.console.list", R"({"tab_id":"t","levels":null})",
         R"("error":{"code":"usage","message":"invalid args for browser.console.list: invalid type: null, expected a sequence","data":{"kind":"usage"}})"},
        {"browser.console.list", R"(["current",10,["warn"]])",
         R"("error":{"code":"not_found","message":"no current browser tab","data":{"kind":"not_found","reason":"tab_not_found"}})"},
        {"browser.console.list", R"({"tab_id":" ghost "})",
         R"("result":{"entries":[],"dropped":0,"next_seq":0,"tab_id":"ghost"})"},
        {"browser.console.clear", R"(["ghost"])", R"("result":{"ok":true,"action":"console_clear","tab_id":"ghost"})"},
        {"browser.click", R"(["t"])",
         R"("error":{"code":"usage","message":"invalid args for browser.click: invalid type: sequence, expected struct ActionArgs","data":{"kind":"usage"}})"},
        {"browser.fill", R"({"tab_id":"t","value":"b","text":"a"})",
         R"("error":{"code":"usage","message":"invalid args for browser.fill: duplicate field `text`","data":{"kind":"usage"}})"},
        {"browser.click", R"({"tab_id":"current","selector":"#a"})",
         R"("error":{"code":"not_found","message":"no current browser tab","data":{"kind":"not_found","reason":"tab_not_found"}})"},
        // The other handler: messages, code request_failed.
        {"browser.nope", R"({"tab_id":"t"})", R"("error":{"code":"request_failed","message":"unknown browser handler: browser.nope"})"},
        {"browser.tabs", R"({"any":1})", R"("result":[])"},
        {"browser.tabs", R"("x")",
         R"("error":{"code":"request_failed","message":"invalid args for browser.tabs: invalid type: string \"x\", expected struct EmptyArgs"})"},
        {"browser.current", std::nullopt, R"("result":null)"},
        {"browser.activate", R"({"tab_id":"Current"})", R"("error":{"code":"request_failed","message":"no current browser tab"})"},
        {"browser.close", R"({})", R"("error":{"code":"request_failed","message":"invalid args for browser.close: missing field `tab_id`"})"},
        {"browser.reload", R"({"tab_id":" current-tab "})",
         R"("error":{"code":"request_failed","message":"browser tab not found: current-tab"})"},
        {"browser.back", R"(["ghost"])", R"("error":{"code":"request_failed","message":"browser tab not found: ghost"})"},
        {"browser.ua.show", std::nullopt, R"("result":{"configured":null,"effective":null})"},
        {"browser.ua.set", R"({})", R"("error":{"code":"request_failed","message":"invalid args for browser.ua.set: missing field `user_agent`"})"},
        {"browser.ua.set", R"({"user_agent":"  "})",
         R"("error":{"code":"request_failed","message":"WebView error: custom user-agent override must not be empty"})"},
        {"browser.ua.set", R"({"user_agent":"a\nb"})",
         R"("error":{"code":"request_failed","message":"WebView error: custom user-agent override must not contain CR, LF, or NUL"})"},
        {"browser.ua.set", R"({"user_agent":"Agent/1","reload":true})", R"("result":{"configured":"Agent/1","effective":null})"},
        {"browser.ua.set", long_agent,
         R"("error":{"code":"usage","message":"user agent is 100000 bytes long; at most 1024 are taken"})"},
        {"browser.ua.reset", R"({"all":true})", R"("result":{"configured":null,"effective":null})"},
        // A blank URL is never opened.
        {"browser.open", R"({"url":"  "})", R"("error":{"code":"usage","message":"url must not be empty"})"},
        {"browser.open", R"({})", R"("error":{"code":"request_failed","message":"invalid args for browser.open: missing field `url`"})"},
        {"browser.open", R"({"url":"https://a.test/","placement":{}})",
         R"("error":{"code":"request_failed","message":"invalid args for browser.open: missing field `region`"})"},
        {"browser.open", R"({"url":"https://a.test/","placement":{"region":"Aside"}})",
         R"("error":{"code":"request_failed","message":"placement.region must be `main` or `aside`; got `Aside`"})"},
        {"browser.open", R"({"url":"https://a.test/","tab_id":"t","placement":{"region":"main"}})",
         R"("error":{"code":"request_failed","message":"placement applies only to a new page, not with tab_id"})"},
        {"browser.open", R"({"url":"https://a.test/","owner":"notes"})",
         R"("error":{"code":"request_failed","message":"owner applies only to a page placed in the aside"})"},
        {"browser.open", R"({"url":" HTTPS://a.test/ ","placement":{"region":" aside "}})",
         R"("error":{"code":"request_failed","message":"a side-panel page needs an http(s) URL; got `HTTPS://a.test/`"})"},
        {"browser.open", R"({"url":" https://a.test/ ","placement":{"region":"aside"}})",
         R"("error":{"code":"request_failed","message":"no running ovapp to own the side-panel page"})"},
        {"browser.eval", R"(["t"])",
         R"("error":{"code":"request_failed","message":"invalid args for browser.eval: invalid length 1, expected struct EvalArgs with 5 elements"})"},
        {"browser.wait_url", R"({"tab_id":"t","url":"a","contains":"b"})",
         R"("error":{"code":"request_failed","message":"pass exactly one of url or contains"})"},
        {"browser.scroll", R"({"tab_id":"current","dy":100})",
         R"("error":{"code":"request_failed","message":"invalid args for browser.scroll: missing field `dx`"})"},
        {"browser.cookies.delete", R"({"tab_id":"t","name":"n"})",
         R"("error":{"code":"request_failed","message":"invalid args for browser.cookies.delete: missing field `domain`"})"},
        {"browser.cookies.clear", R"({"tab_id":"ghost"})", R"("error":{"code":"request_failed","message":"browser tab not found: ghost"})"},
        {"browser.network.list", R"({})",
         R"("error":{"code":"request_failed","message":"invalid args for browser.network.list: missing field `tab_id`"})"},
        {"browser.network.enable", R"({"tab_id":"current"})", R"("error":{"code":"request_failed","message":"no current browser tab"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.params.value_or("(none)")));
        control::ControlRequest request;
        request.id = "1";
        request.method = std::string(c.method);
        if (c.params) request.params = JsonValue(Json::parse(*c.params));
        auto line = control::write_control_message(cr::control_router(std::move(request)));
        ASSERT_TRUE(line) << to_string(line.error());
        EXPECT_EQ(*line, R"({"type":"response","id":"1",)" + std::string(c.response) + "}");
    }
    cr::install_router_handlers({});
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
