// The host window on an X display as the desktop treats it: the real `ostrel`
// on an Xvfb of its own, in an isolated home. Another client resizes it, an
// XTest drag pulls its edge, the saved frame comes back at the next start, an
// oversized request is held to the screen, the display going away ends the
// host so that the next start gets the profile, and what the screen shows of an
// animated page is what the host composes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/testing/compositing_manager.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host_process.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrel::winsys::Rect;
using ostrel::winsys::testing::CompositingManager;
using ostrel::winsys::testing::XClient;
using ostrel::winsys::testing::Xvfb;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A host start and a web view's first frame can take long on a loaded machine.
bool eventually(const std::function<bool()>& pred) {
    return ostrel::testing::eventually(pred, std::chrono::seconds(150));
}

// The screen's top-level windows that are viewable, bottom of the stack first.
struct ScreenWindow {
    xcb_window_t id;
    std::string name;
    Rect rect;
    std::uint8_t depth;
};
std::vector<ScreenWindow> viewable_windows(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::vector<ScreenWindow> found;
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const auto* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
            auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
            if (name && attributes && g && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                found.push_back({children[i],
                                 std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                             std::size_t(xcb_get_property_value_length(name))),
                                 Rect::from_xywh(g->x, g->y, g->width, g->height), g->depth});
            std::free(name);
            std::free(attributes);
            std::free(g);
        }
        std::free(tree);
    }
    xcb_disconnect(c);
    return found;
}

// The window manager's part, as far as these tests need it: the top-level
// window named "Ostrel" (the first made, when the host has opened more).
std::optional<xcb_window_t> host_window(const std::string& display) {
    std::optional<xcb_window_t> found;
    for (const auto& w : viewable_windows(display))
        if (w.name == "Ostrel" && (!found || w.id < *found)) found = w.id;
    return found;
}

// Resident memory of a process in bytes.
std::uint64_t resident_bytes(pid_t pid) {
    std::uint64_t size = 0, resident = 0;
    std::ifstream(fs::path("/proc") / std::to_string(pid) / "statm") >> size >> resident;
    return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// Whether (x, y) of a w×h window lies under the control session's indicator:
// its orange bars along the edges and its capsule centred near the bottom.
// Both are windows of their own over the host's, which the X server draws in
// its own time after each of the host's presents, so a reading may catch them
// half drawn.
bool under_the_session_indicator(int x, int y, int w, int h) {
    constexpr int bar = 3;
    if (x < bar || y < bar || x >= w - bar || y >= h - bar) return true;
    return y >= h - 80 && y < h - 10 && x >= w / 2 - 180 && x < w / 2 + 180;
}

// How many pixels of the screen's 0xRRGGBB capture differ from the host's own
// frame by more than `tolerance` in a channel, apart from those under the
// session indicator; the frame's see-through pixels (the round corners) are
// taken over the black screen beneath. All of them when the sizes differ.
std::size_t pixels_apart(const ostrel::winsys::Image& frame, const std::vector<std::uint32_t>& screen, int tolerance) {
    if (screen.size() != frame.pixels.size()) return frame.pixels.size() + 1;
    std::size_t apart = 0;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const int x = int(i % std::size_t(frame.width)), y = int(i / std::size_t(frame.width));
        if (under_the_session_indicator(x, y, frame.width, frame.height)) continue;
        const std::uint32_t a = frame.pixels[i], b = screen[i];
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) {
                ++apart;
                break;
            }
    }
    return apart;
}

// Keeps a reading of a w-wide area as `name`.png in the test's folder, so that
// a failure on a loaded machine can be looked at; gives its path.
std::string kept_as_png(const std::vector<std::uint32_t>& px, int w, const std::string& name) {
    ostrel::winsys::Image image{w, int(px.size() / std::size_t(w)), px};
    for (auto& p : image.pixels) p |= 0xFF000000u;
    auto png = ostrel::winsys::encode_png(image);
    const fs::path path = fs::current_path() / (name + ".png");
    if (png) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return path.string();
}

// Where two readings of one w-wide area differ: how many pixels, in which box.
// Both readings are kept under `name`.
std::string where_apart(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after, int w,
                        const std::string& name) {
    if (before.size() != after.size() || w <= 0) return "readings of different sizes";
    std::size_t apart = 0;
    int left = w, top = INT32_MAX, right = -1, bottom = -1;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        ++apart;
        const int x = int(i % std::size_t(w)), y = int(i / std::size_t(w));
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
    if (apart == 0) return "no pixel apart";
    return std::to_string(apart) + " pixels apart, in x " + std::to_string(left) + ".." + std::to_string(right) + ", y " +
           std::to_string(top) + ".." + std::to_string(bottom) + " (kept in " + kept_as_png(before, w, name + "-before") +
           " and " + kept_as_png(after, w, name + "-after") + ")";
}

class DesktopWindow : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb.emplace();
        if (xvfb->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    }
    void TearDown() override { stop_host(); }

    void start_host(const fs::path& executable = OSTREL_EXECUTABLE) {
        log_path = dir.path() / "host.log";
        pid = ostrel::testing::start_host_process(executable, dir.path(), xvfb->display(), log_path);
        ASSERT_GT(pid, 0);
    }
    // Starts the host and waits for its window to show the home page.
    void start_and_find_window(const fs::path& executable = OSTREL_EXECUTABLE) {
        ASSERT_NO_FATAL_FAILURE(start_host(executable));
        ASSERT_TRUE(eventually([&] { return log().find("host window shows the page of app.ostrel.home:") != std::string::npos; }))
            << log();
        ASSERT_TRUE(eventually([&] { return (window = host_window(xvfb->display())).has_value(); }));
        client.emplace(xvfb->display());
    }
    // SIGTERM, and the exit code.
    int stop_host() {
        if (pid <= 0) return -1;
        ::kill(pid, SIGTERM);
        const int code = wait_for_exit();
        ::kill(-pid, SIGKILL);  // whatever the host left of its browsers
        pid = -1;
        return code;
    }
    int wait_for_exit() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string log() { return read_all(log_path); }
    // Takes the host's own frame (`ostrel --cli screenshot`) into `frame`
    // while reading the screen under the host window over and over: how many
    // pixels the reading nearest the frame differs from it by, beyond a
    // tolerance for the control session indicator's pulse between the two.
    std::size_t screen_apart_from_host_frame(ostrel::winsys::Image& frame) {
        const Rect g = client->geometry(*window);
        const fs::path shot = dir.path() / "shot.png";
        const pid_t cli = ostrel::testing::start_host_process(OSTREL_EXECUTABLE, dir.path(), xvfb->display(),
                                                              dir.path() / "cli.log", {"--cli", "screenshot", "-o", shot.string()});
        if (cli <= 0) return SIZE_MAX;
        std::deque<std::vector<std::uint32_t>> screens;
        int status = 0;
        // Only readings that differ from the one before are kept, and the
        // first ones with the latest: on a loaded machine the command runs for
        // seconds, and the host's frame may be from its start, before the
        // control session's border was drawn.
        while (::waitpid(cli, &status, WNOHANG) == 0) {
            auto now = client->pixels(client->root(), g);
            if (!screens.empty() && screens.back() == now) continue;
            screens.push_back(std::move(now));
            if (screens.size() > 64) screens.erase(screens.begin() + 16);  // the first ones stay
        }
        screens.push_back(client->pixels(client->root(), g));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(dir.path() / "cli.log");
        const std::string png = read_all(shot);
        auto taken = ostrel::winsys::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
        if (!taken || taken->width != g.width() || taken->height != g.height()) {
            ADD_FAILURE() << "the host's screenshot is no image of its window's size";
            return SIZE_MAX;
        }
        frame = std::move(*taken);
        std::size_t nearest = SIZE_MAX;
        for (const auto& screen : screens) nearest = std::min(nearest, pixels_apart(frame, screen, 24));
        // On a loaded machine the frame the host composed for its screenshot
        // may reach the screen only after the command has ended: look on
        // until it does (or for a few hundred more captures).
        const std::size_t close_enough = std::size_t(g.width()) * std::size_t(g.height()) / 1000;
        for (int more = 0; more < 300 && nearest > close_enough; ++more)
            nearest = std::min(nearest, pixels_apart(frame, client->pixels(client->root(), g), 24));
        return nearest;
    }
    // Waits for the screen to show the home page whole: its Apps row holds
    // the buttons, with the face colour of the Appearance row's, which is not
    // the page's background right of that row. The page fills in over several
    // frames as it starts (blank, then laid out, then the apps listed), and a
    // screenshot taken meanwhile may hold one that the next present already
    // replaced. A blank page is all one colour: its rows alike are no proof.
    bool home_page_drawn_on_screen() {
        const Rect g = client->geometry(*window);
        // The rows from the Appearance row's top to the Apps row's bottom, in
        // one reading: the background must be read with the buttons.
        constexpr int width = 400, height = 112, row = 32, apps_top = 80;
        return eventually([&] {
            const auto px = client->pixels(client->root(), Rect::from_xywh(g.left + 300, g.top + 190, width, height));
            if (px.size() != std::size_t(width * height)) return false;
            const auto at = [&](int x, int y) { return px[std::size_t(y * width + x)]; };
            std::map<std::uint32_t, std::size_t> counts;
            for (int y = 0; y < row; ++y)
                for (int x = 0; x < 200; ++x) ++counts[at(x, y)];
            const std::uint32_t face = std::ranges::max_element(counts, {}, [](const auto& e) { return e.second; })->first;
            // Right of the Appearance row's last button.
            if (at(390, row / 2) == face) return false;
            std::size_t faces = 0;
            for (int y = apps_top; y < apps_top + row; ++y)
                for (int x = 0; x < 200; ++x) faces += at(x, y) == face;
            return faces > std::size_t(200 * row) / 4;
        });
    }
    // Read while the host writes its state: a file it replaces may go between
    // two steps of the walk, which then ends without it (the callers ask again).
    std::string saved_window_state() {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir.path() / "state", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() == "shell-window-v1.json") return read_all(it->path());
        return {};
    }
    // Whether the saved frame has this size.
    bool saved_size_is(int width, int height) {
        static const std::regex w(R"("width": *([0-9.]+))"), h(R"("height": *([0-9.]+))");
        const std::string text = saved_window_state();
        std::smatch mw, mh;
        return std::regex_search(text, mw, w) && std::regex_search(text, mh, h) && std::stod(mw[1]) == width &&
               std::stod(mh[1]) == height;
    }

    std::optional<Xvfb> xvfb;
    ostrel::testing::TempDir dir;
    std::optional<XClient> client;
    std::optional<xcb_window_t> window;
    fs::path log_path;
    pid_t pid = -1;
};

TEST_F(DesktopWindow, AResizeByAnotherClientLaysThePageOutAgainAndTheFrameComesBackAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start_and_find_window());
    const Rect before = client->geometry(*window);
    // Below the caption and the page bar, left of the middle: the sidebar and
    // the page's heading and settings rows, all at fixed places.
    const Rect fixed = Rect::from_xywh(0, 100, 560, 180);
    // Where the page draws near the window's bottom-right corner: its
    // background, read once the page is drawn whole (before its first frame
    // the window shows black or its own background there). The fixed part
    // also reaches into the Apps row, which the page draws last.
    ASSERT_TRUE(home_page_drawn_on_screen()) << "the home page's apps never showed\n" << log();
    // The page has drawn its text when the heading rows and the settings rows
    // right of the sidebar both hold ink; a frame from before that (blank page)
    // would never match the laid-out page after the resize. The background is
    // read with them: a loaded run once read the window's black from before a
    // page frame there, and a blank white page then counted as ink.
    std::uint32_t page = 0;
    const auto inked = [&](const std::vector<std::uint32_t>& px, int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 200; x < fixed.width(); ++x)
                if (px[std::size_t(y * fixed.width() + x)] != page) ++count;
        return count > 50;
    };
    // The page's own picture, not one the browser scaled from the size next
    // to the page's as that size changed (at the end of the page's load it is
    // given a pixel taller and back): such a picture shows for a few tens of
    // milliseconds before the page's own, and a loaded run that read it twice
    // took it as the page, which the page laid out anew never matched. The
    // 8-pixel gaps above and between the settings rows' buttons hold the
    // background alone, where a scaled picture smears the buttons' edges.
    const auto sharp = [&](const std::vector<std::uint32_t>& px) {
        for (const int gap : {82, 122, 162})
            for (int y = gap; y < gap + 8; ++y)
                for (int x = 300; x < fixed.width(); ++x)
                    if (px[std::size_t(y * fixed.width() + x)] != page) return false;
        return true;
    };
    std::vector<std::uint32_t> shown;
    bool blurred = false;
    ASSERT_TRUE(eventually([&] {
        const std::uint32_t corner = client->pixel(*window, before.width() - 40, before.height() - 40);
        const auto now = client->pixels(*window, fixed);
        const bool whole = corner == page && (corner & 0xFFFFFFu) != 0 &&
                           now.size() == std::size_t(fixed.width() * fixed.height()) && now == shown &&
                           inked(now, 0, 40) && inked(now, 90, 180);
        blurred = whole && !sharp(now);
        page = corner;
        shown = now;
        return whole && !blurred;
    })) << "waited for the home page's text on its own background; the background read " << std::hex << page
        << (blurred ? ", and the page stood still with its settings rows' gaps smeared (kept in " +
                          kept_as_png(shown, fixed.width(), "desktop-window-blurred-" + std::to_string(::getpid())) + ")"
                    : "");

    const int width = before.width() - 120, height = before.height() - 60;
    client->resize(*window, width, height);
    // The page is laid out again at the narrower size: the fixed part shows
    // the same pixels (text not squeezed) and the page reaches the new corner.
    EXPECT_TRUE(eventually([&] {
        return client->pixel(*window, width - 40, height - 40) == page && client->pixels(*window, fixed) == shown;
    })) << "waited for the page's background " << std::hex << page << " at the new corner and the fixed area as before the resize; saw "
        << client->pixel(*window, width - 40, height - 40) << " at the corner, and in the fixed area "
        << where_apart(shown, client->pixels(*window, fixed), fixed.width(), "desktop-window-resize-" + std::to_string(::getpid()))
        << "\n" << log();
    ASSERT_TRUE(eventually([&] { return saved_size_is(width, height); })) << saved_window_state();

    ASSERT_EQ(stop_host(), 0);
    window.reset();
    ASSERT_NO_FATAL_FAILURE(start_and_find_window());
    EXPECT_TRUE(eventually([&] {
        const Rect now = client->geometry(*window);
        return now.width() == width && now.height() == height;
    })) << "the saved frame was not restored: " << saved_window_state();
}

TEST_F(DesktopWindow, DraggingTheRightEdgeResizesTheWindowAndSavesTheFrame) {
    ASSERT_NO_FATAL_FAILURE(start_and_find_window());
    const Rect before = client->geometry(*window);
    const int y = before.top + before.height() / 2;
    client->press(before.right - 3, y);
    for (int step = 1; step <= 10; ++step) client->move(before.right - 3 - step * 10, y);
    client->release();
    const int width = before.width() - 100;
    EXPECT_TRUE(eventually([&] { return client->geometry(*window).width() == width; }))
        << client->geometry(*window).width() << " wide, expected " << width;
    EXPECT_EQ(client->geometry(*window).height(), before.height());
    EXPECT_TRUE(eventually([&] { return saved_size_is(width, before.height()); })) << saved_window_state();
}

TEST_F(DesktopWindow, AResizeTo32000SquareIsHeldToTheScreenWithoutTheMemoryForIt) {
    ASSERT_NO_FATAL_FAILURE(start_and_find_window());
    // Settled: the page's first frames are in.
    const std::uint64_t before = resident_bytes(pid);
    client->resize(*window, 32000, 32000);
    EXPECT_TRUE(eventually([&] { return client->geometry(*window) == Rect::from_xywh(client->geometry(*window).left,
                                                                                      client->geometry(*window).top, 1280, 800); }))
        << "the X window is put back to the screen's size";
    ::sleep(2);  // what the host would allocate for the request, it would have by now
    EXPECT_LT(resident_bytes(pid), before + (100u << 20));
}

TEST_F(DesktopWindow, LosingTheDisplayEndsTheHostWithALogLineAndTheNextStartGetsTheProfile) {
    ASSERT_NO_FATAL_FAILURE(start_and_find_window());
    client.reset();
    xvfb.reset();  // the X server goes
    EXPECT_EQ(wait_for_exit(), 3) << log();
    ::kill(-pid, SIGKILL);
    pid = -1;
    EXPECT_NE(log().find("lost the connection to the X display"), std::string::npos) << log();

    xvfb.emplace();
    ASSERT_FALSE(xvfb->display().empty());
    ASSERT_NO_FATAL_FAILURE(start_and_find_window());
}

// The host beside assets of its own whose home page animates its background
// (an installed copy: the executable finds its assets beside itself).
fs::path host_with_an_animated_home(const fs::path& into, const std::string& animation = "1s steps(60)") {
    const fs::path built = OSTREL_EXECUTABLE;
    std::error_code ec;
    fs::create_hard_link(built, into / "ostrel", ec);
    if (ec) fs::copy_file(built, into / "ostrel", ec);
    if (ec) return {};
    fs::copy(built.parent_path() / "assets", into / "assets", fs::copy_options::recursive, ec);
    if (ec) return {};
    const fs::path page = into / "assets" / "app.ostrel.home" / "pages" / "index" / "index.html";
    std::string html = read_all(page);
    const auto head_end = html.find("</head>");
    if (head_end == std::string::npos) return {};
    html.insert(head_end, "<style>@keyframes glow { from { background: #000 } to { background: #f00 } }"
                          " body { animation: glow " + animation + " infinite }</style>");
    std::ofstream(page, std::ios::trunc) << html;
    return into / "ostrel";
}

TEST_F(DesktopWindow, AnAnimatedPageReachesTheScreenWithNoInput) {
    ostrel::testing::TempDir install;
    const fs::path executable = host_with_an_animated_home(install.path());
    ASSERT_FALSE(executable.empty()) << "could not set up the host's copy";
    ASSERT_NO_FATAL_FAILURE(start_and_find_window(executable));
    const Rect g = client->geometry(*window);
    // The page's background near the window's bottom-right corner, as the X
    // server shows it: distinct pictures keep coming with nothing pressed.
    std::size_t changes = 0;
    std::uint32_t last = client->pixel(*window, g.width() - 40, g.height() - 40);
    EXPECT_TRUE(eventually([&] {
        const std::uint32_t now = client->pixel(*window, g.width() - 40, g.height() - 40);
        if (now != last) ++changes;
        last = now;
        return changes >= 20;
    })) << "only " << changes << " distinct frames\n" << log();
}

TEST_F(DesktopWindow, TheScreenShowsTheHostsOwnFramesOfAnAnimatedPage) {
    ostrel::testing::TempDir install;
    // A colour every two seconds: long enough to be caught by both captures
    // on two loaded cores, where the screen's readings came up to a second
    // apart. A reading at that colour a cycle later may not match: the
    // screen may show it from the browser's live frames one time and from a
    // screenshot of the page the next, which differ by a few thousand pixels
    // at the edges of the text and the buttons.
    const fs::path executable = host_with_an_animated_home(install.path(), "12s steps(6)");
    ASSERT_FALSE(executable.empty()) << "could not set up the host's copy";
    ASSERT_NO_FATAL_FAILURE(start_and_find_window(executable));
    const Rect g = client->geometry(*window);
    ASSERT_TRUE(home_page_drawn_on_screen()) << "the home page's apps never showed\n" << log();
    std::set<std::uint32_t> page_colours;
    // Three rounds, and a few more until the host's frames held two colours.
    for (int round = 0; round < 3 || (page_colours.size() < 2 && round < 8); ++round) {
        // The antialiased corners are all that may differ more.
        ostrel::winsys::Image frame;
        EXPECT_LE(screen_apart_from_host_frame(frame), std::size_t(g.width() * g.height()) / 1000)
            << "round " << round << ": the screen differs from the host's own frame\n" << log();
        ASSERT_FALSE(frame.empty());
        page_colours.insert(frame.at(g.width() - 40, g.height() - 40) & 0xFFFFFF);
        // The next round after the page's next colour, or the one after
        // that: a round that began at a change and a command that took one
        // cycle of the animation would take every frame at one phase of it.
        std::uint32_t shown = client->pixel(*window, g.width() - 40, g.height() - 40);
        for (int change = 0; change <= round % 2; ++change)
            ASSERT_TRUE(eventually([&] {
                const std::uint32_t now = client->pixel(*window, g.width() - 40, g.height() - 40);
                return now != std::exchange(shown, now);
            }));
    }
    EXPECT_GE(page_colours.size(), 2u) << "the page did not animate";
}

TEST_F(DesktopWindow, TheShellsPeekIsAWindowOfItsOwnShownWholeAboveTheHostAndTakesAClick) {
    ASSERT_NO_FATAL_FAILURE(start_and_find_window());
    const Rect g = client->geometry(*window);
    // The sidebar's toggle in the caption collapses it to its icon column,
    // whose own toggle then shows where the caption was blank.
    const Rect column_toggle = Rect::from_xywh(14, 8, 16, 16);
    const std::uint32_t caption = client->pixel(*window, 60, 4);
    // Clicked once it is drawn, as a person would: the caption shows no toggle
    // until the sidebar's model reaches the chrome.
    const Rect toggle = Rect::from_xywh(200, 8, 16, 16);
    ASSERT_TRUE(eventually([&] {
        const auto px = client->pixels(*window, toggle);
        return std::ranges::any_of(px, [&](std::uint32_t p) { return p != caption; });
    })) << "no sidebar toggle in the caption";
    const auto collapsed = [&] {
        const auto px = client->pixels(*window, column_toggle);
        return std::ranges::any_of(px, [&](std::uint32_t p) { return p != caption; });
    };
    // A person clicks again when the first click of a starting host shows
    // nothing; the log then says what became of each click.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        const Rect at = client->geometry(*window);
        client->click(at.left + 208, at.top + 16);
        shown = ostrel::testing::eventually(collapsed, std::chrono::seconds(20));
    }
    ASSERT_TRUE(shown || eventually(collapsed)) << "the sidebar did not collapse\n" << log();
    // Resting on that toggle opens the peek: a window of its own over the
    // host's left side, above it.
    client->move(g.left + 22, g.top + 16);
    std::optional<ScreenWindow> peek;
    ASSERT_TRUE(eventually([&] {
        const auto all = viewable_windows(xvfb->display());
        const auto host = std::ranges::find_if(all, [&](const ScreenWindow& w) { return w.id == *window; });
        const auto found = std::find_if(host, all.end(), [&](const ScreenWindow& w) {
            return w.id != *window && w.rect.left == g.left && w.rect.top == g.top && w.rect.height() == g.height();
        });
        if (found != all.end()) peek = *found;
        return peek.has_value();
    })) << "no peek above the host window";
    EXPECT_GT(peek->rect.width(), 100);
    // The pointer rests on the peek's empty lower part, away from its toggle's
    // tooltip; once it has slid out and settled, the screen shows it as the
    // host composes it.
    client->move(g.left + 80, g.top + 400);
    std::vector<std::uint32_t> last;
    int same = 0;
    ASSERT_TRUE(eventually([&] {
        auto now = client->pixels(client->root(), g);
        same = now == last ? same + 1 : 0;
        last = std::move(now);
        return same >= 20;
    })) << "the screen never settled";
    ostrel::winsys::Image frame;
    const std::size_t apart = screen_apart_from_host_frame(frame);
    EXPECT_LE(apart, std::size_t(g.width() * g.height()) / 1000) << apart << " pixels apart\n" << log();
    EXPECT_TRUE(client->viewable(peek->id)) << "the peek stays open";

    // A click on its About row reaches the peek, which opens that page.
    client->click(g.left + 80, g.top + 111);
    EXPECT_TRUE(eventually([&] { return log().find("home: about shown") != std::string::npos; })) << log();
}

TEST_F(DesktopWindow, TheHostWindowsRoundCornersShowTheDesktopBeneathWithAndWithoutACompositingManager) {
    XClient desktop(xvfb->display());
    desktop.set_background(0x40A040);
    ASSERT_NO_FATAL_FAILURE(start_and_find_window());
    const Rect g = client->geometry(*window);
    // The screen at each corner pixel of the window is the desktop's; a few
    // pixels in along the diagonal it is the window's.
    const auto corners_show_the_desktop = [&](std::uint32_t desktop_colour) {
        for (const auto& [x, y, dx, dy] : {std::array{g.left, g.top, 1, 1}, {g.right - 1, g.top, -1, 1},
                                           {g.left, g.bottom - 1, 1, -1}, {g.right - 1, g.bottom - 1, -1, -1}})
            if (client->pixel(client->root(), x, y) != desktop_colour ||
                client->pixel(client->root(), x + 6 * dx, y + 6 * dy) == desktop_colour)
                return false;
        return true;
    };
    EXPECT_TRUE(eventually([&] { return corners_show_the_desktop(0x40A040); }))
        << std::hex << client->pixel(client->root(), g.left, g.top);

    // A compositing manager draws the desktop itself (its own colour): the
    // corners show that.
    CompositingManager manager(xvfb->display());
    ASSERT_TRUE(eventually([&] { return client->selection_owned("_NET_WM_CM_S0"); })) << "xcompmgr did not start";
    EXPECT_TRUE(eventually([&] {
        const std::uint32_t beside = client->pixel(client->root(), g.left - 4, g.top - 4);
        return corners_show_the_desktop(beside);
    })) << std::hex << client->pixel(client->root(), g.left, g.top) << " at the corner, "
        << client->pixel(client->root(), g.left - 4, g.top - 4) << " beside the window";
}

TEST_F(DesktopWindow, UnderACompositingManagerTheSeeThroughIndicatorIsBlendedAndTheScreenShowsTheHostsOwnFrame) {
    CompositingManager manager(xvfb->display());
    {
        XClient watcher(xvfb->display());
        ASSERT_TRUE(eventually([&] { return watcher.selection_owned("_NET_WM_CM_S0"); })) << "xcompmgr did not start";
    }
    ASSERT_NO_FATAL_FAILURE(start_and_find_window());
    const Rect g = client->geometry(*window);
    ASSERT_TRUE(home_page_drawn_on_screen()) << "the home page's apps never showed\n" << log();
    ostrel::winsys::Image frame;
    EXPECT_LE(screen_apart_from_host_frame(frame), std::size_t(g.width() * g.height()) / 1000) << log();
    // The control session's pulsing frame over the host is a 32-bit window
    // that the manager blends, not one cut to its pixels. Its thread maps it
    // in its own time, which may be after the command has ended. The session
    // ends once idle, and on a loaded machine the comparison above can outlast
    // that: one more command keeps a session, and so its frame, up.
    const pid_t cli = ostrel::testing::start_host_process(OSTREL_EXECUTABLE, dir.path(), xvfb->display(),
                                                          dir.path() / "cli.log", {"--cli", "windows"});
    ASSERT_GT(cli, 0);
    int status = 0;
    ::waitpid(cli, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(dir.path() / "cli.log");
    std::string seen;
    EXPECT_TRUE(eventually([&] {
        seen.clear();
        bool found = false;
        for (const auto& w : viewable_windows(xvfb->display())) {
            found = found || (w.id != *window && w.rect == g && w.depth == 32);
            seen += " \"" + w.name + "\" " + std::to_string(w.rect.width()) + "x" + std::to_string(w.rect.height()) + "+" +
                    std::to_string(w.rect.left) + "+" + std::to_string(w.rect.top) + " depth " + std::to_string(w.depth) + ";";
        }
        return found;
    })) << "waited for a 32-bit window over the host's " << g.width() << "x" << g.height() << "+" << g.left << "+" << g.top
        << "; the screen's viewable windows:" << seen << "\n" << log();
}

}  // namespace
