// The shell as a user sees it: the real `ostrel` on an Xvfb of its own, in an
// isolated home; its window is read back pixel by pixel and clicked through
// XTest, and what the mini-app's logic logs tells what happened.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>
#include <gtest/gtest.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the build put the executable; its assets sit beside it.
fs::path ostrel_path() { return fs::path(OSTREL_EXECUTABLE); }

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// The X11 client of the test: finds the host's top-level window and reads it.
class Screen {
public:
    explicit Screen(const std::string& display) : display_(display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~Screen() { xcb_disconnect(conn_); }

    // The mapped top-level window named `title`, if any.
    std::optional<xcb_window_t> window_titled(const std::string& title) {
        auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        if (!tree) return std::nullopt;
        std::optional<xcb_window_t> found;
        const auto* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* name = xcb_get_property_reply(
                conn_, xcb_get_property(conn_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
            if (name) {
                const std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                                       std::size_t(xcb_get_property_value_length(name)));
                if (text == title && client_.viewable(children[i])) found = children[i];
                std::free(name);
            }
        }
        std::free(tree);
        return found;
    }
    ostrel::winsys::Rect geometry(xcb_window_t w) { return client_.geometry(w); }
    // A window's pixels as the screen shows them, with what lies over it (a
    // notice, a menu): the server keeps the window's own pixels beneath those,
    // so reading the window itself gives only its own.
    std::uint32_t pixel(xcb_window_t w, int x, int y) {
        const auto g = geometry(w);
        return client_.pixel(root_, g.left + x, g.top + y);
    }
    std::vector<std::uint32_t> pixels(xcb_window_t w, const ostrel::winsys::Rect& r) {
        const auto g = geometry(w);
        return client_.pixels(root_, {g.left + r.left, g.top + r.top, g.left + r.right, g.top + r.bottom});
    }
    void click_in(xcb_window_t w, int x, int y) {
        const auto g = geometry(w);
        client_.click(g.left + x, g.top + y);
    }
    void right_click_in(xcb_window_t w, int x, int y) {
        const auto g = geometry(w);
        client_.move(g.left + x, g.top + y);
        xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, root_, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, root_, 0, 0, 0);
        client_.sync();
    }
    // The topmost mapped top-level window other than `except` that holds the
    // screen point, such as a popup menu.
    std::optional<xcb_window_t> window_over(int x, int y, xcb_window_t except) {
        auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        if (!tree) return std::nullopt;
        std::optional<xcb_window_t> found;
        const auto* children = xcb_query_tree_children(tree);
        for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && !found; --i) {
            if (children[i] == except || !client_.viewable(children[i])) continue;
            const auto g = client_.geometry(children[i]);
            if (x >= g.left && x < g.right && y >= g.top && y < g.bottom) found = children[i];
        }
        std::free(tree);
        return found;
    }
    // The mapped top-level windows and where they are, for a failure message.
    std::string top_levels() {
        auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        if (!tree) return "no window tree\n";
        std::ostringstream out;
        const auto* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (!client_.viewable(children[i])) continue;
            const auto g = client_.geometry(children[i]);
            out << "window " << children[i] << " at " << g.left << "," << g.top << " " << g.width() << "x"
                << g.height() << "\n";
        }
        std::free(tree);
        return out.str();
    }
    // Writes the root window as a PNG.
    bool save_png(const fs::path& path) {
        const auto g = client_.geometry(root_);
        auto* img = xcb_get_image_reply(conn_,
                                        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                                                      std::uint16_t(g.width()), std::uint16_t(g.height()), ~0u),
                                        nullptr);
        if (!img) return false;
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, g.width());
        auto* surface = cairo_image_surface_create_for_data(xcb_get_image_data(img), CAIRO_FORMAT_RGB24, g.width(),
                                                            g.height(), stride);
        const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        std::free(img);
        return ok;
    }

private:
    std::string display_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    ostrel::winsys::testing::XClient client_{display_};
};

// A host start and a web view's first frame can take long on a loaded machine.
constexpr std::chrono::seconds kHostLimit{150};

bool eventually(const std::function<bool()>& pred) { return ostrel::testing::eventually(pred, kHostLimit); }

// One host on one display, in a home of its own.
class ShellGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        screen.emplace(xvfb.display());
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        // Whatever the host left of its browsers goes with the process group.
        if (pid > 0) ::kill(-pid, SIGKILL);
    }

    // The host's state folder, made before the host starts.
    fs::path app_state() {
        const fs::path state = dir.path() / "state" / "data" / "app_state";
        fs::create_directories(state);
        return state;
    }

    // The user's Pins as the shell state keeps them, written before the host starts.
    void pin_ovapp(const std::string& app_id) {
        std::ofstream(app_state() / "shell-pins-v1.json")
            << R"({"version":1,"items":[{"kind":"ovapp","key":")" << app_id << R"("}]})";
    }

    void start_host(const fs::path& executable = ostrel_path()) {
        log_path = dir.path() / "host.log";
        pid = ostrel::testing::start_host_process(executable, dir.path(), xvfb.display(), log_path);
        ASSERT_GT(pid, 0);
    }
    std::string log() { return read_all(log_path); }

    bool log_has(const std::string& line, std::size_t times = 1) { return count_of(log(), line) >= times; }

    // For a failure message: the host's windows as `ostrel --cli windows` lists
    // them and as the X server has them, then the host's log.
    std::string windows_and_log() {
        const fs::path out = dir.path() / "cli-windows.txt";
        const pid_t cli = ostrel::testing::start_host_process(ostrel_path(), dir.path(), xvfb.display(),
                                                              dir.path() / "cli.log", {"--cli", "windows"}, out);
        int status = 0;
        if (cli > 0) ::waitpid(cli, &status, 0);
        return "the host's windows:\n" + read_all(out) + read_all(dir.path() / "cli.log") + "on the X server:\n" +
               screen->top_levels() + log();
    }

    ostrel::winsys::testing::Xvfb xvfb;
    ostrel::testing::TempDir dir;
    std::optional<Screen> screen;
    fs::path log_path;
    pid_t pid = -1;
};

// Colours the chrome paints (light theme).
constexpr std::uint32_t kWhite = 0xFFFFFF;

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 12) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    }
    return true;
}

// Whether any pixel of the row segment differs from the background by much:
// something (text, an icon) is drawn there. The segment is read at once: a
// pixel a request made a poll slow enough on a loaded machine to miss a notice
// that shows for three seconds.
bool drawn_between(Screen& s, xcb_window_t w, int y, int x0, int x1, std::uint32_t background) {
    for (const auto pixel : s.pixels(w, {x0, y, x1, y + 1}))
        if (!near(pixel, background, 40)) return true;
    return false;
}

TEST_F(ShellGui, TheHomePageShowsInItsShellAndTheRefreshButtonRefreshesIt) {
    start_host();
    ASSERT_TRUE(eventually([&] { return log_has("host window shows the page of app.ostrel.home:"); }))
        << log();
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(eventually([&] { return (window = screen->window_titled("Ostrel")).has_value(); }));
    const auto g = screen->geometry(*window);
    ASSERT_GT(g.width(), 600);
    ASSERT_GT(g.height(), 400);
    // Before any input, the shown window's width puts the layout in the wide
    // size class: it was sized while hidden, and used to wait for a click.
    // The home app shows in the main ui.json declares for it, "home".
    EXPECT_TRUE(eventually([&] { return log_has("windows surface layout: main=home asides= on_screen= floats=0 class=2"); }))
        << log();

    // The sidebar (148 px), the caption band (32 px) and the page bar (38 px)
    // frame the page: the sidebar is not the page's white, and its home entry
    // is drawn in its first row.
    ASSERT_TRUE(eventually([&] { return !near(screen->pixel(*window, 20, g.height() - 20), kWhite, 4); }))
        << "no sidebar";
    const std::uint32_t sidebar = screen->pixel(*window, 20, g.height() - 20);
    // The sidebar's rows and the bars come with the shell's model, which may
    // reach the chrome after its background is drawn.
    EXPECT_TRUE(eventually([&] { return drawn_between(*screen, *window, 50, 20, 140, sidebar); }))
        << "no home entry in the sidebar";
    // The page bar's title "Home" is drawn around the middle of the bar.
    const int page_mid = 148 + (g.width() - 148) / 2;
    EXPECT_TRUE(eventually([&] { return drawn_between(*screen, *window, 51, page_mid - 30, page_mid + 30, kWhite); }))
        << "no page title";
    // The caption buttons sit at the right of the caption band.
    EXPECT_TRUE(eventually([&] {
        const std::uint32_t band = screen->pixel(*window, g.width() - 200, 16);
        return drawn_between(*screen, *window, 16, g.width() - 140, g.width() - 4, band);
    })) << "no caption buttons";

    const auto shots = fs::path(std::getenv("OSTREL_SCREENSHOT_DIR") ? std::getenv("OSTREL_SCREENSHOT_DIR")
                                                                      : dir.path().c_str());
    EXPECT_TRUE(screen->save_png(shots / "shell-home.png"));

    // The page bar's refresh button, left in the bar, starts the page's pull-down refresh.
    ASSERT_TRUE(eventually([&] { return log_has("home: index onLoad"); })) << log();
    screen->click_in(*window, 148 + 18, 32 + 19);
    EXPECT_TRUE(eventually([&] { return log_has("home: index onPullDownRefresh"); })) << log();
}

TEST_F(ShellGui, APinnedMiniAppThatDoesNotRunOpensFromItsSidebarEntry) {
    pin_ovapp("app.ostrel.notes");
    start_host();
    ASSERT_TRUE(eventually([&] { return log_has("host window shows the page of app.ostrel.home:"); }))
        << log();
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(eventually([&] { return (window = screen->window_titled("Ostrel")).has_value(); }));
    EXPECT_FALSE(log_has("notes: onLaunch")) << "the pinned app started with the host";

    // The Pins lead the sidebar: the pinned app's tile is the first row.
    ASSERT_TRUE(eventually([&] { return drawn_between(*screen, *window, 50, 12, 36, screen->pixel(*window, 4, 50)); }))
        << "no pinned entry";
    screen->click_in(*window, 24, 50);
    EXPECT_TRUE(eventually([&] { return log_has("notes: onLaunch"); })) << windows_and_log();
    EXPECT_TRUE(eventually([&] { return log_has("host window shows the page of app.ostrel.notes:"); })) << log();
}

TEST_F(ShellGui, AnUnreadablePinsFileIsSetAsideAndTheHostStartsWithoutPins) {
    const fs::path state = dir.path() / "state" / "data" / "app_state";
    fs::create_directories(state);
    std::ofstream(state / "shell-pins-v1.json.invalid") << "an earlier bad file";
    const std::string damaged = R"({"version":1,"items":[{"kind":"ovapp","key":"app.ostrel.notes"})";
    std::ofstream(state / "shell-pins-v1.json") << damaged;
    start_host();
    ASSERT_TRUE(eventually([&] { return log_has("host window shows the page of app.ostrel.home:"); })) << log();
    EXPECT_TRUE(log_has("shell state restored with 0 Pin(s)")) << log();
    EXPECT_FALSE(fs::exists(state / "shell-pins-v1.json"));
    EXPECT_EQ(read_all(state / "shell-pins-v1.json.invalid.1"), damaged) << "set aside under the next free name";
    EXPECT_EQ(read_all(state / "shell-pins-v1.json.invalid"), "an earlier bad file");
}

// On a loopback port nothing listens at: the host's fetch of its favicon is refused at once.
constexpr const char* kOneBookmark =
    R"({"version":1,"groups":[],"entries":[{"id":"b1-0","url":"http://127.0.0.1:9/","title":"E","createdAtMs":1}]})";

// A save of the bookmarks cut short after the file went to its backup: the
// host's start restores it and reads the store.
TEST_F(ShellGui, TheHostReadsTheBookmarkStoreAtStartRestoringACutSave) {
    const fs::path state = app_state();
    const std::string saved = kOneBookmark;
    std::ofstream(state / "browser-bookmarks.json.bak") << saved;
    start_host();
    ASSERT_TRUE(eventually([&] { return log_has("browser bookmarks loaded: 1 bookmark(s) in 0 group(s)"); })) << log();
    EXPECT_EQ(read_all(state / "browser-bookmarks.json"), saved);
    EXPECT_FALSE(fs::exists(state / "browser-bookmarks.json.bak"));
}

// A bookmark Pin leads the sidebar; "Unpin" in its menu takes it out of the
// stored Pins and the sidebar, and the bookmark itself stays.
TEST_F(ShellGui, ABookmarkPinUnpinnedFromItsSidebarMenuLeavesThePinsAndKeepsTheBookmark) {
    const fs::path state = app_state();
    const std::string bookmarks = kOneBookmark;
    std::ofstream(state / "browser-bookmarks.json") << bookmarks;
    std::ofstream(state / "shell-pins-v1.json") << R"({"version":1,"items":[{"kind":"bookmark","key":"b1-0"}]})";
    start_host();
    ASSERT_TRUE(eventually([&] { return log_has("host window shows the page of app.ostrel.home:"); })) << log();
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(eventually([&] { return (window = screen->window_titled("Ostrel")).has_value(); }));
    const auto background = [&] { return screen->pixel(*window, 4, 50); };
    ASSERT_TRUE(eventually([&] { return drawn_between(*screen, *window, 50, 12, 36, background()); }))
        << "no pinned bookmark";

    // The selected home tile sits in the row below; without the Pin it moves up into the Pin's row.
    const auto sidebar = screen->pixel(*window, 4, 91);
    ASSERT_TRUE(eventually([&] { return !near(screen->pixel(*window, 100, 91), sidebar, 4); }))
        << "no home tile below the Pin";
    const auto tile = screen->pixel(*window, 100, 91);
    ASSERT_FALSE(near(screen->pixel(*window, 100, 50), tile, 4)) << "the Pin's row looks like the home tile";
    const auto g = screen->geometry(*window);
    // Pressed again until the menu shows, as the maintenance notice's entry is
    // clicked again: a lost press left the test waiting for a menu that never
    // came. The menu opens with its corner under the pointer, so a press after
    // it showed falls inside it and does nothing.
    std::optional<xcb_window_t> menu;
    ASSERT_TRUE(eventually([&] {
        screen->right_click_in(*window, 24, 50);
        for (int poll = 0; poll < 20 && !menu; ++poll) menu = screen->window_over(g.left + 30, g.top + 56, *window);
        return menu.has_value();
    })) << "no menu at " << g.left + 30 << "," << g.top + 56 << "\n" << screen->top_levels() << log();
    // Its first row is "Unpin".
    const auto m = screen->geometry(*menu);
    screen->click_in(*menu, m.width() / 2, 18);
    ASSERT_TRUE(eventually([&] {
        return read_all(state / "shell-pins-v1.json").find("bookmark") == std::string::npos;
    })) << read_all(state / "shell-pins-v1.json") << log();
    EXPECT_TRUE(eventually([&] { return near(screen->pixel(*window, 100, 50), tile, 4); }))
        << "the sidebar was not redrawn without the Pin";
    EXPECT_EQ(read_all(state / "browser-bookmarks.json"), bookmarks);
}

// A pinned bookmark's row asks the favicon cache for its site's icon: the
// host fetches "/favicon.ico" from the site once and keeps it under the data
// folder's browser-favicons.
TEST_F(ShellGui, APinnedBookmarksIconIsFetchedFromItsSiteIntoTheFaviconCache) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "an icon";
    ostrel::testing::LoopbackHttpServer site([&](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size()) +
               "\r\nConnection: close\r\n\r\n" + png;
    });
    const fs::path state = app_state();
    std::ofstream(state / "browser-bookmarks.json")
        << R"({"version":1,"groups":[],"entries":[{"id":"b1-0","url":")" << site.origin()
        << R"(/page","title":"Site","createdAtMs":1}]})";
    std::ofstream(state / "shell-pins-v1.json") << R"({"version":1,"items":[{"kind":"bookmark","key":"b1-0"}]})";
    start_host();
    const fs::path icons = dir.path() / "state" / "data" / "browser-favicons";
    const auto cached = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(icons, ec))
            if (entry.path().extension() == ".png" && read_all(entry.path()) == png) return true;
        return false;
    };
    ASSERT_TRUE(eventually(cached)) << log();
    ASSERT_FALSE(site.requests().empty());
    EXPECT_EQ(site.requests()[0].head.target, "/favicon.ico");
}

// The home app is the host's Control app: its page's buttons set the host's
// appearance and display language through the page bridge.
TEST_F(ShellGui, TheControlAppSetsTheHostsAppearanceAndDisplayLanguage) {
    pin_ovapp("app.ostrel.notes");
    start_host();
    ASSERT_TRUE(eventually([&] { return log_has("host window shows the page of app.ostrel.home:"); })) << log();
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(eventually([&] { return (window = screen->window_titled("Ostrel")).has_value(); }));
    const auto g = screen->geometry(*window);
    ASSERT_TRUE(eventually([&] { return !near(screen->pixel(*window, 20, g.height() - 20), kWhite, 4); }))
        << "no sidebar";
    const auto luminance = [](std::uint32_t p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF); };
    ASSERT_TRUE(eventually([&] { return luminance(screen->pixel(*window, 20, g.height() - 20)) > 3 * 0xC0; }))
        << "the sidebar starts light";
    ASSERT_TRUE(eventually([&] { return log_has("home: index onLoad"); })) << log();

    // The page lies right of the sidebar (148 px) and below the caption band
    // and the page bar (32 + 38 px); its buttons sit in rows at fixed places.
    const auto button = [&](int row, int column) {
        screen->click_in(*window, 148 + 200 + column * 104, 70 + 136 + row * 40);
    };
    // As a person does, the test presses a button once it sees it, on a page
    // whose script listens (it says its texts after adding its listeners);
    // one press, never a second to hide a lost first.
    const auto button_drawn = [&](int row, int column) {
        const int left = 148 + 152 + column * 104;
        return drawn_between(*screen, *window, 70 + 136 + row * 40, left, left + 96, kWhite);
    };
    ASSERT_TRUE(eventually([&] { return log_has("home: page texts in"); })) << log();
    ASSERT_TRUE(eventually([&] { return button_drawn(1, 2); })) << "the 中文 button is not drawn\n" << log();

    // Chinese: the page's texts, its title and its tab bar follow.
    button(1, 2);
    ASSERT_TRUE(eventually([&] { return log_has("home: language set to"); })) << log();
    EXPECT_TRUE(log_has("home: language set to \"zh\"") || log_has("home: language set to zh")) << log();
    EXPECT_TRUE(eventually([&] { return log_has("home: page texts in zh"); })) << log();

    // Dark: the shell's frame takes the dark palette, and a page made from now
    // on is made in the dark scheme.
    button(0, 2);
    ASSERT_TRUE(eventually([&] { return log_has("home: appearance set to"); })) << log();
    EXPECT_TRUE(eventually([&] { return luminance(screen->pixel(*window, 20, g.height() - 20)) < 3 * 0x50; })) << log();
    screen->click_in(*window, 24, 50);
    EXPECT_TRUE(eventually([&] { return log_has("notes: colour scheme dark"); })) << windows_and_log();
    const auto shots = fs::path(std::getenv("OSTREL_SCREENSHOT_DIR") ? std::getenv("OSTREL_SCREENSHOT_DIR")
                                                                      : dir.path().c_str());
    EXPECT_TRUE(screen->save_png(shots / "shell-dark.png"));
    std::cout << "HOSTLOG\n" << log();
}

// With the registry listing the pinned app as under maintenance, its sidebar
// entry shows the registry's notice and nothing opens.
TEST_F(ShellGui, AnAppUnderMaintenanceShowsTheNoticeAndDoesNotOpen) {
    pin_ovapp("app.ostrel.notes");
    start_host(OSTREL_MAINTAINED_REGISTRY_EXECUTABLE);
    ASSERT_TRUE(eventually([&] { return log_has("host window shows the page of app.ostrel.home:"); })) << log();
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(eventually([&] { return (window = screen->window_titled("Ostrel")).has_value(); }));
    ASSERT_TRUE(eventually([&] { return drawn_between(*screen, *window, 50, 12, 36, screen->pixel(*window, 4, 50)); }))
        << "no pinned entry";
    ASSERT_TRUE(eventually([&] { return log_has("home: index onLoad"); })) << log();

    // The notice lies over the page bar, centred, 380 px wide, 44 px below the
    // window's top, for three seconds; its title is drawn where the bar is empty.
    const auto g = screen->geometry(*window);
    const int left = g.width() / 2 - 180, right = g.width() / 2 - 40;
    const auto notice_drawn = [&] {
        for (int y = 46; y < 68; y += 2)
            if (drawn_between(*screen, *window, y, left, right, kWhite)) return true;
        return false;
    };
    ASSERT_FALSE(notice_drawn()) << "something is drawn where the notice goes";
    // Clicked again until the notice is seen: on a loaded machine the first
    // click can reach the sidebar before it takes input, and each click shows
    // the notice anew.
    const auto shots = fs::path(std::getenv("OSTREL_SCREENSHOT_DIR") ? std::getenv("OSTREL_SCREENSHOT_DIR")
                                                                      : dir.path().c_str());
    EXPECT_TRUE(eventually([&] {
        screen->click_in(*window, 24, 50);
        for (int poll = 0; poll < 20; ++poll)
            if (notice_drawn()) return true;
        return false;
    })) << log();
    EXPECT_TRUE(screen->save_png(shots / "shell-maintained.png"));
    EXPECT_FALSE(log_has("notes: onLaunch")) << log();
    EXPECT_FALSE(log_has("host window shows the page of app.ostrel.notes:")) << log();
}

}  // namespace
