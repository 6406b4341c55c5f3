// The component host on the window system: the router's registries, container
// placement and clipping, text fields with their props, keys and events, page
// visibility and disposal, and ordered event delivery.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>

#include <orvane/log/logging.h>
#include <orvane/log/testing/log_capture.h>
#include <orvane/windows/components/host.h>

#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/edit.h>

#include "host_state.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

namespace orvane::windows::components {
namespace host_tests {

namespace ws = ostrel::winsys;
using nlohmann::json;
using namespace std::chrono_literals;

class FakeServices final : public ComponentServices {
public:
    std::optional<PageGeometry> page_geometry(std::string_view) override {
        std::lock_guard lock(mutex);
        return geometry;
    }
    bool page_is_current(const NativeComponentPage&) override { return current.load(); }
    std::expected<PostOutcome, ComponentError> post_to_page(const NativeComponentPage&, std::string message) override {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return open; });
            posted.push_back(nlohmann::ordered_json::parse(message));
        }
        changed.notify_all();
        return PostOutcome::Posted;
    }
    // The events posted so far as "event value" texts, once `count` arrived.
    std::vector<std::string> wait_events(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, ostrel::testing::kWaitLimit, [&] { return posted.size() >= count; });
        std::vector<std::string> out;
        for (const auto& m : posted) {
            const auto& p = m["payload"];
            std::string line = p["event"].get<std::string>() + " " + p["detail"]["value"].get<std::string>();
            if (p["detail"].contains("cursor")) line += " @" + std::to_string(p["detail"]["cursor"].get<int>());
            out.push_back(line);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex);
        posted.clear();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<PageGeometry> geometry;
    std::atomic<bool> current{true};
    bool open = true;  // a closed gate holds every post (a page that does not answer)
    std::vector<nlohmann::ordered_json> posted;
};

const NativeComponentPage kPage{"app:pages/a#1", "app", "pages/a", "7"};

class HostTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        window = make_window(ws::Rect::from_xywh(0, 0, 800, 600));
        services = std::make_shared<FakeServices>();
        services->geometry = PageGeometry{window, 1.0, {0, 40, 800, 600}};
        host = make_native_component_host(services);
        state = host_state_of(*host);
    }
    void send(const json& message, const NativeComponentPage& page = kPage) {
        host->handle_component_message(page, message.dump());
        ws::pump_pending();
    }
    void mount(const std::string& id, json props = json::object(), const char* type = "input.native",
               json rect = {{"x", 10}, {"y", 20}, {"width", 200}, {"height", 40}}) {
        send({{"action", "component.mount"}, {"id", id}, {"type", type}, {"rect", rect}, {"props", props}});
    }
    NativeComponent component(const std::string& id) {
        std::lock_guard lock(state->components.mutex);
        auto it = state->components.value.find(component_key(kPage.webtag, id));
        return it == state->components.value.end() ? NativeComponent{} : it->second;
    }
    bool mounted(const std::string& id) {
        std::lock_guard lock(state->components.mutex);
        return state->components.value.contains(component_key(kPage.webtag, id));
    }
    void key(std::uint32_t vk, bool ctrl = false) {
        if (ctrl) ws::inject_key({ws::VK_CONTROL, true, 0});
        ws::inject_key({vk, true, 0});
        ws::inject_key({vk, false, 0});
        if (ctrl) ws::inject_key({ws::VK_CONTROL, false, 0});
        ws::pump_pending();
    }
    void ready(const std::string& id) { send({{"action", "component.ready"}, {"id", id}}); }

    ws::Hwnd window = ws::Hwnd::Null;
    std::shared_ptr<FakeServices> services;
    std::shared_ptr<NativeComponentHost> host;
    StatePtr state;
};

TEST_F(HostTest, AMountedInputSitsOverTheWebViewAndReportsTypingOnceReady) {
    mount("name", {{"value", "hi"}, {"placeholder", "Name"}, {"fontSize", 16}});
    const auto c = component("name");
    ASSERT_NE(c.container, ws::Hwnd::Null);
    EXPECT_EQ(ws::parent(c.container), window);
    EXPECT_EQ(ws::window_rect(c.container), ws::Rect::from_xywh(10, 60, 200, 40));  // below the 40-pixel bar
    EXPECT_TRUE(ws::is_window_visible(c.container));
    EXPECT_FALSE(ws::window_region(c.container));
    EXPECT_EQ(ws::class_name(c.inner), "EDIT");
    EXPECT_EQ(ws::window_text(c.inner), "hi");
    // Font 16 gives a 23-pixel line, centred in 40 pixels with 8 pixels of side padding.
    EXPECT_EQ(ws::window_rect(c.inner), ws::Rect::from_xywh(18, 68, 184, 23));
    std::string cue;
    ws::send_message(c.inner, ws::EM_GETCUEBANNER, 0, ws::LParam(&cue));
    EXPECT_EQ(cue, "Name");

    ws::set_focus(c.inner);
    ws::send_message(c.inner, ws::EM_SETSEL, 2, 2);
    key('A');
    key(ws::VK_RETURN);  // "confirm", no line break
    EXPECT_EQ(ws::window_text(c.inner), "hia");
    EXPECT_TRUE(services->posted.empty());  // held until the page is ready
    ready("name");
    EXPECT_EQ(services->wait_events(3), (std::vector<std::string>{"focus hi", "input hia @3", "confirm hia"}));
    // The message the page receives, member by member.
    EXPECT_EQ(services->posted[1].dump(),
              R"({"type":"event","name":"nativecomponent","payload":{"action":"component.event","id":"name",)"
              R"("componentId":"name","event":"input","detail":{"value":"hia","cursor":3},"pageId":"app:pages/a"}})");

    send({{"action", "component.unmount"}, {"id", "name"}});
    EXPECT_FALSE(ws::is_window(c.container));
    EXPECT_FALSE(ws::is_window(c.inner));
    EXPECT_FALSE(mounted("name"));
}

TEST_F(HostTest, OnlyTheNewestEightHeldEventsReachThePageAndASecondReadyDeliversNothing) {
    mount("f");
    const auto edit = component("f").inner;
    ws::set_focus(edit);
    for (int i = 0; i < 10; ++i) key('A' + i);  // focus + 10 inputs held
    ready("f");
    const auto events = services->wait_events(8);
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events.front(), "input abc @3");
    EXPECT_EQ(events.back(), "input abcdefghij @10");
    ready("f");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(services->wait_events(8).size(), 8u);
}

TEST_F(HostTest, StashedRectsEarlyReadyAndReplacingMounts) {
    send({{"action", "component.update"}, {"id", "s"}, {"rect", {{"x", 0}, {"y", 0}, {"width", 50}, {"height", 30}}}});
    send({{"action", "component.ready"}, {"id", "s"}});
    mount("s");
    auto c = component("s");
    EXPECT_EQ(ws::window_rect(c.container), ws::Rect::from_xywh(0, 40, 50, 30));  // the stashed rect, not the mount's
    EXPECT_TRUE(c.ready);
    ws::set_focus(c.inner);
    EXPECT_EQ(services->wait_events(1), std::vector<std::string>{"focus "});
    // A second mount under the id replaces the windows and starts not ready.
    mount("s");
    EXPECT_FALSE(ws::is_window(c.container));
    c = component("s");
    EXPECT_FALSE(c.ready);
    EXPECT_EQ(ws::window_rect(c.container), ws::Rect::from_xywh(10, 60, 200, 40));
    // Unmounting an id never mounted only forgets its readiness.
    send({{"action", "component.ready"}, {"id", "never"}});
    send({{"action", "component.unmount"}, {"id", "never"}});
    std::lock_guard lock(state->ready_keys.mutex);
    EXPECT_FALSE(state->ready_keys.value.contains(component_key(kPage.webtag, "never")));
}

TEST_F(HostTest, PlacementFollowsScaleScrollAndClipsToTheWebView) {
    services->geometry = PageGeometry{window, 1.5, {0, 40, 800, 600}};
    mount("c", {{"cornerRadius", 4}}, "textarea.native", {{"x", 10}, {"y", 10}, {"width", 100}, {"height", 8}});
    auto c = component("c");
    EXPECT_EQ(ws::window_rect(c.container), ws::Rect::from_xywh(15, 55, 150, 12));
    // A 12-pixel text area: 12 - 2 × 9 is below 9, so 8.
    EXPECT_EQ(ws::window_rect(c.inner).height(), 8);
    auto region = ws::window_region(c.container);
    ASSERT_TRUE(region);  // rounded: radius 6 device pixels, one pixel wider and taller
    ws::Rect bounds;
    for (const auto& r : *region) bounds = bounds.unite(r);
    EXPECT_EQ(bounds, (ws::Rect{0, 0, 151, 13}));

    // Scrolled 20 CSS pixels: 25..37 lies entirely above the web view's top at 40.
    send({{"action", "page.scroll"}, {"x", 0}, {"y", 20}});
    EXPECT_FALSE(ws::is_window_visible(c.container));
    // Scrolled 12: 37..49, of which the top 3 pixels are clipped; the window keeps its full size.
    send({{"action", "page.scroll"}, {"x", 0}, {"y", 12}});
    EXPECT_TRUE(ws::is_window_visible(c.container));
    EXPECT_EQ(ws::window_rect(c.container), ws::Rect::from_xywh(15, 37, 150, 12));
    region = ws::window_region(c.container);
    ASSERT_TRUE(region);
    bounds = {};
    for (const auto& r : *region) bounds = bounds.unite(r);
    EXPECT_EQ(bounds, (ws::Rect{0, 3, 150, 12}));
    // The same offsets again cause no layout: a container moved by hand stays.
    ws::move_window(c.container, 0, 0, 10, 10);
    send({{"action", "page.scroll"}, {"x", 0}, {"y", 12}});
    EXPECT_EQ(ws::window_rect(c.container), ws::Rect::from_xywh(0, 0, 10, 10));

    // A page that is not its app's current page keeps its components hidden.
    services->current = false;
    send({{"action", "component.update"}, {"id", "c"}, {"rect", {{"x", 10}, {"y", 100}, {"width", 100}, {"height", 50}}}});
    EXPECT_FALSE(ws::is_window_visible(component("c").container));
    // A scale of 0 reads as 1.
    services->current = true;
    services->geometry = PageGeometry{window, 0.0, {0, 40, 800, 600}};
    send({{"action", "component.update"}, {"id", "c"}, {"rect", {{"x", 10}, {"y", 100}, {"width", 100}, {"height", 50}}}});
    EXPECT_EQ(ws::window_rect(component("c").container), ws::Rect::from_xywh(10, 128, 100, 50));  // scrolled by 12
    // A negative width hides.
    send({{"action", "component.update"}, {"id", "c"}, {"rect", {{"x", 10}, {"y", 100}, {"width", -5}, {"height", 50}}}});
    EXPECT_FALSE(ws::is_window_visible(component("c").container));
}

TEST_F(HostTest, UpdatesSetValuesWithoutInputEventsAndTextAreasSpeakLineFeeds) {
    mount("t", {{"value", "a\nb"}}, "textarea.native");
    ready("t");
    auto c = component("t");
    EXPECT_EQ(ws::window_text(c.inner), "a\r\nb");
    EXPECT_EQ(ws::style(c.inner) & ws::ES_MULTILINE, ws::ES_MULTILINE);
    send({{"action", "component.update"}, {"id", "t"}, {"props", {{"value", "a\nb"}}}});
    send({{"action", "component.update"}, {"id", "t"}, {"props", {{"value", "xy"}, {"focus", true}}}});
    EXPECT_EQ(ws::window_text(c.inner), "xy");
    EXPECT_EQ(ws::selection_end(ws::send_message(c.inner, ws::EM_GETSEL, 0, 0)), 2u);  // caret at the end
    EXPECT_EQ(ws::focus(), c.inner);
    key('Z');
    key(ws::VK_RETURN);  // a line break and "input", no "confirm"
    key(ws::VK_RETURN, true);  // "confirm" first, then the line break
    send({{"action", "component.blur"}, {"id", "t"}});
    EXPECT_EQ(ws::focus(), window);
    EXPECT_EQ(services->wait_events(6),
              (std::vector<std::string>{"focus xy", "input xyz @3", "input xyz\n @5", "confirm xyz\n", "input xyz\n\n @7",
                                        "blur xyz\n\n"}));
    // The same focus again does nothing, though the user moved the focus away.
    send({{"action", "component.update"}, {"id", "t"}, {"props", {{"focus", true}}}});
    EXPECT_EQ(ws::focus(), window);
    send({{"action", "component.focus"}, {"id", "t"}});
    EXPECT_EQ(ws::focus(), c.inner);
}

TEST_F(HostTest, PasteUndoAndAnInputMethodCommitEachRaiseOneInputEvent) {
    mount("f", {{"value", "ab"}});
    ready("f");
    const auto c = component("f");
    ws::set_focus(c.inner);
    ws::send_message(c.inner, ws::EM_SETSEL, 1, 1);
    ASSERT_TRUE(ws::set_clipboard_text("xy"));
    key('V', true);
    key('Z', true);  // back to the text from before the paste
    const std::string committed = "你好";
    ws::send_message(c.inner, ws::WM_IME_COMPOSITION, ws::WParam("ni"), ws::GCS_COMPSTR);
    ws::send_message(c.inner, ws::WM_IME_COMPOSITION, ws::WParam(committed.c_str()), ws::GCS_RESULTSTR);
    // The cursor counts UTF-16 units: the two characters of the commit are 2.
    EXPECT_EQ(services->wait_events(4),
              (std::vector<std::string>{"focus ab", "input axyb @3", "input ab @1", "input a你好b @3"}));
}

TEST_F(HostTest, TextPropsReachTheControl) {
    services->geometry = PageGeometry{window, 1.5, {0, 0, 800, 600}};
    mount("p", {{"password", true}, {"maxlength", 3}, {"disabled", "true"}, {"textColor", "#102030"}});
    auto c = component("p");
    EXPECT_EQ(ws::style(c.inner) & ws::ES_PASSWORD, ws::ES_PASSWORD);
    EXPECT_EQ(ws::send_message(c.inner, ws::EM_GETLIMITTEXT, 0, 0), 3);
    EXPECT_FALSE(ws::is_window_enabled(c.inner));
    const auto* font = reinterpret_cast<const ws::Font*>(ws::send_message(c.inner, ws::WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->size_px, 21);  // 14 at scale 1.5
    EXPECT_EQ(ws::window_rect(c.inner).height(), 30);  // round(21 × 1.45)
    ws::ControlColors colours;
    ws::send_message(c.container, ws::WM_CTLCOLORSTATIC, ws::WParam(&colours), ws::LParam(c.inner));
    EXPECT_EQ(colours.text, (ws::Color{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(colours.background, ws::Color::rgb(0xFFFFFF));
    send({{"action", "component.update"}, {"id", "p"}, {"props", {{"disabled", false}, {"maxlength", 0}}}});
    EXPECT_TRUE(ws::is_window_enabled(c.inner));
    EXPECT_EQ(ws::send_message(c.inner, ws::EM_GETLIMITTEXT, 0, 0), ws::LResult(ws::kEditLargestLimit));
}

TEST_F(HostTest, HidingMovesTheFocusOutAndDisposalDestroysOrForgets) {
    mount("a");
    mount("b", json::object(), "textarea.native");
    ready("a");
    const auto a = component("a");
    ws::set_focus(a.inner);
    host->set_page_components_visible(kPage.webtag, false);
    ws::pump_pending();
    EXPECT_EQ(ws::focus(), window);
    EXPECT_FALSE(ws::is_window_visible(a.container));
    EXPECT_EQ(services->wait_events(2), (std::vector<std::string>{"focus ", "blur "}));
    host->set_page_components_visible(kPage.webtag, true);
    ws::pump_pending();
    EXPECT_TRUE(ws::is_window_visible(a.container));

    // Another page whose webtag extends this one's keeps its components.
    const NativeComponentPage longer{kPage.webtag + "2", "app", "pages/a", "8"};
    send({{"action", "component.mount"}, {"id", "a"}, {"type", "input.native"},
          {"rect", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}},
         longer);
    host->dispose_page_components(kPage.webtag);
    ws::pump_pending();
    EXPECT_FALSE(ws::is_window(a.container));
    EXPECT_FALSE(mounted("a"));
    EXPECT_FALSE(mounted("b"));
    {
        std::lock_guard lock(state->components.mutex);
        EXPECT_EQ(state->components.value.size(), 1u);
    }
    // Disposed after its host window went: forgotten without window calls.
    const auto other = state->components.value.begin()->second.container;
    ws::destroy_window(window);
    host->dispose_page_components(longer.webtag);
    EXPECT_FALSE(ws::is_window(other));
    std::lock_guard lock(state->components.mutex);
    EXPECT_TRUE(state->components.value.empty());
}

// A page's thread sends faster than the window thread runs what it sends: every
// request still takes effect in the page's order, and a disposal undoes a
// mount that had not run yet.
TEST_F(HostTest, RequestsFromThePagesThreadKeepTheirOrder) {
    const json rect = {{"x", 0}, {"y", 0}, {"width", 40}, {"height", 20}};
    const json moved = {{"x", 5}, {"y", 5}, {"width", 40}, {"height", 20}};
    std::atomic<bool> drained{false};
    std::thread page_thread([&] {
        for (int i = 0; i < 1000; ++i) {
            const std::string id = "quick" + std::to_string(i);
            for (const json& m : {json{{"action", "component.mount"}, {"id", id}, {"type", "input.native"}, {"rect", rect}},
                                  json{{"action", "component.update"}, {"id", id}, {"rect", moved}},
                                  json{{"action", "component.command"}, {"id", id}, {"name", "next"}},
                                  json{{"action", "component.unmount"}, {"id", id}}})
                host->handle_component_message(kPage, m.dump());
        }
        // Posted after every drain this thread started, so it runs after them.
        ws::post_task(window, [&] { drained = true; });
    });
    const bool done = ws::pump_until([&] { return drained.load(); }, 120s);
    page_thread.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(ws::children(window).empty());
    {
        std::lock_guard lock(state->components.mutex);
        EXPECT_TRUE(state->components.value.empty());
    }
    {
        // Each update came after its mount had run: none was taken for an early one.
        std::lock_guard lock(state->stashed_rects.mutex);
        EXPECT_TRUE(state->stashed_rects.value.empty());
    }

    // Disposed while its mount still waits for the window thread.
    drained = false;
    std::thread lifecycle([&] {
        host->handle_component_message(
            kPage, json{{"action", "component.mount"}, {"id", "late"}, {"type", "input.native"}, {"rect", rect}}.dump());
        host->dispose_page_components(kPage.webtag);
        ws::post_task(window, [&] { drained = true; });
    });
    const bool disposed = ws::pump_until([&] { return drained.load(); }, 120s);
    lifecycle.join();
    ASSERT_TRUE(disposed);
    EXPECT_TRUE(ws::children(window).empty());
    EXPECT_FALSE(mounted("late"));
}

TEST_F(HostTest, BadMessagesAreLoggedOrIgnoredAndASecondHostIsRefused) {
    orvane::log::testing::LogCapture logs;
    orvane::log::set_log_level(orvane::log::Level::Debug);
    host->handle_component_message(kPage, "{not json");
    host->handle_component_message(kPage, R"({"id": "x"})");
    host->handle_component_message(kPage, R"({"action": "component.dance"})");
    mount("m", json::object(), "map.native");
    send({{"action", "component.mount"}, {"id", "r"}, {"type", "input.native"}});
    services->geometry.reset();
    send({{"action", "component.mount"}, {"id", "w"}, {"type", "input.native"},
          {"rect", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}},
         NativeComponentPage{"other:p#1", "other", "p", "1"});
    EXPECT_EQ(logs.count_containing("invalid native-component message: "), 1u);
    EXPECT_EQ(logs.count("native-component message without action; ignoring"), 1u);
    EXPECT_EQ(logs.count("unsupported native-component action 'component.dance'; ignoring"), 1u);
    EXPECT_EQ(logs.count("native component type 'map.native' is not supported on Linux yet; ignoring"), 1u);
    EXPECT_EQ(logs.count("component.mount without rect for r; ignoring"), 1u);
    EXPECT_EQ(logs.count("no webview window for page other:p#1; dropping mount of w"), 1u);
    EXPECT_EQ(native_component_payload(R"({"__orvane_native_component__": true, "payload": "{}"})"), "{}");
    EXPECT_FALSE(native_component_payload(R"({"__orvane_native_component__": 1, "payload": "{}"})"));
    EXPECT_FALSE(native_component_payload(R"({"__orvane_native_component__": true, "payload": {}})"));
    EXPECT_TRUE(install_native_component_host(host));
    EXPECT_FALSE(install_native_component_host(make_native_component_host(services)));
    EXPECT_EQ(installed_native_component_host(), host);
    EXPECT_EQ(logs.count("a native-component host was already registered; Windows manager inactive"), 1u);
    orvane::log::set_log_level(orvane::log::Level::Info);
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Events reach the page in the order raised through one worker per page, and
// a flood of them neither blocks the raiser nor starts a thread per event.
TEST_F(HostTest, AFloodOfEventsKeepsItsOrderOnOneWorkerPerPage) {
    mount("flood");
    ready("flood");
    const std::string key = component_key(kPage.webtag, "flood");
    {
        std::lock_guard lock(services->mutex);
        services->open = false;
    }
    const auto before = thread_count();
    std::size_t most = before;
    for (int i = 0; i < 10'000; ++i) {
        emit_component_event(*state, key, "input", {{"value", std::to_string(i)}});
        if (i % 500 == 0) most = std::max(most, thread_count());
    }
    // Every event was raised while the page answered none of them.
    {
        std::lock_guard lock(services->mutex);
        EXPECT_TRUE(services->posted.empty());
    }
    EXPECT_LE(most, before + 1);
    {
        std::lock_guard lock(services->mutex);
        services->open = true;
    }
    services->changed.notify_all();
    const auto events = services->wait_events(10'000);
    ASSERT_EQ(events.size(), 10'000u);
    for (int i = 0; i < 10'000; ++i) ASSERT_EQ(events[i], "input " + std::to_string(i));
}

}  // namespace host_tests
}  // namespace orvane::windows::components
