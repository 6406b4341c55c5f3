// Host windows on the web-view UI thread, window tasks and registries, the
// native-view host and the visibility worker.
#include "host/host_window.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/menu.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "host/about_box.h"
#include "host/native_view_host.h"
#include "orvane/windows/message_loop.h"
#include "orvane/webview/ui_thread.h"
#include "host/surface_registries.h"
#include "host/visibility_worker.h"
#include "orvane/base/thread_set.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

// Generous: the UI thread is slow under a sanitizer on a loaded machine, and a
// wait ends as soon as its condition holds.
template <class Pred>
bool eventually_in_a_minute(Pred pred, std::chrono::milliseconds limit = 60s) {
    return ostrel::testing::eventually(std::move(pred), limit);
}

void destroy_and_wait(WindowHandle w) {
    destroy_host_window(w);
    ASSERT_TRUE(eventually_in_a_minute([&] { return !ws::is_window(to_hwnd(w)); }));
}

TEST(HostWindow, SizeRuleOnThreeMonitors) {
    // The monitor under the pointer decides; DPI scales the DIP sizes.
    ws::set_monitors({
        {ws::Rect{0, 0, 1000, 740}, ws::Rect{0, 0, 1000, 700}, 96, true, "small"},
        {ws::Rect{1000, 0, 1400, 300}, ws::Rect{1000, 0, 1400, 300}, 96, false, "tiny"},
        {ws::Rect{1400, 0, 5240, 2160}, ws::Rect{1400, 0, 5240, 2160}, 192, false, "hidpi"},
    });
    struct Case {
        ws::Point cursor;
        ws::Rect expected;
    };
    const Case cases[] = {
        {{10, 10}, ws::Rect::from_xywh(75, 52, 850, 595)},           // 0.85 of the work area
        {{1100, 10}, ws::Rect::from_xywh(1000, 0, 400, 300)},        // below 480 DIP: the work area whole
        {{2000, 10}, ws::Rect::from_xywh(1400 + 720, 280, 2400, 1600)},  // 1200 × 800 DIP at scale 2
    };
    for (const auto& c : cases) {
        ws::set_cursor_pos(c.cursor);
        auto w = create_host_window("app.size:pages/index#1");
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(ws::window_rect(to_hwnd(*w)), c.expected) << c.cursor.x;
        EXPECT_FALSE(ws::is_window_visible(to_hwnd(*w)));  // shown only with its web view
        EXPECT_EQ(ws::class_name(to_hwnd(*w)), kHostWindowClass);
        destroy_and_wait(*w);
    }
    // A recorded size is clamped to the work area in pixels.
    EXPECT_EQ(host_window_rect(ws::Rect{0, 0, 800, 600}, 96, std::pair{1000, 700}), ws::Rect::from_xywh(0, 0, 800, 600));
    EXPECT_EQ(host_window_rect(ws::Rect{0, 0, 1000, 700}, 96, std::pair{420, 600}), ws::Rect::from_xywh(290, 50, 420, 600));
    ws::set_monitors({});
}

TEST(HostWindow, KeysAndTasks) {
    // Listeners stay for the process: what they touch must too.
    static std::vector<WindowHandle> listened;
    static std::mutex listened_mutex;
    add_host_window_listener([](WindowHandle w) {
        std::lock_guard lock(listened_mutex);
        listened.push_back(w);
    });
    auto w = create_host_window("app.keys:pages/a#2");
    ASSERT_TRUE(w);
    {
        std::lock_guard lock(listened_mutex);
        EXPECT_EQ(listened.back(), *w);
    }
    EXPECT_EQ(window_for_key("app.keys:pages/a#2"), *w);
    EXPECT_EQ(window_owner_key(*w), "app.keys:pages/a#2");  // from the window's own key
    register_window_owner_key(*w, "group");
    EXPECT_EQ(window_owner_key(*w), "group");
    EXPECT_EQ(surface_visibility_recorded("app.keys:pages/a#2"), false);  // entered hidden

    // A task runs on the window's thread, the web-view UI thread.
    std::atomic<bool> on_ui{false};
    ASSERT_TRUE(post_window_task(*w, [&] { on_ui = webview::on_webview_ui_thread(); }));
    EXPECT_TRUE(eventually_in_a_minute([&] { return on_ui.load(); }));

    // A task that cannot be posted is released at once, unrun.
    std::atomic<int> drops{0};
    bool ran = false;
    auto probe = std::shared_ptr<void>(nullptr, [&](void*) { ++drops; });
    EXPECT_FALSE(post_window_task(WindowHandle::Null, [&, p = std::move(probe)] { ran = true; }));
    EXPECT_EQ(drops.load(), 1);
    EXPECT_FALSE(ran);

    destroy_and_wait(*w);
    EXPECT_FALSE(window_for_key("app.keys:pages/a#2"));
    // A stale entry for a dead window reads as none.
    register_window_for_key("stale", *w);
    EXPECT_FALSE(window_for_key("stale"));
}

TEST(HostWindow, ClosingTheLastVisibleWindowEndsTheLoopWithZero) {
    prepare_message_queue();  // this thread is the main thread
    auto w = create_host_window("app.close:pages/a#1");
    ASSERT_TRUE(w);
    const auto h = to_hwnd(*w);
    ASSERT_TRUE(post_window_task(*w, [h] { ws::show_window(h, ws::SW_SHOW); }));
    ASSERT_TRUE(eventually_in_a_minute([&] { return ws::is_window_visible(h); }));
    ASSERT_TRUE(ws::post_message(h, ws::WM_CLOSE, 0, 0));
    EXPECT_EQ(run_message_loop(), 0);
    EXPECT_TRUE(eventually_in_a_minute([&] { return !ws::is_window(h); }));
}

// A window that shows a surface of its own hands the close to that surface,
// which closes it; the window stays until then and the loop goes on.
TEST(HostWindow, ClosingAWindowOfItsOwnSurfaceAsksThatSurface) {
    const std::string key = "app.standalone:pages/a#1";
    auto w = create_host_window(key);
    ASSERT_TRUE(w);
    const auto h = to_hwnd(*w);
    auto asked = std::make_shared<std::atomic<int>>(0);
    register_surface_close_handler(key, [asked] { ++*asked; });
    set_window_frame_kind(*w, false);
    ASSERT_TRUE(post_window_task(*w, [h] { ws::show_window(h, ws::SW_SHOW); }));
    ASSERT_TRUE(eventually_in_a_minute([&] { return ws::is_window_visible(h); }));
    ASSERT_TRUE(ws::post_message(h, ws::WM_CLOSE, 0, 0));
    EXPECT_TRUE(eventually_in_a_minute([&] { return asked->load() == 1; }));
    EXPECT_TRUE(ws::is_window(h)) << "its surface closes it";
    destroy_and_wait(*w);
}

TEST(AboutHostWindow, ChoosingTheItemOfAHostWindowShowsTheBox) {
    auto w = create_host_window("app.about:pages/index#1");
    ASSERT_TRUE(w) << w.error();
    const ws::Hwnd host = to_hwnd(*w);
    const auto items = ws::system_menu(host);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->front().id, kAboutCommand);
    ASSERT_TRUE(ws::choose_system_menu_item(host, kAboutCommand));
    ws::Hwnd box{};
    ASSERT_TRUE(eventually_in_a_minute([&] {
        for (const auto t : ws::top_level_windows())
            if (ws::class_name(t) == kAboutBoxClass && ws::get_window(t, ws::GW_OWNER) == host) box = t;
        // The box exists a moment before its content is recorded.
        return box != ws::Hwnd{} && about_box_content(box).has_value();
    }));
    const auto content = about_box_content(box);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->title, "About");
    EXPECT_FALSE(content->instruction.empty());
    ASSERT_TRUE(ws::post_message(box, ws::WM_CLOSE, 0, 0));
    EXPECT_TRUE(eventually_in_a_minute([&] { return !ws::is_window(box) && ws::is_window_enabled(host); }));
    destroy_host_window(*w);
    EXPECT_TRUE(eventually_in_a_minute([&] { return !ws::is_window(host); }));
}

TEST(NativeViewHost, ParentsAreHostWindows) {
    HostNativeViewHost host;
    auto parent = host.create_parent_window("app.nv:pages/a#3");
    ASSERT_TRUE(parent);
    auto bounds = host.parent_initial_bounds(*parent);
    ASSERT_TRUE(bounds);
    const auto client = ws::client_rect(to_hwnd(*parent));
    EXPECT_EQ(bounds->right - bounds->left, client.width());
    EXPECT_EQ(bounds->bottom - bounds->top, client.height());
    EXPECT_EQ(host.parent_initial_bounds(static_cast<WindowHandle>(0x7777)).error(),
              WebViewError::web_view("Windows WebView parent has no webtag"));

    // Retiring parks nothing here: it finishes at once; the window stays unusable until destroyed.
    EXPECT_EQ(host.retire_parent_window(*parent), false);
    EXPECT_FALSE(host.is_parent_usable(*parent));
    host.release_parent_window("app.nv:pages/a#3", *parent);
    ASSERT_TRUE(eventually_in_a_minute([&] { return !ws::is_window(to_hwnd(*parent)); }));
    EXPECT_TRUE(host.is_parent_usable(*parent));
    EXPECT_FALSE(host.handle_accelerator_key("app.nv:pages/a#3", 0x74));
}

class Visibility : public ::testing::Test {
protected:
    void SetUp() override {
        install_visibility_handler([this](std::string_view webtag, bool visible) {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(std::string(webtag), visible);
        });
    }
    void TearDown() override { install_visibility_handler(nullptr); }
    std::vector<std::pair<std::string, bool>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, bool>> calls_;
};

TEST_F(Visibility, EveryChangeIsDeliveredOnceInOrder) {
    const std::string a = "app.vis:a#1", b = "app.vis:b#1";
    set_surface_visibility(a, true);
    set_surface_visibility(a, true);  // no change: no message
    for (bool v : {false, true, false, true}) set_surface_visibility(b, v);
    const std::vector<std::pair<std::string, bool>> expected = {
        {a, true}, {b, false}, {b, true}, {b, false}, {b, true}};
    ASSERT_TRUE(eventually_in_a_minute([&] { return calls().size() >= expected.size(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(surface_visibility_recorded(b), true);
    EXPECT_FALSE(surface_visibility_recorded("app.vis:never"));
}

TEST_F(Visibility, ChangesBeforeAHandlerAreRecordedButDropped) {
    install_visibility_handler(nullptr);
    set_surface_visibility("app.vis:early", true);
    std::this_thread::sleep_for(50ms);
    SetUp();
    set_surface_visibility("app.vis:early", true);  // the same value: nothing is sent
    set_surface_visibility("app.vis:later", true);
    ASSERT_TRUE(eventually_in_a_minute([&] { return !calls().empty(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls(), (std::vector<std::pair<std::string, bool>>{{"app.vis:later", true}}));
}

// A worker holds only its queue: once its host goes, it drains and ends, and
// the next host records and delivers from nothing.
TEST_F(Visibility, AWorkerEndsWithItsHostAndTheNextHostStartsFromNothing) {
    // The workers that end here are joined by a thread set of the test's own.
    base::BackgroundThreads threads;
    const std::string tag = "app.vis:own#1";
    const auto running_before = base::background_threads().running();
    {
        OwnWindowHost own;
        set_surface_visibility(tag, true);
        ASSERT_TRUE(eventually_in_a_minute([&] { return calls().size() == 1; }));
        EXPECT_GT(base::background_threads().running(), running_before);
    }
    EXPECT_TRUE(eventually_in_a_minute([&] { return base::background_threads().running() == running_before; }));
    OwnWindowHost next;
    EXPECT_FALSE(surface_visibility_recorded(tag));
    set_surface_visibility(tag, true);
    ASSERT_TRUE(eventually_in_a_minute([&] { return calls().size() == 2; }));
    EXPECT_EQ(calls().back(), (std::pair{tag, true}));
}

}  // namespace
}  // namespace orvane::windows
