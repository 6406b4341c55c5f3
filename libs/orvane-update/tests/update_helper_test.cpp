// The update helper in a temporary install tree: it waits for a real host
// process to end, swaps the staged build in, starts it, and keeps the old
// tree only until the new build shows that it started; a new build that
// dies at start gets the old build back and started.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "orvane/update/update_helper.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

std::string helper_test_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_script(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

bool helper_settles(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(UpdateHelperArguments, RoundTripAndRefusals) {
    const UpdateHelperPlan mirror{4242, "/opt/ostrel", "/cache/staged/1-2/expanded/ostrel", "/opt/ostrel/ostrel",
                                  "/cache/staged/1-2", {}, 0};
    UpdateHelperPlan portable = mirror;
    portable.launcher = "/home/u/Ostrel.AppImage";
    portable.launcher_pid = 77;
    for (const auto& plan : {mirror, portable}) {
        std::vector<std::string> args{"/opt/ostrel/ostrel"};
        for (auto& a : update_helper_arguments(plan)) args.push_back(a);
        const auto parsed = parse_update_helper_arguments(args);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_TRUE(parsed->has_value()) << parsed->error().message;
        EXPECT_EQ(**parsed, plan);
    }

    EXPECT_FALSE(parse_update_helper_arguments(std::vector<std::string>{"ostrel"}).has_value());
    EXPECT_FALSE(parse_update_helper_arguments(std::vector<std::string>{"ostrel", "--cli"}).has_value());
    const std::vector<std::vector<std::string>> bad = {
        {"--pid", "x", "--target", "/a", "--source", "/b", "--executable", "/a/e"},
        {"--pid", "0", "--target", "/a", "--source", "/b", "--executable", "/a/e"},
        {"--pid", "7", "--target", "/a", "--source", "/b"},
        {"--pid", "7", "--target", "a", "--source", "/b", "--executable", "a/e"},
        {"--pid", "7", "--target", "/a", "--source", "/b", "--executable", "/elsewhere/e"},
        {"--pid", "7", "--target", "/a", "--source", "/b", "--executable", "/a/e", "--shell"},
        {"--pid", "7", "--target", "/a", "--source", "/b", "--executable", "/a/e", "--launcher", "/l"},
        {"--pid", "7", "--target", "/a", "--source", "/b", "--executable", "/a/e", "--launcher", "l", "--launcher-pid", "8"},
    };
    for (const auto& tail : bad) {
        std::vector<std::string> a{"ostrel", std::string(kUpdateHelperFlag)};
        a.insert(a.end(), tail.begin(), tail.end());
        const auto r = parse_update_helper_arguments(a);
        ASSERT_TRUE(r.has_value());
        ASSERT_FALSE(r->has_value()) << fmt::format("{}", fmt::join(tail, " "));
        EXPECT_EQ(r->error().kind, UpdateError::Kind::InvalidParameter);
    }
}

TEST(UpdatePayload, TheRootIsTheExecutablesFolder) {
    ostrel::testing::TempDir dir;
    const fs::path a = dir.path() / "a";
    write_script(a / "ostrel-1.2" / "ostrel", "");
    write_script(a / "ostrel-1.2" / "helper", "");
    fs::create_directories(a / "ostrel-1.2" / "assets");
    std::ofstream(a / "ostrel-1.2" / "assets" / "app.json") << "{}";
    EXPECT_EQ(inspect_update_payload(a, "ostrel").value(), a / "ostrel-1.2");

    // The matching folder must carry the assets; one executable folder of other names is taken as it is.
    fs::remove_all(a / "ostrel-1.2" / "assets");
    EXPECT_EQ(inspect_update_payload(a, "ostrel").error().text, "Update payload is missing assets/app.json");
    EXPECT_EQ(inspect_update_payload(a, "other").value(), a / "ostrel-1.2");

    write_script(a / "tools" / "tool", "");
    EXPECT_TRUE(inspect_update_payload(a, "other").error().text.starts_with("Update archive contains multiple"));
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty / "docs");
    std::ofstream(empty / "docs" / "readme") << "not executable";
    EXPECT_TRUE(inspect_update_payload(empty, "ostrel").error().text.starts_with("Update archive does not contain"));
}

struct UpdateHelperRun : ::testing::Test {
    void SetUp() override {
        install = dir.path() / "opt" / "ostrel";
        staging = dir.path() / "cache" / "staged" / "1-1";
        source = staging / "expanded";
        // Each build, when started, says which it is beside itself and consumes the marker.
        write_script(install / "ostrel", "echo old > started; rm -f .ov-update-relaunch");
        std::ofstream(install / "version") << "old";
        auto host = spawn_detached("/bin/sleep", {"600"}, dir.path());
        ASSERT_TRUE(host.has_value()) << host.error().text;
        host_pid = *host;
    }
    void TearDown() override {
        if (host_pid > 0) (void)::kill(host_pid, SIGKILL), (void)::waitpid(host_pid, nullptr, 0);
        if (launcher_pid > 0) (void)::kill(launcher_pid, SIGKILL), (void)::waitpid(launcher_pid, nullptr, 0);
    }
    // Runs the helper while the host ends, as a confirmed update does.
    int run_helper() {
        std::ostringstream log;
        int code = -1;
        std::thread helper([&] {
            code = run_update_helper({host_pid, install, source, install / "ostrel", staging, launcher, launcher_pid}, log);
        });
        for (pid_t* p : {&host_pid, &launcher_pid})
            if (*p > 0) (void)::kill(*p, SIGTERM), (void)::waitpid(*p, nullptr, 0), *p = 0;
        helper.join();
        log_text = log.str();
        return code;
    }
    std::vector<std::string> siblings() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(install.parent_path())) names.push_back(e.path().filename().string());
        return names;
    }
    ostrel::testing::TempDir dir;
    fs::path install, staging, source;
    pid_t host_pid = 0;
    fs::path launcher;
    pid_t launcher_pid = 0;
    std::string log_text;
};

TEST_F(UpdateHelperRun, TheNewBuildIsSwappedInStartedAndTheOldTreeDroppedOnceItStarts) {
    write_script(source / "ostrel", "echo new > started; rm -f .ov-update-relaunch");
    std::ofstream(source / "version") << "new";
    ASSERT_EQ(run_helper(), 0) << log_text;
    EXPECT_EQ(helper_test_text(install / "version"), "new");
    EXPECT_EQ(helper_test_text(install / "started"), "new\n");
    EXPECT_FALSE(fs::exists(install / ".ov-update-relaunch"));
    EXPECT_EQ(siblings(), std::vector<std::string>{"ostrel"}) << "the old tree is gone once the new build started";
    EXPECT_FALSE(fs::exists(staging));
    for (const char* step : {"start pid=", "app exited", "canWrite=True", "swap start: ", "relaunching ", "relaunched pid=",
                             "done"})
        EXPECT_NE(log_text.find(step), std::string::npos) << step << "\n" << log_text;
}

TEST_F(UpdateHelperRun, ANewBuildThatDiesAtStartGetsTheOldBuildBackAndStarted) {
    write_script(source / "ostrel", "exit 3");
    std::ofstream(source / "version") << "new";
    ASSERT_EQ(run_helper(), 1) << log_text;
    EXPECT_EQ(helper_test_text(install / "version"), "old");
    ASSERT_TRUE(helper_settles([&] { return helper_test_text(install / "started") == "old\n"; })) << log_text;
    EXPECT_EQ(siblings(), std::vector<std::string>{"ostrel"}) << "neither the new tree nor a copy is left";
    EXPECT_TRUE(fs::exists(staging)) << "the staged update stays for a retry";
    EXPECT_NE(log_text.find("the new build ended at start (status 768); restoring the old build"), std::string::npos)
        << log_text;
}

TEST_F(UpdateHelperRun, AStagedTreeWithALinkNeverReachesTheInstall) {
    write_script(source / "ostrel", "echo new > started; rm -f .ov-update-relaunch");
    fs::create_symlink("/etc/passwd", source / "passwd");
    ASSERT_EQ(run_helper(), 1);
    EXPECT_EQ(helper_test_text(install / "version"), "old");
    EXPECT_FALSE(fs::exists(install / "started")) << "nothing was started";
    EXPECT_NE(log_text.find("swap FAILED: update payload holds a link"), std::string::npos) << log_text;
}

TEST_F(UpdateHelperRun, APortableLauncherIsReplacedInOneRenameAndStartedAgain) {
    launcher = dir.path() / "home" / "Ostrel.run";
    write_script(launcher, "echo old launcher > launched");
    auto started = spawn_detached("/bin/sleep", {"600"}, dir.path());
    ASSERT_TRUE(started.has_value());
    launcher_pid = *started;
    write_script(source / "portable", "echo new launcher > launched");
    ASSERT_EQ(run_helper(), 0) << log_text;
    ASSERT_TRUE(helper_settles([&] { return helper_test_text(launcher.parent_path() / "launched") == "new launcher\n"; }));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(launcher.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ostrel.run", "launched"})) << "no copy or backup is left";
    EXPECT_EQ(helper_test_text(install / "version"), "old") << "the install itself is not touched";
    EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace orvane::update
