// The aside panel and the page windows of sessions on a recording backend:
// superseded show requests, panel entries, navigation, a session's close, the
// panel's owners and the window commands of a publication.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>

#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/session/surface_panels.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/ovapp/mini_apps.h"
#include "orvane/windows/contract_registries.h"
#include "orvane/windows/contract_registries.h"
#include "recording_host_backend.h"

using namespace orvane::ovapp;
using orvane::log::testing::LogCapture;
using orvane::ovapp::testing::RecordingBackend;

namespace {

class SurfacePanels : public ::testing::Test {
protected:
    void SetUp() override {
        // The window host's panel marks are the contract's, not the owner's.
        set_aside_panel_items({});
        mark_aside_panel(false);
        orvane::windows::set_aside_panel_edge(orvane::windows::kNoEdge);
        auto panel = std::make_shared<SurfacePanelServices>();
        panel->backend = backend;
        panel->page_ready = [this](std::string_view, std::function<void()> task) {
            std::lock_guard lock(mutex);
            ready_tasks.push_back(std::move(task));
        };
        panel->webview_live = [this](std::string_view tag) { return live.contains(std::string(tag)); };
        panel->live_webtags = [this] { return std::vector<std::string>(live.begin(), live.end()); };
        panel->register_close_action = [this](std::string_view tag, std::function<void()> action) {
            close_actions[std::string(tag)] = std::move(action);
        };
        panel->request_host_exit = [this] { ++exits; };
        panel->webview_history = [this](std::string_view tag,
                                        std::uint32_t kind) -> std::expected<void, orvane::windows::WebViewError> {
            heard.push_back(std::string(tag) + " history " + std::to_string(kind));
            if (history_fails) return std::unexpected(orvane::windows::WebViewError::web_view("no history"));
            return {};
        };
        install_surface_panel_services(panel);
        auto windows = std::make_shared<SurfaceWindowServices>();
        windows->backend = backend;
        windows->webview_live = [this](std::string_view tag) { return live.contains(std::string(tag)); };
        windows->page_visibility = [](std::string_view, bool) { return true; };  // no retry threads
        windows->session_event = [this](std::string_view id, std::string_view reason) {
            heard.push_back("session " + std::string(id) + " " + std::string(reason));
        };
        windows->destroy_webview = [this](std::string_view tag) { heard.push_back("destroy " + std::string(tag)); };
        install_surface_window_services(windows);
    }
    // Runs the tasks the page-ready gate holds, in the order they came.
    void run_ready_tasks() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex);
            tasks.swap(ready_tasks);
        }
        for (auto& task : tasks) task();
    }

    static SurfaceWindowRecord record(std::string webtag, SurfaceWindowRole role, bool web) {
        SurfaceWindowRecord r;
        r.webtag = std::move(webtag);
        r.role = role;
        r.web = web;
        if (!web) r.page_instance_id = r.webtag;
        return r;
    }

    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    std::mutex mutex;
    std::vector<std::function<void()>> ready_tasks;
    std::set<std::string> live;
    std::map<std::string, std::function<void()>> close_actions;
    int exits = 0;
    std::vector<std::string> heard;
    bool history_fails = false;
    // Its own panels, surface tables and services; last, so the services that
    // reach this fixture go before the rest of it.
    MiniApps mini_apps_;
};

TEST_F(SurfacePanels, WindowKeysNameTheAppAndItsInstance) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"app.a:pages/index/index#7", "main:app.a#7"},
        {"app.a:pages/index/index", "main:app.a#0"},
        {"app.a:pages/x#p1#12", "main:app.a#12"},
    };
    for (const auto& [webtag, key] : cases) EXPECT_EQ(main_window_key(webtag), key) << webtag;
    EXPECT_EQ(panel_window_key("notes"), "panel:notes");
}

TEST_F(SurfacePanels, OnlyTheLatestShowOfAMainWindowActsAndItsCloseEndsTheProgram) {
    live.insert("app.a:pages/one#3");
    live.insert("app.a:pages/two#3");
    show_surface_window("ov://one", {"app.a", "", "app.a:pages/one#3", "", false});
    show_surface_window("ov://two", {"app.a", "", "app.a:pages/two#3", "", false});
    run_ready_tasks();
    EXPECT_EQ(backend->calls(), std::vector<std::string>{"present_in_host_window app.a:pages/two#3 ov://two true"});
    ASSERT_TRUE(close_actions.contains("app.a:pages/two#3"));
    close_actions["app.a:pages/two#3"]();
    EXPECT_EQ(exits, 1);

    // A session closed between a request and its task leaves the task nothing to do.
    show_surface_window("ov://one", {"app.a", "", "app.a:pages/one#3", "", false});
    close_session_surface_windows("app.a", 3);
    const auto before = backend->count_starting("present_in_host_window");
    run_ready_tasks();
    EXPECT_EQ(backend->count_starting("present_in_host_window"), before);
}

TEST_F(SurfacePanels, APanelIsShownUnderItsOwnIdAndATakenEntryEndsItsWaitingShow) {
    live.insert("app.n:pages/index#2");
    show_surface_window("ov://index", {"app.n", "Notes", "app.n:pages/index#2", "notes", true});
    ASSERT_EQ(find_panel_entry("notes"), (PanelEntry{"app.n:pages/index#2", "Notes"}));
    run_ready_tasks();
    EXPECT_EQ(backend->calls(), std::vector<std::string>{"present_declared_surface app.n:pages/index#2 Notes notes"});
    // The user closing a panel's window closes that window only.
    ASSERT_TRUE(close_actions.contains("app.n:pages/index#2"));
    close_actions["app.n:pages/index#2"]();
    EXPECT_EQ(backend->count_starting("hide_surface_window app.n:pages/index#2"), 1U);
    EXPECT_EQ(exits, 0);

    show_surface_window("ov://index", {"app.n", "Notes", "app.n:pages/index#2", "notes", true});
    ASSERT_TRUE(take_panel_entry("notes"));
    EXPECT_FALSE(take_panel_entry("notes"));
    const auto before = backend->count_starting("present_declared_surface");
    run_ready_tasks();
    EXPECT_EQ(backend->count_starting("present_declared_surface"), before);
    EXPECT_EQ(backend->count_starting("forget_surface_placement app.n:pages/index#2"), 1U);

    // With the entry gone the session's navigation is a main one.
    live.insert("app.n:pages/other#2");
    navigate_surface("ov://other", "app.n", "app.n:pages/other#2", 2);
    run_ready_tasks();
    EXPECT_EQ(backend->count_starting("navigate_with_slide app.n:pages/other#2 ov://other false 2"), 1U);
}

TEST_F(SurfacePanels, APanelNavigationMovesItsEntryAndClosesThePreviousPage) {
    live = {"app.n:pages/index#2", "app.n:pages/detail#2"};
    record_panel_entry("notes", {"app.n:pages/index#2", "Notes"});
    navigate_surface("ov://detail", "app.n", "app.n:pages/detail#2", 1);
    EXPECT_EQ(find_panel_entry("notes"), (PanelEntry{"app.n:pages/detail#2", "Notes"}));
    run_ready_tasks();
    EXPECT_EQ(backend->calls(), (std::vector<std::string>{"present_declared_surface app.n:pages/detail#2 Notes notes",
                                                          "hide_surface_window app.n:pages/index#2"}));

    // A webtag of another session is not this panel's.
    navigate_surface("ov://detail", "app.n", "app.n:pages/detail#9", 1);
    EXPECT_EQ(find_panel_entry("notes")->webtag, "app.n:pages/detail#2");
}

TEST_F(SurfacePanels, AClosedSessionLosesItsPanelsAndItsWindows) {
    live = {"app.n:pages/index#2", "app.n:pages/index#3", "app.m:pages/index#2"};
    record_panel_entry("notes", {"app.n:pages/index#2", "Notes"});
    record_panel_entry("later", {"app.n:pages/index#3", "Notes"});
    close_session_surface_windows("app.n", 2);
    EXPECT_FALSE(find_panel_entry("notes"));
    EXPECT_TRUE(find_panel_entry("later"));
    EXPECT_EQ(backend->calls(), std::vector<std::string>{"hide_surface_window app.n:pages/index#2"});
}

TEST_F(SurfacePanels, SyncShowsTheCurrentOwnerInThePanelAndClosesTheOthers) {
    live = {"app.b:https://a.example/#1", "app.b:https://b.example/#1"};
    insert_surface_window_record("a", record("app.b:https://a.example/#1", SurfaceWindowRole::Aside, true));
    insert_surface_window_record("b", record("app.b:https://b.example/#1", SurfaceWindowRole::Aside, true));
    {
        auto state = lock_aside_panel_state();
        state->owners = {"a", "gone", "b"};
        state->current = "b";
        state->placements["b"] = {0, 320.4};
    }
    sync_aside_panel();
    EXPECT_EQ(backend->calls(),
              (std::vector<std::string>{"hide_surface_window app.b:https://a.example/#1",
                                        "present_surface_with_edge app.b:https://b.example/#1  ov.aside-panel edge=0 width=320",
                                        "configure_surface_interaction app.b:https://b.example/#1 false false false"}));

    // Edge only: the panel's host surface closes and the owner sits at its edge.
    {
        auto state = lock_aside_panel_state();
        state->edge_only = true;
        state->placements.erase("b");
    }
    sync_aside_panel();
    const auto calls = backend->calls();
    ASSERT_GE(calls.size(), 3U);
    EXPECT_EQ(calls[calls.size() - 3], "close_surface ov.aside-panel");
    EXPECT_EQ(calls[calls.size() - 2], "present_aside_surface app.b:https://b.example/#1 ov.aside-panel edge=1");
}

TEST_F(SurfacePanels, APublicationShowsItsPageAsidesAndHidesTheAsidesItLeftOut) {
    live = {"app.a:pages/side#1", "app.a:pages/other#1", "app.b:https://u.example/#1"};
    insert_surface_window_record("side", record("app.a:pages/side#1", SurfaceWindowRole::Aside, false));
    insert_surface_window_record("other", record("app.a:pages/other#1", SurfaceWindowRole::Aside, false));
    insert_surface_window_record("url", record("app.b:https://u.example/#1", SurfaceWindowRole::Aside, true));
    insert_surface_window_record("float", record("app.a:pages/f#1", SurfaceWindowRole::Float, false));

    SurfaceWindowCommand aside{.kind = SurfaceWindowCommand::Kind::Aside, .surface_id = "side", .edge = 0};
    aside.width = 280;
    follow_surface_window_command(aside);
    follow_surface_window_command(
        {.kind = SurfaceWindowCommand::Kind::Aside, .surface_id = "url", .edge = 3, .selected = true});
    SurfaceWindowCommand panel{.kind = SurfaceWindowCommand::Kind::AsidePanel, .surface_id = "url"};
    panel.asides = {"side", "url"};
    follow_surface_window_command(panel);

    const auto calls = backend->calls();
    EXPECT_EQ(std::ranges::count(calls, "present_surface_with_edge app.a:pages/side#1  side edge=0 width=280"), 1);
    EXPECT_EQ(std::ranges::count(calls, "hide_surface_window app.a:pages/other#1"), 1);
    EXPECT_EQ(std::ranges::count(calls, "hide_surface_window app.a:pages/side#1"), 0);
    EXPECT_EQ(backend->count_starting("hide_surface_window app.a:pages/f#1"), 0U);
    EXPECT_TRUE(find_surface_window_record("other"));
    auto state = lock_aside_panel_state();
    EXPECT_EQ(state->owners, std::vector<std::string>{"url"});
    EXPECT_EQ(state->current, "url");
    EXPECT_EQ(state->placements["url"].edge, 3);
}

// The asides on screen follow the window's width at each resize: the lane
// focused least recently leaves first, and each comes back once it fits again.
TEST_F(SurfacePanels, AsidesWhoseLaneNoLongerFitsTheWidthLeaveTheScreenAndComeBackWhenItFits) {
    namespace sg = orvane::surface;
    const auto node = [](std::string id, sg::SurfaceRole role, sg::SurfaceContent content) {
        sg::SurfaceNode n;
        n.id = std::move(id);
        n.role = role;
        n.content = std::move(content);
        return n;
    };
    sg::SurfaceGraph graph;
    (void)sg::resize_surface_graph(graph, 1088, 148);
    sg::place_surface(graph, node("main", sg::SurfaceRole::Main, sg::SurfaceContent::ovapp("app.a")));
    sg::place_surface(graph, node("term", sg::SurfaceRole::Aside, sg::SurfaceContent::declared("terminal", "0")));
    sg::place_surface(graph, node("web", sg::SurfaceRole::Aside, sg::SurfaceContent::url("https://a.example/", "A")));
    ASSERT_FALSE(graph.overlay_aside);
    // Window width, then the asides on screen; 148 is the sidebar's.
    const std::vector<std::pair<double, std::vector<std::string>>> steps{
        {1088, {"term", "web"}}, {960, {"web"}}, {800, {"web"}}, {700, {}}, {620, {}}, {800, {"web"}},
        {1088, {"term", "web"}}};
    for (const auto& [width, expected] : steps) {
        (void)sg::resize_surface_graph(graph, width, 148);
        const auto presentation = sg::build_surface_presentation(graph);
        EXPECT_EQ(presentation.asides.size(), 2U) << width << ": both stay open";
        EXPECT_EQ(on_screen_aside_ids(presentation), expected) << "at width " << width;
    }
}

TEST_F(SurfacePanels, EachLaneShowsItsActivePanelEntryOrThePanelIsTornDown) {
    live = {"app.n:pages/index#2", "app.m:pages/index#4"};
    record_panel_entry("notes", {"app.n:pages/index#2", "Notes"});
    record_panel_entry("mail", {"app.m:pages/index#4", "Mail"});
    orvane::surface::SurfacePresentation presentation;
    // A lane of another edge comes first: each lane places its own active entry.
    const auto lane = [](std::vector<std::string> ids, std::string active) {
        orvane::surface::AsideLane out;
        out.ids = std::move(ids);
        out.active = std::move(active);
        out.shown = true;
        return out;
    };
    presentation.lanes.push_back(lane({"native:terminal:0"}, "native:terminal:0"));
    presentation.lanes.push_back(lane({"mail", "notes"}, "notes"));
    EXPECT_TRUE(place_aside_panel(presentation));
    EXPECT_EQ(backend->calls(), (std::vector<std::string>{"present_declared_surface app.n:pages/index#2 Notes notes",
                                                          "hide_surface_window app.m:pages/index#4",
                                                          "close_surface ov.aside-panel"}));

    for (auto& lane : presentation.lanes) lane.collapsed = true;
    EXPECT_FALSE(place_aside_panel(presentation));
    const auto calls = backend->calls();
    EXPECT_EQ(std::ranges::count(calls, "close_surface ov.aside-panel"), 2);
    EXPECT_EQ(std::ranges::count(calls, "hide_surface_window app.n:pages/index#2"), 1);
    EXPECT_TRUE(find_panel_entry("notes"));
}

TEST_F(SurfacePanels, AShowWhoseWebViewNeverCameIsLogged) {
    LogCapture logs;
    show_surface_window("ov://x", {"app.a", "", "app.a:pages/x#1", "", false});
    run_ready_tasks();
    EXPECT_EQ(logs.containing("No Linux WebView for app.a:pages/x#1").size(), 1U);
    EXPECT_TRUE(backend->calls().empty());
}

// The panel chrome's events for its URL asides: history acts on the current
// owner's web view, a close takes the owner out and ends its surface (the
// record stays for the app's own close), and everything else is the shell's.
TEST_F(SurfacePanels, ThePanelChromeNavigatesAndClosesItsUrlAsidesAndLeavesTheRestToTheShell) {
    live = {"app.b:https://a.example/#1", "app.b:https://b.example/#1"};
    insert_surface_window_record("a", record("app.b:https://a.example/#1", SurfaceWindowRole::Aside, true));
    insert_surface_window_record("b", record("app.b:https://b.example/#1", SurfaceWindowRole::Aside, true));
    {
        auto state = lock_aside_panel_state();
        state->owners = {"a", "b"};
        state->current = "b";
    }
    const std::string panel(kAsidePanelSurfaceId);
    EXPECT_TRUE(navigate_aside_browser({9, panel, ""}));
    EXPECT_TRUE(navigate_aside_browser({10, panel, ""}));
    EXPECT_EQ(heard, (std::vector<std::string>{"app.b:https://b.example/#1 history 9", "app.b:https://b.example/#1 history 10"}));
    {
        LogCapture logs;
        history_fails = true;
        EXPECT_TRUE(navigate_aside_browser({8, panel, ""}));
        EXPECT_EQ(logs.containing("aside browser navigation failed: WebView error: no history").size(), 1U);
    }
    const std::tuple<std::uint32_t, std::string, std::string> theirs[] = {
        {8, "native.terminal", ""}, {5, panel, ""}, {1, panel, "notes"}, {7, panel, "b"}};
    for (const auto& [kind, target, id] : theirs) EXPECT_FALSE(navigate_aside_browser({kind, target, id})) << kind << " " << id;

    heard.clear();
    EXPECT_TRUE(navigate_aside_browser({1, panel, "b"}));
    {
        auto state = lock_aside_panel_state();
        EXPECT_EQ(state->owners, std::vector<std::string>{"a"});
        EXPECT_FALSE(state->current);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"session b user", "destroy app.b:https://b.example/#1"}));
    EXPECT_TRUE(find_surface_window_record("b"));
    // With no current owner the history buttons are the shell's again.
    EXPECT_FALSE(navigate_aside_browser({8, panel, ""}));
}

// Focus follows the publications' focus once per change: onto the window's
// main when the main gains it, onto the panel's URL aside when the main loses
// it to the aside or the aside gains it, back to the main when the aside
// loses it; a publication that repeats the focus moves nothing.
TEST_F(SurfacePanels, FocusMovesBetweenTheMainAndThePanelsUrlAsideOnlyWhenItChanges) {
    live = {"app.b:https://u.example/#1"};
    insert_surface_window_record("url", record("app.b:https://u.example/#1", SurfaceWindowRole::Aside, true));
    orvane::surface::SurfacePresentation presentation;
    orvane::surface::AsideLane lane;
    lane.ids = {"url"};
    lane.active = "url";
    lane.shown = true;
    presentation.lanes.push_back(lane);
    presentation.revision = 1;
    ASSERT_TRUE(offer_platform_presentation("app.a", presentation));

    const auto publish = [&](bool main_focused, bool aside_focused) {
        using Kind = SurfaceWindowCommand::Kind;
        follow_surface_window_command({.kind = Kind::Main, .surface_id = "app.a", .selected = main_focused});
        follow_surface_window_command({.kind = Kind::Aside, .surface_id = "url", .edge = 1, .selected = aside_focused});
        follow_surface_window_command({.kind = Kind::AsidePanel, .surface_id = "url", .asides = {"url"}});
    };
    const auto focus_calls = [&] {
        std::vector<std::string> out;
        for (const auto& call : backend->calls())
            if (call.starts_with("focus_")) out.push_back(call);
        return out;
    };
    publish(true, false);
    publish(true, false);
    publish(false, true);
    publish(false, false);
    publish(false, true);
    EXPECT_EQ(focus_calls(), (std::vector<std::string>{"focus_main_window_webview",
                                                       "focus_surface_webview app.b:https://u.example/#1",
                                                       "focus_main_window_webview",
                                                       "focus_surface_webview app.b:https://u.example/#1"}));
}

// The panel's chrome as the window host reads it from the contract: a tab per
// aside of the panel lane (URL and mini-app asides together), the mark while
// the shown panel's aside has the focus, and the edge while the main has it or
// the panel is off screen; a publication without a panel lane clears them.
TEST_F(SurfacePanels, ThePanelChromeListsTheLanesAsidesAndFollowsItsFocusAndEdge) {
    auto url = record("app.b:https://docs.example/#1", SurfaceWindowRole::Aside, true);
    url.group_key = "https://reader:secret@docs.example/guide/start?lang=en#top";
    insert_surface_window_record("url", url);
    insert_surface_window_record("side", record("app.a:pages/side#1", SurfaceWindowRole::Aside, false));
    record_panel_entry("notes", {"app.n:pages/index#2", "Notes"});

    orvane::surface::SurfacePresentation presentation;
    orvane::surface::AsideLane native;
    native.layer = orvane::surface::AsideLayer::Native;
    native.ids = {"native:terminal:0"};
    native.active = "native:terminal:0";
    native.shown = true;
    orvane::surface::AsideLane lane;
    lane.ids = {"notes", "url", "side"};
    lane.active = "url";
    lane.shown = true;
    presentation.lanes = {native, lane};
    orvane::surface::AsideEntry entry;
    entry.id = "url";
    entry.edge = orvane::surface::SurfaceEdge::Left;
    presentation.asides.push_back(entry);

    std::uint64_t revision = 0;
    const auto publish = [&](bool main_focused, std::optional<std::string> focused) {
        presentation.revision = ++revision;
        ASSERT_TRUE(offer_platform_presentation("app.a", presentation));
        using Kind = SurfaceWindowCommand::Kind;
        follow_surface_window_command({.kind = Kind::Main, .surface_id = "app.a", .selected = main_focused});
        for (const auto& id : {"notes", "url", "side"})
            follow_surface_window_command({.kind = Kind::Aside, .surface_id = id, .edge = 1, .selected = focused == id});
        follow_surface_window_command({.kind = Kind::AsidePanel, .surface_id = "url", .asides = {"notes", "url", "side"}});
    };
    const std::string panel(kAsidePanelSurfaceId);
    const auto edge = [&]() -> std::optional<std::uint8_t> {
        for (const auto& [id, e] : orvane::windows::panel_edges())
            if (id == panel) return e;
        return std::nullopt;
    };
    const std::vector<orvane::windows::PanelEntry> tabs = {{"notes", "Notes", 0}, {"url", "docs.example", 3}, {"side", "side", 0}};

    LogCapture logs;
    publish(false, "url");
    EXPECT_EQ(orvane::windows::panel_entries(panel), tabs);
    EXPECT_TRUE(orvane::windows::contract_id_set_contains(panel));
    EXPECT_EQ(edge(), std::nullopt);
    publish(false, "url");  // the same chrome again is not logged again
    EXPECT_EQ(logs.containing("aside panel chrome: tabs=[notes=Notes url=docs.example active url side=side] "
                              "marked=true edge=4").size(), 1U);

    // The main takes the focus: no mark, and the lane's edge (none) gives way to its aside's.
    publish(true, std::nullopt);
    EXPECT_FALSE(orvane::windows::contract_id_set_contains(panel));
    EXPECT_EQ(edge(), 0);

    // Collapsed, the panel is off screen: no mark even with the aside focused,
    // and an aside without an entry of its own waits at the right.
    presentation.lanes[1].collapsed = true;
    presentation.lanes[1].shown = false;
    presentation.asides.clear();
    publish(false, "url");
    EXPECT_FALSE(orvane::windows::contract_id_set_contains(panel));
    EXPECT_EQ(edge(), 1);
    EXPECT_EQ(orvane::windows::panel_entries(panel), tabs);
    // A lane's own edge comes first.
    presentation.lanes[1].edge = orvane::surface::SurfaceEdge::Bottom;
    publish(false, "url");
    EXPECT_EQ(edge(), 3);

    presentation.lanes = {native};
    publish(true, std::nullopt);
    EXPECT_TRUE(orvane::windows::panel_entries(panel).empty());
    EXPECT_FALSE(orvane::windows::contract_id_set_contains(panel));
    EXPECT_EQ(edge(), std::nullopt);
}

TEST_F(SurfacePanels, ATabIsLabelledByItsPanelTextOrItsAddressesHostOrItsId) {
    const auto web = [](std::string address) {
        SurfaceWindowRecord r;
        r.web = true;
        r.group_key = std::move(address);
        return r;
    };
    SurfaceWindowRecord page;
    page.group_key = "https://page.example/";
    const std::tuple<std::optional<PanelEntry>, std::optional<SurfaceWindowRecord>, std::string> cases[] = {
        {PanelEntry{"t", "Notes"}, web("https://h.example/"), "Notes"},
        {PanelEntry{"t", "  "}, std::nullopt, "s1"},
        {std::nullopt, web("https://a@b:c@h.example/p?q=1#f"), "h.example"},
        {std::nullopt, web("https://h.example?q=/x"), "h.example"},
        {std::nullopt, web("http://h.example#/x"), "h.example"},
        {std::nullopt, web("https://user@/path"), "s1"},
        {std::nullopt, web("about:blank"), "s1"},
        {std::nullopt, page, "s1"},
        {std::nullopt, std::nullopt, "s1"},
    };
    for (const auto& [entry, rec, label] : cases)
        EXPECT_EQ(aside_panel_item_label("s1", entry, rec), label) << (rec ? rec->group_key : "no record");
}

}  // namespace
