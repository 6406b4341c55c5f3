// A host window with a main page and an aside page, each placed by the
// placement commands and hosted in a surface window of its own: the composed
// frame matches the golden picture, a drop on the aside page reaches that page
// as the engine's drag events, and on an X display a click in the aside page
// reaches that page and not the main page. Run with OSTREL_UPDATE_GOLDEN=1
// to write the golden file anew after an intended change (then look at it).
#include "composition/composition_hosting.h"
#include "host/host_window.h"

#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include <ostrel/testing/source_dir.h>

#include <orvane/control_runtime/app_platform.h>

#include <orvane/webview/composition.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <cstdlib>
#include <fstream>

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

// Flat shapes only: nothing depends on font hinting. Both pages count clicks,
// drops, wheels, button releases and the pointer leaving.
constexpr const char* kRecorder =
    "<script>window.__clicks = []; addEventListener('click', e => __clicks.push({t: e.isTrusted, x: e.clientX, "
    "y: e.clientY}));"
    "window.__drops = []; addEventListener('dragover', e => e.preventDefault());"
    "addEventListener('drop', e => { e.preventDefault(); __drops.push({x: e.clientX, y: e.clientY, "
    "text: e.dataTransfer.getData('text/plain')}); });"
    "window.__input = []; addEventListener('wheel', e => __input.push(`wheel ${Math.sign(e.deltaX)} "
    "${Math.sign(e.deltaY)}`)); addEventListener('mouseup', e => __input.push(`up ${e.button}`));"
    "document.documentElement.addEventListener('mouseleave', () => __input.push('leave'));</script>";
const std::string kMainPage = std::string(R"html(<!doctype html><html><body style="margin:0;background:#e9eef6">
<div style="position:absolute;left:24px;top:24px;width:160px;height:72px;background:#d9433b"></div>
<div style="position:absolute;left:24px;top:120px;width:340px;height:40px;background:linear-gradient(90deg,#1a9c5b,#f2c12e)"></div>
)html") + kRecorder + "</body></html>";
const std::string kAsidePage = std::string(R"html(<!doctype html><html><body style="margin:0;background:#fbf1e2">
<div style="position:absolute;left:40px;top:40px;width:100px;height:100px;border-radius:50px;background:#2f6fd0"></div>
)html") + kRecorder + "</body></html>";

constexpr ws::Color kChrome = ws::Color::rgb(0xF3F3F3);
constexpr std::uint32_t kCornerColour = 0xFFF3F3F3;  // the chrome behind the rounded corners
const ws::Rect kWindow = ws::Rect::from_xywh(100, 80, 640, 400);
const webview::WebViewBounds kMainBounds{12, 12, 412, 388};
const webview::WebViewBounds kAsideBounds{420, 12, 628, 388};

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

ws::testing::Xvfb* xvfb() {
    static auto* server = new ws::testing::Xvfb();  // ended by the environment below
    return server;
}

class Cleanup : public ::testing::Environment {
public:
    void TearDown() override {
        ws::testing::stop_browser();
        delete xvfb();
    }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

ws::LResult chrome_proc(ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    if (msg == ws::WM_PAINT) {
        if (auto p = ws::begin_paint(h)) p->canvas().clear(kChrome);
        return 0;
    }
    return ws::def_window_proc(h, msg, w, l);
}

class HostComposeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ws::testing::browser(kMainBounds.right - kMainBounds.left, kMainBounds.bottom - kMainBounds.top))
            GTEST_SKIP() << "Chromium is not installed";
        install_composition_hosting();
        if (!ws::class_registered("ComposeTestHost")) {
            ASSERT_TRUE(ws::register_class({"ComposeTestHost", 0, &chrome_proc, kChrome, ws::CursorId::Arrow}));
        }
    }
    void TearDown() override {
        for (auto& [tag, view] : views) webview::destroy_webview(tag, view);
        if (ws::is_window(window)) (void)ws::destroy_window(window);
        webview::install_composition_hosting(nullptr);
    }

    // The host window with both pages placed, shown and painted.
    void open_window(const std::string& suffix) {
        ws::CreateParams params;
        params.class_name = "ComposeTestHost";
        params.style = ws::WS_POPUP | ws::WS_VISIBLE;
        params.x = kWindow.left, params.y = kWindow.top, params.width = kWindow.width(), params.height = kWindow.height();
        auto made = ws::create_window(params);
        ASSERT_TRUE(made);
        window = *made;
        main = open("app.main:index#" + suffix, kMainPage, kMainBounds);
        aside = open("app.aside:index#" + suffix, kAsidePage, kAsideBounds);
        ASSERT_TRUE(main && aside);
        ws::pump_pending();
        // Frames arrive from the engine: wait until both pages show.
        ASSERT_TRUE(ws::pump_until([&] { return shows(kMainBounds, 0xE9EEF6) && shows(kAsideBounds, 0xFBF1E2); }, 60s))
            << "the pages did not appear in the composed frame";
    }

    std::shared_ptr<webview::WebViewSession> open(const std::string& webtag, const std::string& html,
                                                  webview::WebViewBounds bounds) {
        auto view = ws::testing::open_page(webtag, html);
        if (!view) return nullptr;
        views.emplace_back(webtag, view);
        const auto address = view->address();
        if (!webview::webview_set_parent(address, to_handle(window))) return nullptr;
        if (!webview::webview_set_bounds(address, bounds, webview::CornerStyle{{10, 10, 10, 10}, kCornerColour}))
            return nullptr;
        if (!webview::webview_show(address)) return nullptr;
        return view;
    }

    // Whether the frame shows the page's background just inside its bounds.
    bool shows(const webview::WebViewBounds& b, std::uint32_t rgb) {
        auto frame = ws::compose_window(window);
        if (!frame) return false;
        const std::uint32_t p = frame->at(b.right - 20, b.bottom - 20);
        return (p & 0xFFFFFF) == rgb;
    }

    ws::Hwnd window = ws::Hwnd::Null;
    std::shared_ptr<webview::WebViewSession> main, aside;
    std::vector<std::pair<std::string, std::shared_ptr<webview::WebViewSession>>> views;
};

TEST_F(HostComposeTest, MainAndAsidePagesComposeLikeTheGolden) {
    open_window("1");
    auto frame = ws::compose_window(window);
    ASSERT_TRUE(frame);
    auto png = ws::encode_png(*frame);
    ASSERT_TRUE(png);
    const auto golden_path = ostrel::testing::source_dir() / "libs/orvane-windows-sdk/tests/golden/host_main_aside.png";
    if (std::getenv("OSTREL_UPDATE_GOLDEN")) {
        std::ofstream(golden_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        GTEST_SKIP() << "golden written to " << golden_path;
    }
    auto golden = ws::decode_image(read_file(golden_path));
    ASSERT_TRUE(golden) << "no golden at " << golden_path;
    const auto diff = ws::compare_images(*frame, *golden, 24);
    EXPECT_LE(diff.pixels_over_tolerance, std::uint64_t(frame->pixels.size() / 200))
        << "max channel delta " << diff.max_channel_delta;
    // The rounded corners are painted in the chrome's colour, exactly: the
    // outermost pixel of the main page's top-left corner is chrome, not page.
    EXPECT_EQ(ws::pixel_a(frame->at(kMainBounds.left, kMainBounds.top)), 255);
    EXPECT_NEAR(ws::pixel_r(frame->at(kMainBounds.left, kMainBounds.top)), 0xF3, 8);
    EXPECT_EQ(frame->at(kMainBounds.left + 10, kMainBounds.top + 10) & 0xFFFFFF, 0xE9EEF6u) << "inside the arc: the page";
    if (::testing::Test::HasFailure()) {
        const auto out = std::filesystem::temp_directory_path() / "host_main_aside.actual.png";
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        ADD_FAILURE() << "actual frame written to " << out;
    }
}

TEST_F(HostComposeTest, ADropOnTheAsideReachesTheAsidePageOnly) {
    open_window("3");
    const ws::Point screen{kWindow.left + kAsideBounds.left + 60, kWindow.top + kAsideBounds.top + 70};
    const ws::Hwnd surface = ws::window_from_point(screen);
    ASSERT_EQ(ws::parent(surface), window) << "the aside's surface window is under the point";
    auto target = ws::drop_target(surface);
    ASSERT_TRUE(target);
    ws::DragData data;
    data.items = {{"text/plain", "dropped"}};
    ASSERT_TRUE(target->drag_enter(data, 0, screen));
    ASSERT_TRUE(target->drag_over(0, screen));
    ASSERT_TRUE(target->drop(data, 0, screen));
    EXPECT_TRUE(ws::testing::wait_for_script(aside, "JSON.stringify(window.__drops)",
                                             R"([{"x":60,"y":70,"text":"dropped"}])"))
        << "the aside page did not get the drop";
    EXPECT_TRUE(ws::testing::wait_for_script(main, "JSON.stringify(window.__drops)", "[]")) << "the main page got it";
}

TEST_F(HostComposeTest, WheelsSideButtonsAndLeavingOverTheAsideReachThatPage) {
    open_window("4");
    const ws::Point screen{kWindow.left + kAsideBounds.left + 60, kWindow.top + kAsideBounds.top + 70};
    const ws::Hwnd surface = ws::window_from_point(screen);
    ASSERT_EQ(ws::parent(surface), window);
    const ws::LParam at_screen = ws::make_lparam(screen.x, screen.y);  // wheel messages carry a screen point
    (void)ws::send_message(surface, ws::WM_MOUSEWHEEL, ws::WParam(std::uint32_t(-120) << 16), at_screen);
    (void)ws::send_message(surface, ws::WM_MOUSEHWHEEL, ws::WParam(std::uint32_t(120) << 16), at_screen);
    // The second side button: the first one ("back") would leave the page.
    (void)ws::send_message(surface, ws::WM_XBUTTONDOWN, ws::WParam(0x20000 | ws::MK_XBUTTON2), ws::make_lparam(60, 70));
    (void)ws::send_message(surface, ws::WM_XBUTTONUP, ws::WParam(0x20000), ws::make_lparam(60, 70));
    (void)ws::send_message(surface, ws::WM_MOUSELEAVE, 0, 0);
    // Towards the user scrolls down, a tilt right scrolls right; "forward" is button 4; the
    // pointer leaving the surface leaves the page.
    EXPECT_TRUE(ws::testing::wait_for_script(aside, "JSON.stringify(window.__input)",
                                             R"(["wheel 0 1","wheel 1 0","up 4","leave"])"));
    EXPECT_TRUE(ws::testing::wait_for_script(main, "JSON.stringify(window.__input)", "[]"));
}

TEST_F(HostComposeTest, AClickInTheAsideReachesTheAsidePageOnly) {
    if (xvfb()->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    auto presenter = ws::x11::Presenter::start({xvfb()->display(), true, [] { ADD_FAILURE() << "the display went away"; }});
    ASSERT_TRUE(presenter);
    open_window("2");
    (*presenter)->flush();
    ws::testing::XClient client(xvfb()->display());
    // The click lands on the window only once the display shows it there.
    const std::uint32_t x_window = (*presenter)->x_window(window);
    ASSERT_NE(x_window, 0u);
    ASSERT_TRUE(client.viewable(x_window));
    ASSERT_EQ(client.geometry(x_window), kWindow);
    client.click(kWindow.left + kAsideBounds.left + 50, kWindow.top + kAsideBounds.top + 30);
    const auto clicked = [&](const std::shared_ptr<webview::WebViewSession>& view, const char* expected) {
        return ws::testing::wait_for_script(view, "JSON.stringify(window.__clicks)", expected);
    };
    // Pump meanwhile: the activation of the window is answered on this thread.
    std::atomic<bool> done{false};
    bool aside_clicked = false;
    std::thread waiter([&] {
        aside_clicked = clicked(aside, R"([{"t":true,"x":50,"y":30}])");
        done = true;
    });
    ws::pump_until([&] { return done.load(); }, ostrel::testing::kWaitLimit);
    waiter.join();
    EXPECT_TRUE(aside_clicked) << "the aside page did not get the click";
    EXPECT_TRUE(clicked(main, "[]")) << "the main page got a click";
    presenter->reset();
}

std::string page_value(const std::shared_ptr<webview::WebViewSession>& view, const std::string& script) {
    auto v = webview::evaluate_script_blocking(view->address(), script);
    return v ? v->dump() : "(no answer)";
}

// The control channel's mouse and key actions, posted to the host window as
// window messages, reach the page under the point (keys: the focused page) as
// trusted input, at the rounded point.
TEST_F(HostComposeTest, InjectedMouseAndKeyActionsReachThePageAsTrustedInput) {
    open_window("5");
    ASSERT_TRUE(ws::testing::wait_for_script(main,
        "(() => { window.__seen = []; const at = e => `${e.isTrusted} ${e.clientX},${e.clientY}`;"
        "addEventListener('dblclick', e => __seen.push(`dbl ${at(e)}`));"
        "addEventListener('mousedown', e => __seen.push(`down ${at(e)}`));"
        "for (const t of ['keydown', 'keyup']) addEventListener(t, e => __seen.push(`${t} ${e.isTrusted} ${e.keyCode}`));"
        "addEventListener('keypress', e => __seen.push(`keypress ${e.isTrusted} ${e.key}`));"
        "return 'ok'; })()", "ok"));
    auto backend = control_runtime::window_system_backend();
    const std::string id = std::to_string(static_cast<std::uintptr_t>(window));
    using Kind = control_runtime::AppMouseAction::Kind;
    // Actions run off this thread, which pumps the window's messages meanwhile.
    const auto run = [&](auto act) {
        std::atomic<bool> done{false};
        bool ok = false;
        std::thread actor([&] {
            ok = act();
            done = true;
        });
        ws::pump_until([&] { return done.load(); }, ostrel::testing::kWaitLimit);
        actor.join();
        return ok;
    };
    const auto pause = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    const auto mouse = [&](control_runtime::AppMouseAction a) {
        return run([&] { return control_runtime::send_mouse_action(*backend, id, a, pause).has_value(); });
    };
    control_runtime::AppMouseAction click{.kind = Kind::Click, .x = 12 + 50.5, .y = 12 + 29.5};
    ASSERT_TRUE(mouse(click));
    EXPECT_TRUE(ws::testing::wait_for_script(main, "JSON.stringify(window.__clicks)", R"([{"t":true,"x":51,"y":30}])"));
    click.click_count = 2;
    click.x = 12 + 80;
    ASSERT_TRUE(mouse(click));
    EXPECT_TRUE(ws::testing::wait_for_script(main, "window.__seen.filter(s => s.startsWith('dbl')).join('|')", "dbl true 80,30"));
    control_runtime::AppMouseAction drag{.kind = Kind::Drag, .from_x = 112, .from_y = 212, .to_x = 152, .to_y = 232};
    ASSERT_TRUE(mouse(drag));
    EXPECT_TRUE(ws::testing::wait_for_script(main, "String(window.__input.filter(s => s.startsWith('up')).length)", "4"));
    // One notch away from the user (+120) scrolls the page up.
    control_runtime::AppMouseAction wheel{.kind = Kind::Scroll, .x = 100, .y = 100, .dy = 1};
    ASSERT_TRUE(mouse(wheel));
    EXPECT_TRUE(ws::testing::wait_for_script(main, "window.__input.filter(s => s.startsWith('wheel')).join('|')", "wheel 0 -1"))
        << page_value(main, "JSON.stringify(window.__input)");
    // Keys go to the focused window of the target's thread: the host focuses its page.
    const ws::Hwnd surface = ws::window_from_point({kWindow.left + 100, kWindow.top + 100});
    ASSERT_EQ(ws::parent(surface), window);
    ws::set_focus(surface);
    ws::pump_pending();
    using KeyKind = control_runtime::AppKeyboardAction::Kind;
    for (const auto& action : {control_runtime::AppKeyboardAction{KeyKind::Press, "a", {}},
                               control_runtime::AppKeyboardAction{KeyKind::Type, "h\U0001F600", {}}}) {
        const control_runtime::AppKeyboardRequest key{id, action};
        ASSERT_TRUE(run([&] { return control_runtime::press_key_by_name(*backend, key).has_value(); }));
    }
    // A press types its character once: the loop does not translate the injected key-down again.
    EXPECT_TRUE(ws::testing::wait_for_script(main, "__seen.filter(s => s.startsWith('key')).join('|')",
        "keydown true 65|keypress true a|keyup true 65|keypress true h|keypress true \U0001F600"))
        << page_value(main, "JSON.stringify(window.__seen)");
    EXPECT_TRUE(ws::testing::wait_for_script(main, "window.__seen.filter(s => s.startsWith('down')).join('|')",
                                             "down true 51,30|down true 80,30|down true 80,30|down true 100,200"));
    EXPECT_TRUE(ws::testing::wait_for_script(aside, "JSON.stringify(window.__clicks)", "[]"));
}

}  // namespace
}  // namespace orvane::windows
