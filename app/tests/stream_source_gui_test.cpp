// A stream source in the real `ostrel` on an Xvfb of its own: the home app's
// page mounts a native video without a source, its logic gives the video the
// bundle's clip (made here by ffmpeg: four seconds of red) through the "url"
// stream provider and plays it. The clip's red shows in the video's place on
// screen, the stream reports its duration and its end to the player, and the
// page hears "ended"; an unknown provider and a missing file are refused.
#include <gtest/gtest.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "host_process.h"
#include "x_windows.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

constexpr std::chrono::seconds kHostLimit{150};

bool reddish(std::uint32_t rgb) { return (rgb >> 16 & 0xFF) > 200 && (rgb >> 8 & 0xFF) < 60 && (rgb & 0xFF) < 60; }

TEST(StreamSourceGui, TheBundlesClipPlaysAsAStreamOnThePagesVideoAndEnds) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    ostrel::winsys::testing::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    ostrel::testing::TempDir dir;
    const fs::path host = dir.path() / "host";
    const fs::path fixture = STREAM_SOURCE_FIXTURE;
    ASSERT_TRUE(fs::exists(OSTREL_EXECUTABLE)) << "no built ostrel";
    std::error_code ec = ostrel::testing::copy_host(OSTREL_EXECUTABLE, host);
    ASSERT_FALSE(ec) << ec.message();
    const fs::path home_app = host / "assets/app.ostrel.home";
    fs::copy_file(fixture / "logic.js", home_app / "logic.js", fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::copy_file(fixture / "index.html", home_app / "pages/index/index.html", fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string make_clip = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=160x120:r=15:d=4 -c:v libvpx "
                                  "-b:v 200k '" + (home_app / "clip.webm").string() + "'";
    ASSERT_EQ(std::system(make_clip.c_str()), 0) << "ffmpeg could not make the clip";
    // A development run: the bundled home app is installed afresh from these assets.
    ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1);
    const fs::path log_path = dir.path() / "host.log";
    const pid_t pid = ostrel::testing::start_host_process(host / "ostrel", dir.path(), xvfb.display(), log_path);
    ASSERT_GT(pid, 0);
    auto log = [&] { return read_all(log_path); };
    auto logged = [&](const std::string& line) { return log().find(line) != std::string::npos; };

    ostrel::winsys::testing::XClient client(xvfb.display());
    std::optional<xcb_window_t> window;
    EXPECT_TRUE(ostrel::testing::eventually(
        [&] { return (window = ostrel::testing::window_titled(client, xvfb.display(), "Ostrel")).has_value(); }, kHostLimit));
    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("stream: started"); }, kHostLimit)) << log();
    // The video lies 20 pixels into the page, which starts right of the
    // sidebar (148 px) and below the caption band and page bar (32 + 38 px).
    if (window) {
        std::uint32_t seen = 0;
        EXPECT_TRUE(ostrel::testing::eventually(
            [&] { return reddish(seen = client.pixel(*window, 148 + 20 + 160, 70 + 20 + 120)); }, kHostLimit))
            << "the video's centre stayed " << std::hex << seen;
    }
    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("stream: page event ended"); }, kHostLimit)) << log();
    // The host logs the end it reported after the page may have logged it.
    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("stream ended reported component_id=stream"); },
                                            kHostLimit))
        << log();
    const auto text = log();
    EXPECT_NE(text.find("stream: unknown provider 1003 Stream provider not found: rtsp"), std::string::npos) << text;
    EXPECT_NE(text.find("Stream provider start failed: stream source not found: ov://userdata/none.webm"),
              std::string::npos)
        << text;
    const auto duration = text.find("stream duration reported component_id=stream duration_ms=4000");
    const auto ended = text.find("stream ended reported component_id=stream");
    EXPECT_NE(duration, std::string::npos) << text;
    EXPECT_NE(ended, std::string::npos) << text;
    EXPECT_LT(duration, ended);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);  // whatever the host left of its browsers
}

}  // namespace
