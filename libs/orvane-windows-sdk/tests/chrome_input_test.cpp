// Chrome pointer handling on real windows of the window system: click versus
// tab drag with the drag ghost, caption buttons, event dispatch and the
// resize borders.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/windows/contract_registries.h>

#include "chrome_ui/chrome_accessible_items.h"
#include "chrome_ui/chrome_input.h"
#include "chrome_ui/drag_ghost.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/events.h"
#include "orvane/windows/chrome/focus.h"
#include "orvane/windows/chrome/support.h"
#include "chrome_ui/shortcut_actions.h"
#include "host/shortcuts.h"
#include "host/surface_registries.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// Drives the chrome's pointer handlers against a real window and checks the events, captures,
// drags and focus changes that result. A test installs hooks whose hit_test decides what lies
// under a point, then calls the press, move and release handlers directly or sends the window
// messages. Handlers find the window's chrome through the owner key registered for it, and this
// key also selects the event handler that fills the events list. Chrome events are queued, so a
// test must call pump_pending before it looks for them. Pointer state, ghost and capture change at
// once and can be checked before that.
constexpr std::string_view kOwner = "app.input:pages/index#1";

class ChromeInput : public ws::testing::WinsysTest {
protected:
    // The base fixture comes first because the window is made on its window system. The dpi is
    // entered before the window exists, so sizes are worked out at 96 from the start.
    void SetUp() override {
        WinsysTest::SetUp();
        dpi_ = chrome::enter_dpi(96);
        // A popup without a frame has its client origin at the window's corner, so client (x, y)
        // is screen (100 + x, 50 + y). The expected ghost and menu positions rely on this.
        window = make_window(ws::Rect::from_xywh(100, 50, 800, 600), ws::WS_POPUP | ws::WS_VISIBLE, ws::Hwnd::Null, 0,
                             [this](ws::Hwnd, std::uint32_t msg, ws::WParam, ws::LParam) -> std::optional<ws::LResult> {
                                 // Close requests are counted and answered here, which keeps them
                                 // from the default handling that would destroy the window. One
                                 // test can therefore close it twice.
                                 if (msg != ws::WM_CLOSE) return std::nullopt;
                                 ++close_requests;
                                 return 0;
                             });
        // The handlers ignore a window that has no owner key, so this must be done before any
        // press.
        register_window_owner_key(to_handle(window), std::string(kOwner));
        register_chrome_event_handler(kOwner, [this](ChromeEvent e) { events.push_back(std::move(e)); });
    }
    // The installed hooks may hold references to locals of a test that has ended, so they are
    // replaced with empty ones. The base fixture goes last, after everything that uses its window
    // system.
    void TearDown() override {
        destroy_drag_ghost();
        install_chrome_input_hooks({});
        remove_host_window_key(kOwner);
        chrome::restore_dpi_override(dpi_);
        WinsysTest::TearDown();
    }

    // Every point is chrome answering `hit`.
    ChromeInputHooks hooks_answering(ChromeHit hit) {
        // The point is ignored, so with these hooks coordinates matter just for drag distance,
        // drop areas and screen positions.
        ChromeInputHooks h;
        h.hit_test = [hit](const ChromeLayoutSnapshot&, std::int32_t, std::int32_t) -> std::optional<ChromeHit> { return hit; };
        return h;
    }

    ws::Hwnd window = ws::Hwnd::Null;
    std::vector<ChromeEvent> events;
    int close_requests = 0;

private:
    OwnWindowHost own_windows_;
    chrome::DpiOverride dpi_;
};

// The app key inside the tab id is what follows "ovapp:". The drag hooks are expected to receive
// "com.demo", not the whole id.
ChromeEvent browser_tab_click() {
    return chrome_event_with_payload(ChromeEvent{"browser.tab.click"}, {{"tab_id", "ovapp:com.demo"}});
}

TEST_F(ChromeInput, TabClickVersusDrag) {
    struct Case {
        std::int32_t dx;
        bool drags;
    };
    // A drag begins at 4 px from the press: 202 and 203 are still a click, 204 is a drag.
    for (const Case c : {Case{2, false}, Case{3, false}, Case{4, true}}) {
        SCOPED_TRACE(c.dx);
        events.clear();
        std::vector<std::string> moved;
        auto hooks = hooks_answering(Click{browser_tab_click()});
        hooks.app_display_name = [](std::string_view key) -> std::optional<std::string> {
            return key == "com.demo" ? std::optional<std::string>("Demo App") : std::nullopt;
        };
        hooks.side_panel_drop_contains = [](ws::Hwnd, std::int32_t x, std::int32_t) { return x >= 700; };
        // The hook refers to this pass's list, so the hooks are built and installed anew in each
        // pass.
        hooks.move_to_side_panel = [&](const std::string& key) { moved.push_back(key); };
        install_chrome_input_hooks(hooks);

        ASSERT_TRUE(on_left_button_down(message_for(window), 200, 20));
        // The press takes the capture, so that moves and the release reach this window even when
        // the pointer is outside it. The release must give it back, as the end of the pass checks.
        EXPECT_EQ(ws::capture(), window);
        // The move counts as handled below the drag distance too, because a press is pending.
        EXPECT_TRUE(on_pointer_move(message_for(window), 200 + c.dx, 20, true));
        EXPECT_EQ(drag_ghost_shown(), c.drags);
        if (c.drags) {
            const ws::Hwnd ghost = drag_ghost_window();
            ASSERT_NE(ghost, ws::Hwnd::Null);
            // For dx = 4 the ghost is expected at (316, 84): 100 + 200 + 4 + 12 across and 50 + 20
            // + 14 down.
            const ws::Rect at = ws::window_rect(ghost);
            // The client point on screen, offset by (12, 14).
            EXPECT_EQ(at.left, 100 + 200 + c.dx + 12);
            EXPECT_EQ(at.top, 50 + 20 + 14);
            // The width is 28 plus 7 for each of the eight characters, 84 in all.
            EXPECT_EQ(at.width(), 28 + 7 * 8);  // "Demo App"
            EXPECT_TRUE(ws::is_window_visible(ghost));
        }
        // The release point is 520 px from the press and inside the drop area, yet passes without
        // a drag still end as clicks. It is a move that starts a drag, not the distance at
        // release.
        EXPECT_TRUE(on_left_button_up(message_for(window), 720, 20));
        ws::pump_pending();
        EXPECT_FALSE(drag_ghost_shown());
        if (c.drags) {
            // A drag consumes the click: the drop moves the app and no tab event is sent.
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(moved, std::vector<std::string>{"com.demo"});
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0], browser_tab_click());
            EXPECT_TRUE(moved.empty());
        }
        EXPECT_EQ(ws::capture(), ws::Hwnd::Null);
    }
}

TEST_F(ChromeInput, AsideTabDragsOnlyFromTheAsidePanel) {
    // Both panels offer the same tab, the same 10 px move and a drop area that accepts every
    // point. The panel id alone decides whether the tab can be dragged.
    for (const std::string_view panel : {kAsidePanelSurfaceId, std::string_view("other.panel")}) {
        SCOPED_TRACE(panel);
        const auto click = chrome_event_with_payload(ChromeEvent{"aside-panel.tab.click"},
                                                     {{"panel_id", panel}, {"surface_id", "tab-1"}});
        auto hooks = hooks_answering(Click{click});
        hooks.is_browser_tab = [](std::string_view id) { return id == "tab-1"; };
        std::vector<std::string> promoted;
        hooks.main_area_drop_contains = [](ws::Hwnd, std::int32_t, std::int32_t) { return true; };
        // The hook gets the panel id and the surface id separately; they are joined here so that
        // one comparison covers both.
        hooks.promote_aside_surface = [&](const std::string& p, const std::string& s) { promoted.push_back(p + "/" + s); };
        install_chrome_input_hooks(hooks);
        events.clear();
        on_left_button_down(message_for(window), 100, 100);
        on_pointer_move(message_for(window), 110, 100, true);
        on_left_button_up(message_for(window), 110, 100);
        ws::pump_pending();
        if (panel == kAsidePanelSurfaceId) {
            EXPECT_EQ(promoted, std::vector<std::string>{"ov.aside-panel/tab-1"});
            EXPECT_TRUE(events.empty());
        } else {
            EXPECT_TRUE(promoted.empty());
            EXPECT_EQ(events.size(), 1u);  // a plain click on release
        }
    }
}

TEST_F(ChromeInput, CloseButtonActsOnlyWhenReleasedOverIt) {
    ChromeInputHooks hooks;
    hooks.hit_test = [](const ChromeLayoutSnapshot&, std::int32_t x, std::int32_t) -> std::optional<ChromeHit> {
        // The close button covers x from 700 on and the rest is drag area, so the x of the release
        // decides whether the press counts.
        if (x >= 700) return CaptionButton{kCaptionClose};
        return DragArea{};
    };
    install_chrome_input_hooks(hooks);

    on_left_button_down(message_for(window), 750, 10);
    EXPECT_EQ(pointer_state(window).pressed_button, kCaptionClose);
    EXPECT_FALSE(on_pointer_move(message_for(window), 300, 10, true));  // moves over the drag area pass on
    // Releasing elsewhere cancels the press. Both button marks must be cleared as well, or the
    // button would go on being shown as pressed or hovered.
    on_left_button_up(message_for(window), 300, 10);
    ws::pump_pending();
    EXPECT_EQ(close_requests, 0);
    EXPECT_EQ(pointer_state(window).pressed_button, kCaptionNone);
    EXPECT_EQ(pointer_state(window).hover_button, kCaptionNone);

    on_left_button_down(message_for(window), 750, 10);
    // The release need not be at the pressed point, just over the same button.
    on_left_button_up(message_for(window), 760, 12);
    ws::pump_pending();
    EXPECT_EQ(close_requests, 1);

    // A second click soon after comes as a double click: it closes too.
    EXPECT_TRUE(on_double_click(message_for(window), 750, 10));
    // The double click does no more than press the button; the close request follows from the
    // release, as with a single click.
    EXPECT_EQ(pointer_state(window).pressed_button, kCaptionClose);
    on_left_button_up(message_for(window), 750, 10);
    ws::pump_pending();
    EXPECT_EQ(close_requests, 2);
}

TEST_F(ChromeInput, DoubleAndRightClicks) {
    auto click = browser_tab_click();
    // A double click sends the event chained in next, not the click itself, so events[0] is the
    // rename.
    click.next = std::make_shared<const ChromeEvent>(ChromeEvent{"tab.rename"});
    // A default ordered_json is null, so this menu event starts with no fields. The pointer
    // position is filled in on the way: client (10, 10) becomes screen (110, 60).
    const ChromeEvent menu = chrome_event_with_payload(ChromeEvent{"tab.menu", std::nullopt, std::nullopt, nullptr, true},
                                                       nlohmann::ordered_json());
    install_chrome_input_hooks(hooks_answering(ClickWithMenu{click, menu}));
    EXPECT_TRUE(on_double_click(message_for(window), 10, 10));
    EXPECT_TRUE(on_right_button_up(message_for(window), 10, 10));
    ws::pump_pending();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "tab.rename");
    // At the pointer, a null payload becomes exactly the three fields.
    EXPECT_EQ(events[1].payload, (nlohmann::ordered_json{{"screen_x", 110},
                                                         {"screen_y", 60},
                                                         {"source_window", static_cast<std::uint64_t>(window)}}));

    install_chrome_input_hooks(hooks_answering(Inert{}));
    EXPECT_FALSE(on_right_button_up(message_for(window), 10, 10));  // passed on to the window procedure
    install_chrome_input_hooks({});
    // With empty hooks there is no hit_test to claim the point, so the press is left unhandled.
    EXPECT_FALSE(on_left_button_down(message_for(window), 10, 10));
}

// A native panel that keeps the characters typed into it.
struct TypedPanel : SurfaceKeyHandler {
    // Every key is reported as handled, including one that carries no character and so adds
    // nothing to typed.
    bool handle_key(const KeyEvent& event) override {
        if (event.character) typed += static_cast<char>(*event.character);
        return true;
    }
    std::string typed;
};

// Two attached native panels with key handlers, keys forwarded as the window host does.
class NativePaneFocus : public ChromeInput {
protected:
    // The base SetUp makes the window first. Each panel is then presented and attached before its
    // key handler is registered, so both can take the keyboard when a test begins.
    void SetUp() override {
        ChromeInput::SetUp();
        install_host_keyboard_focus_sources();
        ShortcutActions actions;
        add_window_host_shortcuts(actions);
        install_shortcut_actions(std::move(actions));
        for (const auto& [key, handler] : panels()) {
            PresentedNativeSurface surface;
            surface.label = "Terminal";
            write_presented_native_surface(key, surface);
            attach_surface_key(key);
            register_surface_key_handler(key, handler);
        }
    }
    // These registrations go by panel key, not by window, so they are undone one by one here. The
    // remembered focus is dropped first, and the base TearDown runs after the panels are gone.
    void TearDown() override {
        for (const auto& [key, handler] : panels()) {
            chrome::forget_keyboard_focus_key(key);
            register_surface_key_handler(key, nullptr);
            detach_surface_key(key);
            forget_presented_native_surface(key);
        }
        install_shortcut_actions({});
        chrome::install_keyboard_focus_sources(nullptr);
        ChromeInput::TearDown();
    }
    // The pairs are built on each call but share the handlers held by the fixture, so what a panel
    // types shows up in first and second.
    std::vector<std::pair<std::string, std::shared_ptr<TypedPanel>>> panels() const {
        return {{kFirst, first}, {kSecond, second}};
    }
    static constexpr const char* kFirst = "input.terminal-1";
    static constexpr const char* kSecond = "input.terminal-2";
    std::shared_ptr<TypedPanel> first = std::make_shared<TypedPanel>();
    std::shared_ptr<TypedPanel> second = std::make_shared<TypedPanel>();
};

TEST_F(NativePaneFocus, APressOnAPaneGivesItTheKeyboard) {
    chrome::remember_keyboard_focus_key(kFirst);
    // A result of 0 means the key was handled. This first key shows that the remembered panel has
    // the keyboard before the press.
    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_CHAR, 'a', 0), 0);

    install_chrome_input_hooks(
        hooks_answering(NativePane{kSecond, std::nullopt, chrome::panel_event("native-panel.pane-focus", kSecond)}));
    EXPECT_TRUE(on_left_button_down(message_for(window), 10, 10));
    // The focus moves during the press itself, before the queue is pumped. A key that follows at
    // once therefore reaches the new pane, while the pane-focus event is still waiting.
    EXPECT_EQ(chrome::keyboard_focus_key(), std::string(kSecond));
    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_CHAR, 'b', 0), 0);
    EXPECT_EQ(first->typed, "a");
    EXPECT_EQ(second->typed, "b") << "keys follow the pressed pane";
    ws::pump_pending();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "native-panel.pane-focus");
}

TEST_F(ChromeInput, ClicksAreDeliveredAfterTheMessageOnTheWindowThread) {
    install_chrome_input_hooks(hooks_answering(Click{ChromeEvent{"app-menu.click"}}));
    on_left_button_down(message_for(window), 10, 10);
    on_left_button_up(message_for(window), 10, 10);
    EXPECT_TRUE(events.empty());
    ws::pump_pending();
    EXPECT_EQ(events.size(), 1u);
    // Without an owner key there is no snapshot and nothing is handled.
    const ws::Hwnd stranger = make_window(ws::Rect::from_xywh(0, 0, 100, 100));
    // The hooks still answer every point with a click, so it is the missing owner key that makes
    // these calls fail.
    EXPECT_FALSE(on_left_button_down(message_for(stranger), 10, 10));
    EXPECT_FALSE(on_double_click(message_for(stranger), 10, 10));
}

TEST_F(ChromeInput, WindowMessagesReachTheHandlers) {
    // A window whose procedure routes pointer messages as the host window's does.
    const ws::Hwnd routed = make_window(ws::Rect::from_xywh(100, 50, 800, 600), ws::WS_POPUP | ws::WS_VISIBLE,
                                        ws::Hwnd::Null, 0,
                                        [](ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
                                            return chrome_pointer_message(host_window_of(h), msg, w, l);
                                        });
    // Sharing the fixture's key sends this window's events to the same list.
    register_window_owner_key(to_handle(routed), std::string(kOwner));
    install_chrome_input_hooks(hooks_answering(Click{browser_tab_click()}));
    ws::send_message(routed, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(200, 20));
    // The move of 4 px is just enough to start a drag.
    ws::send_message(routed, ws::WM_MOUSEMOVE, 0, ws::make_lparam(204, 20));
    EXPECT_TRUE(drag_ghost_shown());
    // Losing the capture ends the drag without a drop or a click.
    ws::send_message(routed, ws::WM_CAPTURECHANGED, 0, 0);
    EXPECT_FALSE(drag_ghost_shown());
    ws::send_message(routed, ws::WM_LBUTTONUP, 0, ws::make_lparam(204, 20));
    ws::pump_pending();
    EXPECT_EQ(events.size(), 1u);  // the release with no press left is a plain click
    // Pointer state is kept per window, and TearDown makes no such call, so the test drops this
    // window's state itself.
    forget_pointer_window(host_window_of(routed));
}

TEST_F(ChromeInput, AClickedSidebarEntryTakesTheFocusEachTimeAndKeepsItWhenDrawnAgain) {
    std::vector<ws::AccessibilityChange> told;
    // The listener refers to the local list, so it must be cleared before the test returns.
    ws::set_accessibility_change_listener([&](ws::Hwnd, ws::AccessibilityChange c) { told.push_back(c); });
    const auto entry = [](std::uint32_t id, std::uint32_t container, std::int32_t top) {
        ws::AccessibleItem item;
        item.id = id;
        item.role = container ? ws::AccessibleItemRole::ListItem : ws::AccessibleItemRole::PushButton;
        item.rect = ws::Rect::from_xywh(0, top, 100, 30);
        item.container = container;
        return item;
    };
    const auto layout = [&] {
        // The entries are 30 high, so id 1 covers y 0 to 30, id 2 covers 40 to 70 and id 3 covers
        // 80 to 110. None is marked as focused, so on a redraw the mark has to be carried over by
        // DrawnItems.
        return std::vector{entry(1, 0, 0), entry(2, kSidebarListItem, 40), entry(3, kSidebarListItem, 80)};
    };
    DrawnItems items([](ws::Hwnd, const ws::AccessibleItem&) {});
    items.update(window, layout());
    const auto focused = [&] {
        std::vector<std::uint32_t> out;
        for (const auto& item : items.items(window))
            if (item.focused) out.push_back(item.id);
        return out;
    };

    // Discards whatever the first update announced, leaving just the notices from the choice.
    told.clear();
    // The point (50, 90) lies in the entry with id 3.
    items.choose_at(window, {50, 90});
    EXPECT_EQ(focused(), std::vector<std::uint32_t>{3});
    EXPECT_EQ(told, std::vector{ws::AccessibilityChange::ItemFocus});
    // Drawn again, the entry keeps its mark and nothing is told.
    told.clear();
    items.update(window, layout());
    EXPECT_EQ(focused(), std::vector<std::uint32_t>{3});
    EXPECT_TRUE(told.empty());
    // Chosen again, it is told again: the focus may have gone on meanwhile.
    items.choose_at(window, {50, 90});
    EXPECT_EQ(told, std::vector{ws::AccessibilityChange::ItemFocus});
    // A click on the chrome elsewhere (a button, no entry) takes the mark away.
    told.clear();
    items.choose_at(window, {50, 10});
    EXPECT_TRUE(focused().empty());
    // Taking the mark away is told as a change of the items, not as a focus change, since no entry
    // gains the focus.
    EXPECT_EQ(told, std::vector{ws::AccessibilityChange::Items});
    ws::set_accessibility_change_listener({});
}

TEST_F(ChromeInput, ResizeBorders) {
    struct Case {
        std::int32_t x, y;
        std::optional<std::intptr_t> code;
    };
    // The borders are 8 px deep on an 800 × 600 client: x 0 to 7 and 792 to 799, y 0 to 7 and 592
    // to 599. Where two borders overlap the corner code wins, and x = 8 or y = 8 is already
    // inside.
    const Case cases[] = {
        {2, 2, ws::HTTOPLEFT},     {2, 300, ws::HTLEFT},     {2, 595, ws::HTBOTTOMLEFT},
        {795, 2, ws::HTTOPRIGHT},  {792, 300, ws::HTRIGHT},  {799, 599, ws::HTBOTTOMRIGHT},
        {400, 7, ws::HTTOP},       {400, 592, ws::HTBOTTOM}, {400, 300, std::nullopt},
        {8, 300, std::nullopt},    {400, 8, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resize_border_hit(window, c.x, c.y), c.code) << c.x << "," << c.y;
    ws::show_window(window, ws::SW_SHOWMAXIMIZED);
    // The same point gave the top left corner before; a maximized window offers no resize border.
    EXPECT_EQ(resize_border_hit(window, 2, 2), std::nullopt);
}

}  // namespace
}  // namespace orvane::windows
