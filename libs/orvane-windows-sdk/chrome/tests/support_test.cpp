/*
 * Exercises the chrome's shared helpers: DPI scaling, built-in texts, colours, icon lookups, named
 * threads, batched layout requests and window placement. Much of what is tested is state that
 * outlives a single test, such as the thread's DPI override, the installed icons and the layout
 * host, so tests put back what they set where later ones depend on it. The thread tests use
 * promises and bounded waits instead of sleeping. Stopping the named threads cannot be undone,
 * which fixes the place of that test at the end.
 */
#include <orvane/log/testing/log_capture.h>
#include <orvane/logic/builtin_text.h>
#include <orvane/windows/chrome/support.h>
#include <orvane/windows/contract_registries.h>

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace orvane::windows::chrome {
namespace {

using namespace std::chrono_literals;

// A window's DPI as the layout pass enters it: scale, rounding of lengths.
class DpiTest : public ostrel::winsys::testing::WinsysTest {};

TEST_F(DpiTest, RoundingAtCommonDpis) {
    struct Case {
        std::uint32_t dpi;
        double scale;
        std::int32_t of_7, of_30, of_minus_7, of_41;
    };
    // Halves round away from zero on both sides: at 1.5, 7 gives 10.5 and becomes 11, and -7
    // becomes -11. At 1.25, 41 gives 51.25 and becomes 51. A monitor at 72 is treated as scale
    // 1.0, so lengths never shrink.
    const Case cases[] = {
        {96, 1.0, 7, 30, -7, 41},   {120, 1.25, 9, 38, -9, 51},  {144, 1.5, 11, 45, -11, 62},
        {192, 2.0, 14, 60, -14, 82}, {72, 1.0, 7, 30, -7, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        // The monitor is set up before the window is made, because the window's DPI is that of the
        // monitor it lies on.
        ostrel::winsys::set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, c.dpi, true, "m"}});
        const auto window = make_window({10, 10, 200, 200});
        {
            WindowDpiScope scope(window);
            EXPECT_DOUBLE_EQ(current_dpi_scale(), c.scale);
            EXPECT_EQ(scale_by_dpi(7), c.of_7);
            EXPECT_EQ(scaled_30px(), c.of_30);
            EXPECT_EQ(scale_by_dpi(-7), c.of_minus_7);
            EXPECT_EQ(scale_by_dpi(41), c.of_41);
        }
        ostrel::winsys::destroy_window(window);
    }
}

TEST(Dpi, OverrideIsPerThreadAndRestored) {
    const auto outer = enter_dpi(144);
    EXPECT_EQ(scale_by_dpi(1'000'000'000), 1'500'000'000);
    // The product, 3,000,000,000, does not fit in 32 bits, so it stops at the largest value
    // instead of wrapping to a negative length.
    EXPECT_EQ(scale_by_dpi(2'000'000'000), INT32_MAX);
    std::thread([] { EXPECT_DOUBLE_EQ(current_dpi_scale(), 1.5); }).join();  // the process default
    const auto inner = enter_dpi(192);
    // Entering a DPI returns the override that was active, with the scale in thousandths: 1500
    // stands for 1.5. Restoring that value brings back the outer level, so nested pairs must be
    // undone in reverse order.
    EXPECT_EQ(inner, (DpiOverride{true, 1500}));
    restore_dpi_override(inner);
    EXPECT_EQ(scale_by_dpi(10), 15);
    restore_dpi_override(outer);
    enter_dpi(96);
    restore_dpi_override({});
}

TEST(BuiltinText, LanguageSelection) {
    // Only the primary language decides. Case, the separator and the form of the region make no
    // difference, and a tag without its own texts falls back to English.
    const std::pair<std::string, std::string> cases[] = {
        {"zh_Hans_CN", "新建标签页"}, {"ZH-rCN", "新建标签页"}, {"zh", "新建标签页"},
        {"en-US", "New Tab"},        {"fr-FR", "New Tab"},     {"auto", "New Tab"},
    };
    for (const auto& [tag, text] : cases) EXPECT_EQ(chrome_builtin_text_for(logic::kBuiltinTextNewTab, tag), text) << tag;
    EXPECT_EQ(builtin_text_language("EN-rGB"), "en");
}

TEST(BuiltinText, OtherLanguagesAreReportedOnce) {
    log::testing::LogCapture capture;
    chrome_builtin_text_for(logic::kBuiltinTextNewTab, "de-DE");
    chrome_builtin_text_for(logic::kBuiltinTextNewTab, "de-AT");
    chrome_builtin_text_for(logic::kBuiltinTextNewTab, "nl_NL");
    // de-DE and de-AT share the language de, so two lookups leave one message; nl is counted
    // separately.
    EXPECT_EQ(capture.count("No built-in `ov.*` strings for `de`; using en-US."), 1u);
    EXPECT_EQ(capture.count("No built-in `ov.*` strings for `nl`; using en-US."), 1u);
}

TEST(Support, DimColor) {
    // The factor is held between 0 and 1, so 1.5 leaves the colour unchanged and -1 gives black.
    // Red sits in the lowest byte.
    EXPECT_EQ(dim_color(200, 100, 50, 1.5), 200u | 100u << 8 | 50u << 16);
    EXPECT_EQ(dim_color(200, 100, 50, -1), 0u);
    // Channels are rounded, not cut off: 51 × 0.5 = 25.5 becomes 26.
    EXPECT_EQ(dim_color(200, 100, 51, 0.5), 100u | 50u << 8 | 26u << 16);
    // A channel above 255 is masked to its low byte, 300 becoming 44, so it cannot spill into the
    // green byte.
    EXPECT_EQ(dim_color(300, 0, 0, 1.0), 300u & 0xFF);
}

TEST(Support, NamedThreadStackSize) {
    EXPECT_EQ(stack_size_from(std::nullopt), 2u << 20);
    EXPECT_EQ(stack_size_from("abc"), 2u << 20);
    // Trailing characters make the whole value invalid. It falls back to 2 MiB and does not use
    // the leading 12.
    EXPECT_EQ(stack_size_from("12x"), 2u << 20);
    EXPECT_EQ(stack_size_from("4194304"), 4194304u);
}

TEST(Support, CloseHandlerRunsOnItsOwnNamedThread) {
    // A key with no registered handler is reported by the return value, so the caller knows
    // nothing was started.
    EXPECT_FALSE(run_surface_close_handler("support.none"));
    std::promise<std::string> name;
    register_surface_close_handler("s1", [&name] {
        // Sixteen bytes hold the 15 characters and the terminating zero.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    });
    EXPECT_TRUE(run_surface_close_handler("s1"));
    auto future = name.get_future();
    // The handler runs on another thread, so the wait is bounded; a handler that never ran fails
    // the test here and does not hang in get.
    ASSERT_EQ(future.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(future.get(), "orvane-windows-");  // Linux keeps 15 characters
    remove_host_window_key("s1");
}

TEST(Support, SlotsAndVisibility) {
    set_home_control_app_id("home.app");
    EXPECT_EQ(home_control_app_id(), "home.app");
    set_home_control_app_id(std::nullopt);
    EXPECT_EQ(home_control_app_id(), std::nullopt);

    // The fallback uses the host's chrome icon first and its app icon second. This first check
    // needs both slots empty, and the test clears both again afterwards.
    EXPECT_EQ(chrome_fallback_icon_path(), std::nullopt);
    set_host_app_icon(IconFile{"/a/AppIcon.png", true});
    EXPECT_EQ(chrome_fallback_icon_path(), std::filesystem::path("/a/AppIcon.png"));
    set_host_chrome_icon(IconFile{"/a/host-chrome.png", false});
    EXPECT_EQ(chrome_fallback_icon_path(), std::filesystem::path("/a/host-chrome.png"));
    set_host_chrome_icon(std::nullopt);
    set_host_app_icon(std::nullopt);

    // A key that was never set counts as not shown, the same as one set to false.
    EXPECT_FALSE(is_surface_shown("k"));
    set_surface_visibility("k", true);
    EXPECT_TRUE(is_surface_shown("k"));
    set_surface_visibility("k", false);
    EXPECT_FALSE(is_surface_shown("k"));
}

// A blank icon path means no icon, a relative one is joined to the package directory and an
// absolute one is kept. Page paths match without regard to a leading slash or the file extension,
// and -1 means that no tab matches.
TEST(Support, Lookups) {
    EXPECT_EQ(resolve_icon_path("/pkg", "  "), std::nullopt);
    EXPECT_EQ(resolve_icon_path("/pkg", "img/a.png"), std::filesystem::path("/pkg/img/a.png"));
    EXPECT_EQ(resolve_icon_path("/pkg", "/abs/a.png"), std::filesystem::path("/abs/a.png"));
    // Hidden items count: the first item hidden, the current page on the second.
    EXPECT_EQ(selected_tab_index({"/pages/a/index.tsx", "pages/b/index"}, "/pages/b/index.js"), 1);
    EXPECT_EQ(selected_tab_index({"pages/a/index"}, "pages/c/index"), -1);
}

// The window host's side of the batch, counting layout passes and where they ran.
struct CountingLayoutHost : ShellLayoutHost {
    ostrel::winsys::Hwnd window = ostrel::winsys::Hwnd::Null;
    // Atomic because the pass may run on the window's own thread while the test's thread reads the
    // counters.
    std::atomic<int> passes{0};
    std::atomic<bool> ran_on_caller{false};
    // Taken when the host is constructed, so the host must be created on the thread that later
    // makes the requests.
    std::thread::id caller = std::this_thread::get_id();
    ostrel::winsys::Hwnd main_host_window() const override { return window; }
    void run_layout_passes(ostrel::winsys::Hwnd) override {
        ++passes;
        ran_on_caller = std::this_thread::get_id() == caller;
    }
};

class UpdateBatchTest : public ostrel::winsys::testing::WinsysTest {
protected:
    void TearDown() override {
        // The host holds the handle of a window made by the test, so it is removed before the base
        // fixture takes its windows down.
        install_shell_layout_host(nullptr);
        WinsysTest::TearDown();
    }
};

TEST_F(UpdateBatchTest, NestedBatchLaysOutOnceInPlace) {
    auto host = std::make_shared<CountingLayoutHost>();
    host->window = make_window({0, 0, 300, 200});
    install_shell_layout_host(host);
    begin_shell_update_batch();
    begin_shell_update_batch();
    request_main_window_layout();
    request_main_window_layout();
    // Takes the depth from 2 to 1 only. The two requests have been merged and stay pending until
    // the outer end, which runs a single pass.
    end_shell_update_batch();
    EXPECT_EQ(host->passes, 0);
    end_shell_update_batch();
    EXPECT_EQ(host->passes, 1);
    EXPECT_TRUE(host->ran_on_caller);
    // Ending at depth 0 flushes what is pending and does not wrap.
    request_main_window_layout();
    // Outside a batch the request runs its pass at once, before any end call.
    EXPECT_EQ(host->passes, 2);
    end_shell_update_batch();
    EXPECT_EQ(shell_update_batch_depth(), 0u);
}

TEST_F(UpdateBatchTest, MainWindowOnAnotherThreadIsPosted) {
    auto host = std::make_shared<CountingLayoutHost>();
    std::promise<ostrel::winsys::Hwnd> made;
    std::atomic<bool> stop{false};
    // The window belongs to the thread that creates it. That thread then has to keep pumping, or
    // the posted layout pass would never run.
    std::thread owner([&] {
        made.set_value(make_window({0, 0, 300, 200}));
        ostrel::winsys::pump_until([&] { return stop.load(); }, ostrel::testing::kWaitLimit);
    });
    // Blocks until the owner thread has made the window; the host needs a valid handle before it
    // is installed.
    host->window = made.get_future().get();
    install_shell_layout_host(host);
    begin_shell_update_batch();
    request_main_window_layout();
    end_shell_update_batch();
    EXPECT_TRUE(ostrel::winsys::pump_until([&] { return host->passes.load() == 1; }, ostrel::testing::kWaitLimit));
    EXPECT_FALSE(host->ran_on_caller);
    stop = true;
    // The flag is set first and the empty task then wakes the pump, which checks it and returns.
    // Without the task the owner could sit waiting for a message until its time limit.
    ostrel::winsys::post_task(host->window, [] {});
    owner.join();
}

}  // namespace
}  // namespace orvane::windows::chrome

namespace orvane::windows::chrome {
namespace {

class PlacementTest : public ostrel::winsys::testing::WinsysTest {};

TEST_F(PlacementTest, PlacesRaisesAndHidesInOrder) {
    namespace ws = ostrel::winsys;
    const auto host = make_window({0, 0, 400, 300});
    const auto a = make_window({0, 0, 10, 10}, ws::WS_CHILD | ws::WS_VISIBLE, host);
    const auto b = make_window({0, 0, 10, 10}, ws::WS_CHILD | ws::WS_VISIBLE, host);
    const auto c = make_window({0, 0, 10, 10}, ws::WS_CHILD | ws::WS_VISIBLE, host);
    // Entries are applied in order. A placement without a rectangle keeps the window where it is
    // and only raises it, so b ends above a, and the unknown handle at the end does not undo the
    // earlier entries.
    std::vector<WindowPlacement> batch;
    batch.push_back(PlaceWindow{a, ws::Rect{20, 30, 120, 80}});
    batch.push_back(PlaceWindow{b, std::nullopt});
    batch.push_back(HideWindow{c, ws::Image::blank(4, 4)});
    batch.push_back(PlaceWindow{ws::Hwnd{987654}, std::nullopt});  // gone: passed over
    apply_window_placements(std::move(batch));
    EXPECT_EQ(ws::window_rect(a), (ws::Rect{20, 30, 120, 80}));
    EXPECT_EQ(ws::window_rect(b), (ws::Rect{0, 0, 10, 10}));
    EXPECT_EQ(ws::children(host).front(), b);  // raised last, so on top
    EXPECT_FALSE(ws::is_window_visible(c));
}

}  // namespace
}  // namespace orvane::windows::chrome

#include <orvane/app_context/app_context.h>

namespace orvane::windows::chrome {
namespace {

TEST(Support, PanelEntriesAndTheirIcons) {
    app_context::AppConfig config;
    app_context::PanelItem files;
    files.id = "files";
    files.label = "Files";
    files.icon = "icons/files.png";
    // Has an icon made only of spaces, to be treated as no icon at all.
    app_context::PanelItem blank;
    blank.id = "blank";
    blank.icon = "  ";
    config.panels = app_context::PanelsConfig{{files, blank}};
    ASSERT_TRUE(app_context::install_app_config(config));

    const auto item = panel_item_for("files");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, "Files");
    // The position was not set above, so this is the default, as the plain number the panel item
    // carries.
    EXPECT_EQ(item->position, std::uint8_t(app_context::PanelPosition::Right));
    EXPECT_EQ(panel_item_for("nope"), std::nullopt);
    // No home control mini-app runs: the icon stays relative to nothing.
    EXPECT_EQ(entry_icon_path("files"), std::filesystem::path("icons/files.png"));
    // A known panel with a blank icon and an unknown id both give an empty path, so a caller
    // cannot tell the two apart by this result.
    EXPECT_EQ(entry_icon_path("blank"), std::filesystem::path());
    EXPECT_EQ(entry_icon_path("nope"), std::filesystem::path());
}

// Last in this file: the named threads stay stopped for the rest of the process.
TEST(Support, TheHostStopWakesAndJoinsANamedThreadStillWaiting) {
    std::promise<void> waiting;
    auto started = waiting.get_future();
    std::atomic<bool> woken{false};
    ASSERT_TRUE(spawn_named_thread("support-wait", [&] {
        waiting.set_value();
        // The wait returns false when it is cut short by the stop. At 24 hours it cannot run out
        // during the test, so woken turns true only through the stop.
        woken = !wait_on_named_thread(24h);
    }));
    // Makes sure the thread is already running when the stop comes.
    started.wait();
    EXPECT_TRUE(stop_named_threads(1min));
    EXPECT_TRUE(woken) << "joined after its wait was cut short";
    // Stopping again is allowed and succeeds with nothing left to join, but from the first stop
    // onward new threads are refused.
    EXPECT_TRUE(stop_named_threads(1min));
    EXPECT_FALSE(spawn_named_thread("support-late", [] {}));
}

}  // namespace
}  // namespace orvane::windows::chrome
