/*
 * Checks the commands of a browser tab's menu: moving the tab into the side panel, copying its
 * link, pinning, closing it, and closing the entries beside it. The move is the delicate one: the
 * next entry is shown first, then the tab is docked and its side surface opened, and a failure on
 * the way must bring the tab back to the main browser. Tests pass a menu index or call the
 * function directly, then compare the recorded calls and log lines.
 */
#include "orvane/shell/runtime/tab_move.h"

#include <gtest/gtest.h>

#include "orvane/shell/runtime/tab_entry_menus.h"
#include "menu_handler_fixture.h"
#include "runtime_internal.h"

namespace orvane::shell::runtime::test {
namespace {

using platform::PlatformError;
using Kind = SurfaceMenuAction::Kind;

class TabMove : public MenuHandlerTest {
protected:
    void SetUp() override {
        MenuHandlerTest::SetUp();
        // The session id shows up in the expected dock call as app.home/7, which proves that the
        // tab is docked for the owner's current session.
        services->apps.at("app.home").session_id = 7;
        // The remembered order puts t2 right after t1, so t2 is the successor when t1 leaves the
        // main browser.
        services->tabs = {browser_tab("t1"), browser_tab("t2")};
        (void)detail::remember_order([](std::vector<std::string>& order) { order = {"ovapp:app.home", "t1", "t2"}; });
    }
    // The menu of a browser tab entry: close, a separator, then the link commands.
    TabEntryMenuContext menu(std::string key) {
        // A choice is an index into this list: 0 closes the tab, 1 is the separator, 2 pins, 3
        // copies the link, 4 moves the tab to the side panel and 5 renames.
        return {{{Kind::Tab, 2}, {}, {Kind::Link, 0}, {Kind::Link, 2}, {Kind::Link, 3}, {Kind::Tab, 0}},
                "app.home",
                std::move(key)};
    }
};

TEST_F(TabMove, OpenInSidePanelPresentsTheNextEntryAndDocksTheTab) {
    set_presented_browser_tab("t1");
    on_tab_entry_menu_choice(menu("t1"), 4);
    const auto calls = services->take();
    // Guards the access to the first and last call below, which would be invalid on an empty list.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "restore_tab t2");  // the successor first
    EXPECT_TRUE(has_call(calls, "dock t1 app.home/7"));
    EXPECT_TRUE(has_call(calls, "open_side_surface app.home browser-tab:t1 t1 'https://example.com/t1'"));
    EXPECT_EQ(calls.back(), "relayout app.home");
    // Undocking belongs to the way back after a failure, so a successful move must not contain it.
    EXPECT_FALSE(has_call(calls, "undock t1"));
    EXPECT_TRUE(services->standalone.contains("t1"));
    EXPECT_TRUE(log_lines().empty());
}

// A refused move logs the refusal, leaves the tab in the main browser and shows it again there.
TEST_F(TabMove, ARefusedMoveIsLoggedAndTheTabShownAgain) {
    // docked_first marks a failure that comes after the dock. Only then is there something to
    // undo, so only then is an undock call expected.
    struct Case {
        std::string name;
        std::function<void(FakeServices&)> setup;
        std::string error;
        bool docked_first;
    };
    const std::vector<Case> cases = {
        {"ephemeral or URL callback",
         [](FakeServices& s) {
             s.dock_error = PlatformError::not_supported("a URL-callback or ephemeral tab cannot move into the side panel");
         },
         "Not supported: a URL-callback or ephemeral tab cannot move into the side panel", false},
        {"already docked",
         [](FakeServices& s) { s.dock_error = PlatformError::invalid_parameter("browser tab t1 is already docked"); },
         "Invalid parameter: browser tab t1 is already docked", false},
        {"not in the browser", [](FakeServices& s) { s.tabs.erase(s.tabs.begin()); },
         "Asset not found: browser tab t1", false},
        {"no shell owner", [](FakeServices& s) { s.apps.at("app.home").is_configured_home = false; },
         "Asset not found: shell owner ovapp", false},
        {"the open fails", [](FakeServices& s) { s.side_open_error = ShellError::refused("surface id must not be empty"); },
         "surface id must not be empty", true},
    };
    for (const auto& c : cases) {
        // Each case gets fresh services, because its setup changes errors, tabs or the home flag
        // in ways the next case must not inherit.
        SetUp();
        c.setup(*services);
        set_presented_browser_tab("t1");
        on_tab_entry_menu_choice(menu("t1"), 4);
        const auto calls = services->take();
        // The successor shown first gives way to the tab again.
        const auto successor = std::ranges::find(calls, "set_active t2");
        // A call that is missing gives the end iterator, so this comparison would also hold
        // without any "set_active t1". The separate check below that the call is present closes
        // that gap.
        EXPECT_TRUE(successor < std::ranges::find(calls, "set_active t1")) << fmt::format("{}", fmt::join(calls, "; "));
        EXPECT_EQ(log_lines(), std::vector<std::string>{"WARN moving browser tab t1 into the side panel refused: " +
                                                        c.error})
            << c.name;
        EXPECT_EQ(has_call(calls, "undock t1"), c.docked_first) << c.name;
        EXPECT_TRUE(services->standalone.empty()) << c.name;  // nothing moved
        EXPECT_TRUE(has_call(calls, "set_active t1")) << c.name;
        EXPECT_EQ(calls.back(), "relayout app.home") << c.name;
        TearDown();
    }
}

TEST_F(TabMove, AFailedMoveBackIsLoggedBeforeTheRefusal) {
    // The open fails after the dock, so the move tries to undock, and that fails as well. Both
    // errors must be logged, the inner one first.
    services->side_open_error = ShellError::refused("surface id must not be empty");
    services->undock_error = ShellError::refused("browser tab t1 is not docked");
    move_browser_tab_to_side_panel("app.home", "t1");
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "WARN failed to move browser tab t1 back into the main browser: browser tab t1 is not docked",
                  "WARN moving browser tab t1 into the side panel refused: surface id must not be empty"}));
}

TEST_F(TabMove, TheOtherEntriesOfTheTabMenu) {
    on_tab_entry_menu_choice(menu("t2"), 3);  // Copy Link
    EXPECT_EQ(services->clipboard, std::vector<std::string>{"https://example.com/t2"});
    on_tab_entry_menu_choice(menu("t2"), 1);  // separator
    on_tab_entry_menu_choice(menu("t2"), 5);  // rename: not here
    on_tab_entry_menu_choice(menu("t2"), 9);
    // Index 9 lies past the six entries. The one recorded call comes from index 3, so the
    // separator, the rename and the out-of-range index did nothing.
    EXPECT_EQ(services->take(), std::vector<std::string>{"clipboard_try https://example.com/t2"});
    on_tab_entry_menu_choice(menu("t2"), 0);  // Close Tab
    EXPECT_TRUE(has_call(services->take(), "close_tab t2"));
    services->platform = false;
    on_tab_entry_menu_choice(menu("t1"), 2);  // Pin: reaches the Pin toggle
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});
}

TEST_F(TabMove, CloseOthersAndCloseBelowCloseOnlyFlaggedEntries) {
    services->apps.emplace("app.mail", running("app.mail"));
    services->shown_in_home = {"app.mail"};
    services->tabs = {browser_tab("t1"), browser_tab("t2"), browser_tab("t3")};
    // The flag says whether an entry may be closed by these commands, and the position in the
    // strip decides what counts as below. Here t2 is the one entry that must survive.
    detail::store_last_tab_strip(
        {{"surface:s1", true}, {"t1", true}, {"t2", false}, {"ovapp:app.mail", true}, {"t3", true}});
    // A bare surface id finds the entry whose key carries the prefix.
    EXPECT_EQ(find_workspace_entry_key(main_workspace_entries(), "s1"), "surface:s1");
    // A key with nothing after the prefix comes back whole instead of as an empty id.
    EXPECT_EQ(surface_id_of_key("surface:"), "surface:");

    // Close Below on the last entry does nothing.
    close_main_entries_beside("app.home", "t3", true);
    EXPECT_TRUE(services->take().empty());

    // The presented tab t3 is closed: the clicked entry becomes the main.
    set_presented_browser_tab("t3");
    // Below t1 stand t2, app.mail and t3. t2 is not flagged, so app.mail and t3 close, while s1
    // stands above t1 and is not touched.
    close_main_entries_beside("app.home", "t1", true);
    auto calls = services->take();
    EXPECT_TRUE(has_call(calls, "close_ovapp app.mail")) << fmt::format("{}", fmt::join(calls, "; "));
    EXPECT_TRUE(has_call(calls, "close_tab t3"));
    EXPECT_FALSE(has_call(calls, "close_tab t2"));
    EXPECT_FALSE(has_call(calls, "close_surface app.home s1 user"));
    EXPECT_TRUE(has_call(calls, "set_active t1"));

    // Close Others keeps the current main t2 (not flagged) and shows it again.
    services->tabs = {browser_tab("t1"), browser_tab("t2")};
    // The strip is stored anew to match the two tabs left, so the second half does not work on
    // entries closed above.
    detail::store_last_tab_strip({{"surface:s1", true}, {"t1", true}, {"t2", false}});
    set_presented_browser_tab("t2");
    close_main_entries_beside("app.home", "t1", false);
    calls = services->take();
    EXPECT_FALSE(has_call(calls, "close_tab t1"));
    // Only the start of the call is compared, which leaves the close reason open.
    EXPECT_TRUE(std::ranges::any_of(calls, [](const std::string& c) { return c.starts_with("close_surface app.home s1"); }))
        << fmt::format("{}", fmt::join(calls, "; "));
    EXPECT_TRUE(has_call(calls, "set_active t2"));
}

}  // namespace
}  // namespace orvane::shell::runtime::test
