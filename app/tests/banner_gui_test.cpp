// Desktop banners of the real `ostrel` on an Xvfb of its own: the home app's
// logic asks for a banner and dismisses it at once, then asks for one with an
// action; the person clicks the action on the drawn banner (XTest), and the
// logic hears each outcome.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "host_process.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::winsys::testing::XClient;

constexpr std::chrono::seconds kHostLimit{150};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The mapped top-level windows: the host window has a title, the banner none;
// whether the banner is stacked above the host window.
struct Windows {
    std::optional<xcb_window_t> host, banner;
    bool banner_above = false;
};
Windows top_level_windows(XClient& client, const std::string& display) {
    xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
    auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, client.root()), nullptr);
    Windows found;
    if (tree) {
        const auto* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (!client.viewable(children[i]) || client.geometry(children[i]).width() <= 100) continue;
            (client.property_text(children[i], "_NET_WM_NAME").empty() ? found.banner : found.host) = children[i];
            // Children come bottom to top.
            found.banner_above = found.host && found.banner && found.banner == children[i];
        }
        std::free(tree);
    }
    xcb_disconnect(conn);
    return found;
}

TEST(BannerGui, ADismissedBannerAndAClickedActionReachTheLogic) {
    ostrel::winsys::testing::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    ostrel::testing::TempDir dir;
    const fs::path host = dir.path() / "host";
    ASSERT_TRUE(fs::exists(OSTREL_EXECUTABLE)) << "no built ostrel";
    std::error_code ec = ostrel::testing::copy_host(OSTREL_EXECUTABLE, host);
    ASSERT_FALSE(ec) << ec.message();
    fs::copy_file(fs::path(BANNER_FIXTURE) / "logic.js", host / "assets/app.ostrel.home/logic.js",
                  fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    // A development run: the bundled home app is installed afresh from these assets.
    ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1);
    const fs::path log_path = dir.path() / "host.log";
    const pid_t pid = ostrel::testing::start_host_process(host / "ostrel", dir.path(), xvfb.display(), log_path);
    ASSERT_GT(pid, 0);
    auto log = [&] { return read_all(log_path); };
    auto logged = [&](const std::string& line) { return log().find(line) != std::string::npos; };

    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged(R"(banner: first {"id":"gone","status":"canceled","reason":"dismissed"})"); },
                                            kHostLimit))
        << log();
    // Logged by another callback of the same dismissal, which may come after.
    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("banner: dismissed"); }, kHostLimit)) << log();

    XClient client(xvfb.display());
    Windows windows;
    EXPECT_TRUE(ostrel::testing::eventually(
        [&] {
            windows = top_level_windows(client, xvfb.display());
            return windows.banner && windows.host;
        },
        kHostLimit));
    if (windows.banner) {
        const xcb_window_t* banner = &*windows.banner;
        // Clicked once it stands still: the entrance slides it in, and it follows the host window.
        auto g = client.geometry(*banner);
        EXPECT_TRUE(ostrel::testing::eventually([&] {
            std::this_thread::sleep_for(300ms);
            const auto now = client.geometry(*banner);
            return std::exchange(g, now) == now;
        }, ostrel::testing::kWaitLimit));
        EXPECT_EQ(g.width(), 380) << "328 px of card and 26 px of shadow on each side at DPI 96";
        // The card's top-right corner sits 16 px inside the host window's,
        // even when the banner came before the host window showed, and the
        // banner is above the host window.
        // A banner that came before the host window moves to its corner once the
        // host window shows, which on a loaded machine comes later.
        auto h = client.geometry(client.root());
        EXPECT_TRUE(ostrel::testing::eventually(
            [&] {
                windows = top_level_windows(client, xvfb.display());
                if (!windows.host) return false;
                h = client.geometry(*windows.host);
                g = client.geometry(*banner);
                return g.right - 26 == h.right - 16 && g.top + 26 == h.top + 16 && windows.banner_above;
            },
            kHostLimit));
        EXPECT_TRUE(windows.host.has_value()) << "no host window";
        EXPECT_EQ(g.right - 26, h.right - 16) << g.left << "," << g.top << " host " << h.left << "," << h.top << " "
                                              << h.width() << "x" << h.height();
        EXPECT_EQ(g.top + 26, h.top + 16);
        EXPECT_TRUE(windows.banner_above) << "the banner is below the host window";
        EXPECT_FALSE(logged("banner: second")) << "nothing answered it yet";
        // One action: its button ends 12 px inside the card's bottom-right corner, 24 px high.
        client.click(g.left + 26 + 328 - 12 - 20, g.bottom - 26 - 12 - 12);
        EXPECT_TRUE(ostrel::testing::eventually([&] { return logged(R"(banner: second {"id":"news","status":"ok","action":"open"})"); },
                                                kHostLimit))
            << log();
        EXPECT_TRUE(ostrel::testing::eventually([&] { return !client.viewable(*banner); }, ostrel::testing::kWaitLimit)) << "faded out";
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);  // whatever the host left of its browsers
}

}  // namespace
