/*
 * Sends named shell chrome events with JSON payloads through dispatch_chrome_event and compares
 * the recorded service calls and captured log lines with exact expected lists. The base fixture
 * registers two running apps, makes one of them the home control app and declares one live window;
 * a derived fixture adds a tab bar with two open pages. Reading the service calls or the log also
 * empties that record, so a test reads or discards earlier entries before it compares the next
 * step. Some tests skip the dispatcher and call the payload readers, the sidebar toggle or the
 * aside panel sender directly.
 */
#include "orvane/shell/runtime/chrome_events.h"

#include <gtest/gtest.h>

#include "orvane/log/logging.h"
#include "orvane/shell/runtime/layout.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using json = nlohmann::ordered_json;

// Two apps are needed to tell owners apart: events sent from a window of app.other may act for
// that app, for the home control app or for the group in the payload, and the recorded calls show
// which.
constexpr std::string_view kHome = "app.home";
constexpr std::string_view kOther = "app.other";

class ChromeEvents : public RuntimeTest {
protected:
    // The base set-up comes first, before anything is written into services. Both apps have to be
    // in services->apps, because an event whose owner does not run is dropped without a call or a
    // log line.
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace(kHome, running(std::string(kHome)));
        services->apps.emplace(kOther, running(std::string(kOther)));
        // An event such as sidebar.toggle takes its owner from this id when it comes from an
        // ordinary app's window. With no id set it is dropped with a warning.
        windows::chrome::set_home_control_app_id(std::string(kHome));
        // Handle 42 is the one live window, so a payload's source_window of 42 is accepted while
        // 43 reads as absent.
        services->live_windows = {windows::WindowHandle{42}};
    }

    // The calls of a dispatch without the lookups the table does not test.
    std::vector<std::string> dispatch(std::string_view window_app, ChromeEvent e) {
        // The event is moved into the dispatcher, and take() hands over the calls and clears them.
        // Two dispatches in a row can therefore each be compared with a complete list.
        dispatch_chrome_event(window_app, std::move(e));
        return services->take();
    }
};

// Every name of the table reaches its own action: the runtime's own rows show
// their effect, the rows other components carry out arrive with the fields
// the table names, read with their types.
TEST_F(ChromeEvents, EachOfTheFiftyTwoNamesReachesItsHandler) {
    // The tab and the bookmark share one URL, which is how the bookmark and pin rows below get
    // from the presented tab to b1.
    BrowserTabChromeEntry tab;
    tab.tab_id = "tab-1";
    tab.page_path = "/tabs/tab-1";
    tab.url = "https://example.com/a";
    services->tabs = {tab};
    services->bookmarks = {{"b1", "https://example.com/a", "A", std::nullopt, 0}};
    // b1 starts out pinned, so the browser.pin.toggle row expects a request with "pinned":false.
    set_pins_copy({ShellPinTarget::bookmark("b1")});
    set_presented_browser_tab("tab-1");

    // A negative screen_y is a valid coordinate and has to arrive with its sign: rows that read
    // the position record xy=10,-20, the other forwarded rows xy=0,0.
    const json screen = {{"screen_x", 10}, {"screen_y", -20}, {"source_window", 42}};
    // Works on a copy of screen, so one row's extra fields do not leak into the next. A key
    // present in both takes the value from extra.
    auto with = [&](json extra) {
        json p = screen;
        for (auto& [k, v] : extra.items()) p[k] = v;
        return p;
    };
    const std::string fwd = "action {} owner=app.home ";
    // The calls are the complete expected list in order. An empty list means the event leaves no
    // recorded call, for example because no handler is installed or the action is refused; it does
    // not mean the name is unknown.
    struct Case {
        std::string name;
        json payload;
        std::vector<std::string> calls;
    };
    // In the capsule lines the number after the app is 0 for a tab bar click and 2 for navigation,
    // followed by the clicked index or the command: index 1 gives "capsule app.home 0 1",
    // navigation.back gives "capsule app.home 2 back".
    const std::vector<Case> cases = {
        {"tabbar.click",
         {{"group", "app.home"}, {"index", 1}},
         {"bring_forward app.home", "capsule app.home 0 1", "present_main app.home"}},
        {"tabbar.more.click", {{"group", "app.home"}}, {}},
        {"navigation.back", nullptr, {"capsule app.home 2 back", "relayout app.home"}},
        {"navigation.refresh", nullptr, {"capsule app.home 2 refresh", "relayout app.home"}},
        {"navigation.home", nullptr, {"capsule app.home 2 home", "present_main app.home", "relayout app.home"}},
        {"browser.close", nullptr, {"restore_group", "present_main app.home", "relayout app.home"}},
        {"sidebar-footer-action.click",
         {{"panel_id", "act"}, {"generation", 7}},
         {"action sidebar-footer-action.click owner=app.home text=act second=- number=7 list= titles= xy=0,0 "
          "compact=false window=0"}},
        // Nothing installed for Settings: the click fails and the owner is laid out again.
        {"static-settings.click", {{"panel_id", "orvane:static-settings"}}, {"relayout app.home"}},
        {"browser.tabs.cycle",
         {{"source_window", 42}},
         {"action browser.tabs.cycle owner=app.home text=- second=- number=- list= titles= xy=0,0 compact=false "
          "window=42"}},
        // Without the browser's authority a new tab is refused (and logged).
        {"browser.new-tab", nullptr, {}},
        {"main-workspace.add", nullptr, {}},
        {"browser.tab.click", {{"tab_id", "tab-1"}, {"compact_group", true}}, {"restore_tab tab-1", "set_active tab-1"}},
        {"browser.tab.close", {{"tab_id", "tab-1"}, {"compact_group", 1}}, {"close_tab tab-1", "focus_main app.other", "relayout app.home"}},
        {"sidebar.auxiliary.context-menu",
         with({{"tab_id", "tab-9"}}),
         {"action sidebar.auxiliary.context-menu owner=app.home text=tab-9 second=- number=- list= "
          "titles= xy=10,-20 compact=false window=42"}},
        {"browser-panel.close",
         {{"panel_id", "p"}},
         {"action browser-panel.close owner=app.home text=p second=- number=- list= titles= xy=0,0 compact=false "
          "window=0"}},
    };
    // A mutable copy, so that names sharing a payload shape can be appended in loops.
    std::vector<Case> all = cases;
    // These rows find their tab through a webtag built from its page path, not through a tab id.
    // The expected call is the text after the last dot: browser-panel.nav.back gives "tab_back
    // tab-1".
    for (const char* name : {"browser-panel.nav.back", "browser-panel.nav.forward", "browser-panel.nav.reload"})
        all.push_back({name,
                       {{"webtag_key", windows::format_webtag("app.orvane.browser", "/tabs/tab-1", 0)}},
                       {fmt::format("tab_{} tab-1", std::string_view(name).substr(std::string_view(name).rfind('.') + 1))}});
    // Aside-panel events go to the aside panel's handler (none installed here: dropped).
    for (const char* name : {"aside-panel.tab.click", "aside-panel.tab.close"})
        all.push_back({name, {{"panel_id", "ov.aside-panel"}, {"surface_id", "s1"}}, {}});
    all.push_back({"aside-panel.tab.menu", with({{"panel_id", "ov.aside-panel"}, {"surface_id", "s1"}}), {}});
    // The ids mix a number with strings, and there are fewer titles than ids. With no handler
    // installed, the row shows that such a payload ends without a recorded call or an unknown-name
    // warning.
    all.push_back({"aside-panel.tab.overflow",
                   with({{"panel_id", "ov.aside-panel"}, {"surface_ids", {"s1", 3, "s2"}}, {"titles", {"A", "B"}}}),
                   {}});
    // One payload serves the whole group, since the expected outcome is the same for each name: no
    // recorded call.
    for (const char* name :
         {"aside-panel.collapse", "aside-panel.maximize", "aside-panel.nav.back", "aside-panel.nav.home",
          "aside-panel.nav.refresh", "aside-panel.restore", "aside-panel.nav.forward", "aside-panel.nav.reload",
          "native-panel.new-tab", "native-panel.maximize"})
        all.push_back({name, {{"panel_id", "p"}}, {}});
    // The index is read as a signed 32-bit value, so -1 is in range here, unlike in a u64 field.
    all.push_back({"aside-panel.tabbar.click", {{"panel_id", "p"}, {"index", -1}}, {}});
    all.push_back({"native-panel.right-click", with({{"panel_id", "p"}}), {}});
    all.push_back({"native-panel.pane-focus", with({{"panel_id", "p"}}), {}});
    // The payload carries source_window 42, yet the expected line says window=0: this event
    // forwards the position but not the window.
    for (const char* name : {"aside-panel.tabbar.menu"})
        all.push_back({name,
                       with({{"panel_id", "p"}}),
                       {fmt::format("action {} owner=app.home text=p second=- number=- list= titles= xy=10,-20 "
                                    "compact=false window=0",
                                    name)}});
    // The tab_id is a number in these events, whereas the browser.tab events name their tab with a
    // string.
    for (const char* name : {"native-panel.tab.click", "native-panel.tab.close", "native-panel.tab.rename"})
        all.push_back({name, {{"panel_id", "p"}, {"tab_id", 3}}, {}});
    // These events carry no payload. The tab they act on is the presented one, which is why the
    // loop below presents tab-1 again before each row.
    all.push_back({"browser.nav.back", nullptr, {"tab_back tab-1"}});
    all.push_back({"browser.nav.forward", nullptr, {"tab_forward tab-1"}});
    all.push_back({"browser.nav.reload", nullptr, {"tab_reload tab-1"}});
    // The recorded call holds the presented tab's URL followed by the host part of that URL; the
    // tab was set up without a title.
    all.push_back({"browser.bookmark.toggle", nullptr, {"toggle_bookmark https://example.com/a example.com",
                                                        "relayout app.home"}});
    all.push_back({"browser.address-bar", nullptr, {"address_editor tab-1 'https://example.com/a'"}});
    all.push_back({"browser.pin.toggle",
                   nullptr,
                   {R"(bookmarks {"op":"setPinned","id":"b1","pinned":false})", "relayout app.home"}});
    // Without a presenter the menu is dropped (its walk is in the browser events' tests).
    all.push_back({"browser.page-menu", screen, {}});
    all.push_back({"sidebar.toggle", nullptr, {"relayout app.home"}});
    all.push_back({"sidebar.group.toggle", {{"group", "app.home"}}, {"relayout app.home"}});
    // The call list can show only the relayout. That the offset and the row are really stored is
    // checked in SidebarScrollStoresTheOffsetUnderTheHomeKey.
    all.push_back({"sidebar.scroll", {{"group", "app.home"}, {"offset", 30}}, {"relayout app.home"}});
    all.push_back({"sidebar-footer-action.scroll", {{"group", "app.home"}, {"row", 2}}, {"relayout app.home"}});
    all.push_back({"sidebar.action",
                   {{"action_id", "a1"}, {"generation", 4}},
                   {"action sidebar.action owner=app.home text=a1 second=- number=4 list= titles= xy=0,0 "
                    "compact=false window=0"}});
    // The position is forwarded but the source window is not, so window=0 is expected although the
    // payload names 42.
    all.push_back({"app-menu.click",
                   screen,
                   {"action app-menu.click owner=app.home text=- second=- number=- list= titles= xy=10,-20 "
                    "compact=false window=0"}});

    // A wrong row count stops the test before any dispatch. The comparison that follows then finds
    // a misspelt, duplicated or absent name, which a count alone would miss.
    ASSERT_EQ(all.size(), 52u);
    std::vector<std::string> names;
    for (const auto& c : all) names.push_back(c.name);
    std::vector<std::string> table(chrome_event_names().begin(), chrome_event_names().end());
    // Both lists are sorted, so the order of the table is free and just the set of names is fixed.
    // A new event name needs a row here and a new count above.
    std::ranges::sort(names);
    std::ranges::sort(table);
    EXPECT_EQ(names, table);

    for (const auto& c : all) {
        // A presented tab is cleared by some rows; each row starts from the same state.
        set_presented_browser_tab("tab-1");
        // The browser.tab.close row works on this list, so it is filled again for each row;
        // otherwise later rows could depend on their place in the vector.
        services->tabs = {tab};
        EXPECT_EQ(dispatch(kHome, event(c.name, c.payload)), c.calls) << c.name;
        // Only the unknown-name warning counts as a failure. Other warnings are allowed, because
        // some rows are refused on purpose and log that.
        for (const auto& line : log_lines()) EXPECT_FALSE(line.starts_with("WARN unknown")) << c.name << line;
    }
}

// Names are matched exactly: "Navigation.back" differs from a table entry in its first letter
// alone and is still unknown, as is the empty name. The warning gives the name, and the error then
// reports that nothing handled the event.
TEST_F(ChromeEvents, UnknownNamesLogBothLinesAndLetterCaseCounts) {
    for (const char* name : {"Navigation.back", "sidebar.peek", ""}) {
        EXPECT_TRUE(dispatch(kHome, event(name)).empty()) << name;
        EXPECT_EQ(log_lines(), (std::vector<std::string>{
                                   fmt::format("WARN unknown Windows shell chrome command for app.home: {}", name),
                                   "ERROR Windows shell chrome event was not handled for app.home"}));
    }
}

TEST_F(ChromeEvents, OwnerChoice) {
    // A window of an ordinary mini-app: events other than the five act for the home control app.
    EXPECT_EQ(dispatch(kOther, event("sidebar.toggle")), std::vector<std::string>{"relayout app.home"});
    // The five mini-app events act for the window's app.
    EXPECT_EQ(dispatch(kOther, event("navigation.back")),
              (std::vector<std::string>{"capsule app.other 2 back", "relayout app.other"}));
    // A tab-bar event's group names the owner; without it the window's app, after the warning.
    (void)log_lines();
    (void)dispatch(kOther, event("tabbar.click", {{"index", 0}}));
    // Just the first line is compared, because the click carries on with the window's app after
    // the warning and may log more.
    EXPECT_EQ(log_lines().front(), "WARN Windows shell chrome command tabbar.click missing string field group");
    // The group wins over the window: the event comes from a window of app.home, but all three
    // calls act for app.other.
    EXPECT_EQ(dispatch(kHome, event("tabbar.click", {{"group", "app.other"}, {"index", 0}})),
              (std::vector<std::string>{"bring_forward app.other", "capsule app.other 0 0", "present_main app.other"}));
}

TEST_F(ChromeEvents, DroppedWithoutOwnerOrWhenTheOwnerDoesNotRun) {
    windows::chrome::set_home_control_app_id(std::nullopt);
    EXPECT_TRUE(dispatch(kOther, event("sidebar.toggle")).empty());
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "WARN ignoring Windows shell chrome event without a shell owner: app.other (sidebar.toggle)"});
    // An owner is set this time, but it is not among the running apps. That case is silent, unlike
    // the absent owner above, which logs a warning.
    windows::chrome::set_home_control_app_id("app.gone");
    EXPECT_TRUE(dispatch(kOther, event("sidebar.toggle")).empty());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(ChromeEvents, PayloadReadersWarnForMissingAndMistypedFields) {
    // The numbers sit at the edges of the readers' ranges: -2147483648 is the lowest i32 and is
    // accepted, while 3000000000 lies above the i32 maximum of 2147483647 and is refused.
    const auto e = event(
        "x.y",
        {{"s", 1}, {"u", -1}, {"f", 1.5}, {"big", 3000000000LL}, {"neg", -2147483648LL}, {"ok", "text"}, {"n", 5}});
    EXPECT_EQ(chrome_payload_string(e, "ok"), "text");
    EXPECT_EQ(chrome_payload_u64(e, "n"), 5u);
    EXPECT_EQ(chrome_payload_i32(e, "neg"), -2147483648);
    EXPECT_TRUE(log_lines().empty());

    // Each read is reduced to whether a value came back, so the string, u64 and i32 readers fit
    // one function type.
    struct Case {
        std::function<bool()> read;
        std::string warning;
    };
    // An absent field, a wrong type and a number out of range share the same "missing" wording.
    // Values are not converted: 1.5 is not cut to 1, and -1 does not wrap to a large u64. A
    // payload that is an array counts as having no fields.
    const std::vector<Case> cases = {
        {[&] { return chrome_payload_string(e, "s").has_value(); }, "missing string field s"},
        {[&] { return chrome_payload_string(e, "absent").has_value(); }, "missing string field absent"},
        {[&] { return chrome_payload_u64(e, "u").has_value(); }, "missing u64 field u"},
        {[&] { return chrome_payload_u64(e, "f").has_value(); }, "missing u64 field f"},
        {[&] { return chrome_payload_u64(e, "ok").has_value(); }, "missing u64 field ok"},
        {[&] { return chrome_payload_i32(e, "big").has_value(); }, "missing i32 field big"},
        {[&] { return chrome_payload_i32(e, "f").has_value(); }, "missing i32 field f"},
        {[&] { return chrome_payload_i32(event("x.y"), "index").has_value(); }, "missing i32 field index"},
        {[&] { return chrome_payload_string(event("x.y", json::array({1})), "s").has_value(); },
         "missing string field s"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.read()) << c.warning;
        // An exact one-line list also proves that a failed read warns once, and that the line
        // names the event it was reading.
        EXPECT_EQ(log_lines(), std::vector<std::string>{"WARN Windows shell chrome command x.y " + c.warning});
    }
}

TEST_F(ChromeEvents, OptionalFieldsReadWithoutWarnings) {
    // A source window counts only when it names a live window.
    EXPECT_EQ(chrome_payload_source_window(event("e", {{"source_window", 42}})), windows::WindowHandle{42});
    EXPECT_EQ(chrome_payload_source_window(event("e", {{"source_window", 43}})), std::nullopt);
    // Neither a negative number nor the text "42" is converted to the live handle 42; both read as
    // no window, without a log line.
    EXPECT_EQ(chrome_payload_source_window(event("e", {{"source_window", -42}})), std::nullopt);
    EXPECT_EQ(chrome_payload_source_window(event("e", {{"source_window", "42"}})), std::nullopt);
    EXPECT_TRUE(event_compact_group(event("e", {{"compact_group", true}})));
    // Only a JSON boolean turns the flag on in these cases; the text "true" and an absent field
    // both read as false.
    EXPECT_FALSE(event_compact_group(event("e", {{"compact_group", "true"}})));
    EXPECT_FALSE(event_compact_group(event("e")));
    // A bare string is not treated as a list of one element.
    EXPECT_TRUE(chrome_event_string_list(event("e", {{"l", "x"}}), "l").empty());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(ChromeEvents, RequiredFieldMissingEndsTheActionAfterTheWarning) {
    // The generation alone is not enough: without action_id no action is forwarded, not even one
    // with an empty text.
    EXPECT_TRUE(dispatch(kHome, event("sidebar.action", {{"generation", 1}})).empty());
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "WARN Windows shell chrome command sidebar.action missing string field action_id"});
    // 3000000000 does not fit an i32, so the index counts as missing and the event ends there
    // instead of going on with a wrapped value.
    EXPECT_TRUE(
        dispatch(kHome, event("aside-panel.tabbar.click", {{"panel_id", "p"}, {"index", 3000000000LL}})).empty());
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "WARN Windows shell chrome command aside-panel.tabbar.click missing i32 field index"});
}

// Adds what a tab bar click needs to refresh pages: two tab items, an open page view for each, and
// app.home as the current main app.
class TabBarClick : public ChromeEvents {
protected:
    void SetUp() override {
        ChromeEvents::SetUp();
        TabBarInfo bar;
        bar.items = {{"pages/index"}, {"pages/me"}};
        services->tab_bars.emplace(kHome, bar);
        // Views are looked up by app id and page path joined with "|". The webtag inside the view
        // is what later appears in the backend calls and the published records.
        services->pages["app.home|pages/index"] = PageView{"app.home:pages/index#p1#1"};
        services->pages["app.home|pages/me"] = PageView{"app.home:pages/me#p2#1"};
        // With the owner already the main app, a click clears the focus instead of bringing the
        // app forward and presenting it.
        services->current_main = std::string(kHome);
    }
    // Taking the calls empties the backend's record, so this answers for what happened since the
    // last take and should be read once per step. Calls other than the surface layouts are
    // discarded with it.
    std::vector<std::string> published() {
        std::vector<std::string> tags;
        for (const auto& call : windows::testing::fake_backend().take_calls()) {
            if (call.starts_with("layout_surface_window")) tags.push_back(call);
        }
        return tags;
    }
};

TEST_F(TabBarClick, RefreshesTheLeftAndShownPagesWithTheNewSelection) {
    (void)dispatch(kHome, event("tabbar.click", {{"group", "app.home"}, {"index", 1}}));
    // The page being left comes first and the page being shown second; both are laid out again so
    // that neither keeps the old selection.
    EXPECT_EQ(published(), (std::vector<std::string>{"layout_surface_window app.home:pages/index#p1#1 found",
                                                     "layout_surface_window app.home:pages/me#p2#1 found"}));
    const auto record = published_shell_window_record("app.home:pages/me#p2#1");
    // Must stop the test on failure, since the next line dereferences both the record and its
    // chrome.
    ASSERT_TRUE(record && record->chrome);
    EXPECT_EQ(record->chrome->selected_tab_index, 1);
}

TEST_F(TabBarClick, IndexPastTheItemsRefreshesOnlyTheCurrentPageAndStillAsksTheApp) {
    // There are two items, so index 5 has no page to show. The index is still passed on unchanged,
    // and the app itself decides what to do with it.
    EXPECT_EQ(dispatch(kHome, event("tabbar.click", {{"group", "app.home"}, {"index", 5}})),
              (std::vector<std::string>{"clear_focus app.home", "capsule app.home 0 5"}));
    EXPECT_EQ(published(), std::vector<std::string>{"layout_surface_window app.home:pages/index#p1#1 found"});
}

// Index 0 is the page already shown, so the left page and the shown page are the same path, and
// one layout is expected rather than two.
TEST_F(TabBarClick, SamePathRefreshedOnceAndTheMainAppIsNeitherBroughtForwardNorPresented) {
    EXPECT_EQ(dispatch(kHome, event("tabbar.click", {{"group", "app.home"}, {"index", 0}})),
              (std::vector<std::string>{"clear_focus app.home", "capsule app.home 0 0"}));
    EXPECT_EQ(published().size(), 1u);
}

TEST_F(TabBarClick, AnotherAppIsBroughtForwardAndPresented) {
    services->present_succeeds = false;
    // Another app is the main one, which selects the bring-forward and present branch.
    services->current_main = "app.else";
    (void)log_lines();
    // The app is told of the click before it is presented, so the failed presentation does not
    // keep the click from it. Two warnings follow, the first with the cause and the second naming
    // the tab bar's owner.
    EXPECT_EQ(dispatch(kHome, event("tabbar.click", {{"group", "app.home"}, {"index", 0}})),
              (std::vector<std::string>{"bring_forward app.home", "capsule app.home 0 0", "present_main app.home"}));
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "WARN failed to present current ovapp main app.home:pages/index: WebView error: present failed",
                  "WARN failed to present tabbar owner ovapp app.home"}));
}

TEST_F(ChromeEvents, HomeNavigationLeavesThePresentedBrowser) {
    set_presented_browser_tab("tab-1");
    // The counter is compared with its earlier value, so the test does not depend on presentations
    // made before it. Leaving the browser must raise it by exactly one.
    const auto before = browser_presentation_generation();
    EXPECT_EQ(dispatch(kHome, event("navigation.home")),
              (std::vector<std::string>{"capsule app.home 2 home", "present_main app.home", "relayout app.home"}));
    EXPECT_EQ(browser_presentation_generation(), before + 1);
    EXPECT_EQ(presented_browser_tab_id(), std::nullopt);

    // When the app does not take the command, the relayout is left out and the event is reported
    // as not handled.
    services->capsule_handled = false;
    (void)log_lines();
    EXPECT_EQ(dispatch(kHome, event("navigation.back")), std::vector<std::string>{"capsule app.home 2 back"});
    EXPECT_EQ(log_lines(), std::vector<std::string>{"ERROR Windows shell chrome event was not handled for app.home"});
}

TEST_F(ChromeEvents, BrowserCloseLeavesTheBrowserMainOnlyWhenOneIsPresented) {
    // With no tab presented the event only lays out the owner again; nothing is restored or
    // presented.
    EXPECT_EQ(dispatch(kHome, event("browser.close")), std::vector<std::string>{"relayout app.home"});
    set_presented_browser_tab("tab-1");
    // No current main and nothing restored in the main window: the owner comes back.
    EXPECT_EQ(dispatch(kHome, event("browser.close")),
              (std::vector<std::string>{"restore_group", "present_main app.home", "relayout app.home"}));
}

TEST_F(ChromeEvents, SidebarScrollStoresTheOffsetUnderTheHomeKey) {
    (void)dispatch(kOther, event("sidebar.scroll", {{"group", "app.other"}, {"offset", -5}}));
    // The view state belongs to the home app even though both the window and the group say
    // app.other. An offset of -5 leaves 0 stored, while 90 is stored as given.
    EXPECT_EQ(chrome_view_state(kHome).scroll_offset, 0);
    (void)dispatch(kOther, event("sidebar.scroll", {{"group", "app.other"}, {"offset", 90}}));
    EXPECT_EQ(chrome_view_state(kHome).scroll_offset, 90);
    (void)dispatch(kOther, event("sidebar-footer-action.scroll", {{"group", "app.other"}, {"row", 3}}));
    EXPECT_EQ(chrome_view_state(kHome).footer_first_row, 3u);
}

TEST_F(ChromeEvents, SidebarToggleInDockedModeFlipsAndPersistsTwice) {
    // The toggle can write its mode only once the shell state is initialised; without this it logs
    // a warning instead.
    init_shell_state();
    const auto file = state_dir / std::string(kWindowFileName);
    toggle_sidebar_mode(kHome);
    EXPECT_TRUE(chrome_view_state(kHome).collapsed);
    // Reads the state back from disk, which shows that the toggle wrote it. The two flags are
    // opposites: collapsed in memory is stored as expanded=false.
    auto loaded = load_shell_state(state_dir);
    EXPECT_FALSE(loaded.window.sidebar.expanded);
    // Removing the file makes its later existence proof that the second toggle wrote it again.
    std::filesystem::remove(file);
    toggle_sidebar_mode(kHome);
    EXPECT_FALSE(chrome_view_state(kHome).collapsed);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(load_shell_state(state_dir).window.sidebar.expanded);
}

TEST_F(ChromeEvents, SidebarToggleOnDemandWritesNothing) {
    init_shell_state();
    // This presentation switches the toggle from the collapsed flag to on_demand_open, which lives
    // in memory only; after two toggles there is still no window file.
    services->presentations[std::string(kHome)] = SurfacePresentation{1};
    toggle_sidebar_mode(kHome);
    EXPECT_TRUE(chrome_view_state(kHome).on_demand_open);
    toggle_sidebar_mode(kHome);
    EXPECT_FALSE(chrome_view_state(kHome).on_demand_open);
    EXPECT_FALSE(std::filesystem::exists(state_dir / std::string(kWindowFileName)));
}

TEST_F(ChromeEvents, SidebarToggleWithoutShellStateWarns) {
    // init_shell_state is deliberately not called, so there is nowhere to store the mode, and the
    // toggle must report that rather than fail.
    toggle_sidebar_mode(kHome);
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"WARN could not persist the sidebar mode: shell runtime is not initialized"});
}

TEST_F(ChromeEvents, AsidePanelEventsGoToTheInstalledHandler) {
    // Sent before any handler is installed: the event is dropped with a warning and is not kept
    // for the handler installed below.
    send_aside_panel_event({4, "ov.aside-panel", 0, std::nullopt});
    EXPECT_EQ(log_lines(), std::vector<std::string>{"WARN aside panel event dropped: no handler installed"});
    std::vector<AsidePanelEvent> got;
    install_aside_panel_handler(
        std::make_shared<const AsidePanelHandler>([&](AsidePanelEvent e) { got.push_back(std::move(e)); }));
    send_aside_panel_event({1, "ov.aside-panel", 2, "s1"});
    EXPECT_EQ(got, (std::vector<AsidePanelEvent>{{1, "ov.aside-panel", 2, "s1"}}));
}

TEST_F(ChromeEvents, TheHandlerHoldsItsOwner) {
    auto handler = make_chrome_event_handler(std::string(kOther));
    // The handler receives the event alone, so app.other must come from the string given when it
    // was made. navigation.refresh is used because it acts for the window's app; sidebar.toggle
    // would go to app.home whatever the handler held.
    handler(event("navigation.refresh"));
    EXPECT_EQ(services->take(), (std::vector<std::string>{"capsule app.other 2 refresh", "relayout app.other"}));
}

}  // namespace
}  // namespace orvane::shell::runtime::test
