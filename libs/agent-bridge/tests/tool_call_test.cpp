// The tool call with a recording control router: the approval gate, the
// request the router sees, the result shapers and the encoding.
#include <gtest/gtest.h>

#include "ostrel/agent/agent_bridge.h"

#include <functional>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include <nlohmann/json.hpp>

#include "ostrel/agent/tools.h"
#include "ostrel/cloud/consent.h"

namespace ostrel::agent::tool_tests {
namespace {

using Json = nlohmann::ordered_json;
using orvane::control::ControlRequest;
using orvane::control::ControlResponse;

// Records each request and answers with the queued result (or error).
class RecordingRouter {
public:
    // Puts this object behind the process-wide tool services. The router lambda captures `this`,
    // so the object has to stay alive and in place until the destructor installs other services.
    RecordingRouter() {
        ToolServices services;
        services.router = [this](ControlRequest request) {
            // The lock is held until the response is returned, which includes the time a hook
            // runs. A hook that called `requests()` would lock the same non-recursive mutex twice.
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
            // `request` was moved from on the line before, so from here on the id and the rest are
            // read from the stored copy.
            ControlResponse response{requests_.back().id};
            // A hook takes precedence over a queued error, and a queued error over the queued
            // answer.
            if (hook_) return hook_(requests_.back());
            if (error_) response.error = *error_;
            else response.result = JsonValue(answer_);
            return response;
        };
        services.home_app_id = [] { return std::optional<std::string>("app.home"); };
        services.app_directory = [] { return std::vector<std::string>{"shop"}; };
        // A copy is kept before the move, so that `surface()` can install the same services again
        // with one more callback.
        services_ = services;
        install_tool_services(std::move(services));
    }
    // Replaces the services before the members are destroyed. Otherwise the installed lambda would
    // still point at this object when the next test makes a call.
    ~RecordingRouter() { install_tool_services({}); }

    // The answer stays in place for all following calls until it is replaced. If nothing was
    // queued it is JSON null, which reaches the agent as the text "ok". The setters take no lock,
    // so they belong between calls.
    void answer(Json result) { answer_ = std::move(result); }
    // The error also stays in place: nothing resets `error_`, so an `answer()` queued after this
    // has no effect. Each call builds a fresh error, so data from an earlier `fail` doesn't carry
    // over.
    void fail(std::string code, std::string message, std::optional<Json> data = std::nullopt) {
        error_ = orvane::control::ControlError{std::move(code), std::move(message)};
        if (data) error_->data = JsonValue(std::move(*data));
    }
    // Answers every request itself (on the calling thread).
    void answer_with(std::function<ControlResponse(const ControlRequest&)> hook) { hook_ = std::move(hook); }
    // Starts from the stored base services each time, so a second call replaces the previous
    // status. The callback ignores which app is asked about; `nullopt` stands for a caller that
    // isn't running.
    void surface(std::optional<CallerSurface> status) {
        ToolServices services = services_;
        services.surface_status = [status](std::string_view) { return status; };
        install_tool_services(std::move(services));
    }
    // Returns a copy made under the lock, so a test can keep the list while later calls add to the
    // original.
    std::vector<ControlRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Declared first, so it exists before the constructor body installs the services and is
    // destroyed after the destructor body has replaced them.
    AgentBridge bridge_;
    std::mutex mutex_;
    std::vector<ControlRequest> requests_;
    Json answer_;
    std::optional<orvane::control::ControlError> error_;
    std::function<ControlResponse(const ControlRequest&)> hook_;
    // The base set without `surface_status`; tests that never call `surface()` run without that
    // callback.
    ToolServices services_;
};

// Calls the tool as the app "mervok" and returns its record as JSON. An unknown name fails the
// test and gives null instead of dereferencing the missing tool; a later `.at()` on that null
// throws.
Json run(std::string_view tool_name, Json arguments, bool approved = false) {
    const ToolDef* tool = find_tool(tool_name);
    EXPECT_NE(tool, nullptr) << tool_name;
    if (!tool) return nullptr;
    return call_agent_tool(*tool, JsonValue(std::move(arguments)), approved, "mervok").record.get();
}

// Joins id, method and params into one comparable line. "-" means that the request has no params
// at all, while "null" means that it has params whose value is JSON null.
std::string request_text(const ControlRequest& request) {
    return request.id + " " + request.method + " " + (request.params ? request.params->get().dump() : "-");
}

TEST(ToolCall, ApprovalGateBeforeTheRouter) {
    RecordingRouter router;
    router.answer(nullptr);

    // Bad arguments fail first, even where approval would be needed.
    EXPECT_EQ(run("ostrel_browser_click", Json::object()).dump(),
              R"j({"status":"error","code":"usage","text":"ostrel_browser_click: pass `ref` (from ostrel_browser_snapshot) or `selector`"})j");
    // The unapproved call returns a question instead of an error. The action's `element` is filled
    // from the selector, since no `element` argument was given.
    EXPECT_EQ(run("ostrel_browser_click", {{"selector", "#go"}}).dump(),
              R"({"status":"needs-approval","effect":"write","title":"Use the Ostrel browser","detail":"Click #go",)"
              R"("action":{"id":"browser.click","params":{"element":"#go"}}})");
    // Close needs no arguments, so even an empty object gets past the usage check and reaches the
    // gate.
    EXPECT_EQ(run("ostrel_browser_close", Json::object()).at("effect"), "sensitive");
    // Three calls so far, one refused for its arguments and two stopped at the gate, and none of
    // them got as far as the router.
    EXPECT_TRUE(router.requests().empty());

    EXPECT_EQ(run("ostrel_browser_click", {{"selector", "#go"}}, true).dump(), R"({"status":"ok","text":"ok"})");
    // A read tool goes through without approval.
    EXPECT_EQ(run("ostrel_browser_tabs", Json::object()).at("status"), "ok");
    const auto requests = router.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The request id is "agent-tool-" plus the tool name. The handler fills in what the agent left
    // out: the current tab, a timeout of 5000, and false for the two flags.
    EXPECT_EQ(request_text(requests[0]),
              R"(agent-tool-ostrel_browser_click browser.click {"selector":"#go","tab_id":"current","timeout_ms":5000,)"
              R"("wait_navigation":false,"complete":false})");
    EXPECT_EQ(request_text(requests[1]), "agent-tool-ostrel_browser_tabs browser.tabs null");
}

// Running a script in the signed-in page asks every time, whatever tool asks.
TEST(ToolCall, JsWaitIsGatedAsEval) {
    RecordingRouter router;
    const Json js_wait = {{"condition", "js"}, {"js", "window.ready"}};
    // The wait tool is a read tool in the catalogue, but with a js condition the question carries
    // the action id and wording of `browser.eval`, so it asks just like the eval tool does.
    EXPECT_EQ(run("ostrel_browser_wait", js_wait).dump(),
              R"({"status":"needs-approval","effect":"sensitive","title":"Use the Ostrel browser",)"
              R"("detail":"Run JavaScript: window.ready","action":{"id":"browser.eval","params":{"js":"window.ready"}}})");
    EXPECT_TRUE(router.requests().empty());
    // Other conditions keep the read effect and pass without approval.
    EXPECT_EQ(run("ostrel_browser_wait", {{"condition", "loaded"}}).at("status"), "ok");
    EXPECT_EQ(run("ostrel_browser_wait", js_wait, true).at("status"), "ok");
    const auto requests = router.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Index 0 is the "loaded" wait. Approval changes nothing in the call itself: it remains a
    // wait, with the script inside its condition.
    EXPECT_EQ(requests[1].params->get().dump(),
              R"({"tab_id":"current","condition":{"kind":"js_true","js":"window.ready"},"timeout_ms":5000})");
}

TEST(ToolCall, PlacementAndControlErrors) {
    RecordingRouter router;
    // The router reports the surface it used, in the shape that the tools with a placement get
    // back.
    router.answer(Json{{"surface", {{"region", "main"}}}});
    EXPECT_EQ(run("ostrel_browser_open", {{"url", "example.com"}}, true).at("status"), "ok");
    EXPECT_EQ(run("ostrel_browser_open", {{"url", "example.com"}, {"tab", "t1"}}, true).at("status"), "ok");
    EXPECT_EQ(run("ostrel_app_open", {{"app", "shop"}}, true).at("status"), "ok");
    auto requests = router.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The missing scheme becomes https. With no tab named, `tab_id` is null and a placement is
    // sent. There is no `owner`, as no surface status is installed here.
    EXPECT_EQ(requests[0].params->get().dump(),
              R"({"url":"https://example.com","tab_id":null,"placement":{"region":"main"}})");
    // A named tab already has its place, so the request carries no placement.
    EXPECT_EQ(requests[1].params->get().dump(), R"({"url":"https://example.com","tab_id":"t1"})");
    EXPECT_EQ(requests[2].params->get().dump(), R"({"appid":"shop","path":null,"placement":{"region":"main"}})");

    // A file: URL is refused before any approval question.
    EXPECT_EQ(run("ostrel_browser_open", {{"url", "file:///etc/passwd"}}).dump(),
              R"({"status":"error","code":"usage","text":"ostrel_browser_open: `url` cannot be a file: URL; open a web page instead"})");

    // Queued last because the error would also have answered the successful calls above.
    router.fail("not_found", "no current browser tab");
    EXPECT_EQ(run("ostrel_browser_tabs", Json::object()).dump(),
              R"({"status":"error","code":"not_found","text":"no current browser tab"})");
}

// The open card names the page the browser will load, not the agent's text.
TEST(ToolCall, TheOpenCardShowsTheParsedUrl) {
    RecordingRouter router;
    // Row one: outer whitespace is trimmed, https is added although a port is given, the host is
    // lowercased and the inner space becomes %20. Row three holds one backslash, which the URL
    // parser reads as a slash, so the host is good.example and the rest is path. Row four: a
    // newline inside the URL is dropped.
    const std::pair<std::string, std::string> cases[] = {
        {" FILE.example.com:8443/a b\t", "Open https://file.example.com:8443/a%20b"},
        {"HTTPS://Example.COM", "Open https://example.com/"},
        {"https://good.example\\@evil.example/", "Open https://good.example/@evil.example/"},
        {"example.com/x\ny", "Open https://example.com/xy"},
    };
    for (const auto& [url, detail] : cases) {
        const Json card = run("ostrel_browser_open", {{"url", url}});
        EXPECT_EQ(card.value("detail", ""), detail) << url;
        // `substr(5)` removes "Open ", so the URL in the action must be the same parsed one that
        // the card shows.
        EXPECT_EQ(card.at("action").at("params").at("url"), detail.substr(5)) << url;
    }
    EXPECT_TRUE(router.requests().empty());
}

TEST(ToolCall, ResultsReachTheAgentAsCompactRecords) {
    RecordingRouter router;
    const std::string png(8, 'A');
    // A string is passed on as it is, null becomes "ok", and an object is written as JSON inside
    // the text, hence the escaped quotes. An image moves out to `images`, and the text keeps the
    // remaining members.
    const std::pair<Json, std::string> cases[] = {
        {"page text", R"({"status":"ok","text":"page text"})"},
        {nullptr, R"({"status":"ok","text":"ok"})"},
        {Json{{"title", "x"}}, R"({"status":"ok","text":"{\"title\":\"x\"}"})"},
        {Json{{"image", {{"mime", "image/png"}, {"encoding", "base64"}, {"data", png}}}, {"width", 2}},
         R"({"status":"ok","text":"{\"width\":2}","images":[{"mimeType":"image/png","data":"AAAAAAAA"}]})"},
    };
    for (const auto& [answer, record] : cases) {
        router.answer(answer);
        EXPECT_EQ(run("ostrel_browser_snapshot", Json::object()).dump(), record);
    }
    const auto requests = router.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].id, "agent-tool-ostrel_browser_snapshot");
}

TEST(ToolCall, AControlErrorKeepsItsCodeAndTheDataBesideItsKind) {
    RecordingRouter router;
    // `kind` is left out of the data and the other members follow the message on a new line. If
    // nothing but `kind` is there, or the data isn't an object, the message stands alone.
    const std::tuple<std::optional<Json>, std::string> cases[] = {
        {std::nullopt, "no such tab"},
        {Json{{"kind", "browser"}}, "no such tab"},
        {Json{{"kind", "browser"}, {"tab_id", "t1"}, {"open", 2}}, "no such tab\n{\"tab_id\":\"t1\",\"open\":2}"},
        {Json::array({1, 2}), "no such tab"},
    };
    for (const auto& [data, text] : cases) {
        router.fail("not_found", "no such tab", data);
        const Json record = run("ostrel_browser_tabs", Json::object());
        EXPECT_EQ(record.at("code"), "not_found");
        EXPECT_EQ(record.at("text"), text);
    }
}

// A cloud-function tool's method finds out during the call that it needs
// consent: it reads the decision from the calling thread's mode.
TEST(ToolCall, AMethodThatNeedsConsentReadsTheCallersApproval) {
    RecordingRouter router;
    using ostrel::cloud::FunctionEffect;
    std::optional<ostrel::cloud::ConsentModeKind> seen;
    // The hook captures this by reference, so assigning it between calls changes what the next
    // call asks for.
    FunctionEffect effect = FunctionEffect::Sensitive;
    // Reads the consent mode inside the hook, because it is set on the calling thread for the
    // length of the call and is back to Ask afterwards.
    router.answer_with([&](const ControlRequest& request) {
        seen = ostrel::cloud::thread_consent_mode().mode;
        ControlResponse response{request.id};
        // A refused consent leaves here as a plain "permission" error. The tool call turns it into
        // the needs-approval record with the effect that was asked for.
        if (auto step = ostrel::cloud::require_consent("shop", "refund", effect); !step)
            response.error = orvane::control::ControlError{"permission", to_string(step.error())};
        else
            response.result = JsonValue(Json{{"refunded", true}});
        return response;
    });
    const Json invoke = {{"app", "shop"}, {"name", "refund"}};
    // The tool's effect is "varies", so the gate can't decide up front and the router is reached
    // even without approval.
    EXPECT_EQ(run("ostrel_function_invoke", invoke).dump(),
              R"({"status":"needs-approval","effect":"sensitive","title":"Run a mini-app action",)"
              R"("detail":"shop · refund","action":{"id":"function.invoke","params":{"app":"shop","name":"refund"}}})");
    // Without approval the method runs in Deny mode, not Ask.
    EXPECT_EQ(seen, ostrel::cloud::ConsentModeKind::Deny);
    effect = FunctionEffect::Unknown;
    // An unknown effect still needs approval and is shown to the agent as "write".
    EXPECT_EQ(run("ostrel_function_invoke", invoke).at("effect"), "write");
    EXPECT_EQ(run("ostrel_function_invoke", invoke, true).dump(), R"({"status":"ok","text":"{\"refunded\":true}"})");
    EXPECT_EQ(seen, ostrel::cloud::ConsentModeKind::Approved);
    effect = FunctionEffect::Read;
    // A read effect passes `require_consent` even though this call wasn't approved.
    EXPECT_EQ(run("ostrel_function_invoke", invoke).at("status"), "ok");
    EXPECT_EQ(ostrel::cloud::thread_consent_mode().mode, ostrel::cloud::ConsentModeKind::Ask);
}

// Without an action there is nothing to put in the question, so the agent gets an internal error
// instead of a needs-approval record with empty fields.
TEST(ToolCall, AToolThatNeedsConsentWithoutAnActionIsAnInternalError) {
    RecordingRouter router;
    router.answer_with([](const ControlRequest& request) {
        ControlResponse response{request.id};
        if (auto step = ostrel::cloud::require_consent("shop", "x", ostrel::cloud::FunctionEffect::Write); !step)
            response.error = orvane::control::ControlError{"permission", to_string(step.error())};
        return response;
    });
    // Built by hand, since the write, sensitive and varies tools in the catalogue all declare a
    // consent. `consent` is left unset on purpose.
    ToolDef tool;
    tool.name = "fixture_tool";
    tool.handler = [](const ToolCallContext&) -> std::expected<ControlCall, ToolError> {
        return ControlCall{"function.invoke", JsonValue(), JsonValue()};
    };
    for (const ToolEffect effect : {ToolEffect::Write, ToolEffect::Varies}) {
        tool.effect = effect;
        EXPECT_EQ(call_agent_tool(tool, JsonValue(Json::object()), false, std::nullopt).json_text(),
                  R"({"status":"error","code":"internal","text":"fixture_tool declares no consent action"})");
    }
}

// The call is approved, so the thread is in Approved mode when the router throws. The exception
// must reach the caller and the mode must still be restored; otherwise the next call on this
// thread would start out approved.
TEST(ToolCall, TheThreadIsBackInAskAfterTheRouterThrows) {
    RecordingRouter router;
    router.answer_with([](const ControlRequest&) -> ControlResponse { throw std::runtime_error("handler failed"); });
    const ToolDef* tool = find_tool("ostrel_function_invoke");
    ASSERT_NE(tool, nullptr);
    EXPECT_THROW(call_agent_tool(*tool, JsonValue(Json{{"app", "shop"}, {"name", "x"}}), true, "mervok"),
                 std::runtime_error);
    EXPECT_EQ(ostrel::cloud::thread_consent_mode().mode, ostrel::cloud::ConsentModeKind::Ask);
}

// Where a surface tool opens follows where its caller is presented.
TEST(ToolCall, SurfaceToolsOpenBesideTheCallerTheMainWindowShows) {
    RecordingRouter router;
    // The same answer serves all the cases, so differences in placement come from the caller's
    // status alone. It has no `covers_caller` either; that key is added by the tool call.
    router.answer(Json{{"surface", {{"region", "main"}}}});
    const Json open = {{"url", "example.com"}};
    struct Case {
        const char* what;
        std::optional<CallerSurface> status;
        const char* params;
        // Whether the result contains the `covers_caller` key; the value of the key isn't
        // compared.
        bool covers_caller;
    };
    // Only the first case opens in "aside" and names the caller as `owner`. Changing a single
    // field of its status, or having none, is enough to go back to "main".
    const Case cases[] = {
        {"shown in the main window", CallerSurface{false, true, 0},
         R"({"url":"https://example.com","tab_id":null,"placement":{"region":"aside"},"owner":"mervok"})", true},
        {"in the main window, not shown", CallerSurface{false, false, 0},
         R"({"url":"https://example.com","tab_id":null,"placement":{"region":"main"}})", true},
        {"another app in the main window", CallerSurface{false, true, 1},
         R"({"url":"https://example.com","tab_id":null,"placement":{"region":"main"}})", false},
        {"in a surface of its own", CallerSurface{true, true, 0},
         R"({"url":"https://example.com","tab_id":null,"placement":{"region":"main"}})", false},
        {"not running", std::nullopt, R"({"url":"https://example.com","tab_id":null,"placement":{"region":"main"}})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        router.surface(c.status);
        const Json record = run("ostrel_browser_open", open, true);
        ASSERT_EQ(record.at("status"), "ok");
        // The record's text is itself a JSON document, so it has to be parsed a second time before
        // its keys can be looked up.
        EXPECT_EQ(Json::parse(record.at("text").get<std::string>()).contains("covers_caller"), c.covers_caller);
        const auto requests = router.requests();
        ASSERT_FALSE(requests.empty());
        // Requests pile up in the one router over the cases, so the newest is at the back.
        EXPECT_EQ(requests.back().params->get().dump(), c.params);
    }
}

TEST(ToolCall, WithoutARouterTheCallIsRefused) {
    AgentBridge bridge;
    // Clears the services after the bridge is constructed. The tool used is a read tool, so the
    // approval gate can't answer before the missing router is noticed.
    install_tool_services({});
    const ToolDef* tabs = find_tool("ostrel_browser_tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(call_agent_tool(*tabs, JsonValue(Json::object()), false, std::nullopt).json_text(),
              R"({"status":"error","code":"unavailable","text":"the control router is not available in this build"})");
}

TEST(ToolCall, ImagesAndLongTextReachTheAgentBounded) {
    RecordingRouter router;
    // Queues an image with `bytes` base64 characters and takes a screenshot. The empty `refs`
    // shows what is left in the text once the image has been taken out.
    const auto screenshot = [&](std::size_t bytes) {
        router.answer(Json{{"image", {{"mime", "image/png"}, {"encoding", "base64"}, {"data", std::string(bytes, 'A')}}},
                           {"refs", Json::array()}});
        return run("ostrel_browser_screenshot", Json::object());
    };
    // The limit is on the base64 length: 7340032 characters, or 7 * 1024 * 1024, still pass.
    const Json passed = screenshot(7340032);
    EXPECT_EQ(passed.at("text"), R"({"refs":[]})");
    ASSERT_EQ(passed.at("images").size(), 1u);
    EXPECT_EQ(passed.at("images")[0].at("mimeType"), "image/png");
    // One character more is refused as a whole, not cut. The message gives the decoded size:
    // 7340033 * 3 / 4 / 1024 is 5376 KB.
    EXPECT_EQ(screenshot(7340033).dump(),
              R"({"status":"error","code":"too_large","text":"the image is 5376 KB, too large to pass on; capture )"
              R"(the viewport or one element instead"})");

    // 300 KB of text with a two-byte character across the cut point.
    std::string text(262143, 'x');
    text += "\u00e9";
    // Fills up to 307200 bytes, the total that the truncation note reports.
    text += std::string(300 * 1024 - text.size(), 'y');
    router.answer(text);
    const Json cut = run("ostrel_browser_text", Json::object());
    const std::string expected_tail = "\u2026 [truncated: 262143 of 307200 bytes shown]";
    EXPECT_EQ(cut.at("text"), std::string(262143, 'x') + expected_tail);
}

TEST(ToolCall, CookieShapers) {
    RecordingRouter router;
    // The listing masks string values and gives their length. The number 5 and the entry that
    // isn't an object pass through unchanged.
    router.answer(Json::array({Json{{"name", "a"}, {"value", "xyz"}}, Json{{"name", "A"}, {"value", 5}},
                               Json{{"name", "a"}, {"value", "q"}, {"domain", "other"}}, "junk"}));
    EXPECT_EQ(run("ostrel_browser_cookies", Json::object()).at("text"),
              R"j([{"name":"a","value":"••• (3 chars)"},{"name":"A","value":5},)j"
              R"j({"name":"a","value":"••• (1 chars)","domain":"other"},"junk"])j");
    // This tool is sensitive, so the call is made with approval, and the values come unmasked.
    // Names match by exact case: "A" is left out, while both cookies named "a" are returned,
    // whatever their domain. The entry that isn't an object is dropped.
    EXPECT_EQ(run("ostrel_browser_cookie_values", {{"names", {"a"}}}, true).at("text"),
              R"([{"name":"a","value":"xyz"},{"name":"a","value":"q","domain":"other"}])");
}

TEST(ToolCall, NetworkShapers) {
    RecordingRouter router;
    Json entries = Json::array();
    // An entry without a URL must not break the filter; it simply doesn't match.
    entries.push_back(Json{{"request_id", "nourl"}});
    // 250 entries that match "api", which is more than the list returns.
    for (int i = 1; i <= 250; ++i)
        entries.push_back(Json{{"request_id", std::to_string(i)}, {"method", "GET"}, {"url", "https://x/api/" + std::to_string(i)},
                               {"status", 200}, {"resource_type", "xhr"}, {"failed", false}});
    // Meant for the detail tool; its URL doesn't contain "api". "X-Only" is a header without a
    // value, and the body is one character over the clip length.
    entries.push_back(Json{{"request_id", "r9"},
                           {"url", "https://x/login"},
                           {"request_headers", Json::array({Json::array({"Authorization", "Bearer 123"}),
                                                            Json::array({"Accept", "*/*"}), Json::array({"X-Only"})})},
                           {"response_headers", Json::array({Json::array({"Set-Cookie", "a=1"})})},
                           {"response_body", std::string(16385, 'b')}});
    router.answer(Json{{"entries", entries}, {"dropped", 3}});

    const Json list = Json::parse(run("ostrel_browser_network_requests", {{"url_contains", "api"}}).at("text").get<std::string>());
    ASSERT_EQ(list.at("requests").size(), 200u);
    // The newest 200 of the 250 matches are kept, so the first one is number 51 and `omitted` is
    // 50. The nonmatching entries don't count as omitted.
    EXPECT_EQ(list.at("requests")[0].dump(),
              R"({"id":"51","method":"GET","url":"https://x/api/51","status":200,"type":"xhr","failed":false})");
    EXPECT_EQ(list.at("omitted"), 50);
    EXPECT_EQ(list.at("dropped_by_capture"), 3);
    // The filter is case-sensitive.
    const Json upper = Json::parse(run("ostrel_browser_network_requests", {{"url_contains", "API"}}).at("text").get<std::string>());
    EXPECT_TRUE(upper.at("requests").empty());
    // A filter that isn't a string is reported as "failed", not "usage".
    EXPECT_EQ(run("ostrel_browser_network_requests", {{"url_contains", 1}}).at("code"), "failed");

    const Json detail = Json::parse(run("ostrel_browser_network_request", {{"id", "r9"}}).at("text").get<std::string>());
    // Credentials are masked with their length ("Bearer 123" is 10 characters), other headers stay
    // readable, and the pair without a value is left out.
    EXPECT_EQ(detail.at("request_headers").dump(), R"j({"Authorization":"••• (10 chars)","Accept":"*/*"})j");
    EXPECT_EQ(detail.at("response_headers").dump(), R"j({"Set-Cookie":"••• (3 chars)"})j");
    EXPECT_EQ(detail.at("response_body"), std::string(16384, 'b') + "\u2026 [16385 chars]");
    // A body that wasn't captured shows up as null; the key isn't missing.
    EXPECT_TRUE(detail.at("request_body").is_null());
    EXPECT_EQ(run("ostrel_browser_network_request", {{"id", "gone"}}).dump(),
              R"j({"status":"error","code":"failed","text":"no captured request `gone` (see ostrel_browser_network_requests)"})j");
}

}  // namespace
}  // namespace ostrel::agent::tool_tests
