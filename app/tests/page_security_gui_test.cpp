// A hostile mini-app page in the real `ostrel` on an Xvfb of its own. Its
// policy goes with the document as a header, so a "<head" in a comment, in a
// script string and in an attribute before the real head leaves it no fetch:
// neither its package's files nor the web. A hundred windows and a
// navigation out, asked for at load without input, open nothing; one click
// opens one URL of the five its handler asks for. Its images from a listener
// on this machine open no connection to it.
#include <gtest/gtest.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host_process.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_listener.h"
#include "ostrel/testing/temp_dir.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kHostLimit{150};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The URLs the desktop opener was asked to open, and those the shell failed
// to open as browser tabs.
std::vector<std::string> opened_urls(const fs::path& opener_record, const std::string& log) {
    std::vector<std::string> urls;
    std::istringstream record(read_all(opener_record));
    for (std::string line; std::getline(record, line);) urls.push_back(line);
    constexpr std::string_view kTab = "open browser tab for ";
    for (auto at = log.find(kTab); at != std::string::npos; at = log.find(kTab, at + 1)) {
        const auto start = at + kTab.size();
        urls.push_back(log.substr(start, log.find(':', log.find("://", start) + 3) - start));
    }
    return urls;
}

// The tabs the browser app opened, each making a web view of its own.
int tabs_opened(const std::string& log) {
    constexpr std::string_view kTabView = "Creating WebView for key=app.orvane.browser:/tabs/";
    int count = 0;
    for (auto at = log.find(kTabView); at != std::string::npos; at = log.find(kTabView, at + 1)) ++count;
    return count;
}

using ostrel::testing::LoopbackListener;

TEST(PageSecurityGui, AHostilePageFetchesNothingOpensOnlyWhatAClickAsksAndProbesNoLocalPort) {
    ostrel::winsys::testing::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    // Where the click's windows lead: a tab that opens loads its page here.
    LoopbackListener clicks;
    ASSERT_NE(clicks.port(), 0);
    ostrel::testing::TempDir dir;
    const fs::path host = dir.path() / "host";
    ASSERT_TRUE(fs::exists(OSTREL_EXECUTABLE)) << "no built ostrel";
    std::error_code ec = ostrel::testing::copy_host(OSTREL_EXECUTABLE, host);
    ASSERT_FALSE(ec) << ec.message();
    // The home app's page is the hostile one, its images aimed at the listener.
    std::string page = read_all(fs::path(PAGE_SECURITY_FIXTURE) / "index.html");
    ASSERT_FALSE(page.empty());
    for (auto at = page.find("PROBE_PORT"); at != std::string::npos; at = page.find("PROBE_PORT"))
        page.replace(at, 10, std::to_string(listener.port()));
    for (auto at = page.find("CLICK_PORT"); at != std::string::npos; at = page.find("CLICK_PORT"))
        page.replace(at, 10, std::to_string(clicks.port()));
    std::ofstream(host / "assets/app.ostrel.home/pages/index/index.html", std::ios::trunc) << page;

    // What reaches the desktop opener is written down, never opened.
    const fs::path bin = dir.path() / "bin";
    const fs::path opened = dir.path() / "opened";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
    // A development run: the bundled home app is installed afresh from these assets.
    ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1);
    const fs::path log_path = dir.path() / "host.log";
    const pid_t pid = ostrel::testing::start_host_process(host / "ostrel", dir.path(), xvfb.display(), log_path);
    ASSERT_GT(pid, 0);
    auto log = [&] { return read_all(log_path); };
    auto logged = [&](const std::string& line) { return log().find(line) != std::string::npos; };

    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("hostile: fetch "); }, kHostLimit)) << log();
    EXPECT_TRUE(logged("hostile: fetch refused,refused,refused")) << log();
    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("hostile: navigated"); }, kHostLimit)) << log();
    // The press below must come after the host has refused that navigation: a
    // press sent while the browser's request for it waits would be taken for
    // the user's.
    EXPECT_TRUE(ostrel::testing::eventually(
        [&] { return logged("kept a page's navigation to https://example.com/away inside the app"); }, kHostLimit))
        << log();
    EXPECT_EQ(listener.accepted(), 0) << "a page's image reached a listener on this machine";

    ostrel::winsys::testing::XClient client(xvfb.display());
    std::optional<xcb_window_t> window;
    EXPECT_TRUE(ostrel::testing::eventually(
        [&] { return (window = ostrel::testing::window_titled(client, xvfb.display(), "Ostrel")).has_value(); },
        kHostLimit));
    // Nothing of the load reached the opener; the handler's five windows,
    // after a click well inside the page (right of the 148-pixel sidebar,
    // below the 70 pixels of caption band and page bar), open the first.
    EXPECT_EQ(opened_urls(opened, log()), std::vector<std::string>{}) << log();
    EXPECT_EQ(tabs_opened(log()), 0) << log();
    if (window) {
        const auto g = client.geometry(*window);
        // Clicked once the button is drawn there, as a person would: the
        // engine drops input that reaches a document before its first paint,
        // and what the window showed till then was the blank page before it.
        const int at_x = 148 + 100, at_y = 70 + 100;
        std::uint32_t button = 0, body = 0;
        EXPECT_TRUE(ostrel::testing::eventually_that(
            "the button drawn at the click point, unlike the page around it",
            [&] {
                button = client.pixel(*window, at_x, at_y);
                body = client.pixel(*window, 148 + 600, 70 + 400);
                return button != body;
            },
            [&] {
                std::ostringstream seen;
                seen << std::hex << button << " there and " << body << " beside it";
                return seen.str();
            },
            kHostLimit))
            << log();
        client.click(g.left + at_x, g.top + at_y);
        EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("hostile: clicked"); }, kHostLimit)) << log();
        EXPECT_TRUE(ostrel::testing::eventually([&] { return clicks.accepted() > 0; }, kHostLimit))
            << "the click's tab loaded nothing: " << log();
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);  // whatever the host left of its browsers
    EXPECT_EQ(opened_urls(opened, log()), std::vector<std::string>{}) << log();
    EXPECT_EQ(tabs_opened(log()), 1) << log();
    EXPECT_EQ(listener.accepted(), 0);
}

}  // namespace
