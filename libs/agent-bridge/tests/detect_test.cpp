#include "ostrel/agent/detect.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <orvane/log/testing/log_capture.h>

#include "agent_fixtures.h"
#include "ostrel/agent/locate.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/run_awaitable.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using ostrel::agent::testing::EnvGuard;
using ostrel::agent::testing::write_script;
using ostrel::testing::read_file;
using ostrel::testing::run_awaitable;
using ostrel::testing::TempDir;
using ostrel::testing::write_file;

std::size_t line_count(const fs::path& path) {
    const std::string text = read_file(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class Detect : public ::testing::Test {
protected:
    Detect()
        : env_({{"PATH", (dir_ / "bin").string()},
                {"HOME", (dir_ / "home").string()},
                {"USERPROFILE", std::nullopt},
                {"PNPM_HOME", std::nullopt},
                {"NVM_BIN", std::nullopt}}) {
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "home");
        detector_->configure_cache_location(dir_ / "state");
    }

    fs::path bin() const { return dir_ / "bin"; }
    fs::path cache() const { return dir_ / "state" / "agent-cli-cache.json"; }
    fs::path probes() const { return dir_ / "probes"; }

    // A codex that counts its version probes.
    void write_codex(std::string_view version) {
        write_script(bin() / "codex", fmt::format("echo probe >> {}; echo '{}'", probes().string(), version));
    }

    std::vector<ProgramStatus> detect(std::optional<std::vector<std::string>> names, bool refresh) {
        return run_awaitable(detector_->detect_programs(std::move(names), refresh));
    }

    TempDir dir_;
    EnvGuard env_;
    orvane::log::testing::LogCapture logs_;
    std::shared_ptr<ProgramDetector> detector_ = ProgramDetector::create();
};

TEST_F(Detect, CachedEntryIsReusedWhileItsFileIsUnchanged) {
    write_codex("codex 1.0");
    auto statuses = detect(std::nullopt, true);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].program, "codex");
    EXPECT_TRUE(statuses[0].found);
    EXPECT_EQ(statuses[0].path, (bin() / "codex").string());
    EXPECT_EQ(statuses[0].source, LaunchSource::Path);
    EXPECT_EQ(statuses[0].version, "codex 1.0");
    EXPECT_EQ(statuses[0].searched, std::vector<std::string>{bin().string()});
    EXPECT_EQ(statuses[1].program, "kimi");
    EXPECT_FALSE(statuses[1].found);
    EXPECT_EQ(line_count(probes()), 1u);
    EXPECT_EQ(logs_.count_containing("agent-cli: CLI scan finished in "), 1u);
    auto saved = load_cache_file(cache());
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->login_env);  // the computed (empty) one
    EXPECT_EQ(saved->programs.at("codex").mtime_ms, modification_time_ms(bin() / "codex"));

    // Unchanged: answered from the cache, no probe, no write.
    fs::remove(cache());
    EXPECT_EQ(detect(std::vector<std::string>{"codex"}, false), std::vector<ProgramStatus>{statuses[0]});
    EXPECT_EQ(line_count(probes()), 1u);
    EXPECT_FALSE(fs::exists(cache()));

    // Touched: located again (the version stays with the same path) and written.
    fs::last_write_time(bin() / "codex", fs::last_write_time(bin() / "codex") - std::chrono::hours(1));
    auto relocated = detect(std::vector<std::string>{"codex"}, false);
    ASSERT_EQ(relocated.size(), 1u);
    EXPECT_EQ(relocated[0].version, "codex 1.0");
    saved = load_cache_file(cache());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->programs.at("codex").mtime_ms, modification_time_ms(bin() / "codex"));
    EXPECT_EQ(line_count(probes()), 1u);

    // A refresh probes anew.
    write_codex("codex 2.0");
    EXPECT_EQ(detect(std::vector<std::string>{"codex"}, true)[0].version, "codex 2.0");
    EXPECT_EQ(line_count(probes()), 2u);
    EXPECT_EQ(logs_.count_containing("agent-cli: CLI scan finished in "), 2u);

    // Gone: not found, and the entry leaves the file.
    fs::remove(bin() / "codex");
    auto gone = detect(std::nullopt, false);
    EXPECT_FALSE(gone[0].found);
    EXPECT_EQ(gone[0].path, std::nullopt);
    saved = load_cache_file(cache());
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->programs.contains("codex"));
}

TEST_F(Detect, SelectionAndStaleEntriesFromTheFile) {
    write_codex("codex 1.0");
    write_script(bin() / "kimi", "echo kimi");
    CachedProgram cmd{bin() / "codex", CmdLauncher{bin() / "codex"}, LaunchSource::Path, {bin()},
                      modification_time_ms(bin() / "codex"), "old"};
    CachedProgram managed{bin() / "kimi", NativeLauncher{bin() / "kimi"}, LaunchSource::Managed, {bin()},
                          modification_time_ms(bin() / "kimi"), "kimi 0.1"};
    save_cache_file(cache(), LoginEnv{}, ProgramMap{{"codex", cmd}, {"kimi", managed}});

    auto statuses = detect(std::vector<std::string>{"kimi", "codex", "kimi", "other"}, false);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].program, "kimi");
    EXPECT_EQ(statuses[1].program, "codex");
    // A batch launcher is never used here; a managed entry yields to a copy on PATH.
    EXPECT_EQ(statuses[1].launcher, Launcher(NativeLauncher{bin() / "codex"}));
    EXPECT_EQ(statuses[0].source, LaunchSource::Path);
    EXPECT_EQ(statuses[0].version, "kimi 0.1");  // same file: the version stays
    EXPECT_TRUE(detect(std::vector<std::string>{}, false).empty());

    const std::string json = program_status_json({statuses[1], ProgramStatus{"kimi", false, {}, {}, {}, {}, {"/b"}}});
    EXPECT_EQ(json, fmt::format(R"([{{"program":"codex","found":true,"path":"{0}/codex","launcher":{{"kind":"native"}},)"
                                R"("source":"path","version":"old","searched":["{0}"]}},)"
                                R"({{"program":"kimi","found":false,"path":null,"launcher":null,"source":null,)"
                                R"("version":null,"searched":["/b"]}}])",
                                bin().string()));
}

TEST_F(Detect, WithoutAStateFolderNothingIsWritten) {
    auto detector = ProgramDetector::create();
    detector->configure_without_cache("app data directory is not initialized");
    EXPECT_EQ(logs_.count("agent-cli: no state dir for the detect cache: app data directory is not initialized"), 1u);
    write_codex("codex 1.0");
    auto statuses = run_awaitable(detector->detect_programs(std::nullopt, true));
    EXPECT_EQ(statuses[0].version, "codex 1.0");
    EXPECT_FALSE(detector->cache_path());
    EXPECT_FALSE(fs::exists(dir_ / "state"));

    // The first location found stays.
    detector->configure_cache_location(dir_ / "a");
    detector->configure_cache_location(dir_ / "b");
    EXPECT_EQ(detector->cache_path(), dir_ / "a" / "agent-cli-cache.json");
}

// Two refreshing detects at once: the second scan starts only after the first ended.
TEST_F(Detect, ConcurrentDetectsAreSerialised) {
    const fs::path order = dir_ / "order";
    write_script(bin() / "codex", fmt::format("echo start >> {0}; /bin/sleep 0.3; echo end >> {0}; echo 'codex 1'", order.string()));
    asio::io_context io;
    auto first = asio::co_spawn(io, detector_->detect_programs(std::nullopt, true), asio::use_future);
    auto second = asio::co_spawn(io, detector_->detect_programs(std::nullopt, true), asio::use_future);
    io.run();
    EXPECT_EQ(first.get()[0].version, "codex 1");
    EXPECT_EQ(second.get()[0].version, "codex 1");
    EXPECT_EQ(read_file(order), "start\nend\nstart\nend\n");
}

}  // namespace
}  // namespace ostrel::agent
