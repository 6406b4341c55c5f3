#include "ostrel/agent/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>
#include <optional>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include "ostrel/agent/agent_bridge.h"
#include <nlohmann/json.hpp>
#include <orvane/log/testing/log_capture.h>

#include "agent_fixtures.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "ostrel/agent/mcp_relay.h"
#include "ostrel/testing/run_awaitable.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using Kind = ProcEvent::Kind;
using ostrel::agent::testing::write_script;
using ostrel::testing::run_awaitable;
using ostrel::testing::TempDir;

constexpr auto kForever = std::chrono::steady_clock::time_point::max();

class Sessions : public ::testing::Test {
protected:
    ~Sessions() override {
        for (const auto& id : spawned_) run_awaitable(dispose_session(id));
    }

    // A session of a /bin/sh script with `body`.
    std::expected<SessionDescription, AgentError> launch(const std::string& body, LaunchRequest request = {}) {
        const fs::path script = dir_ / ("agent" + std::to_string(scripts_++));
        write_script(script, body);
        request.program = "codex";
        request.program_path = script.string();
        if (request.cwd.empty()) request.cwd = dir_.path().string();
        auto launched = run_awaitable(launch_agent_session(std::move(request)));
        if (launched) spawned_.push_back(launched->id);
        return launched;
    }

    // Every event up to and including the exit.
    static std::vector<ProcEvent> events_until_exit(const std::string& id) {
        auto session = find_session(id);
        EXPECT_TRUE(session);
        if (!session) return {};
        std::vector<ProcEvent> all;
        for (;;) {
            for (auto& event : take_session_events(**session, 256)) all.push_back(std::move(event));
            if (!all.empty() && all.back().kind == Kind::Exit) return all;
            run_awaitable(wait_for_events(*session, kForever));
        }
    }

    // The session's next event, waited for.
    static ProcEvent first_event(const std::string& id) {
        auto session = find_session(id);
        EXPECT_TRUE(session);
        if (!session) return {};
        for (;;) {
            auto events = take_session_events(**session, 1);
            if (!events.empty()) return events.front();
            run_awaitable(wait_for_events(*session, kForever));
        }
    }

    static std::vector<ProcEvent> of_kind(const std::vector<ProcEvent>& events, Kind kind) {
        std::vector<ProcEvent> picked;
        for (const auto& event : events)
            if (event.kind == kind) picked.push_back(event);
        return picked;
    }

    static bool gone(pid_t pid) {
        std::string text;
        try {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            text.assign(std::istreambuf_iterator<char>(stat), {});
        } catch (const std::ios_base::failure&) {
            return true;  // reaped between the open and the read (ESRCH)
        }
        const auto close = text.rfind(')');
        return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
    }

    static void wait_gone(pid_t pid) {
        while (!gone(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::optional<AgentBridge> bridge_{std::in_place};
    TempDir dir_;
    int scripts_ = 0;
    std::vector<std::string> spawned_;
};

TEST(SessionTextTest, DurationsAndQueueBounds) {
    EXPECT_EQ(duration_text(std::chrono::milliseconds(0)), "0ns");
    EXPECT_EQ(duration_text(std::chrono::milliseconds(500)), "500ms");
    EXPECT_EQ(duration_text(std::chrono::milliseconds(2000)), "2s");
    EXPECT_EQ(duration_text(std::chrono::milliseconds(1500)), "1.5s");

    // Over the bound with nothing evictable: nothing is dropped.
    EventQueue kept;
    for (std::size_t i = 0; i < kMaxQueuedEvents + 5; ++i) ASSERT_TRUE(kept.push(ProcEvent::error("e")));
    EXPECT_EQ(kept.size(), kMaxQueuedEvents + 5);

    // The text bound evicts the oldest lines into one overflow at the head.
    EventQueue text;
    const std::string big(kMaxQueuedText / 4, 'x');
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(text.push(ProcEvent::line(big)));
    auto events = text.take(10);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, Kind::Overflow);
    EXPECT_EQ(events[0].dropped, 1u);

    // After the exit nothing more is queued; a closed queue is empty.
    EventQueue ended;
    ASSERT_TRUE(ended.push_exit(ProcEvent::exit(0, std::nullopt, 1)));
    EXPECT_FALSE(ended.push(ProcEvent::line("late")));
    ended.close();
    EXPECT_EQ(ended.size(), 0u);
    EXPECT_TRUE(ended.closed());
}

// Waits on executors that end right after, against a flag set and reset from
// another thread: a wake-up posted to a waiter that had left crashed once.
TEST(SessionTextTest, WakeUpsNeverReachAWaiterThatIsGone) {
    ostrel::agent::Flag flag;
    std::atomic<bool> stop{false};
    std::thread waker([&] {
        while (!stop.load()) flag.set();
    });
    for (int i = 0; i < 2000; ++i) {
        asio::io_context io;
        auto woke = asio::co_spawn(io, flag.wait_until(std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit),
                                   asio::use_future);
        io.run();
        EXPECT_TRUE(woke.get());
    }
    stop.store(true);
    waker.join();
}

TEST_F(Sessions, OutputBecomesLineEventsWithTheExitLast) {
    orvane::log::testing::LogCapture logs;
    auto session = launch(
        "printf 'a\\r\\nb\\n'; printf 'x\\r\\r\\n'\n"
        "head -c 70000 /dev/zero | tr '\\0' e >&2; echo >&2\n"
        "head -c 16777217 /dev/zero | tr '\\0' y; echo\n"
        "printf 'last'; exit 3");
    ASSERT_TRUE(session) << to_string(session.error());
    EXPECT_EQ(session->id.size(), 29u);
    EXPECT_EQ(session->id.substr(0, 3), "ap_");
    EXPECT_TRUE(session->id[3] >= '0' && session->id[3] <= '7');
    EXPECT_EQ(session->mcp_json, std::nullopt);

    const auto events = events_until_exit(session->id);
    std::vector<std::string> lines;
    for (const auto& event : of_kind(events, Kind::Line)) lines.push_back(event.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "x\r", "last"}));
    const auto overflows = of_kind(events, Kind::Overflow);
    ASSERT_EQ(overflows.size(), 1u);
    EXPECT_EQ(overflows[0].dropped, 1u);
    const auto errors = of_kind(events, Kind::Stderr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, std::string(65536, 'e') + "\u2026");
    EXPECT_EQ(events.back().code, 3);
    EXPECT_EQ(events.back().signal, std::nullopt);
    EXPECT_TRUE(logs.wait_for(fmt::format("agent-cli: {} pid {} exited (code Some(3), signal None)", session->id,
                                          session->pid)));
    EXPECT_EQ(logs.count(fmt::format("agent-cli: spawned codex pid {} as {} in {}", session->pid, session->id,
                                     dir_.path().string())),
              1u);
}

TEST_F(Sessions, AFloodKeepsTheNewestLinesBehindOneOverflow) {
    auto session = launch("seq 1 9000");
    ASSERT_TRUE(session) << to_string(session.error());
    auto core = find_session(session->id);
    ASSERT_TRUE(core);
    while (!session_exited(**core)) run_awaitable(wait_for_events(*core, kForever));
    auto events = take_session_events(**core, 100000);
    // The overflow counts toward the bound: it, 8,190 lines and the exit.
    ASSERT_EQ(events.size(), kMaxQueuedEvents);
    EXPECT_EQ(events.front().kind, Kind::Overflow);
    EXPECT_EQ(events.front().dropped, 810u);
    EXPECT_EQ(events[1].text, "811");
    EXPECT_EQ(events[events.size() - 2].text, "9000");
    EXPECT_EQ(events.back().kind, Kind::Exit);
}

TEST_F(Sessions, SendWritesLinesAndRefusesBadOnes) {
    auto session = launch("while read -r line; do echo \"got:$line\"; done");
    ASSERT_TRUE(session) << to_string(session.error());
    ASSERT_TRUE(run_awaitable(send_session_line(session->id, "one\r")));
    ASSERT_TRUE(run_awaitable(send_session_line(session->id, "")));
    const struct {
        std::string id;
        std::string line;
        std::string error;
    } refusals[] = {
        {"ap_unknown", "a\nb", "line must not contain '\\n'"},
        {session->id, std::string((1u << 20) + 1, 'z'), "line is 1048577 bytes; the limit is 1048576"},
        {"ap_unknown", "a", "no agent session ap_unknown"},
    };
    for (const auto& refusal : refusals) {
        auto sent = run_awaitable(send_session_line(refusal.id, refusal.line));
        ASSERT_FALSE(sent);
        EXPECT_EQ(to_string(sent.error()), refusal.error);
    }
    auto core = find_session(session->id);
    ASSERT_TRUE(core);
    run_awaitable(kill_session(*core, std::chrono::milliseconds(2000)));  // end of input ends the loop
    const auto events = events_until_exit(session->id);
    std::vector<std::string> lines;
    for (const auto& event : of_kind(events, Kind::Line)) lines.push_back(event.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"got:one", "got:"}));
    EXPECT_EQ(events.back().code, 0);
    auto late = run_awaitable(send_session_line(session->id, "late"));
    ASSERT_FALSE(late);
    EXPECT_EQ(to_string(late.error()), fmt::format("agent session {} has exited", session->id));
}

TEST_F(Sessions, KillPastTheGraceEndsTheGroupWithSigkill) {
    orvane::log::testing::LogCapture logs;
    auto session = launch("trap '' TERM HUP; while :; do sleep 1; done");
    ASSERT_TRUE(session) << to_string(session.error());
    auto core = find_session(session->id);
    ASSERT_TRUE(core);
    run_awaitable(kill_session(*core, std::chrono::milliseconds(100)));
    const auto events = events_until_exit(session->id);
    EXPECT_EQ(events.back().code, std::nullopt);
    EXPECT_EQ(events.back().signal, "SIGKILL");
    EXPECT_EQ(logs.count(fmt::format("agent-cli: {} did not exit within 100ms; killing", session->id)), 1u);
    // Killed, not disposed: still registered, and a second kill returns at once.
    run_awaitable(kill_session(*core, std::chrono::milliseconds(60000)));
    EXPECT_TRUE(find_session(session->id));
}

TEST_F(Sessions, AtMostEightRunAndExitedOnesDoNotCount) {
    // Agents that run until their input ends: disposing them then takes no
    // grace period each.
    std::vector<std::string> ids;
    for (int i = 0; i < kMaxRunningSessions; ++i) {
        auto session = launch("exec cat >/dev/null");
        ASSERT_TRUE(session) << to_string(session.error());
        ids.push_back(session->id);
    }
    auto ninth = launch("exec cat >/dev/null");
    ASSERT_FALSE(ninth);
    EXPECT_EQ(to_string(ninth.error()), "at most 8 agent sessions may run at once");
    auto first = find_session(ids.front());
    ASSERT_TRUE(first);
    run_awaitable(kill_session(*first, std::chrono::milliseconds(0)));
    ASSERT_TRUE(session_exited(**first));
    EXPECT_TRUE(launch("exec cat >/dev/null"));
}

TEST_F(Sessions, UnloadingTheOwnerDisposesItsSessionsAndTheirGroups) {
    orvane::log::testing::LogCapture logs;
    static std::uint64_t next_owner = 0xfeed0000;  // an unloaded owner stays unloaded
    const std::uint64_t kOwner = ++next_owner;
    std::vector<std::pair<std::string, std::vector<pid_t>>> sessions;
    for (int i = 0; i < 3; ++i) {
        LaunchRequest request;
        request.owner = kOwner;
        auto session = launch("sleep 600 & echo $!; wait", request);
        ASSERT_TRUE(session) << to_string(session.error());
        const ProcEvent line = first_event(session->id);
        ASSERT_EQ(line.kind, Kind::Line);
        sessions.push_back({session->id, {static_cast<pid_t>(session->pid), std::stoi(line.text)}});
    }
    on_owner_torn_down(kOwner);
    for (const auto& [id, pids] : sessions) {
        EXPECT_TRUE(logs.wait_for(fmt::format("agent-cli: disposing {}: its ovapp context was torn down", id)));
        while (find_session(id)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const pid_t pid : pids) wait_gone(pid);
    }
    LaunchRequest late;
    late.owner = kOwner;
    auto refused = launch("exit 0", late);
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_code(refused.error().kind), "E_AGENT_SESSION_CLOSED");
    EXPECT_EQ(to_string(refused.error()), "the ovapp that spawned this session was unloaded");
}

TEST_F(Sessions, TeardownWaitsForTheDeferredQueueAndHostExitKillsEveryGroup) {
    std::mutex mutex;
    std::vector<std::function<void()>> held;
    install_deferred_task_queue([&](std::function<void()> task) {
        std::lock_guard lock(mutex);
        held.push_back(std::move(task));
    });
    const std::uint64_t kOwner = 0xdefe0001;
    LaunchRequest request;
    request.owner = kOwner;
    auto owned = launch("sleep 600 & echo $!; wait", request);
    auto unowned = launch("sleep 600 & echo $!; wait");
    ASSERT_TRUE(owned && unowned);
    const pid_t owned_child = std::stoi(first_event(owned->id).text);
    const pid_t unowned_child = std::stoi(first_event(unowned->id).text);
    on_owner_torn_down(kOwner);
    install_deferred_task_queue(nullptr);
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex);
        tasks.swap(held);
    }
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(find_session(owned->id));  // nothing is disposed before the queue runs it
    tasks[0]();
    while (find_session(owned->id)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    wait_gone(owned_child);

    // At the host's exit every group goes at once, grandchildren included.
    EXPECT_FALSE(gone(unowned_child));
    kill_all_session_groups();
    wait_gone(static_cast<pid_t>(unowned->pid));
    wait_gone(unowned_child);
}

TEST_F(Sessions, TheBridgesEndKillsEveryGroupAndLaterLaunchesAreRefused) {
    auto running = launch("sleep 600 & echo $!; wait");
    ASSERT_TRUE(running);
    const pid_t child = std::stoi(first_event(running->id).text);
    bridge_.reset();
    wait_gone(static_cast<pid_t>(running->pid));
    wait_gone(child);
    EXPECT_FALSE(find_session(running->id));
    EXPECT_EQ(running_session_count(), 0u);
    const auto refused = launch("echo never");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AgentErrorKind::SessionClosed);
}

TEST_F(Sessions, ABlockedSendDoesNotKeepAnExitedSessionRunning) {
    const fs::path go = dir_ / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // The grandchild holds stdin open and never reads it.
    auto session =
        launch(fmt::format("exec 3<&0; sleep 600 >/dev/null 2>&1 & echo $!; read x < '{}'; exit 5", go.string()));
    ASSERT_TRUE(session) << to_string(session.error());
    auto core = find_session(session->id);
    ASSERT_TRUE(core);
    const pid_t grandchild = std::stoi(first_event(session->id).text);
    const std::size_t running = running_session_count();

    auto send = asio::co_spawn(orvane::ovapp::shared_runtime(),
                               send_session_line(session->id, std::string(1u << 20, 's')), asio::use_future);
    // Wait until the pipe is full: the send is blocked in its write.
    const int peek = ::open(fmt::format("/proc/{}/fd/3", grandchild).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(peek, 0);
    for (int queued = 0; queued < 65536;) {
        ASSERT_EQ(::ioctl(peek, FIONREAD, &queued), 0);
        if (queued < 65536) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(peek);
    std::ofstream(go) << "go\n";

    const auto events = events_until_exit(session->id);
    EXPECT_EQ(events.back().code, 5);
    EXPECT_EQ(running_session_count(), running - 1);
    auto sent = send.get();
    ASSERT_FALSE(sent);
    EXPECT_EQ(error_code(sent.error().kind), "E_AGENT_SESSION_CLOSED");
    run_awaitable(dispose_session(session->id));
    core->reset();  // the last holder: its process group goes with it
    wait_gone(grandchild);
}

TEST_F(Sessions, LaunchRefusals) {
    const fs::path file = dir_ / "plain-file";
    std::ofstream(file) << "x";
    const auto request = [](std::string cwd, std::map<std::string, std::optional<std::string>> env = {},
                            std::vector<std::string> args = {}) {
        LaunchRequest r;
        r.cwd = std::move(cwd);
        r.env = std::move(env);
        r.args = std::move(args);
        return r;
    };
    const std::string here = dir_.path().string();
    const struct {
        LaunchRequest request;
        std::string_view code;
        std::string text;
    } cases[] = {
        {request("relative/dir"), "E_AGENT_CWD_INVALID",
         "relative/dir is not an absolute path to an existing directory"},
        {request(file.string()), "E_AGENT_CWD_INVALID",
         file.string() + " is not an absolute path to an existing directory"},
        {request(here, {{"", "x"}}), "E_AGENT_SPAWN_FAILED", "invalid environment variable name \"\""},
        {request(here, {{"A=B", "x"}}), "E_AGENT_SPAWN_FAILED", "invalid environment variable name \"A=B\""},
        {request(here, {}, {std::string("a\0b", 3)}), "E_AGENT_SPAWN_FAILED", "nul byte found in provided data"},
    };
    for (const auto& c : cases) {
        auto launched = launch("exit 0", c.request);
        ASSERT_FALSE(launched);
        EXPECT_EQ(error_code(launched.error().kind), c.code);
        EXPECT_TRUE(to_string(launched.error()).ends_with(c.text)) << to_string(launched.error());
    }
    // The relay's folder cannot be made: a plain file stands where it goes.
    std::ofstream(dir_ / "ostrel") << "x";
    testing::EnvGuard runtime{{"XDG_RUNTIME_DIR", here}};
    LaunchRequest mcp;
    mcp.mcp = true;
    auto refused = launch("exit 0", mcp);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(to_string(refused.error()).starts_with("MCP relay endpoint: Not a directory")) << to_string(refused.error());
}

TEST_F(Sessions, ChildEnvironmentAndMcpEntry) {
    const struct {
        std::map<std::string, std::optional<std::string>> env;
        bool has_path;
    } cases[] = {{{{"PATH", std::nullopt}}, false}, {{{"Path", std::nullopt}}, true}};
    for (const auto& c : cases) {
        LaunchRequest request;
        request.env = c.env;
        request.env["EXTRA"] = "v";
        auto session = launch("exec /usr/bin/env", request);
        ASSERT_TRUE(session) << to_string(session.error());
        std::set<std::string> names;
        std::vector<std::string> entries;
        for (const auto& line : of_kind(events_until_exit(session->id), Kind::Line)) {
            entries.push_back(line.text);
            names.insert(line.text.substr(0, line.text.find('=')));
        }
        EXPECT_EQ(names.contains("PATH"), c.has_path);
        EXPECT_NE(std::find(entries.begin(), entries.end(), fmt::format("OSTREL_HOST_PID={}", ::getpid())),
                  entries.end());
        EXPECT_NE(std::find(entries.begin(), entries.end(), "EXTRA=v"), entries.end());
    }
    fs::create_directory(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    testing::EnvGuard runtime{{"XDG_RUNTIME_DIR", (dir_ / "run").string()}};
    LaunchRequest request;
    request.mcp = true;
    request.label = "with relay";
    auto session = launch("echo \"${OSTREL_AGENT_MCP-none}\"", request);
    ASSERT_TRUE(session) << to_string(session.error());
    EXPECT_EQ(session->label, "with relay");
    ASSERT_TRUE(session->mcp_json);
    const auto entry = nlohmann::json::parse(*session->mcp_json);
    EXPECT_EQ(entry["name"], "ostrel");
    EXPECT_EQ(entry["args"], nlohmann::json::array({"--cli", "agent-mcp"}));
    ASSERT_EQ(entry["env"].size(), 3u);
    EXPECT_EQ(entry["env"][2], nlohmann::json({{"name", "XDG_RUNTIME_DIR"}, {"value", (dir_ / "run").string()}}));
    EXPECT_EQ(entry["env"][0]["name"], "OSTREL_AGENT_MCP");
    const std::string pipe = entry["env"][0]["value"];
    EXPECT_EQ(pipe.size(), 42u);
    EXPECT_TRUE(pipe.starts_with(kMcpPipePrefix));
    EXPECT_EQ(entry["env"][1]["name"], "OSTREL_AGENT_MCP_TOKEN");
    EXPECT_EQ(std::string(entry["env"][1]["value"]).size(), 64u);
    const auto lines = of_kind(events_until_exit(session->id), Kind::Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "none");  // the agent's own environment carries neither variable
}

}  // namespace
}  // namespace ostrel::agent
