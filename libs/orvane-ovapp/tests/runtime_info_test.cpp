// The runtime snapshot of running mini-apps: identity, pages, tab bar,
// navigation bar and the list of all running apps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/ovapp/common/shutdown_gate.h"
#include "orvane/ovapp/common/text_values.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/instance/runtime_info.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/ovapp/session/session.h"
#include "session_test_support.h"

using namespace orvane::ovapp;

namespace {

// Spliced into the manifest by running(), right after the version, hence the leading comma. The
// second tab item gives neither text nor icon, so the snapshot has something to report as null.
// The braces stand single because the string is a format argument, not the format text.
constexpr std::string_view kRuntimeInfoPages = R"(, "logic": false, "pages": [{"name": "home", "path": "pages/home"},
    {"name": "detail", "path": "pages/detail"}, {"name": "me", "path": "pages/me"}],
    "tabBar": {"items": [{"page": "home", "text": "Home", "iconPath": "icons/home.png"}, {"page": "me"}]})";

// Runs apps without logic whose tab bar holds two of their three pages, so that pages/detail can
// be current without being a tab.
class RuntimeInfo : public orvane::ovapp::test::SessionFixture {
protected:
    // Creates an instance from a manifest on disk and enters it in the manager's table. No session
    // is opened, so the app reports "closed" until a test opens one. On failure it returns null
    // after recording the error, so callers assert the result before using it.
    std::shared_ptr<OvApp> running(std::string_view app_id, bool draft = false) {
        // The directory name is derived from both the id and the draft flag, so the same flag has
        // to go to create_regular_ovapp below, and the manifest must be written before that call.
        write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, draft) / "ovapp.json",
                   fmt::format(R"({{"appId": "{}", "appName": "Info", "version": "2.1.0"{}}})", app_id,
                               kRuntimeInfoPages));
        auto created = create_regular_ovapp(std::string(app_id), platform_, pool_, draft);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and cannot stand
        // in a function that returns a value. The null return below ends the work instead.
        EXPECT_TRUE(created) << (created ? "" : to_string(created.error()));
        if (!created) return nullptr;
        auto app = *created;
        app->set_shutdown_gate(manager_->gate);
        start_instance_services(app);
        // collect_running_ovapps() takes no argument and lists what is entered here, so an app
        // left out of the table would be missing from the list.
        insert_instance_if_absent(manager_->instances, app_id, app);
        return app;
    }
};

// Opens at pages/home and redirects to pages/detail. The redirect replaces the page instead of
// stacking on it, so the page stack holds one entry while initial_route still names pages/home.
TEST_F(RuntimeInfo, AnOpenedAppShowsItsPagesBarsAndDirectories) {
    auto app = running("app.info");
    ASSERT_TRUE(app);
    ASSERT_TRUE(open_ovapp_session(app, startup_options_from_path("pages/home")));
    auto home = *current_page_instance(*app);
    // Alone on the stack, and neither a tab nor the entry page: it has a home button.
    auto pushed = navigate_page_host(app, home, "pages/detail?x=1", NavigationKind::RedirectTo);
    ASSERT_TRUE(pushed) << to_string(pushed.error());
    {
        // The view state is written under the page's own mutex, and the block releases it before
        // the snapshot is taken.
        std::lock_guard lock((*pushed)->state_mutex);
        (*pushed)->state.view_state.title = LocalizedText{std::string("Details")};
        (*pushed)->state.view_state.style.background_color = ColorRgba{0xFF8000FF};
        (*pushed)->state.view_state.style.divider_color = ColorRgba{0xFF800080};
    }
    // Comes back in the JSON as logic_features, keyed by the context id with the features in the
    // order given here.
    app->enter_context_features("ctx-1", {"a", "b"});

    const auto info = ovapp_runtime_info(*app);
    EXPECT_EQ(info.appid, "app.info");
    EXPECT_EQ(info.release_type, "release");
    EXPECT_EQ(info.status, "opened");
    EXPECT_TRUE(info.in_stack);
    EXPECT_EQ(info.current_page, "pages/detail");
    EXPECT_EQ(info.page_stack, (std::vector<std::string>{"pages/detail"}));
    ASSERT_TRUE(info.tab_bar);
    ASSERT_EQ(info.tab_bar->items.size(), 2u);
    EXPECT_EQ(info.tab_bar->items[1].index, 1u);
    // pages/detail is no tab: the bar is hidden there and no item selected.
    EXPECT_FALSE(info.tab_bar->route_visible);
    EXPECT_EQ(info.tab_bar->items[1].text, std::nullopt);
    ASSERT_TRUE(info.navigation_bar);
    // Colours are RGBA with alpha in the lowest byte. 0xFF8000FF is opaque, so its alpha is
    // dropped and "#FF8000" remains, while 0xFF800080 keeps it as "#FF800080". The foreground was
    // never set and stays empty.
    EXPECT_EQ(info.navigation_bar->runtime_style.background_color, "#FF8000");
    EXPECT_EQ(info.navigation_bar->runtime_style.divider_color, "#FF800080");
    EXPECT_EQ(info.navigation_bar->runtime_style.foreground_color, std::nullopt);

    // The JSON form: snake_case keys in field order.
    const auto json = nlohmann::ordered_json::parse(runtime_info_json(info));
    // The text was parsed as ordered_json because plain nlohmann::json sorts its keys, which would
    // hide a change in field order.
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"appid", "app_name", "version", "release_type", "session_id", "status",
                                              "in_stack", "is_home", "current_page", "initial_route", "pages_count",
                                              "page_entries", "page_stack", "tab_bar", "navigation_bar", "ovapp_dir",
                                              "data_dir", "cache_dir", "logic_features"}));
    EXPECT_EQ(json["app_name"], "Info");
    EXPECT_EQ(json["version"], "2.1.0");
    EXPECT_EQ(json["session_id"], app->session_id());
    EXPECT_EQ(json["initial_route"], "pages/home");
    EXPECT_EQ(json["pages_count"], 3);
    EXPECT_EQ(json["page_entries"][2], (nlohmann::ordered_json{{"name", "me"}, {"path", "pages/me"}}));
    // Comparing the dumped text pins the nested key order too, and shows that empty values are
    // written as null rather than left out. With no item selected the index is -1. The icon path
    // is taken from the snapshot and dumped as JSON, so that any escaping matches.
    EXPECT_EQ(json["tab_bar"].dump(),
              fmt::format(R"({{"presentation":"standard","visibility":"auto","route_visible":false,)"
                          R"("effective_visible":false,"selected_index":-1,"items":[{{"index":0,"text":"Home",)"
                          R"("icon_path":{},"badge":null,"red_dot":false}},{{"index":1,"text":null,)"
                          R"("icon_path":null,"badge":null,"red_dot":false}}]}})",
                          nlohmann::json(info.tab_bar->items[0].icon_path.value_or("")).dump()));
    EXPECT_EQ(json["navigation_bar"].dump(),
              R"({"title":"Details","home_button":"auto","home_button_visible":true,"runtime_style":)"
              R"({"background_color":"#FF8000","foreground_color":null,"divider_color":"#FF800080"}})");
    EXPECT_EQ(json["data_dir"], app->user_data_dir().string());
    EXPECT_EQ(json["cache_dir"], app->user_cache_dir().string());
    EXPECT_EQ(json["ovapp_dir"], app->bundle_dir().string());
    EXPECT_EQ(json["logic_features"].dump(), R"({"ctx-1":["a","b"]})");

    // The page hides its home button: reported "hidden" and not visible, and
    // the chrome draws none; "auto" gives the computed button back.
    ASSERT_TRUE(page_chrome_state(**pushed).home_button);
    // The result tells whether the patch changed the page: going from "auto" to hidden does,
    // repeating it does not.
    EXPECT_TRUE(apply_navigation_bar_patch(**pushed, {HomeButtonVisibility::Hidden}));
    EXPECT_FALSE(apply_navigation_bar_patch(**pushed, {HomeButtonVisibility::Hidden})) << "nothing changed";
    EXPECT_FALSE(apply_navigation_bar_patch(**pushed, {})) << "an absent member leaves it alone";
    auto hidden = ovapp_runtime_info(*app).navigation_bar;
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->home_button, "hidden");
    EXPECT_FALSE(hidden->home_button_visible);
    EXPECT_FALSE(page_chrome_state(**pushed).home_button);
    // The parsed optional goes straight into the patch. An unknown word would give nullopt, which
    // counts as an absent member and changes nothing, so the true result also shows that "auto"
    // was understood.
    EXPECT_TRUE(apply_navigation_bar_patch(**pushed, {parse_home_button_visibility("auto")}));
    EXPECT_EQ(ovapp_runtime_info(*app).navigation_bar->home_button, "auto");
    EXPECT_TRUE(ovapp_runtime_info(*app).navigation_bar->home_button_visible);
    EXPECT_EQ(parse_home_button_visibility("Hidden"), std::nullopt);
}

// The app is registered but never opened, so there is no current page and no navigation bar, yet
// the tab bar from the manifest is already there.
TEST_F(RuntimeInfo, TabBarsOutsideTwoToTenItemsAndAppsWithoutCurrentPageReportNull) {
    auto app = running("app.idle", true);
    ASSERT_TRUE(app);
    auto info = ovapp_runtime_info(*app);
    EXPECT_EQ(info.release_type, "draft");
    EXPECT_EQ(info.status, "closed");
    EXPECT_FALSE(info.in_stack);
    EXPECT_EQ(info.current_page, std::nullopt);
    EXPECT_EQ(info.navigation_bar, std::nullopt);
    EXPECT_TRUE(info.page_stack.empty());
    ASSERT_TRUE(info.tab_bar);
    EXPECT_EQ(info.tab_bar->route_visible, true);  // item 0 is selected when the manifest loads

    // The two counts lie just outside the accepted range of 2 to 10. The first resize cuts the two
    // items to one, the second fills up to eleven with copies of the first item.
    for (const std::size_t count : {std::size_t{1}, std::size_t{11}}) {
        {
            // The state handle lives in its own block, so the instance state is unlocked again
            // before the snapshot is taken.
            auto state = app->lock_instance_state();
            state->tab_bar->items.resize(count, state->tab_bar->items.front());
        }
        EXPECT_EQ(ovapp_runtime_info(*app).tab_bar, std::nullopt) << count;
    }
    // The loop left eleven items behind, so the tab bar is still refused here and the JSON carries
    // null for it.
    const auto json = nlohmann::json::parse(runtime_info_json(ovapp_runtime_info(*app)));
    EXPECT_TRUE(json["tab_bar"].is_null());
    EXPECT_TRUE(json["navigation_bar"].is_null());
    EXPECT_TRUE(json["current_page"].is_null());
}

// Without an override the route decides. Both override cases pair it with the opposite route
// value, so a result taken from the route would fail: Shown with route false is still visible,
// Hidden with route true is not.
TEST_F(RuntimeInfo, TabBarVisibilityFollowsTheOverrideOrTheRoute) {
    auto app = running("app.tabs");
    ASSERT_TRUE(app);
    struct Case {
        TabBarVisibility override;
        bool route;
        std::string_view word;
        bool effective;
    };
    // One app serves all four cases. Each case writes both the override and the route flag, so
    // none depends on what the one before it left.
    for (const auto& c : {Case{TabBarVisibility::None, true, "auto", true}, Case{TabBarVisibility::None, false, "auto", false},
                          Case{TabBarVisibility::Shown, false, "visible", true},
                          Case{TabBarVisibility::Hidden, true, "hidden", false}}) {
        {
            auto state = app->lock_instance_state();
            state->tab_bar->visibility_override = c.override;
            state->tab_bar->shown = c.route;
            state->tab_bar->presentation = TabBarPresentation::Immersive;
        }
        const auto bar = ovapp_runtime_info(*app).tab_bar;
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->presentation, "immersive");
        EXPECT_EQ(bar->visibility, c.word);
        EXPECT_EQ(bar->route_visible, c.route);
        EXPECT_EQ(bar->effective_visible, c.effective) << c.word;
    }
}

// Ids are compared as bytes, so the capital in "App.Upper" (0x41) sorts before the small "a"
// (0x61). The apps are started in another order, and the host surface owner runs like the others
// but is filtered from the list.
TEST_F(RuntimeInfo, RunningAppsAreListedByIdBytesWithoutTheHostSurfaceOwner) {
    for (const std::string& id :
         std::vector<std::string>{"app.zeta", "app.alpha", std::string(kHostSurfaceOwner), "App.Upper"})
        ASSERT_TRUE(running(id));
    std::vector<std::string> ids;
    for (const auto& info : collect_running_ovapps()) ids.push_back(info.appid);
    EXPECT_EQ(ids, (std::vector<std::string>{"App.Upper", "app.alpha", "app.zeta"}));

    // Once the apps have ended the list must be empty, so it follows the live instances and keeps
    // no copy of its own.
    ASSERT_TRUE(mini_apps_.end_running_apps(std::chrono::seconds(10)));
    EXPECT_TRUE(collect_running_ovapps().empty());
}

// These helpers work on plain values and need no running app, hence no fixture.
TEST(RuntimeInfoText, ColoursAndTabBarLookups) {
    EXPECT_EQ(runtime_color_text(ColorRgba{0x0A0B0CFF}), "#0A0B0C");
    EXPECT_EQ(runtime_color_text(ColorRgba{0x0A0B0C80}), "#0A0B0C80");
    // Only a full alpha of FF is dropped. Zero alpha is written out, even when the whole value is
    // zero.
    EXPECT_EQ(runtime_color_text(ColorRgba{0x00000000}), "#00000000");
    std::vector<TabBarItem> items(2);
    items[0].page_path = "pages/a";
    items[1].page_path = "pages/b";
    EXPECT_EQ(tabbar_page_index(items, "pages/b"), 1u);
    EXPECT_EQ(tabbar_page_index(items, ""), std::nullopt);
    EXPECT_TRUE(contains_tabbar_page(items, "pages/a"));
    EXPECT_FALSE(contains_tabbar_page(items, "pages/A"));
    // Until here no item had an empty path, so a miss for "" proved little. Now one has, and the
    // lookup still refuses an empty request.
    items[1].page_path.clear();
    EXPECT_FALSE(contains_tabbar_page(items, ""));
}

}  // namespace
