/*
 * Calls the agent API from JavaScript and compares, as text, what a script gets back. The fixture
 * grants one app id, makes a runtime, and builds contexts in a fixed order: the app binding, then
 * an empty `ov.ostrel`, then the API on top of it. eval() reads results that are there at once,
 * while settle() turns the runtime's loop until a promise has ended and puts its value or error
 * into one string. Session tests use small shell scripts as the agent program and keep the session
 * in the script global `s` from one call to the next.
 */
#include "ostrel/agent/script_api.h"

#include <gtest/gtest.h>

#include "ostrel/agent/agent_bridge.h"

#include <thread>

#include <fmt/format.h>
#include <orvane/log/testing/log_capture.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/runtime.h>

#include "agent_fixtures.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/run_awaitable.h"
#include "ostrel/testing/temp_dir.h"
#include "shared_runtime_wait.h"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
namespace appservice = orvane::ovapp::appservice;
using ostrel::agent::testing::EnvGuard;
using ostrel::agent::testing::write_script;

using ostrel::agent::testing::AppInstance;

// Contexts as the product's registration makes them: `ov.ostrel` present,
// then the agent API installed, bound to a mini-app (or to none).
class AgentScript : public ::testing::Test {
protected:
    // The grant has to be in place before context_for() runs, because installing the API already
    // looks at it.
    void SetUp() override {
        ASSERT_TRUE(set_agent_granted_apps({"mervok"}));
        auto runtime = vesk::Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().message;
        runtime_ = std::move(*runtime);
    }
    // Contexts go first, then the app instances they are bound to, then the runtime that made
    // them. bridge_ is still alive during all of this, as the end of a context reaches it.
    void TearDown() override {
        contexts_.clear();
        instances_.clear();
        runtime_.reset();
    }

    // A context bound to `app_id` (none: to no mini-app) with the API installed.
    vesk::Context context_for(std::optional<std::string> app_id) {
        auto context = runtime_->new_context();
        EXPECT_TRUE(context);
        if (app_id) {
            instances_.push_back(std::make_shared<AppInstance>(*app_id));
            // The binding comes before install_agent_api(), which decides by it whether the
            // context gets the namespace.
            appservice::install_runtime_context(*context, instances_.back());
        }
        auto ostrel = context->eval("globalThis.ov = {ostrel: {}}; ov.ostrel");
        EXPECT_TRUE(ostrel);
        // Success does not mean that the namespace is there: for an app without the grant the
        // install also succeeds and adds nothing.
        auto installed = install_agent_api(*context, *ostrel);
        EXPECT_TRUE(installed) << (installed ? "" : installed.error().message);
        contexts_.push_back(*context);
        return *context;
    }

    std::string eval(const vesk::Context& context, std::string_view source) {
        return testing::script_text(context, source);
    }

    // Runs `expression` (a promise) and gives "ok <JSON of the value>" or
    // "rejected <name>|<code>|<message>|<data>".
    std::string settle(const vesk::Context& context, std::string_view expression) {
        // The expression becomes the body of an arrow function inside then(), so an exception
        // thrown at the call itself ends up as a rejection too. Tests that must tell the two apart
        // use eval() with try and catch. Doubled braces are literal braces for fmt. An error
        // without data ends in "|undefined", and a promise without a value gives "ok undefined".
        auto started = context.eval(fmt::format(
            "globalThis.outcome = undefined; Promise.resolve().then(() => {}).then("
            "(v) => {{ outcome = 'ok ' + JSON.stringify(v); }},"
            "(e) => {{ outcome = 'rejected ' + [e.name, e.code, e.message, String(JSON.stringify(e.data))].join('|'); }});",
            expression));
        if (!started) return "threw " + started.error().message;
        // When the promise has not settled within a minute, `outcome` is still undefined and the
        // result is the bare text "undefined", which has neither the "ok" nor the "rejected"
        // prefix.
        runtime_->run_until([&] { return eval(context, "typeof outcome") != "undefined"; }, std::chrono::seconds(60));
        return eval(context, "String(outcome)");
    }

    // First: the contexts' ends reach it.
    AgentBridge bridge_;
    std::unique_ptr<vesk::Runtime> runtime_;
    std::vector<std::shared_ptr<AppInstance>> instances_;
    std::vector<vesk::Context> contexts_;
};

TEST_F(AgentScript, OnlyAGrantedAppGetsTheNamespace) {
    auto granted = context_for("mervok");
    // Pins the names and their order; a new function in the namespace has to be added here.
    EXPECT_EQ(eval(granted, "Object.keys(ov.ostrel.agent).join()"),
              "detect,spawn,resolveDirectory,defaultWorkspace,tools,callTool,limits");
    // Zero because both of detect's arguments may be left out.
    EXPECT_EQ(eval(granted, "ov.ostrel.agent.detect.length"), "0");
    EXPECT_EQ(eval(granted, "typeof AgentSession"), "undefined");  // reached through instances only

    // Ids must match in full and in case: a longer id that starts with the granted one, the same
    // id with a capital letter, and a context without an app are all refused.
    for (std::optional<std::string> other : {std::optional<std::string>("mervok2"), std::optional<std::string>("Mervok"),
                                             std::optional<std::string>()}) {
        auto refused = context_for(other);
        // The host object stays as it was; only the `agent` key is missing from it.
        EXPECT_EQ(eval(refused, "[typeof ov.ostrel, 'agent' in ov.ostrel].join()"), "object,false");
        EXPECT_FALSE(agent_owner_id(refused));
    }
}

TEST_F(AgentScript, OwnerIdsFollowEachOther) {
    auto first = context_for("mervok");
    auto second = context_for("mervok");
    ASSERT_TRUE(agent_owner_id(first));
    ASSERT_TRUE(agent_owner_id(second));
    // Ids belong to contexts, not to apps: two contexts of the same app get two ids. The exact
    // step of one holds because no other context gets the API between the two installs.
    EXPECT_EQ(*agent_owner_id(second), *agent_owner_id(first) + 1);
}

// The gate runs again at each call: a context whose binding has ended is refused,
// and the refusal wins over unreadable options.
TEST_F(AgentScript, NamespaceCallsCheckTheGrant) {
    auto context = context_for("mervok");
    auto runtime_context = appservice::runtime_context_from_js_context(context);
    ASSERT_TRUE(runtime_context);
    // Ends the binding while the context and its installed functions live on, so the calls below
    // still reach the native side and are refused there.
    appservice::deactivate_runtime_context(*runtime_context);
    const std::string refused =
        "rejected Error|E_PERMISSION_DENIED|E_PERMISSION_DENIED: ov.ostrel.agent is not granted to this ovapp|undefined";
    EXPECT_EQ(settle(context, "ov.ostrel.agent.detect()"), refused);
    // With a live binding these options are refused as a TypeError, so the permission error shows
    // that the grant is looked at first.
    EXPECT_EQ(settle(context, "ov.ostrel.agent.detect([], {refresh: 'yes'})"), refused);
}

TEST_F(AgentScript, DetectArgumentErrors) {
    auto context = context_for("mervok");
    // An argument of the wrong kind throws at the call, which the catch here sees; a bad value
    // inside the options rejects the promise instead, and those cases go through settle(). The %s
    // is replaced by hand, so the braces of the script need no doubling.
    const std::string js = "try { ov.ostrel.agent.detect(%s); 'returned' } catch (e) { [e.name, e.code, e.message].join('|') }";
    auto call = [&](std::string_view args) {
        std::string source = js;
        source.replace(source.find("%s"), 2, args);
        return eval(context, source);
    };
    EXPECT_EQ(call("'codex'"), "TypeError|E_NOT_ARRAY|Not JS Array");
    EXPECT_EQ(call("null, 5"), "TypeError|E_TYPE|Not JS Object");
    // A symbol cannot be turned into a string. Only the name and code are compared, not the
    // message.
    EXPECT_TRUE(call("[Symbol('x')]").starts_with("TypeError|E_TYPE|")) << call("[Symbol('x')]");
    // An empty list asks for no program and gives no record; it does not stand for all of them.
    EXPECT_EQ(settle(context, "ov.ostrel.agent.detect([], {})"), "ok []");
    EXPECT_TRUE(settle(context, "ov.ostrel.agent.detect(undefined, {refresh: 'yes'})")
                    .starts_with("rejected TypeError|E_TYPE|invalid detect options: invalid type: string \"yes\""))
        << settle(context, "ov.ostrel.agent.detect(undefined, {refresh: 'yes'})");
}

// A worker's loop may end as soon as its detect has settled, as it does when
// its app goes: nothing of the detect may reach the loop from the shared
// runtime's threads after that. Several workers at once, so that those
// threads are often interrupted between handing the result over and leaving.
TEST_F(AgentScript, AWorkersLoopMayEndOnceItsDetectHasSettled) {
    // One full life of a worker: its own runtime and loop, a context, one detect, and then the end
    // of everything on return. Failures come back as text, since the result is compared on the
    // test's thread.
    const auto detect_then_end = []() -> std::string {
        auto runtime = vesk::Runtime::create();
        if (!runtime) return "no runtime: " + runtime.error().message;
        auto context = (*runtime)->new_context();
        if (!context) return "no context: " + context.error().message;
        auto app = std::make_shared<AppInstance>("mervok");
        appservice::install_runtime_context(*context, app);
        auto ostrel = context->eval("globalThis.ov = {ostrel: {}}; ov.ostrel");
        if (!ostrel || !install_agent_api(*context, *ostrel)) return "no agent API";
        // The promise itself is not kept; its result is left in a script global that the loop
        // below looks at.
        if (!context->eval("ov.ostrel.agent.detect([], {}).then((v) => { globalThis.outcome = JSON.stringify(v); })"))
            return "detect threw";
        std::string outcome;
        (*runtime)->run_until(
            [&] {
                // A failing eval ends the wait with an empty outcome, which does not match the
                // expected "[]". The text "undefined" means that the promise has not settled yet.
                auto value = context->eval("globalThis.outcome");
                if (!value) return true;
                if (auto text = value->to_string(); text && *text != "undefined") outcome = *text;
                return !outcome.empty();
            },
            std::chrono::seconds(60));
        return outcome;  // the context goes first, then the runtime with its loop
    };
    // Sized before the threads start, so the references they hold stay valid, and each thread
    // writes to its own element.
    std::vector<std::string> outcomes(8);
    {
        // The jthreads join at the end of this block, so the outcomes are read only after every
        // worker has finished.
        std::vector<std::jthread> workers;
        for (auto& outcome : outcomes)
            workers.emplace_back([&outcome, &detect_then_end] {
                // The empty string lets the first round run, and "[]" lets the next one follow, up
                // to 200 for each worker. Any other text stops the worker and stays in place for
                // the check below.
                for (int i = 0; i < 200 && (outcome.empty() || outcome == "[]"); ++i) outcome = detect_then_end();
            });
    }
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "[]");
}

// A caller with no cancellation slot of its own (a plain co_spawn) still
// gets the work's value, or the text of what it threw.
TEST(SharedRuntimeWait, ACallerWithoutACancellationSlotGetsTheValueOrWhatTheWorkThrew) {
    const auto value = []() -> asio::awaitable<int> { co_return 7; };
    const auto fails = []() -> asio::awaitable<int> {
        throw std::runtime_error("no luck");
        // Never reached, yet needed: the co_return is what makes this lambda a coroutine. Without
        // it the exception would leave the call fails() itself, before on_shared_runtime() had any
        // work to wait for.
        co_return 0;
    };
    // The result is a std::expected with a string as its error, so a plain 7 compares with the
    // value and std::unexpected with the text.
    EXPECT_EQ(ostrel::testing::run_awaitable(on_shared_runtime(value())), 7);
    EXPECT_EQ(ostrel::testing::run_awaitable(on_shared_runtime(fails())), std::unexpected(std::string("no luck")));
}

TEST_F(AgentScript, DetectResolvesWithTheRecords) {
    ostrel::testing::TempDir dir;
    // Points the search at the temporary folder and clears the other variables, so that programs
    // installed on the machine running the test are not found.
    EnvGuard env({{"PATH", (dir / "bin").string()},
                  {"HOME", (dir / "home").string()},
                  {"USERPROFILE", std::nullopt},
                  {"PNPM_HOME", std::nullopt},
                  {"NVM_BIN", std::nullopt}});
    write_script(dir / "bin" / "kimi", "echo 'kimi 0.7'");
    orvane::log::testing::LogCapture logs;
    auto context = context_for("mervok");
    logs.take();
    // One folder only: the `bin` on PATH. Both the found and the missing program list it.
    const std::string searched = fmt::format(R"("searched":["{}"])", (dir / "bin").string());
    // Four entries give two records: 7 names no program and is passed over, the second 'kimi' is
    // merged with the first, and the order is that of first mention. An unknown option and an
    // extra argument are ignored. A program that is not found still gets a record, with null in
    // the fields that have no value.
    EXPECT_EQ(settle(context, "ov.ostrel.agent.detect([7, 'kimi', 'codex', 'kimi'], {refresh: true, other: 1}, 'extra')"),
              fmt::format(R"(ok [{{"program":"kimi","found":true,"path":"{0}/kimi","launcher":{{"kind":"native"}},)"
                          R"("source":"path","version":"kimi 0.7",{1}}},{{"program":"codex","found":false,"path":null,)"
                          R"("launcher":null,"source":null,"version":null,{1}}}])",
                          (dir / "bin").string(), searched));
    // No state folder in this process: the cache warning, once for the call.
    EXPECT_EQ(logs.count("agent-cli: no state dir for the detect cache: app data directory is not initialized"), 1u);
    EXPECT_EQ(settle(context, "ov.ostrel.agent.detect([])"), "ok []");
}

TEST_F(AgentScript, AgentErrorsReachScriptsWithTheirCodes) {
    struct Row {
        AgentError error;
        std::string_view code;
        std::string_view message;
    };
    using K = AgentErrorKind;
    // The text of an error is used in three ways: passed on as it is, put into a sentence as the
    // session's id, or left empty where the sentence is fixed. SessionClosed has two forms: with
    // "s1" the session has exited, with no text the ovapp was unloaded. Only NotGranted has a code
    // of its own; the other kinds share E_ERROR, so a script tells them apart by the start of the
    // message.
    const std::vector<Row> rows = {
        {{K::CliNotFound, "codex was not found in 3 searched directories"}, "E_ERROR",
         "E_AGENT_CLI_NOT_FOUND: codex was not found in 3 searched directories"},
        {{K::NodeNotFound, "/x is a Node.js script but node was not found"}, "E_ERROR",
         "E_AGENT_NODE_NOT_FOUND: /x is a Node.js script but node was not found"},
        {{K::CwdInvalid, "bad"}, "E_ERROR", "E_AGENT_CWD_INVALID: bad"},
        {{K::SpawnFailed, "no"}, "E_ERROR", "E_AGENT_SPAWN_FAILED: no"},
        {{K::TooManySessions, {}}, "E_ERROR", "E_AGENT_TOO_MANY_SESSIONS: at most 8 agent sessions may run at once"},
        {{K::SessionNotFound, "s1"}, "E_ERROR", "E_AGENT_SESSION_NOT_FOUND: no agent session s1"},
        {{K::SessionClosed, "s1"}, "E_ERROR", "E_AGENT_SESSION_CLOSED: agent session s1 has exited"},
        {{K::SessionClosed, {}}, "E_ERROR", "E_AGENT_SESSION_CLOSED: the ovapp that spawned this session was unloaded"},
        {{K::WriteFailed, "Broken pipe"}, "E_ERROR", "E_AGENT_WRITE_FAILED: Broken pipe"},
        {{K::LineInvalid, "line must not contain '\\n'"}, "E_ERROR", "E_AGENT_LINE_INVALID: line must not contain '\\n'"},
        {{K::ReadBusy, "s2"}, "E_ERROR", "E_AGENT_READ_BUSY: agent session s2 already has a pending read"},
        {{K::ToolInvalid, "unknown Ostrel tool `x`"}, "E_ERROR", "E_AGENT_TOOL_INVALID: unknown Ostrel tool `x`"},
        {{K::NotGranted, {}}, "E_PERMISSION_DENIED", "E_PERMISSION_DENIED: ov.ostrel.agent is not granted to this ovapp"},
    };
    auto context = context_for("mervok");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const vesk::Error error = agent_error_to_api_error(row.error);
        ASSERT_TRUE(context.set_global("e", context.error_value(error)));
        // `in` tests that the property is absent, which reading it as undefined would not show.
        EXPECT_EQ(eval(context, "[e.name, e.code, e.message, 'data' in e].join('|')"),
                  fmt::format("Error|{}|{}|false", row.code, row.message));
    }
}

TEST_F(AgentScript, SessionClassProperties) {
    auto context = context_for("mervok");
    // A missing label must reach the script as null, `mcp` is given as JSON text and must come out
    // as an object, and the start time is too large for 32 bits.
    auto session = wrap_agent_session(context, SessionDescription{"s-1", 4242, std::nullopt, "codex", "/work",
                                                                  R"({"command":"/x","args":[]})", 1765000000123});
    ASSERT_TRUE(session) << session.error().message;
    ASSERT_TRUE(context.set_global("s", *session));
    EXPECT_EQ(eval(context, "JSON.stringify([s.id, s.pid, s.label, s.program, s.cwd, s.mcp, s.startedAtMs])"),
              R"(["s-1",4242,null,"codex","/work",{"command":"/x","args":[]},1765000000123])");
    // `mcp` is a new object at each read, so the comparison with itself is false and a script that
    // changes one copy does not change the next. The properties are found on the prototype, not on
    // the instance.
    EXPECT_EQ(eval(context, "[s.mcp === s.mcp, Object.getOwnPropertyNames(Object.getPrototypeOf(s)).join()].join('|')"),
              "false|send,sendMcp,read,kill,dispose,cwd,id,label,mcp,pid,program,startedAtMs,constructor");
    // The property has no setter, so in sloppy mode the assignment is dropped without an error and
    // the old value stays.
    EXPECT_EQ(eval(context, "s.id = 'other'; s.id"), "s-1");
    EXPECT_EQ(eval(context, "try { new s.constructor() } catch (e) { [e.name, e.code, e.message].join('|') }"),
              "TypeError|E_ILLEGAL_CONSTRUCTOR|an AgentSession comes from ov.ostrel.agent.spawn()");
    // Calls the getter on a plain object: the receiver's class is checked before any native data
    // is read from it.
    EXPECT_EQ(eval(context, "try { Object.getOwnPropertyDescriptor(Object.getPrototypeOf(s), 'pid').get.call({}) }"
                            " catch (e) { [e.name, e.code, e.message].join('|') }"),
              "TypeError|E_TYPE|Not instance of ostrel_agent_bridge::js::AgentSession");
}

TEST_F(AgentScript, SessionsThroughTheScript) {
    ostrel::testing::TempDir dir;
    // Three lines and a clean exit make four events in all.
    write_script(dir / "agent", "printf 'one\\ntwo\\nthree\\n'; exit 0");
    auto context = context_for("mervok");
    // The spaces around programPath are deliberate input: they are trimmed. A space in front of
    // `cwd` is refused instead, as the table of refusals shows.
    const std::string spawn = fmt::format(
        "ov.ostrel.agent.spawn({{program: 'codex', cwd: '{}', programPath: ' {} '}})"
        ".then((s) => {{ globalThis.s = s; return [s.program, s.label, s.mcp, s.id.length]; }})",
        dir.path().string(), (dir / "agent").string());
    EXPECT_EQ(settle(context, spawn), R"(ok ["codex",null,null,29])");
    // Batches of at most `max`, until the exit ends the stream.
    EXPECT_EQ(settle(context, "(async () => { const seen = []; for (;;) { const r = await s.read({max: 2});"
                              " if (r.events.length > 2) return 'too many';"
                              " seen.push(...r.events.map((e) => e.kind + ':' + (e.line ?? [e.code, e.signal])));"
                              " if (r.closed) return seen; } })()"),
              R"(ok ["line:one","line:two","line:three","exit:0,"])");
    // Options may also come as an array, by position. Reading past the end is not an error: the
    // answer is closed, without events.
    EXPECT_EQ(settle(context, "s.read([60000]).then((r) => [r.events.length, r.closed])"), "ok [0,true]");
    const std::string id = eval(context, "s.id");
    // The process has exited but the session still exists: writing to it is refused as closed,
    // while kill() below succeeds without doing anything visible.
    EXPECT_EQ(settle(context, "s.send('late')"),
              fmt::format("rejected Error|E_ERROR|E_AGENT_SESSION_CLOSED: agent session {} has exited|undefined", id));
    EXPECT_EQ(settle(context, "s.sendMcp('x', 'main')"),
              fmt::format("rejected Error|E_ERROR|E_AGENT_SESSION_CLOSED: agent session {} has exited|undefined", id));
    EXPECT_EQ(settle(context, "s.kill()"), "ok undefined");
    // Disposing twice is allowed. Afterwards the id is no longer known, so the error of a read
    // changes from closed to not found.
    EXPECT_EQ(settle(context, "s.dispose().then(() => s.dispose())"), "ok undefined");
    EXPECT_EQ(settle(context, "s.read()"),
              fmt::format("rejected Error|E_ERROR|E_AGENT_SESSION_NOT_FOUND: no agent session {}|undefined", id));
    // The 8 is the same number that the too-many-sessions message gives.
    EXPECT_EQ(settle(context, "ov.ostrel.agent.limits()"), R"(ok {"maxRunningSessions":8,"maxLiveSessions":4})");
}

TEST_F(AgentScript, ASecondReadIsBusyAndDisposeEndsAWaitingOne) {
    ostrel::testing::TempDir dir;
    // exec puts sleep in the place of the shell, so killing the agent's process ends the sleeper
    // itself and leaves no child behind.
    write_script(dir / "agent", "exec sleep 600");
    auto context = context_for("mervok");
    // The array form of the spawn options: program, arguments, cwd, a null for a field left unset,
    // programPath and label, in that order.
    EXPECT_EQ(settle(context, fmt::format("ov.ostrel.agent.spawn(['codex', [], '{}', null, '{}', 'quiet'])"
                                          ".then((s) => {{ globalThis.s = s; return s.label; }})",
                                          dir.path().string(), (dir / "agent").string())),
              R"(ok "quiet")");
    // A timeout of zero asks without waiting: no events yet, and the stream is still open.
    EXPECT_EQ(settle(context, "s.read({timeoutMs: 0})"), R"(ok {"events":[],"closed":false})");
    // Started with eval() because it has to stay pending; settle() would wait for it. The promise
    // is kept in `first` and awaited after the dispose.
    ASSERT_TRUE(context.eval("globalThis.first = s.read({timeoutMs: 60000})"));
    const std::string id = eval(context, "s.id");
    // The refusal leaves the first read waiting, which is what the dispose below then ends.
    EXPECT_EQ(settle(context, "s.read()"),
              fmt::format("rejected Error|E_ERROR|E_AGENT_READ_BUSY: agent session {} already has a pending read|undefined",
                          id));
    // Dispose kills the process first: a reader woken by the exit takes the
    // exit event; one still waiting when the queue closes gets nothing. Either
    // way it ends closed, with nothing but the exit.
    const std::string ended =
        settle(context, "s.dispose().then(() => first).then((r) => [r.events.map((e) => e.kind), r.closed])");
    EXPECT_TRUE(ended == R"(ok [[],true])" || ended == R"(ok [["exit"],true])") << ended;
}

TEST_F(AgentScript, OptionsAndDirectoryRefusals) {
    ostrel::testing::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    ostrel::testing::write_file(dir / "file", "x");
    auto context = context_for("mervok");
    // Resolved paths are expected in the answers, and the temporary folder may itself lie behind a
    // symbolic link.
    const std::string canonical = fs::canonical(dir.path()).string();
    // The columns in the option errors count characters of the options written as JSON:
    // {"program":"codex"} has 19, so the missing cwd is noticed at column 19, and the unknown name
    // "Codex" ends at column 18. `mcp` may be left out but not be null. A directory reference is
    // trimmed, and a number is taken as its text. A path that does not exist cannot be resolved,
    // so its message shows it as it was given.
    const struct {
        std::string expression;
        std::string outcome;
    } rows[] = {
        {"ov.ostrel.agent.spawn({program: 'codex'})",
         "rejected TypeError|E_TYPE|E_AGENT_SPAWN_FAILED: invalid spawn options: missing field `cwd` at line 1 "
         "column 19|undefined"},
        {"ov.ostrel.agent.spawn({program: 'Codex', cwd: '/'})",
         "rejected TypeError|E_TYPE|E_AGENT_SPAWN_FAILED: invalid spawn options: unknown program `Codex`, expected "
         "one of codex, kimi at line 1 column 18|undefined"},
        {"ov.ostrel.agent.spawn({program: 'codex', cwd: '/', mcp: null})",
         "rejected TypeError|E_TYPE|E_AGENT_SPAWN_FAILED: invalid spawn options: invalid type: null, expected a "
         "boolean at line 1 column 39|undefined"},
        {"ov.ostrel.agent.spawn({program: 'codex', cwd: ' /'})",
         "rejected Error|E_ERROR|E_AGENT_CWD_INVALID:  / is not an absolute path to an existing directory|undefined"},
        {"ov.ostrel.agent.spawn({program: 'codex', cwd: '/', env: {'A=B': 'x'}})",
         "rejected Error|E_ERROR|E_AGENT_SPAWN_FAILED: invalid environment variable name \"A=B\"|undefined"},
        {"ov.ostrel.agent.resolveDirectory('  ')",
         "rejected Error|E_ERROR|E_AGENT_CWD_INVALID: empty directory reference|undefined"},
        {"ov.ostrel.agent.resolveDirectory(5)",
         "rejected Error|E_ERROR|E_AGENT_CWD_INVALID: 5 is neither an ov:// directory grant nor an absolute "
         "path|undefined"},
        {fmt::format("ov.ostrel.agent.resolveDirectory(' {} ')", (dir / "link").string()),
         fmt::format(R"(ok "{}/real")", canonical)},
        {fmt::format("ov.ostrel.agent.resolveDirectory('{}')", (dir / "file").string()),
         fmt::format("rejected Error|E_ERROR|E_AGENT_CWD_INVALID: {}/file is not a directory|undefined", canonical)},
        {fmt::format("ov.ostrel.agent.resolveDirectory('{}')", (dir / "none").string()),
         fmt::format("rejected Error|E_ERROR|E_AGENT_CWD_INVALID: {} does not exist: No such file or "
                     "directory|undefined",
                     (dir / "none").string())},
    };
    for (const auto& row : rows) EXPECT_EQ(settle(context, row.expression), row.outcome) << row.expression;
    // Options that are no object at all throw at the call, unlike the rows above, which reject the
    // promise.
    EXPECT_EQ(eval(context, "try { ov.ostrel.agent.spawn(null) } catch (e) { [e.name, e.code, e.message].join('|') }"),
              "TypeError|E_TYPE|Not JS Object");
    // A missing argument also throws at once, while the 5 in the table is accepted as a value and
    // rejected later.
    EXPECT_EQ(eval(context, "try { ov.ostrel.agent.resolveDirectory() } catch (e) { e.code }"), "E_INVALID_ARG");

    {
        // With no state root set, the workspace lies under the home directory.
        EnvGuard env({{"USERPROFILE", std::nullopt}, {"HOME", (dir / "home").string()}, {"ORVANE_STATE_ROOT", std::nullopt}});
        fs::create_directories(dir / "home");
        EXPECT_EQ(settle(context, "ov.ostrel.agent.defaultWorkspace()"),
                  fmt::format(R"(ok "{}/home/Ostrel/Agent")", canonical));
        // The call creates the folder, including the parent that was missing; it does not merely
        // name it.
        EXPECT_TRUE(fs::is_directory(dir / "home" / "Ostrel" / "Agent"));
    }
    {
        // An isolated run: the folder is made in the state, the home is left alone.
        EnvGuard env({{"USERPROFILE", std::nullopt}, {"HOME", (dir / "home2").string()},
                      {"ORVANE_STATE_ROOT", (dir / "state").string()}});
        // The folder has to exist for the check below, because fs::is_empty throws on a path that
        // is not there.
        fs::create_directories(dir / "home2");
        // The state root wins over HOME although both are set, and the path then has no "Ostrel"
        // part.
        EXPECT_EQ(settle(context, "ov.ostrel.agent.defaultWorkspace()"), fmt::format(R"(ok "{}/state/Agent")", canonical));
        EXPECT_TRUE(fs::is_empty(dir / "home2"));
    }
    // Neither a home nor a state root is left, so there is no place for a workspace and the call
    // rejects.
    EnvGuard no_home({{"USERPROFILE", std::nullopt}, {"HOME", std::nullopt}, {"ORVANE_STATE_ROOT", std::nullopt}});
    EXPECT_EQ(settle(context, "ov.ostrel.agent.defaultWorkspace()"),
              "rejected Error|E_ERROR|E_AGENT_CWD_INVALID: no home directory|undefined");
}

}  // namespace
}  // namespace ostrel::agent
