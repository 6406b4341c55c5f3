// Keyboard shortcuts: which keys name which shortcut on each road, and what
// host windows do with them (held keys, the Escape steps, the escape mark).
#include "host/shortcuts.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include <string>
#include <vector>

#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr std::uint32_t kF5 = ws::VK_F1 + 4;
constexpr std::uint16_t kUs = 0x00DC;          // "\" unshifted on VK_OEM_5
constexpr std::uint16_t kAltGr = 0x06E2;       // "\" typed with Ctrl+Alt on VK 0xE2
constexpr std::uint16_t kNoBackslash = 0xFFFF;

TEST(ShortcutTable, KeysToEvents) {
    // In the body: a road named HostWindow would hide the window host's type.
    using enum ShortcutRoad;
    using enum ShortcutEvent;
    struct Case {
        ShortcutRoad road;
        std::uint32_t vk;
        KeyModifiers mods;
        std::uint16_t scan;
        std::optional<ShortcutEvent> event;
    };
    const KeyModifiers none{}, ctrl{true, false, false}, ctrl_shift{true, true, false}, ctrl_alt{true, false, true},
        ctrl_alt_shift{true, true, true}, shift{false, true, false}, alt{false, false, true};
    const Case cases[] = {
        // Ctrl+Shift+T: message loop and web views, Alt up.
        {MessageLoop, 'T', ctrl_shift, kUs, ReopenTab},
        {WebView, 'T', ctrl_shift, kUs, ReopenTab},
        {HostWindow, 'T', ctrl_shift, kUs, std::nullopt},
        {MessageLoop, 'T', ctrl_alt_shift, kUs, std::nullopt},
        {MessageLoop, 'T', ctrl, kUs, std::nullopt},
        // Ctrl + sidebar key: host windows and web views, Shift and Alt up.
        {HostWindow, ws::VK_OEM_5, ctrl, kUs, ToggleSidebar},
        {WebView, ws::VK_OEM_5, ctrl, kUs, ToggleSidebar},
        {MessageLoop, ws::VK_OEM_5, ctrl, kUs, std::nullopt},
        {HostWindow, ws::VK_OEM_5, ctrl_shift, kUs, std::nullopt},
        {HostWindow, ws::VK_OEM_5, none, kUs, std::nullopt},
        {HostWindow, 0xE2, ctrl, 0x00E2, ToggleSidebar},  // a layout with "\" on another key
        {HostWindow, ws::VK_OEM_5, ctrl, 0x00E2, std::nullopt},
        // Ctrl+Alt + sidebar key: host windows (key and sys-key) and web views.
        {HostWindow, ws::VK_OEM_5, ctrl_alt, kUs, TogglePrimarySurface},
        {HostWindowSys, ws::VK_OEM_5, ctrl_alt, kUs, TogglePrimarySurface},
        {WebView, ws::VK_OEM_5, ctrl_alt, kUs, TogglePrimarySurface},
        {HostWindow, ws::VK_OEM_5, ctrl_alt_shift, kUs, std::nullopt},
        // A layout that types "\" with AltGr: the Ctrl+Alt shortcut is off.
        {HostWindow, ws::VK_OEM_5, ctrl_alt, kAltGr, std::nullopt},
        {HostWindow, ws::VK_OEM_5, ctrl_alt, kNoBackslash, TogglePrimarySurface},
        // Escape on every host road and in web views, never in the loop.
        {HostWindow, ws::VK_ESCAPE, none, kUs, Escape},
        {HostWindowSys, ws::VK_ESCAPE, alt, kUs, Escape},
        {WebView, ws::VK_ESCAPE, none, kUs, Escape},
        {MessageLoop, ws::VK_ESCAPE, none, kUs, std::nullopt},
        // F5 with Ctrl up, or Ctrl+R; Shift and Alt up; web views only.
        {WebView, kF5, none, kUs, Refresh},
        {WebView, 'R', ctrl, kUs, Refresh},
        {WebView, kF5, ctrl, kUs, std::nullopt},
        {WebView, kF5, shift, kUs, std::nullopt},
        {WebView, 'R', ctrl_alt, kUs, std::nullopt},
        {WebView, 'R', none, kUs, std::nullopt},
        {HostWindow, kF5, none, kUs, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_shortcut(c.road, c.vk, c.mods, c.scan), c.event)
            << "road " << int(c.road) << " vk " << std::hex << c.vk << " scan " << c.scan;
    }
}

TEST(ShortcutTable, BrowserTabKeys) {
    using enum BrowserTabKey;
    const KeyModifiers none{}, ctrl{true, false, false}, ctrl_shift{true, true, false}, ctrl_alt{true, false, true};
    const struct {
        std::uint32_t vk;
        KeyModifiers mods;
        std::optional<BrowserTabKey> key;
    } cases[] = {
        {'T', ctrl, NewTab},          {'W', ctrl, CloseTab},          {'L', ctrl, FocusAddress},
        {ws::VK_TAB, ctrl, NextTab},  {ws::VK_TAB, ctrl_shift, PreviousTab},
        {'T', ctrl_shift, std::nullopt},  // reopens the closed tab instead
        {'T', none, std::nullopt},    {'W', ctrl_alt, std::nullopt},  {ws::VK_TAB, none, std::nullopt},
        {'L', ctrl_shift, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(match_browser_tab_key(c.vk, c.mods), c.key) << std::hex << c.vk;
}

TEST(ShortcutTable, SidebarKeyFollowsTheLayout) {
    EXPECT_EQ(sidebar_key(kUs), ws::VK_OEM_5);
    EXPECT_EQ(sidebar_key(0x00E2), 0xE2u);
    EXPECT_EQ(sidebar_key(kAltGr), ws::VK_OEM_5) << "a shift state is needed: VK_OEM_5";
    EXPECT_EQ(sidebar_key(kNoBackslash), ws::VK_OEM_5);
    EXPECT_EQ(backslash_key_scan(), kUs);
}

// A host-like window on the test's window system whose keys go through the
// host key handling, with actions that record what happened.
class HostKeysTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        ShortcutActions a;
        a.reopen_closed_tab = [this] { return events.push_back("reopen"), reopen_answer; };
        a.sidebar_state = [this](ws::Hwnd) { return sidebar; };
        a.toggle_sidebar = [this](ws::Hwnd, bool collapsed) { events.push_back(collapsed ? "peek" : "sidebar.toggle"); };
        a.toggle_primary_surface = [this] { events.push_back("primary"); };
        a.close_transient_overlay = [this](ws::Hwnd) { return overlay; };
        a.has_chrome_popup = [this](ws::Hwnd) { return popup; };
        a.close_chrome_popup = [this](ws::Hwnd) { popup = false, events.push_back("popup closed"); };
        a.clear_home_focus = [this] { return events.push_back("home focus"), home_focus; };
        a.native_panel_focused = [this] { return panel; };
        a.forward_to_panel = [this](std::uint32_t msg, std::uint32_t code) {
            events.push_back((msg == ws::WM_CHAR ? "panel char " : "panel key ") + std::to_string(code));
            return panel_takes;
        };
        a.hand_key_to_page = [this](ws::Hwnd, std::uint32_t msg, ws::WParam w, ws::LParam) {
            if (!page) return false;
            events.push_back(fmt::format("page {:#x} {}", msg, w));
            return true;
        };
        install_shortcut_actions(std::move(a));
        window = make_window(ws::Rect{0, 0, 400, 300}, ws::WS_POPUP | ws::WS_VISIBLE, ws::Hwnd::Null, 0,
                             [this](ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) -> std::optional<ws::LResult> {
                                 if (msg == ws::WM_KEYDOWN || msg == ws::WM_SYSKEYDOWN || msg == ws::WM_CHAR ||
                                     msg == ws::WM_SYSCHAR)
                                     return host_key_message(host_window_of(h), msg, w, l);
                                 return std::nullopt;
                             });
        ws::set_focus(window);
        ws::pump_pending();
    }
    void TearDown() override {
        install_shortcut_actions({});
        WinsysTest::TearDown();
    }
    // Presses (and optionally releases) keys, pumping with translation as a loop does.
    void key(std::uint32_t vk, bool down) {
        ws::inject_key({vk, down});
        ws::Message m;
        while (ws::peek_message(m)) {
            ws::translate_message(m);
            ws::dispatch_message(m);
        }
    }
    void chord(std::initializer_list<std::uint32_t> keys) {
        for (auto k : keys) key(k, true);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
    }

    ws::Hwnd window{};
    std::vector<std::string> events;
    int sidebar = 0;
    bool reopen_answer = true, overlay = false, popup = false, home_focus = false, panel = false, panel_takes = false;
    bool page = false;  // the window shows a page
    // Held keys and escape marks are the window's records: none reach the next test.
    OwnWindowHost own_windows_;
};

TEST_F(HostKeysTest, HeldSidebarKeyTogglesOncePerPress) {
    key(ws::VK_CONTROL, true);
    key(ws::VK_OEM_5, true);
    key(ws::VK_OEM_5, true);  // auto-repeat
    key(ws::VK_OEM_5, true);
    EXPECT_EQ(events, (std::vector<std::string>{"sidebar.toggle"}));
    key(ws::VK_OEM_5, false);
    clock->advance(std::chrono::milliseconds(60));  // the held-key timer sees it released
    ws::pump_pending();
    sidebar = 1;
    key(ws::VK_OEM_5, true);
    key(ws::VK_OEM_5, false);
    key(ws::VK_CONTROL, false);
    EXPECT_EQ(events, (std::vector<std::string>{"sidebar.toggle", "peek"}));
}

TEST_F(HostKeysTest, SidebarKeyWithoutASidebarGoesOn) {
    sidebar = 2;
    panel = true;
    chord({ws::VK_CONTROL, ws::VK_OEM_5});
    EXPECT_EQ(events, (std::vector<std::string>{"panel key 17", "panel key 220", "panel char 92"}));
}

TEST_F(HostKeysTest, CtrlAltBackslashTogglesThePrimarySurfaceOnKeyAndSysKey) {
    chord({ws::VK_CONTROL, ws::VK_MENU, ws::VK_OEM_5});
    EXPECT_EQ(events, (std::vector<std::string>{"primary"}));
    // A repeat (previous-state bit set) after the held key went is consumed but does not fire.
    clock->advance(std::chrono::milliseconds(60));
    ws::pump_pending();
    key(ws::VK_CONTROL, true);
    key(ws::VK_MENU, true);
    EXPECT_TRUE(handle_host_key_down(host_window_of(window), ws::VK_OEM_5, true));
    EXPECT_EQ(events, (std::vector<std::string>{"primary"}));
    EXPECT_TRUE(handle_host_key_down(host_window_of(window), ws::VK_OEM_5, false)) << "held: consumed, not fired";
    EXPECT_EQ(events, (std::vector<std::string>{"primary"}));
    key(ws::VK_MENU, false);
    key(ws::VK_CONTROL, false);
}

TEST_F(HostKeysTest, EscapeThatClosedAPopupTypesNoEscapeCharacter) {
    popup = true;
    chord({ws::VK_ESCAPE});
    EXPECT_EQ(events, (std::vector<std::string>{"popup closed"}));
    // The WM_CHAR 27 was swallowed: nothing reached the panel (none focused) and the next Escape goes on.
    events.clear();
    panel = true;
    chord({ws::VK_ESCAPE});
    EXPECT_EQ(events, (std::vector<std::string>{"home focus", "panel key 27", "panel char 27"}));
}

TEST_F(HostKeysTest, EscapeStepsInOrder) {
    overlay = true;
    popup = true;
    chord({ws::VK_ESCAPE});
    EXPECT_EQ(events, std::vector<std::string>{}) << "the transient overlay took it";
    overlay = false;
    home_focus = true;
    chord({ws::VK_ESCAPE});
    EXPECT_EQ(events, (std::vector<std::string>{"popup closed"}));
    events.clear();
    chord({ws::VK_ESCAPE});
    EXPECT_EQ(events, (std::vector<std::string>{"home focus"})) << "home focus cleared; its character swallowed";
}

TEST_F(HostKeysTest, KeysNoOneTookGoToTheShownPage) {
    page = true;
    chord({ws::VK_NEXT});
    chord({'A'});
    chord({ws::VK_MENU, ws::VK_LEFT});
    chord({ws::VK_ESCAPE});
    EXPECT_EQ(events, (std::vector<std::string>{"page 0x100 34", "page 0x100 65", "page 0x102 97", "page 0x104 18",
                                                "page 0x104 37", "home focus", "page 0x100 27", "page 0x102 27"}));
    events.clear();
    // A native panel with the keys keeps them, taken or not.
    panel = true;
    chord({'A'});
    EXPECT_EQ(events, (std::vector<std::string>{"panel key 65", "panel char 97"}));
}

TEST_F(HostKeysTest, LoopAcceleratorReopensOnlyWhenThereIsATab) {
    key(ws::VK_CONTROL, true);
    key(ws::VK_SHIFT, true);
    EXPECT_TRUE(handle_loop_accelerator('T'));
    reopen_answer = false;
    EXPECT_FALSE(handle_loop_accelerator('T')) << "an empty list leaves the key to the window";
    EXPECT_FALSE(handle_loop_accelerator('Y'));
    key(ws::VK_SHIFT, false);
    key(ws::VK_CONTROL, false);
    EXPECT_EQ(events, (std::vector<std::string>{"reopen", "reopen"}));
}

}  // namespace
}  // namespace orvane::windows
