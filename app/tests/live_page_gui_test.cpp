// A page's changes on the X display of the real `ostrel`, on an Xvfb of its
// own: the home app is a counter that a press increments and that paints its
// count as the page's colour. Each of 100 clicks (XTest) must show its count
// on the screen before the next one is made, so every change of the page
// reaches the display, however the machine is loaded.
#include <gtest/gtest.h>
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>

#include "host_process.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::winsys::testing::XClient;

constexpr std::chrono::seconds kHostLimit{150};
// Long enough for any load; a count that never shows fails at once after it.
constexpr std::chrono::seconds kCountLimit{60};
constexpr int kClicks = 100;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The page's colour for a count (the fixture's paint()): red steps with the
// ones, blue with the tens.
std::uint32_t count_colour(int count) {
    const std::uint32_t red = 40 + std::uint32_t(count % 10) * 20;
    const std::uint32_t blue = 40 + std::uint32_t(count / 10) * 18;
    return red << 16 | 200u << 8 | blue;
}

// Colours compare per channel within a few steps: what the engine encodes a
// frame in may round a flat colour, never by half a step.
bool same_colour(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > 6 || d < -6) return false;
    }
    return true;
}

// A point of the screen showing `colour`, inset from the top-left corner of
// the region that shows it (away from the count's digits in its middle).
std::optional<std::pair<int, int>> find_colour(XClient& client, std::uint32_t colour) {
    const auto root = client.geometry(client.root());
    const auto pixels = client.pixels(client.root(), root);
    if (pixels.empty()) return std::nullopt;
    for (int y = 0; y + 40 < root.height(); y += 4)
        for (int x = 0; x + 40 < root.width(); x += 4) {
            auto at = [&](int dx, int dy) { return pixels[std::size_t(y + dy) * std::size_t(root.width()) + std::size_t(x + dx)]; };
            if (same_colour(at(0, 0), colour) && same_colour(at(40, 0), colour) && same_colour(at(0, 40), colour) &&
                same_colour(at(40, 40), colour))
                return std::pair{x + 20, y + 20};
        }
    return std::nullopt;
}

// The count whose colour fills a 41-pixel square of `image`, or -1.
int shown_count(const ostrel::winsys::Image& image) {
    for (int y = 0; y + 40 < image.height; y += 4)
        for (int x = 0; x + 40 < image.width; x += 4)
            for (int count = 0; count <= kClicks; ++count) {
                const std::uint32_t c = count_colour(count);
                if (same_colour(image.at(x, y), c) && same_colour(image.at(x + 40, y), c) &&
                    same_colour(image.at(x, y + 40), c) && same_colour(image.at(x + 40, y + 40), c))
                    return count;
            }
    return -1;
}

// What the host itself holds when the display lags: its own composed frame of
// the window (`--cli screenshot`). A frame with the missing count means the
// page changed and its picture stopped short of the display; the older count
// means the press never changed the page.
std::string host_frame_report(const fs::path& host, const fs::path& home, const std::string& display) {
    const fs::path shot = home / "lagging.png";
    const fs::path cli_log = home / "lagging-cli.log";
    const pid_t cli = ostrel::testing::start_host_process(host, home, display, cli_log, {"--cli", "screenshot", "-o", shot.string()});
    if (cli <= 0) return "the host's screenshot could not be asked";
    int status = 0;
    ::waitpid(cli, &status, 0);
    std::ostringstream out;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out << "the host's screenshot failed (status " << status << "): " << read_all(cli_log);
        return out.str();
    }
    const std::string png = read_all(shot);
    auto image = ostrel::winsys::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    if (!image) return "the host's screenshot is no image";
    const int count = shown_count(*image);
    out << "the host's own frame of its window (" << image->width << "x" << image->height << ") shows ";
    if (count < 0) out << "no count's colour";
    else out << "count " << count;
    return out.str();
}

TEST(LivePageGui, EveryCountOfAHundredClicksReachesTheDisplay) {
    ostrel::winsys::testing::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    ostrel::testing::TempDir dir;
    const fs::path host = dir.path() / "host";
    ASSERT_TRUE(fs::exists(OSTREL_EXECUTABLE)) << "no built ostrel";
    std::error_code ec = ostrel::testing::copy_host(OSTREL_EXECUTABLE, host);
    ASSERT_FALSE(ec) << ec.message();
    const fs::path home_app = host / "assets/app.ostrel.home";
    fs::remove_all(home_app, ec);
    fs::copy(LIVE_PAGE_FIXTURE, home_app, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    // A development run: the bundled home app is installed afresh from these assets.
    ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1);
    const fs::path log_path = dir.path() / "host.log";
    const pid_t pid = ostrel::testing::start_host_process(host / "ostrel", dir.path(), xvfb.display(), log_path);
    ASSERT_GT(pid, 0);
    auto log = [&] { return read_all(log_path); };

    XClient client(xvfb.display());
    std::optional<std::pair<int, int>> point;
    EXPECT_TRUE(ostrel::testing::eventually([&] { return (point = find_colour(client, count_colour(0))).has_value(); },
                                            kHostLimit))
        << "the counter page never showed\n" << log();
    if (point) {
        const auto [x, y] = *point;
        int shown = 0;
        std::uint32_t last = 0;
        for (int count = 1; count <= kClicks; ++count) {
            client.click(x, y);
            const bool seen = ostrel::testing::eventually(
                [&] { return same_colour(last = client.pixel(client.root(), x, y), count_colour(count)); }, kCountLimit);
            if (!seen) {
                const std::string frame = host_frame_report(host / "ostrel", dir.path(), xvfb.display());
                ADD_FAILURE() << "count " << count << ": " << frame << "; the display then shows #" << std::hex
                              << client.pixel(client.root(), x, y);
                break;
            }
            shown = count;
        }
        EXPECT_EQ(shown, kClicks) << "count " << shown + 1 << " never reached the display (it shows #" << std::hex
                                  << last << ", the count's colour is #" << count_colour(shown + 1) << ")\n"
                                  << log();
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);  // whatever the host left of its browsers
}

}  // namespace
