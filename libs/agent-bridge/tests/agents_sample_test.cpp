// The bundled agent sample's logic against a stand-in agent API: a malformed
// MCP line from the agent is answered and the session goes on, and however a
// run ends its session is disposed (the agent's process ended) before Start
// may start another.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <vesk/runtime.h>

#include "agent_fixtures.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/source_dir.h"

namespace ostrel::agent::sample_tests {
namespace {

// Each spawn takes the next session's reads: an array of batches, or "reject"
// for a read that fails.
constexpr std::string_view kStandIn = R"JS(
globalThis.console = { log: () => {} };
globalThis.__registerApp = () => {};
globalThis.__registerPage = (route, definition) => { globalThis.definition = definition; };
globalThis.log = [];
globalThis.shown = {};
globalThis.sessions = [
  [{ events: [{ kind: 'mcp', channel: 'c', line: '{"jsonrpc":"2.0","id":1,' },
              { kind: 'mcp', channel: 'c', line: '7' },
              { kind: 'mcp', channel: 'c', line: '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' }],
     closed: false },
   { events: [{ kind: 'exit', code: 0 }], closed: true }],
  'reject',
];
globalThis.ov = { ostrel: { agent: {
  defaultWorkspace: async () => '/work',
  detect: async () => [],
  tools: async () => [{ name: 'tabs', description: 'd', inputSchema: {} }],
  spawn: async () => {
    const n = log.filter((l) => l === 'spawn').length;
    log.push('spawn');
    const reads = sessions[n];
    return {
      mcp: { command: 'relay', args: [], env: [] },
      send: async () => {},
      sendMcp: async (line) => { log.push('mcp ' + line); },
      read: async () => {
        if (reads === 'reject') throw new Error('read failed');
        return reads.shift();
      },
      dispose: async () => { log.push('dispose'); },
    };
  },
} } };
)JS";

class AgentsSample : public ::testing::Test {
protected:
    void SetUp() override {
        auto runtime = vesk::Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().message;
        runtime_ = std::move(*runtime);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context);
        context_ = *context;
        ASSERT_EQ(eval(std::string(kStandIn) + "'ready'"), "ready");
        const auto logic = ostrel::testing::read_file(ostrel::testing::sample_assets() / "mervok" / "logic.js");
        ASSERT_FALSE(logic.empty());
        ASSERT_EQ(eval(logic + "\n'ready'"), "ready");
        ASSERT_EQ(eval("globalThis.view = Object.assign(Object.create(definition), "
                       "{ setData(d) { Object.assign(shown, d); } }); view.onLoad(); 'loaded'"),
                  "loaded");
    }
    void TearDown() override {
        context_.reset();
        runtime_.reset();
    }
    std::string eval(std::string_view source) { return testing::script_text(*context_, source); }
    // The stand-in settles at once: its promise jobs are all there is to run.
    std::string settled(std::string_view expression) {
        runtime_->run_pending_jobs();
        return eval(expression);
    }

    std::unique_ptr<vesk::Runtime> runtime_;
    std::optional<vesk::Context> context_;
};

TEST_F(AgentsSample, AMalformedLineIsAnsweredAndEveryRunEndsItsSession) {
    EXPECT_EQ(eval("view.start({ program: 'codex' })"), "started");
    EXPECT_EQ(eval("view.start({ program: 'codex' })"), "busy") << "one agent at a time, also while it starts";
    const std::string parse_error = R"(mcp {"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    EXPECT_EQ(settled("log.join('\\n')"),
              "spawn\n" + parse_error + "\n" + parse_error + "\n" +
                  R"(mcp {"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"tabs","description":"d","inputSchema":{}}]}})"
                  "\ndispose");
    EXPECT_NE(eval("shown.output").find("skipped a malformed MCP line"), std::string::npos) << eval("shown.output");

    // A run that fails still ends its agent, and Start works again after it.
    EXPECT_EQ(eval("shown.running"), "");
    EXPECT_EQ(eval("view.start({ program: 'codex' })"), "started");
    EXPECT_EQ(settled("log.slice(-2).join()"), "spawn,dispose") << "the failed run's agent is ended";
    EXPECT_NE(eval("shown.output").find("the agent could not run: read failed"), std::string::npos)
        << eval("shown.output");
    EXPECT_EQ(eval("shown.running"), "");
    EXPECT_EQ(eval("view.start({ program: 'codex' })"), "started");
}

}  // namespace
}  // namespace ostrel::agent::sample_tests
