// Browsers outlive no host: the processes a killed host left on a profile
// folder are found by their owner mark and ended before the next browser
// starts there.
#include "orvane/webview/testing/chromium_fixture.h"

#include "browser_process.h"

#include <ostrel/testing/child_process.h>
#include <ostrel/testing/eventually.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

namespace orvane::webview::testing {
namespace {

namespace chromium = orvane::webview::chromium;
namespace fs = std::filesystem;

bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// How a child ended: its signal, or -1.
int end_signal(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST(BrowserOwners, OnlyProcessesOfAnEndedHostOnTheFolderAreEnded) {
    ostrel::testing::TempDir dir;
    const auto folder = dir / "default";
    const pid_t ended_host = ::fork();
    if (ended_host == 0) ::_exit(0);
    ASSERT_GT(ended_host, 0);
    ASSERT_EQ(::waitpid(ended_host, nullptr, 0), ended_host);
    const std::string own = chromium::browser_owner_mark(folder);
    const std::string own_pid = std::to_string(::getpid());
    ASSERT_TRUE(own.starts_with("ORVANE_WEBVIEW_OWNER=" + own_pid + ":"));

    const auto mark = [](auto host, auto start, const fs::path& f) {
        return fmt::format("ORVANE_WEBVIEW_OWNER={}:{}:{}", host, start, f.string());
    };
    const auto sleeper = [&](std::string entry) {
        return ostrel::testing::spawn_quiet("/bin/sleep", {"sleep", "600"}, {std::move(entry)});
    };
    const pid_t orphan = sleeper(mark(ended_host, 1, folder));
    // Our own id, but a start time of another process: a host that ended before us.
    const pid_t reused = sleeper(mark(own_pid, 1, folder));
    const pid_t ours = sleeper(own);
    const pid_t other_folder = sleeper(mark(ended_host, 1, dir / "browser"));
    const pid_t unmarked = sleeper("UNRELATED=1");
    for (pid_t pid : {orphan, reused, ours, other_folder, unmarked}) ASSERT_GT(pid, 0);
    // Each has executed once its environment is the new one.
    for (pid_t pid : {orphan, reused, ours, other_folder, unmarked}) {
        const auto path = fmt::format("/proc/{}/cmdline", pid);
        ASSERT_TRUE(ostrel::testing::eventually([&] {
            std::ifstream in(path);
            std::string cmd;
            std::getline(in, cmd, '\0');
            return cmd == "sleep";
        })) << pid;
    }

    auto found = chromium::browsers_of_ended_hosts(folder);
    std::sort(found.begin(), found.end());
    std::vector<pid_t> expected = {orphan, reused};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    EXPECT_EQ(chromium::end_browsers_of_ended_hosts(folder), 2u);
    EXPECT_EQ(end_signal(orphan), SIGKILL);
    EXPECT_EQ(end_signal(reused), SIGKILL);
    for (pid_t pid : {ours, other_folder, unmarked}) {
        EXPECT_TRUE(running(pid)) << pid;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(chromium::end_browsers_of_ended_hosts(folder), 0u);
}

// The host of the kill trials below: one page on the profile root given, then
// it waits to be killed. It says it is ready by creating OSTREL_KILL_TRIAL_READY.
class BrowserKillTrial : public ChromiumTest {};

TEST_F(BrowserKillTrial, DISABLED_HostOnePage) {
    const char* ready = std::getenv("OSTREL_KILL_TRIAL_READY");
    ASSERT_NE(ready, nullptr);
    auto view = create(WebViewBuilder(unique_webtag("trial")));
    ASSERT_TRUE(view);
    ASSERT_EQ(eval(view, "1 + 1"), nlohmann::json(2));
    std::ofstream(ready) << ::getpid();
    for (;;) ::pause();
}

// Hosts killed at random instants of their start (OSTREL_BROWSER_KILL_TRIALS
// times, 3 unless set; scripts/reliability/browser-kills runs 100): after each,
// the next host on the same profile starts, and no process of an ended host is
// left on it.
TEST(BrowserOwners, AHostKilledAtAnyInstantLeavesNoBrowserOnceTheNextStarts) {
    if (!chromium_available()) GTEST_SKIP() << "Chromium is not installed";
    const char* trials_text = std::getenv("OSTREL_BROWSER_KILL_TRIALS");
    const int trials = trials_text ? std::atoi(trials_text) : 3;
    ostrel::testing::TempDir dir;
    const auto root = dir / "profiles";
    const auto folder = root / "default";
    int started = 0;
    const auto start_host = [&] {
        const auto ready = dir / fmt::format("ready-{}", ++started);
        const pid_t pid = ostrel::testing::spawn_this_test(
            "BrowserKillTrial.DISABLED_HostOnePage",
            {"OSTREL_CHROMIUM_PROFILE_ROOT=" + root.string(), "OSTREL_KILL_TRIAL_READY=" + ready.string()});
        return std::pair(pid, ready);
    };
    const auto wait_ready = [&](pid_t pid, const fs::path& ready) {
        return ostrel::testing::eventually([&] { return fs::exists(ready) || !running(pid); }, kPatience) &&
               fs::exists(ready);
    };

    // An uncut start sets the span the kill instants are drawn from.
    const auto began = std::chrono::steady_clock::now();
    auto [first, first_ready] = start_host();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(wait_ready(first, first_ready));
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);

    std::mt19937 random(std::random_device{}());
    std::size_t left_by_kills = 0;
    for (int trial = 0; trial < trials; ++trial) {
        auto [cut, cut_ready] = start_host();
        ASSERT_GT(cut, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() * 3 / 2 + 1)));
        ::kill(cut, SIGKILL);
        ::waitpid(cut, nullptr, 0);
        left_by_kills += chromium::browsers_of_ended_hosts(folder).size();

        // The next host starts on the folder, and nothing of an ended one is left.
        auto [next, next_ready] = start_host();
        ASSERT_GT(next, 0);
        ASSERT_TRUE(wait_ready(next, next_ready)) << "trial " << trial << ": the next host did not start";
        EXPECT_EQ(chromium::browsers_of_ended_hosts(folder), std::vector<pid_t>{}) << "trial " << trial;
        ::kill(next, SIGKILL);
        ::waitpid(next, nullptr, 0);
    }
    RecordProperty("processes_left_by_kills_before_the_next_start", std::to_string(left_by_kills));
    chromium::end_browsers_of_ended_hosts(folder);
    EXPECT_EQ(chromium::browsers_of_ended_hosts(folder), std::vector<pid_t>{});
}

// The browser's config and cache folders (its crash reports among them) are
// its profile's, whatever the host inherited, and it finds no accessibility
// bus; the rest passes unchanged.
TEST(BrowserOwners, TheBrowsersConfigAndCacheFoldersAreInsideItsProfile) {
    const fs::path profile = "/state/data/EBWebView";
    const auto env = chromium::browser_environment(
        {"HOME=/home/u", "XDG_CONFIG_HOME=/home/u/.config", "ORVANE_WEBVIEW_OWNER=1:2:/x", "XDG_CACHE_HOME=/c",
         "XDG_CONFIG_HOMEX=kept", "AT_SPI_BUS_ADDRESS=unix:path=/run/a11y"},
        profile);
    ASSERT_EQ(env.size(), 6u);
    EXPECT_EQ(env[0], "HOME=/home/u");
    EXPECT_EQ(env[1], "XDG_CONFIG_HOMEX=kept");
    EXPECT_EQ(env[2], chromium::browser_owner_mark(profile));
    EXPECT_EQ(env[3], "XDG_CONFIG_HOME=/state/data/EBWebView/xdg-config");
    EXPECT_EQ(env[4], "XDG_CACHE_HOME=/state/data/EBWebView/xdg-cache");
    EXPECT_EQ(env[5], "AT_SPI_BUS_ADDRESS=unix:path=/dev/null");
}

// On a display of the host's own the browser gets that display and its
// authority, never the desktop's (nor a Wayland one it would prefer).
TEST(BrowserOwners, ABrowserOnTheHostsDisplayGetsThatDisplayAlone) {
    const fs::path profile = "/state/data/EBWebView";
    const auto env = chromium::browser_environment(
        {"HOME=/home/u", "DISPLAY=:0", "XAUTHORITY=/home/u/.Xauthority", "WAYLAND_DISPLAY=wayland-0", "DISPLAYX=kept"},
        profile, ":7", "/run/host/display-7");
    const std::vector<std::string> expected = {"HOME=/home/u",
                                               "DISPLAYX=kept",
                                               chromium::browser_owner_mark(profile),
                                               "XDG_CONFIG_HOME=/state/data/EBWebView/xdg-config",
                                               "XDG_CACHE_HOME=/state/data/EBWebView/xdg-cache",
                                               "AT_SPI_BUS_ADDRESS=unix:path=/dev/null",
                                               "DISPLAY=:7",
                                               "XAUTHORITY=/run/host/display-7"};
    EXPECT_EQ(env, expected);
    // Without one, the inherited display stays (a headless browser ignores it).
    const auto headless = chromium::browser_environment({"DISPLAY=:0"}, profile);
    EXPECT_EQ(headless.front(), "DISPLAY=:0");
}

// A killed browser leaves its single-instance socket's folder in the
// temporary folder: it goes once the browser is reaped, and nothing else the
// profile's link could name goes with it.
TEST(BrowserOwners, TheSocketFolderOfAnEndedBrowserGoesAndNothingElse) {
    const fs::path temp = fs::temp_directory_path();
    const fs::path work = temp / fmt::format("ostrel-singleton-test-{}", ::getpid());
    fs::remove_all(work);
    ASSERT_TRUE(fs::create_directories(work / "profile"));
    const struct {
        const char* name;
        fs::path folder;
        bool goes;
    } cases[] = {
        {"the browser's own", temp / fmt::format("org.chromium.Chromium.test{}", ::getpid()), true},
        {"another name in the temporary folder", temp / fmt::format("ostrel-keep-{}", ::getpid()), false},
        {"the browser's name elsewhere", work / "org.chromium.Chromium.elsewhere", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::create_directories(c.folder));
        std::ofstream(c.folder / "kept-file") << "x";
        fs::remove(work / "profile" / "SingletonSocket");
        fs::create_symlink(c.folder / "SingletonSocket", work / "profile" / "SingletonSocket");
        chromium::remove_singleton_folder(work / "profile");
        EXPECT_EQ(fs::exists(c.folder), !c.goes);
        fs::remove_all(c.folder);
    }
    // No link, or no profile: nothing to do.
    fs::remove(work / "profile" / "SingletonSocket");
    chromium::remove_singleton_folder(work / "profile");
    chromium::remove_singleton_folder({});
    EXPECT_TRUE(fs::exists(work / "profile"));
    fs::remove_all(work);
}

}  // namespace
}  // namespace orvane::webview::testing
