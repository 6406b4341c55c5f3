#include "ostrel/agent/locate.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>

#include "agent_fixtures.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using ostrel::agent::testing::write_node_script;
using ostrel::agent::testing::write_script;
using ostrel::testing::read_file;
using ostrel::testing::TempDir;

// A fixed environment for compute_search_path.
ostrel::pal::EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

class Locate : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin());
        fs::create_directories(home());
    }
    fs::path bin() const { return dir_ / "bin"; }
    fs::path home() const { return dir_ / "home"; }
    SearchPath search(std::string path) const {
        return compute_search_path(env_of({{"PATH", std::move(path)}, {"HOME", home().string()}}));
    }
    std::vector<fs::path> dirs(const SearchPath& s) const { return search_dirs(s, std::nullopt); }

    TempDir dir_;
};

TEST_F(Locate, NativeProgramWithItsVersion) {
    write_script(bin() / "codex", "printf '\\n   codex-cli 1.4.0  \\r\\nsecond\\n'; echo noise >&2");
    const auto s = search(bin().string() + ":" + bin().string() + "/:/missing");
    const auto d = dirs(s);
    ASSERT_EQ(d.size(), 1u);  // the same folder once, the missing one dropped
    const auto* codex = find_known_program("codex");
    ASSERT_NE(codex, nullptr);
    auto located = locate_program(*codex, d, s);
    ASSERT_TRUE(located) << to_string(located.error());
    EXPECT_EQ(located->exe, bin() / "codex");
    EXPECT_EQ(located->launcher, Launcher(NativeLauncher{bin() / "codex"}));
    EXPECT_EQ(located->source, LaunchSource::Path);
    EXPECT_EQ(located->path_prepend, std::vector<fs::path>{bin()});

    const auto plan = build_launch_plan(located->exe, located->launcher, located->path_prepend, d,
                                        LoginEnv{{}, {{"CODEX_HOME", "/c"}}});
    EXPECT_EQ(plan.path_value, bin().string());
    auto command = build_command(plan, std::vector<std::string>{"--x"});
    EXPECT_EQ(command.program, bin() / "codex");
    EXPECT_EQ(command.args, std::vector<std::string>{"--x"});
    EXPECT_EQ(std::count(command.env.begin(), command.env.end(), "PATH=" + bin().string()), 1);
    EXPECT_EQ(std::count(command.env.begin(), command.env.end(), "CODEX_HOME=/c"), 1);

    EXPECT_EQ(probe_version_blocking(plan, *codex), "codex-cli 1.4.0");
}

TEST_F(Locate, SymlinkedNodeScriptNeedsNode) {
    const fs::path script = dir_ / "lib" / "pkg" / "cli.js";
    fs::create_directories(script.parent_path());
    write_node_script(script);
    fs::create_symlink(script, bin() / "kimi");
    const auto* kimi = find_known_program("kimi");
    ASSERT_NE(kimi, nullptr);

    auto s = search(bin().string());
    auto refused = locate_program(*kimi, dirs(s), s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AgentError::with_message(AgentErrorKind::NodeNotFound,
                                                        (bin() / "kimi").string() +
                                                            " is a Node.js script but node was not found"));

    const fs::path node_dir = dir_ / "node" / "bin";
    write_script(node_dir / "node", "echo \"kimi 0.5 ($1)\"");
    s = search(bin().string() + ":" + node_dir.string());
    auto located = locate_program(*kimi, dirs(s), s);
    ASSERT_TRUE(located) << to_string(located.error());
    EXPECT_EQ(located->exe, bin() / "kimi");
    EXPECT_EQ(located->launcher, Launcher(NodeLauncher{node_dir / "node", fs::canonical(script)}));
    EXPECT_EQ(located->path_prepend, (std::vector<fs::path>{bin(), node_dir}));
    const auto plan = build_launch_plan(located->exe, located->launcher, located->path_prepend, dirs(s), std::nullopt);
    EXPECT_EQ(probe_version_blocking(plan, *kimi), "kimi 0.5 (" + fs::canonical(script).string() + ")");
}

TEST_F(Locate, RefusalsAndNames) {
    write_script(bin() / "codex", "echo 1", /*executable=*/false);
    const auto s = search(bin().string());
    const auto* codex = find_known_program("codex");
    ASSERT_NE(codex, nullptr);
    auto refused = locate_program(*codex, dirs(s), s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AgentError::with_message(AgentErrorKind::CliNotFound,
                                                        (bin() / "codex").string() + " is not an executable file"));
    EXPECT_EQ(launcher_for_file("relative/codex", {}).error().payload, "relative/codex is not an executable file");
    EXPECT_EQ(launcher_for_file(bin(), {}).error().payload, bin().string() + " is not an executable file");

    const auto* kimi = find_known_program("kimi");
    ASSERT_NE(kimi, nullptr);
    EXPECT_EQ(locate_program(*kimi, dirs(s), s).error(),
              AgentError::with_message(AgentErrorKind::CliNotFound, "kimi was not found in 1 searched directories"));

    EXPECT_EQ(parse_known_program_name("codex").value(), codex);
    EXPECT_EQ(parse_known_program_name("claude").error(), UnknownProgram{"claude"});
    EXPECT_EQ(to_string(UnknownProgram{"claude"}), "unknown program `claude`, expected one of codex, kimi");
    EXPECT_EQ(find_known_program("Codex"), nullptr);
}

TEST_F(Locate, PackageFoldersAndHome) {
    const fs::path local_bin = home() / ".local" / "bin";
    const fs::path pnpm = dir_ / "pnpm";
    fs::create_directories(local_bin);
    fs::create_directories(pnpm);
    fs::create_directories(home() / ".npm-global" / "bin");
    const auto s = compute_search_path(env_of({{"PATH", bin().string() + "::" + local_bin.string() + "/"},
                                               {"HOME", home().string()},
                                               {"PNPM_HOME", pnpm.string()},
                                               {"NVM_BIN", ""}}));
    EXPECT_EQ(s.home, home());
    EXPECT_EQ(s.package_dirs, (std::vector<fs::path>{local_bin, pnpm, home() / ".npm-global" / "bin"}));
    // PATH's spelling stays; the login folders come between PATH and the packages.
    EXPECT_EQ(search_dirs(s, LoginEnv{{dir_ / "login"}, {}}),
              (std::vector<fs::path>{bin(), local_bin.string() + "/", dir_ / "login", pnpm,
                                     home() / ".npm-global" / "bin"}));

    EXPECT_EQ(home_directory(env_of({{"USERPROFILE", "/profile"}, {"HOME", "/home"}})), fs::path("/profile"));
    EXPECT_EQ(home_directory(env_of({{"USERPROFILE", ""}, {"HOME", "/home"}})), fs::path("/home"));
    EXPECT_EQ(home_directory(env_of({{"HOME", ""}})), std::nullopt);
}

TEST_F(Locate, ManagedInstallTakesTheGreatestVersion) {
    const fs::path releases = home() / ".codex" / "packages" / "app-server-daemon" / "releases";
    for (const char* version : {"0.9.9", "0.10.0", "v0.10.1-x86_64-unknown-linux-gnu", "0.11.0-aarch64", "1.2", "x.1"})
        write_script(releases / version / "bin" / "codex", "echo managed");
    fs::create_directories(releases / "3.0.0");  // no program inside
    auto s = search(bin().string());
    const auto* codex = find_known_program("codex");
    ASSERT_NE(codex, nullptr);
    auto located = locate_program(*codex, dirs(s), s);
    ASSERT_TRUE(located) << to_string(located.error());
    EXPECT_EQ(located->exe, releases / "1.2" / "bin" / "codex");
    EXPECT_EQ(located->source, LaunchSource::Managed);

    fs::remove_all(releases / "1.2");
    located = locate_program(*codex, dirs(s), s);
    ASSERT_TRUE(located);
    EXPECT_EQ(located->exe, releases / "v0.10.1-x86_64-unknown-linux-gnu" / "bin" / "codex");

    // A copy on the search folders comes first.
    write_script(bin() / "codex", "echo path");
    located = locate_program(*codex, dirs(s), s);
    ASSERT_TRUE(located);
    EXPECT_EQ(located->source, LaunchSource::Path);
}

bool running(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// A program that outlives the limit is given up, with its whole group gone.
TEST_F(Locate, ProbePastTheLimitLeavesNothingRunning) {
    const fs::path pids = dir_ / "pids";
    write_script(bin() / "codex", "echo $$ > " + pids.string() + "; /bin/sleep 30 & echo $! >> " + pids.string() +
                                      "; echo 'codex-cli 9'; wait");
    const auto s = search(bin().string());
    const auto* codex = find_known_program("codex");
    ASSERT_NE(codex, nullptr);
    auto located = locate_program(*codex, dirs(s), s);
    ASSERT_TRUE(located);
    const auto plan = build_launch_plan(located->exe, located->launcher, located->path_prepend, dirs(s), std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_version_blocking(plan, *codex), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, kProbeLimit);

    std::ifstream in(pids);
    pid_t shell = 0, sleeper = 0;
    in >> shell >> sleeper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(running(shell));  // reaped before the probe returned
    // The group's kill reaches the shell's own child a moment later; it would
    // otherwise sleep on for half a minute.
    EXPECT_TRUE(ostrel::testing::eventually([&] { return !running(sleeper); }));
}

TEST_F(Locate, ProbeWithoutALineOrOnlyStandardErrorGivesNone) {
    const auto* codex = find_known_program("codex");
    ASSERT_NE(codex, nullptr);
    for (const char* body : {"echo 'codex 1' >&2", "printf '  \\n\\n'", "exit 3"}) {
        SCOPED_TRACE(body);
        write_script(bin() / "codex", body);
        const auto plan = build_launch_plan(bin() / "codex", NativeLauncher{bin() / "codex"}, {}, {}, std::nullopt);
        EXPECT_EQ(probe_version_blocking(plan, *codex), std::nullopt);
    }
    // The exit status does not matter when a line was printed.
    write_script(bin() / "codex", "echo 'codex 2'; exit 1");
    const auto plan = build_launch_plan(bin() / "codex", NativeLauncher{bin() / "codex"}, {}, {}, std::nullopt);
    EXPECT_EQ(probe_version_blocking(plan, *codex), "codex 2");
}

}  // namespace
}  // namespace ostrel::agent
