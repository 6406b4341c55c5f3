/*
 * Pins down the events the chrome sends: their names, the exact JSON of their payloads and whether
 * they carry the pointer's position. Payloads are compared as dumped text, so the order of members
 * counts as well as their values. The later tests take events from the same builders and check
 * what is added to them afterwards: the pointer origin, and the menu half of a click and menu
 * pair.
 */
#include <orvane/windows/chrome/events.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orvane::windows::chrome {
namespace {

using nlohmann::ordered_json;

// One builder call with what it should yield; the event is already built when the table is.
struct VocabularyCase {
    ChromeEvent event;
    std::string name;
    std::string payload;  // the payload's JSON text; "" for none
    bool at_pointer;
};

// Each builder against the vocabulary: name, payload members in order, flag.
TEST(ChromeEvents, BuildersFollowTheVocabulary) {
    // A sidebar action repeats its id as action_id and panel_id. For static settings a missing
    // action id drops the member altogether, while one equal to the panel id is still written.
    // Negative offsets and indexes pass through unchanged.
    const std::vector<VocabularyCase> cases = {
        {plain_event("sidebar.toggle"), "sidebar.toggle", "", false},
        {plain_event("app-menu.click"), "app-menu.click", "", true},
        {plain_event("browser.tabs.cycle"), "browser.tabs.cycle", "", true},
        {plain_event("navigation.home"), "navigation.home", "", false},
        {sidebar_action_event(7, "act"), "sidebar.action",
         R"({"generation":7,"action_id":"act","panel_id":"act"})", false},
        {static_settings_event(3, "settings", std::nullopt), "static-settings.click",
         R"({"generation":3,"panel_id":"settings"})", false},
        {static_settings_event(3, "settings", "settings"), "static-settings.click",
         R"({"generation":3,"action_id":"settings","panel_id":"settings"})", false},
        {sidebar_footer_action_event(9, "f1"), "sidebar-footer-action.click", R"({"generation":9,"panel_id":"f1"})",
         false},
        {sidebar_scroll_event("g", -40), "sidebar.scroll", R"({"group":"g","offset":-40})", false},
        {sidebar_footer_scroll_event("g", 2), "sidebar-footer-action.scroll", R"({"group":"g","row":2})", false},
        {tabbar_click_event("g", 3), "tabbar.click", R"({"group":"g","index":3})", false},
        {tabbar_more_event("g"), "tabbar.more.click", R"({"group":"g"})", true},
        {sidebar_group_toggle_event("g"), "sidebar.group.toggle", R"({"group":"g"})", false},
        {tab_event("browser.tab.close", "t1"), "browser.tab.close", R"({"tab_id":"t1"})", false},
        {tab_event("sidebar.auxiliary.context-menu", "t1"), "sidebar.auxiliary.context-menu", R"({"tab_id":"t1"})",
         true},
        {panel_event("aside-panel.tabbar.menu", "p"), "aside-panel.tabbar.menu", R"({"panel_id":"p"})", true},
        {panel_event("native-panel.pane-focus", "p"), "native-panel.pane-focus", R"({"panel_id":"p"})", true},
        {panel_event("aside-panel.collapse", "p"), "aside-panel.collapse", R"({"panel_id":"p"})", false},
        {aside_tabbar_click_event("p", -1), "aside-panel.tabbar.click", R"({"panel_id":"p","index":-1})", false},
        {aside_tab_overflow_event("p", {"s1"}, {"One"}), "aside-panel.tab.overflow",
         R"({"panel_id":"p","surface_ids":["s1"],"titles":["One"]})", true},
        {aside_tab_event("aside-panel.tab.menu", "p", "s"), "aside-panel.tab.menu",
         R"({"panel_id":"p","surface_id":"s"})", true},
        {browser_panel_nav_event("browser-panel.nav.reload", "app:page"), "browser-panel.nav.reload",
         R"({"webtag_key":"app:page"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.event.name, c.name);
        EXPECT_EQ(c.event.at_pointer, c.at_pointer);
        EXPECT_FALSE(c.event.text);
        EXPECT_FALSE(c.event.next);
        // A missing payload reads as "", which an empty object, dumped as "{}", would not match.
        // Members have to keep their insertion order: sorted by key, action_id would come before
        // generation.
        EXPECT_EQ(c.event.payload ? c.event.payload->dump() : "", c.payload);
        // Ties the builders to the name check, so a name known to only one of them fails here.
        EXPECT_TRUE(is_chrome_event_name(c.name));
    }
    EXPECT_FALSE(is_chrome_event_name("sidebar.unknown"));
}

TEST(ChromeEvents, PointerOriginJoinsOnlyAtPointerEvents) {
    // This event has no payload of its own, so one has to be created for the origin. The negative
    // x is a valid screen position, as on a monitor left of the primary one.
    const auto menu = with_pointer_origin(plain_event("app-menu.click"), -5, 300, winsys::Hwnd{42});
    ASSERT_TRUE(menu.payload);
    EXPECT_EQ(menu.payload->dump(), R"({"screen_x":-5,"screen_y":300,"source_window":42})");

    // With a payload already there, the origin's members follow the existing ones.
    const auto tab = with_pointer_origin(tab_event("sidebar.auxiliary.context-menu", "t"), 1, 2, winsys::Hwnd{7});
    EXPECT_EQ(tab.payload->dump(), R"({"tab_id":"t","screen_x":1,"screen_y":2,"source_window":7})");

    // Same builder and payload as above, but this name isn't an at-pointer event, so the origin is
    // dropped.
    const auto click = with_pointer_origin(tab_event("browser.tab.click", "t"), 1, 2, winsys::Hwnd{7});
    EXPECT_EQ(click.payload->dump(), R"({"tab_id":"t"})");
}

TEST(ChromeEvents, PairsAndThePeek) {
    // Both halves start from the same event, which isn't at the pointer by itself, so the flag on
    // the menu half has to come from the pairing.
    const auto hit = event_with_menu(tab_event("browser.tab.click", "t"), tab_event("browser.tab.click", "t"));
    // get_if gives null when the variant holds another alternative, hence the assertion before
    // pair is read.
    const auto* pair = std::get_if<HitEventWithMenu>(&hit);
    ASSERT_NE(pair, nullptr);
    EXPECT_FALSE(pair->click.at_pointer);
    EXPECT_TRUE(pair->menu.at_pointer);

    EXPECT_TRUE(is_consumed_by_window_host(plain_event("sidebar.peek")));
    EXPECT_FALSE(is_consumed_by_window_host(plain_event("sidebar.toggle")));
    // Only the name is set; the other members equal their defaults.
    EXPECT_EQ(chrome_event_new("x"), ChromeEvent{"x"});
}

}  // namespace
}  // namespace orvane::windows::chrome
