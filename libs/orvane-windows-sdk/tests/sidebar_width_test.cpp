// The sidebar's inner-edge grip and the width it applies: a pointer drag on a
// host window that resizes the sidebar live and persists the width in the
// shell window state file on release, the width rules, and docked surface grips.
#include "host_shell_services.h"
#include "orvane/shell/runtime/testing/not_there_services.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>

#include "chrome_host_fixture.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/shell_files.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"
#include "shell/shell_services_host.h"
#include "chrome_ui/sidebar_width.h"
#include "host/surface_registries.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
namespace fs = std::filesystem;

constexpr std::string_view kWidthHome = "app.home";

// Gives each test a fresh state folder, a fresh active shell and an expanded 200 px sidebar on the
// left. The runtime starts from a stored width of 300, so a test can tell the width drawn from the
// width kept.
class SidebarWidth : public ChromeHostWindowTest {
protected:
    SidebarWidth() : ChromeHostWindowTest("app.home:pages/index#1") {}
    void SetUp() override {
        ChromeHostWindowTest::SetUp();
        ASSERT_TRUE(install_as_shell_services(std::make_shared<HostShellServices>()));
        install_sidebar_width_hooks();
        use_sidebar(side_sidebar(1, 200, false, 1));
        // The test's name keeps tests of one run apart; a later run can build the same name, so
        // leftovers are removed before use.
        state_dir = fs::path(::testing::TempDir()) /
                    ("sidebar-width-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(state_dir);
        active_shell.emplace();
        start_shell_state(300.0);
        // Makes app.home the sidebar's owner. With no owner, set_sidebar_width changes nothing.
        chrome::set_home_control_app_id(std::string(kWidthHome));
    }
    void TearDown() override {
        chrome::set_home_control_app_id(std::nullopt);
        active_shell.reset();
        fs::remove_all(state_dir);
        shell::runtime::testing::install_not_there_shell_services();
        ChromeHostWindowTest::TearDown();
    }

    void start_shell_state(double expanded_width) {
        shell::LoadedShellState loaded;
        // Expanded, with the given width, in memory only: the window file first appears when a
        // release persists it.
        loaded.window.sidebar = {true, expanded_width};
        shell::init_active_shell_state(state_dir, loaded, nullptr);
    }
    void drag(ws::PointerInput::Kind kind, ws::Point client) {
        pointer(kind, kind == ws::PointerInput::Kind::Move ? ws::PointerButton::None : ws::PointerButton::Left, client);
    }
    // Reads back from disk, so it shows what was written and not what the runtime holds.
    shell::SidebarChrome persisted() const { return shell::load_shell_state(state_dir).window.sidebar; }
    // The grip on the window's snapshot at the thread's scale; none without a snapshot.
    SidebarGrip grip_at(std::int32_t x, std::int32_t y) const {
        const auto snapshot = build_layout_snapshot(host);
        return snapshot ? sidebar_grip_at(*snapshot, x, y) : SidebarGrip{};
    }

    fs::path state_dir;
    std::optional<shell::ActiveShell> active_shell;
};

TEST_F(SidebarWidth, AnEdgeDragResizesLiveAndPersistsTheWindowStateOnRelease) {
    const ws::Rect s = sidebar_rect();
    ASSERT_EQ(s.width(), 200);
    const std::int32_t y = (s.top + s.bottom) / 2;
    // A separate HostShellServices object sees the same drag, since the live width is not kept per
    // object.
    HostShellServices services;

    // 3 px beyond the edge is within the grip's reach of 4. The drag keeps that offset: at +40 the
    // width is 200 + 40 - 3 = 237, and at +63 it is 260, so the edge does not jump to the pointer
    // at the press.
    drag(ws::PointerInput::Kind::Down, {s.right + 3, y});
    EXPECT_EQ(ws::capture(), host);
    drag(ws::PointerInput::Kind::Move, {s.right + 40, y});
    EXPECT_EQ(sidebar_drag_state(), (SidebarDragState{true, 237}));
    EXPECT_EQ(services.live_sidebar_width(), std::optional<double>(237));
    EXPECT_FALSE(fs::exists(state_dir / shell::kWindowFileName)) << "nothing persisted while dragging";

    drag(ws::PointerInput::Kind::Move, {s.right + 63, y});
    drag(ws::PointerInput::Kind::Up, {s.right + 63, y});
    // The drag state keeps its last width after the release, but the services report a live width
    // only while dragging, so from here on the persisted one counts.
    EXPECT_EQ(sidebar_drag_state(), (SidebarDragState{false, 260}));
    EXPECT_EQ(services.live_sidebar_width(), std::nullopt);
    ASSERT_TRUE(fs::exists(state_dir / shell::kWindowFileName));
    EXPECT_EQ(persisted(), (shell::SidebarChrome{true, 260.0}));
    const auto view = shell::runtime::chrome_view_state(kWidthHome);
    EXPECT_FALSE(view.collapsed);
    EXPECT_FALSE(view.transient_open);
    EXPECT_EQ(ws::capture(), ws::Hwnd::Null);
}

// Each case releases a drag at width_px and checks the drag state, the stored sidebar and the
// collapsed flag. Pixels become logical ones first (300 at 144 dpi is 300 * 96 / 144 = 200); then
// a width below 128 collapses, and the live width is held within 148 to 400. So 127 collapses and
// keeps 300 stored, while 128 expands at 148.
TEST_F(SidebarWidth, WidthRules) {
    struct Case {
        std::int32_t width_px;
        std::uint32_t dpi;
        double stored;  // the persisted expanded width before the release
        SidebarDragState live;
        shell::SidebarChrome kept;
        bool collapsed;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {127, 96, 300, {false, 148}, {false, 300}, true},   // collapses, keeps the stored width
        {128, 96, 300, {false, 148}, {true, 148}, false},   // expanded, at least 148
        {148, 96, 300, {false, 148}, {true, 148}, false},
        {520, 96, 300, {false, 400}, {true, 400}, false},   // at most 400
        {100, 96, 0, {false, 148}, {false, 148}, true},     // unusable stored widths become 148
        {100, 96, -5, {false, 148}, {false, 148}, true},
        {100, 96, inf, {false, 148}, {false, 148}, true},
        {100, 96, nan, {false, 148}, {false, 148}, true},
        {300, 144, 300, {false, 200}, {true, 200}, false},  // 150 %: 300 px are 200 logical
    };
    for (const auto& c : cases) {
        // A new shell per case, so that a width stored by one case cannot reach the next.
        active_shell.emplace();
        start_shell_state(c.stored);
        const auto dpi = chrome::enter_dpi(c.dpi);
        set_sidebar_width(c.width_px, true);
        chrome::restore_dpi_override(dpi);
        EXPECT_EQ(sidebar_drag_state(), c.live) << c.width_px << " at " << c.dpi;
        const auto window = (*shell::active_shell_runtime())->window_state().sidebar;
        EXPECT_EQ(window.expanded, c.kept.expanded) << c.width_px;
        // Exact comparison also proves the repair of NaN: a stored NaN equals nothing, not even
        // itself, and would fail here.
        EXPECT_EQ(window.expanded_width, c.kept.expanded_width) << c.width_px << " stored " << c.stored;
        EXPECT_EQ(shell::runtime::chrome_view_state(kWidthHome).collapsed, c.collapsed) << c.width_px;
    }
}

TEST_F(SidebarWidth, WithoutAnOwnerAppNothingHappens) {
    chrome::set_home_control_app_id(std::nullopt);
    // The drag state outlives a release and may hold an earlier width, so it is compared with
    // itself and not with a default.
    const auto before = sidebar_drag_state();
    set_sidebar_width(260, true);
    EXPECT_EQ(sidebar_drag_state(), before);
    EXPECT_FALSE(fs::exists(state_dir / shell::kWindowFileName));
}

TEST_F(SidebarWidth, GripsOfBothEdgesAndNoneWhenCollapsed) {
    const ws::Rect left = sidebar_rect();
    const std::int32_t y = (left.top + left.bottom) / 2;
    // The grip reaches 4 px to either side of the edge, ends included. It returns the x it was
    // asked about and the current width, the two values a drag needs to work out later widths.
    EXPECT_EQ(grip_at(left.right + 4, y), (SidebarGrip{left.right + 4, 200, true, kGripHit}));
    EXPECT_EQ(grip_at(left.right - 4, y).hit, kGripHit);
    EXPECT_EQ(grip_at(left.right + 5, y).hit, kGripNone);
    EXPECT_EQ(grip_at(left.right, left.bottom).hit, kGripNone) << "below the sidebar";
    {
        const auto dpi = chrome::enter_dpi(192);
        EXPECT_EQ(grip_at(chrome::chrome_layout(ws::client_rect(host), model).sidebar->right + 8, y).hit,
                  kGripHit)
            << "4 logical pixels at 200 %";
        chrome::restore_dpi_override(dpi);
    }

    use_sidebar(side_sidebar(2, 200, false, 1));
    const ws::Rect right = sidebar_rect();
    const auto grip = grip_at(right.left - 2, (right.top + right.bottom) / 2);
    EXPECT_EQ(grip.hit, kGripHit);
    // A right sidebar is dragged by its left edge, so the flag tells in which direction the width
    // grows.
    EXPECT_FALSE(grip.left_sidebar);

    auto collapsed = side_sidebar(1, 200, false, 1);
    collapsed.collapsed = true;
    use_sidebar(collapsed);
    EXPECT_EQ(grip_at(sidebar_rect().right, y).hit, kGripNone);
}

TEST_F(SidebarWidth, ASurfaceResizeFollowsItsEdge) {
    // Axis 2 means that no resize is running; 1 is a change of width and 0 of height.
    EXPECT_EQ(surface_resize_axis(), 2);
    EXPECT_FALSE(drag_surface_resize(message_for(host), 10, 10));
    write_presented_surface("aside-1", PresentedSurface{"app.aside:pages/a#1", "", 300, 0, false, false, false, 1});
    begin_surface_resize({"aside-1", 500, 100, 300, 1});  // docked right: its free edge is the left one
    EXPECT_EQ(surface_resize_axis(), 1);
    // Moving left by 60 from the start at x = 500 makes 300 + 60 = 360. The later move to 900
    // gives 300 - 400 = -100, which is held at 1.
    EXPECT_TRUE(drag_surface_resize(message_for(host), 440, 120));
    EXPECT_EQ(presented_surface("aside-1")->size_a, 360u);
    EXPECT_TRUE(drag_surface_resize(message_for(host), 900, 120));
    EXPECT_EQ(presented_surface("aside-1")->size_a, 1u) << "never below 1";
    clear_surface_resize();
    EXPECT_EQ(surface_resize_axis(), 2);
    begin_surface_resize({"aside-1", 500, 100, 200, 3});
    EXPECT_EQ(surface_resize_axis(), 0);
    EXPECT_TRUE(drag_surface_resize(message_for(host), 500, 50));
    EXPECT_EQ(presented_surface("aside-1")->size_b, 250u) << "docked at the bottom: up grows it";
    clear_surface_resize();
    forget_presented_surface("aside-1");
}

// Running apps, the home app's presentation and the main surfaces it declares.
class WidthSurfaceServices : public shell::runtime::testing::NotThereServices {
public:
    std::vector<std::string> running;
    std::map<std::string, std::uint8_t, std::less<>> roles;  // session roles other than ordinary
    std::vector<std::string> pageless;                         // running without a current page
    std::vector<shell::runtime::SurfaceEntryInfo> entries;     // the home app's
    std::optional<std::string> active;
    std::vector<std::string> visible_slots;
    // 2 shows the sidebar and 0 hides it, in which case it takes no width.
    std::uint8_t sidebar_mode = 2;
    std::map<std::string, chrome::HostSurfaceContent, std::less<>> declared;

    std::optional<shell::runtime::RunningOvapp> find_running_ovapp(std::string_view id) override {
        if (std::ranges::find(running, id) == running.end()) return std::nullopt;
        shell::runtime::RunningOvapp app;
        app.app_id = std::string(id);
        // An app listed in neither roles nor pageless counts as ordinary and shows pages/index.
        if (std::ranges::find(pageless, id) == pageless.end()) app.current_page_path = "pages/index";
        if (const auto role = roles.find(id); role != roles.end()) app.session_role = role->second;
        return app;
    }
    std::vector<shell::runtime::SurfaceEntryInfo> app_surface_entries(std::string_view) override { return entries; }
    std::optional<std::string> active_ovapp_id() override { return active; }
    // Who owned the sidebar at each page_view call. Laying out a shell asks for the page's view,
    // so this catches an owner that is set only for the duration of the layout.
    std::vector<std::optional<std::string>> owners_while_laid_out;
    std::optional<shell::runtime::PageView> page_view(std::string_view, std::string_view) override {
        owners_while_laid_out.push_back(sidebar_owner_app());
        return std::nullopt;
    }
    std::optional<shell::runtime::SurfacePresentation> app_surface_presentation(std::string_view) override {
        shell::runtime::SurfacePresentation p;
        p.visible_slots = visible_slots;
        p.sidebar_mode = sidebar_mode;
        return p;
    }
    // Forwards to the host's own services, so widths set through set_sidebar_width reach the
    // chrome built from these answers.
    std::optional<double> live_sidebar_width() override { return HostShellServices().live_sidebar_width(); }
    std::optional<chrome::HostSurfaceContent> find_app_surface(std::string_view, std::string_view id) override {
        const auto it = declared.find(id);
        if (it == declared.end()) return std::nullopt;
        return it->second;
    }
};

class SidebarWidthServices : public SidebarWidth {
protected:
    void SetUp() override {
        SidebarWidth::SetUp();
        services = std::make_shared<WidthSurfaceServices>();
        // Replaces the HostShellServices that the base SetUp installed. The shared pointer is kept
        // so that tests can change the answers between calls.
        ASSERT_TRUE(install_as_shell_services(services));
    }
    void TearDown() override {
        shell::runtime::testing::install_not_there_shell_services();
        // A test may leave a layout app set, and as the fallback owner it would act on the next
        // test.
        shell::runtime::set_current_layout_app(std::nullopt);
        SidebarWidth::TearDown();
    }
    std::shared_ptr<WidthSurfaceServices> services;
};

// The first visible slot alone decides: {"unknown", "mail"} gives no app although mail would
// match, and so does {"notes", "mail"}, because app.notes is not running.
TEST_F(SidebarWidthServices, TheHomeSurfaceAppIsTheRunningAppItsFirstShownSurfaceDeclares) {
    services->running = {std::string(kWidthHome), "app.mail"};
    services->declared = {{"mail", chrome::OvappContent{"app.mail", std::nullopt}},
                          {"notes", chrome::PageContent{"app.notes", "pages/a"}},
                          {"term", chrome::NativeContent{"terminal", std::nullopt}}};
    struct Case {
        std::vector<std::string> slots;
        std::optional<std::string> app;
    };
    const std::vector<Case> cases = {
        {{"mail", "notes"}, "app.mail"},
        {{"notes", "mail"}, std::nullopt},  // declared, but that app does not run
        {{"term"}, std::nullopt},           // native content names no app
        {{"unknown", "mail"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        services->visible_slots = c.slots;
        EXPECT_EQ(home_surface_app(), c.app) << (c.slots.empty() ? "" : c.slots.front());
    }
    services->visible_slots = {"mail"};
    services->running = {"app.mail"};
    EXPECT_EQ(home_surface_app(), std::nullopt) << "the home app must run";
}

// When the home app runs and has a current main entry, that entry decides, even if the answer is
// no app. The active app is asked only when no entry is current or the home app does not run.
// app.panel is refused although it runs, because its role is 2.
TEST_F(SidebarWidthServices, TheMainSurfaceAppIsAnOrdinaryRunningApp) {
    const auto entry = [](std::uint8_t kind, std::string app, bool current) {
        shell::runtime::SurfaceEntryInfo e;
        // The id is built before app is moved from below; swapping the two would build it from a
        // moved-from string.
        e.surface_id = "s-" + app;
        e.kind = kind;
        e.app_id = std::move(app);
        e.main_area = true;
        e.current = current;
        return e;
    };
    struct Case {
        const char* what;
        std::vector<shell::runtime::SurfaceEntryInfo> entries;
        bool home_runs;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"the home's current main shows an app", {entry(0, "app.notes", false), entry(1, "app.mail", true)}, true,
         "app.mail"},
        {"the current main shows a control surface", {entry(0, "app.panel", true)}, true, std::nullopt},
        {"the current main shows native content", {entry(3, "", true)}, true, std::nullopt},
        {"the current main shows an app that does not run", {entry(0, "app.gone", true)}, true, std::nullopt},
        {"no current main: the active app", {entry(0, "app.mail", false)}, true, "app.notes"},
        {"the home app does not run: the active app", {entry(0, "app.mail", true)}, false, "app.notes"},
    };
    services->roles = {{"app.panel", 2}, {std::string(kWidthHome), 1}};
    services->active = "app.notes";
    for (const auto& c : cases) {
        services->running = {"app.mail", "app.notes", "app.panel"};
        if (c.home_runs) services->running.push_back(std::string(kWidthHome));
        services->entries = c.entries;
        EXPECT_EQ(main_surface_app(), c.expected) << c.what;
    }

    services->entries.clear();
    services->pageless = {"app.notes"};
    EXPECT_EQ(main_surface_app(), std::nullopt) << "an active app without a shown page";
    services->running.push_back(std::string(kWidthHome));
    // Running and active is not enough: this app's role is 1, and only role 0 counts as ordinary.
    services->active = std::string(kWidthHome);
    EXPECT_EQ(main_surface_app(), std::nullopt) << "the control app owns no sidebar of its own";
}

TEST_F(SidebarWidthServices, WithoutAHomeAppTheAppBeingLaidOutOwnsTheSidebar) {
    chrome::set_home_control_app_id(std::nullopt);
    EXPECT_EQ(sidebar_owner_app(), std::nullopt);
    shell::runtime::set_current_layout_app("app.mail");
    EXPECT_EQ(sidebar_owner_app(), std::optional<std::string>("app.mail"));
    // 126 is below the collapse limit of 128, so the app's view collapses already during the drag
    // (false), while the drag state holds 148. The release (true) changes only the dragging flag
    // there.
    set_sidebar_width(126, false);
    EXPECT_TRUE(shell::runtime::chrome_view_state("app.mail").collapsed);
    EXPECT_EQ(sidebar_drag_state(), (SidebarDragState{true, 148}));
    set_sidebar_width(126, true);
    EXPECT_EQ(sidebar_drag_state(), (SidebarDragState{false, 148}));
    chrome::set_home_control_app_id(std::string(kWidthHome));
    EXPECT_EQ(sidebar_owner_app(), std::optional<std::string>(kWidthHome)) << "the home control app comes first";
}

TEST_F(SidebarWidthServices, AnAppOwnsTheSidebarWhileItsLayoutIsSynced) {
    chrome::set_home_control_app_id(std::nullopt);
    services->running = {"app.mail"};
    sync_shell_layouts("app.mail");
    // ASSERT has to stop the test on an empty list, since front() on an empty vector is undefined.
    ASSERT_FALSE(services->owners_while_laid_out.empty());
    EXPECT_EQ(services->owners_while_laid_out.front(), std::optional<std::string>("app.mail"));
    EXPECT_EQ(shell::runtime::current_layout_app(), std::nullopt) << "only while it is laid out";
}

TEST_F(SidebarWidthServices, TheHomeSurfaceIsSizedByTheSidebarItsChromeShows) {
    EXPECT_EQ(owner_sidebar_width(kWidthHome), 0) << "no chrome for an app that does not run";
    services->running = {std::string(kWidthHome)};
    EXPECT_EQ(owner_sidebar_width(kWidthHome), 300) << "the persisted expanded width";
    set_sidebar_width(100, true);
    EXPECT_EQ(owner_sidebar_width(kWidthHome), 44) << "collapsed";
    // A drag that begins collapsed: 90 stays below the limit, then 400 opens the sidebar again, so
    // the live width is used and no longer 44.
    set_sidebar_width(90, false);
    set_sidebar_width(400, false);
    EXPECT_EQ(owner_sidebar_width(kWidthHome), 400) << "the live width while dragging";
    const auto dpi = chrome::enter_dpi(144);
    // 600 px at 144 dpi are 400 logical, the maximum, and the answer is scaled back to pixels.
    set_sidebar_width(600, true);
    EXPECT_EQ(owner_sidebar_width(kWidthHome), 600) << "400 logical pixels at 150 %";
    chrome::restore_dpi_override(dpi);
    services->sidebar_mode = 0;
    EXPECT_EQ(owner_sidebar_width(kWidthHome), 0) << "a hidden sidebar takes no width";
}

// Starts apps from bundles on disk, where the page titles are read from; it does not build on the
// window fixture above.
class SidebarWidthRunningApps : public ovapp::test::RunningAppFixture {};

TEST_F(SidebarWidthRunningApps, TheHostTitlesAnAppsPagesAndTellsItsSessionRole) {
    // The folder name is derived from the app id, and the bundle has to lie there before start_app
    // looks for it.
    const auto bundle = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark("app.mail", false);
    fs::create_directories(bundle / "pages");
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // app starts.
    std::ofstream(bundle / "pages" / "home.json") << R"({"navigationBar": {"title": "Mail home"}})";
    ASSERT_TRUE(start_app("app.mail"));
    HostShellServices services;
    EXPECT_EQ(services.page_title("app.mail", "pages/home"), "Mail home");
    // The query and the fragment do not take part in finding the page.
    EXPECT_EQ(services.page_title("app.mail", "pages/home?folder=1#top"), "Mail home");
    EXPECT_EQ(services.page_title("app.mail", "pages/detail"), "") << "a page without a title";
    // A missing page or an app that does not run gives an empty title, not an error.
    EXPECT_EQ(services.page_title("app.mail", "pages/none"), "");
    EXPECT_EQ(services.page_title("app.none", "pages/home"), "");
    ASSERT_TRUE(services.find_running_ovapp("app.mail"));
    EXPECT_EQ(services.find_running_ovapp("app.mail")->session_role, 0) << "an ordinary app";
}

}  // namespace
}  // namespace orvane::windows
