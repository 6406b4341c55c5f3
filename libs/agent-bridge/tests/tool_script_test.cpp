// `tools()` and `callTool()` from a mini-app's script context.
#include <gtest/gtest.h>

#include "ostrel/agent/agent_bridge.h"

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <vesk/runtime.h>

#include "agent_fixtures.h"
#include "ostrel/agent/script_api.h"
#include "ostrel/agent/tools.h"

namespace ostrel::agent::tool_tests {
namespace {

namespace appservice = orvane::ovapp::appservice;

// A granted mini-app's context with the agent API, and a router that records
// the request ids and methods it is asked for.
class ToolScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_agent_granted_apps({"mervok"}));
        ToolServices services;
        services.router = [this](orvane::control::ControlRequest request) {
            std::lock_guard lock(mutex_);
            routed_.push_back(request.id + " " + request.method);
            if (throws_) throw std::runtime_error("handler failed");
            return orvane::control::ControlResponse{request.id, orvane::control::JsonValue(), std::nullopt};
        };
        install_tool_services(std::move(services));
        auto runtime = vesk::Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().message;
        runtime_ = std::move(*runtime);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context);
        context_ = *context;
        caller_ = std::make_shared<ostrel::agent::testing::AppInstance>("mervok");
        appservice::install_runtime_context(*context_, caller_);
        auto ostrel = context_->eval("globalThis.ov = {ostrel: {}}; ov.ostrel");
        ASSERT_TRUE(ostrel);
        ASSERT_TRUE(install_agent_api(*context_, *ostrel));
    }
    void TearDown() override {
        context_.reset();
        runtime_.reset();
    }

    std::string eval(std::string_view source) { return testing::script_text(*context_, source); }

    // "ok <JSON>" or "rejected <name>|<code>|<message>".
    std::string settle(std::string_view expression) {
        auto started = context_->eval(fmt::format(
            "globalThis.outcome = undefined; Promise.resolve().then(() => {}).then("
            "(v) => {{ outcome = 'ok ' + JSON.stringify(v); }},"
            "(e) => {{ outcome = 'rejected ' + [e.name, e.code, e.message].join('|'); }});",
            expression));
        if (!started) return "threw " + started.error().message;
        runtime_->run_until([&] { return eval("typeof outcome") != "undefined"; }, std::chrono::seconds(60));
        return eval("String(outcome)");
    }

    std::vector<std::string> routed() {
        std::lock_guard lock(mutex_);
        return routed_;
    }

    AgentBridge bridge_;
    std::unique_ptr<vesk::Runtime> runtime_;
    std::shared_ptr<ostrel::agent::testing::AppInstance> caller_;
    std::optional<vesk::Context> context_;
    std::mutex mutex_;
    std::vector<std::string> routed_;
    std::atomic<bool> throws_{false};
};

TEST_F(ToolScript, ToolsListsTheCatalogue) {
    EXPECT_EQ(eval("[ov.ostrel.agent.tools.length, ov.ostrel.agent.callTool.length].join()"), "0,2");
    EXPECT_EQ(settle("ov.ostrel.agent.tools().then((t) => [t.length, t[0].name, t[50].name, 'consent' in t[12], "
                     "t[37].consent.id, t.filter((x) => x.consent).length])"),
              R"(ok [51,"ostrel_apps_list","ostrel_browser_close",false,"browser.click",27])");
}

TEST_F(ToolScript, RejectionsInOrder) {
    const std::string invalid = "rejected Error|E_ERROR|E_AGENT_TOOL_INVALID: ";
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('ostrel_browser_tabs', undefined)"),
              invalid + "callTool arguments must be an object");
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('nope', [])"), invalid + "unknown Ostrel tool `nope`");
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('OSTREL_BROWSER_TABS', {})"),
              invalid + "unknown Ostrel tool `OSTREL_BROWSER_TABS`");
    EXPECT_EQ(settle("ov.ostrel.agent.callTool(42, {})"), invalid + "unknown Ostrel tool `42`");
    const auto huge = settle("ov.ostrel.agent.callTool('t'.repeat(1 << 20), {})");
    EXPECT_TRUE(huge.ends_with("\xe2\x80\xa6 (1048576 bytes)`")) << huge.substr(0, 120);
    EXPECT_LT(huge.size(), 400u);
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('ostrel_browser_tabs', [])"), invalid + "tool arguments must be an object");
    EXPECT_EQ(eval("try { ov.ostrel.agent.callTool('ostrel_browser_tabs'); 'returned' } catch (e) { e.code }"),
              "E_INVALID_ARG");
    EXPECT_EQ(eval("try { ov.ostrel.agent.callTool('x', {}, 5); 'returned' } catch (e) { e.message }"), "Not JS Object");
    const std::string options = settle("ov.ostrel.agent.callTool('ostrel_browser_tabs', {}, {approved: 'yes'})");
    EXPECT_TRUE(options.starts_with("rejected TypeError|E_TYPE|E_AGENT_TOOL_INVALID: invalid callTool options")) << options;
    EXPECT_TRUE(routed().empty());
}

TEST_F(ToolScript, ArgumentsThatCannotBeWrittenRejectWithWhatWritingThrew) {
    eval("globalThis.nest = (depth) => { let v = 0; for (let i = 0; i < depth; i++) v = {v}; return v; };"
         "globalThis.cyclic = {}; cyclic.self = cyclic;");
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('ostrel_browser_tabs', nest(100000))"),
              "rejected InternalError||stack overflow");
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('ostrel_browser_tabs', nest(5000))"),
              "rejected RangeError||value nests deeper than 1000 levels of arrays and objects");
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('ostrel_browser_tabs', cyclic)"), "rejected TypeError||circular reference");
    EXPECT_TRUE(routed().empty());
}

TEST_F(ToolScript, CallToolGatesAndRoutes) {
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('ostrel_browser_click', {selector: '#go'})"),
              R"(ok {"status":"needs-approval","effect":"write","title":"Use the Ostrel browser","detail":"Click #go",)"
              R"("action":{"id":"browser.click","params":{"element":"#go"}}})");
    EXPECT_TRUE(routed().empty());
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('ostrel_browser_click', {selector: '#go'}, {approved: true, x: 1})"),
              R"(ok {"status":"ok","text":"ok"})");
    EXPECT_EQ(routed(), std::vector<std::string>{"agent-tool-ostrel_browser_click browser.click"});

    const std::string js_wait = settle("ov.ostrel.agent.callTool('ostrel_browser_wait', {condition: 'js', js: 'x'})");
    EXPECT_TRUE(js_wait.find(R"("effect":"sensitive")") != std::string::npos) << js_wait;
    const std::string file_open = settle("ov.ostrel.agent.callTool('ostrel_browser_open', {url: 'file:///etc/hosts'})");
    EXPECT_TRUE(file_open.find(R"("code":"usage")") != std::string::npos) << file_open;
    ostrel::agent::testing::EnvGuard env{{"USERPROFILE", std::nullopt}, {"HOME", "/tmp"}};
    const std::string upload =
        settle("ov.ostrel.agent.callTool('ostrel_function_upload', {app: 'shop', file: '/etc/hosts'}, {approved: true})");
    EXPECT_TRUE(upload.find("cannot upload `/etc/hosts`: outside the home folder") != std::string::npos) << upload;
    const std::string script = settle("ov.ostrel.agent.callTool('ostrel_browser_eval', {js: 'a'.repeat(300)})");
    EXPECT_TRUE(script.find(R"("detail":"Run JavaScript: )" + std::string(199, 'a') + "\u2026\"") != std::string::npos)
        << script;
    EXPECT_EQ(routed().size(), 1u);
}

// A method that throws ends its task, not the pool thread: the promise
// rejects with the failure's text and the next call runs.
TEST_F(ToolScript, AThrowingMethodRejectsTheCall) {
    throws_ = true;
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('ostrel_browser_tabs', {})"),
              "rejected Error|E_ERROR|internal error: task failed: handler failed");
    throws_ = false;
    EXPECT_EQ(settle("ov.ostrel.agent.callTool('ostrel_browser_tabs', {})"), R"(ok {"status":"ok","text":"ok"})");
}

}  // namespace
}  // namespace ostrel::agent::tool_tests
