// The media preview of the real `ostrel` on an Xvfb of its own: the home
// app's logic previews two images; the preview window reports that it is
// shown, a click in its right part steps to the second image, which reaches
// the logic's change listener, and a click past the last image ends it. A host
// ended while its preview is open closes it, joins its thread and exits 0.
#include <gtest/gtest.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "host_process.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/temp_dir.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;
using ostrel::winsys::testing::XClient;

constexpr std::chrono::seconds kHostLimit{150};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The top-level window that covers the whole screen: the preview.
std::optional<xcb_window_t> screen_window(XClient& client, const std::string& display) {
    const auto screen = client.geometry(client.root());
    return ostrel::testing::top_level_window(client, display, [&](xcb_window_t w) {
        const auto g = client.geometry(w);
        return g.width() == screen.width() && g.height() == screen.height();
    });
}

// A host copy whose home app previews the two images at launch, under `dir`.
void prepare_host(const fs::path& dir) {
    const fs::path host = dir / "host";
    ASSERT_TRUE(fs::exists(OSTREL_EXECUTABLE)) << "no built ostrel";
    std::error_code ec = ostrel::testing::copy_host(OSTREL_EXECUTABLE, host);
    ASSERT_FALSE(ec) << ec.message();
    for (const char* name : {"logic.js", "first.png", "second.png"}) {
        fs::copy_file(fs::path(MEDIA_PREVIEW_FIXTURE) / name, host / "assets/app.ostrel.home" / name,
                      fs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << name << ": " << ec.message();
    }
    // A development run: the bundled home app is installed afresh from these assets.
    ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1);
}

TEST(MediaPreviewGui, TwoImagesArePresentedSteppedAndEnded) {
    ostrel::winsys::testing::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    ostrel::testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(prepare_host(dir.path()));
    const fs::path host = dir.path() / "host";
    const fs::path log_path = dir.path() / "host.log";
    const pid_t pid = ostrel::testing::start_host_process(host / "ostrel", dir.path(), xvfb.display(), log_path);
    ASSERT_GT(pid, 0);
    auto log = [&] { return read_all(log_path); };
    auto logged = [&](const std::string& line) { return log().find(line) != std::string::npos; };

    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged(R"(preview: presented {"status":"presented"})"); },
                                            kHostLimit))
        << log();
    XClient client(xvfb.display());
    std::optional<xcb_window_t> preview;
    EXPECT_TRUE(ostrel::testing::eventually([&] { return (preview = screen_window(client, xvfb.display())).has_value(); },
                                            kHostLimit));
    if (preview) {
        const auto g = client.geometry(*preview);
        const auto right = [&] { client.click(g.left + g.width() * 9 / 10, g.top + g.height() / 2); };
        right();
        EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("preview: change 1 second.png"); }, kHostLimit))
            << log();
        EXPECT_FALSE(logged("preview: completed")) << log();
        right();  // past the last image in the `next` mode
        EXPECT_TRUE(ostrel::testing::eventually(
            [&] {
                return logged(
                    R"(preview: completed {"reason":"completed","index":1,"source":{"path":"second.png","type":"image"}})");
            },
            kHostLimit))
            << log();
    }
    EXPECT_FALSE(logged("preview: threw")) << log();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);  // whatever the host left of its browsers
}

TEST(MediaPreviewGui, AHostEndedWithAnOpenPreviewExitsCleanly) {
    ostrel::winsys::testing::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    ostrel::testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(prepare_host(dir.path()));
    const fs::path log_path = dir.path() / "host.log";
    const pid_t pid =
        ostrel::testing::start_host_process(dir.path() / "host" / "ostrel", dir.path(), xvfb.display(), log_path);
    ASSERT_GT(pid, 0);
    XClient client(xvfb.display());
    EXPECT_TRUE(ostrel::testing::eventually([&] { return screen_window(client, xvfb.display()).has_value(); }, kHostLimit))
        << read_all(log_path);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << read_all(log_path);
}

}  // namespace
