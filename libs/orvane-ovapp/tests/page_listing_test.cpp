// The page-instance listing, the route and selection helpers and the page
// lookups of the control methods, over a session with recording web views.
#include <gtest/gtest.h>

#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/instance/automation_lookups.h"
#include "orvane/ovapp/instance/page_listing.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "navigation_test_support.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;

namespace {

// The fragment opens with a comma because open_app splices it in after the version member of an
// object that is already open. It goes in as a format argument, so its braces are not doubled. The
// order of the names matters: the unknown-name error lists them as home, detail, plain, cart.
constexpr std::string_view kLogicFreePages = R"(, "logic": false, "pages": [{"name": "home", "path": "pages/home"},
    {"name": "detail", "path": "pages/detail"}, {"name": "plain", "path": "pages/plain"}, {"name": "cart", "path": "pages/cart"}])";

class PageListing : public orvane::ovapp::test::SessionFixture {
protected:
    // Writes the manifest into the directory derived from the app id, starts the app and opens its
    // session on pages/home. A failed start returns null, so callers assert the result before
    // using it; a session that fails to open is recorded as a test failure, but the app is still
    // returned.
    std::shared_ptr<OvApp> open_app(std::string_view app_id) {
        write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false) / "ovapp.json",
                   fmt::format(R"({{"appId": "{}", "appName": "L", "version": "1.0.0"{}}})", app_id, kLogicFreePages));
        auto app = orvane::ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        EXPECT_TRUE(app);
        if (!app) return nullptr;
        EXPECT_TRUE(open_ovapp_session(app, startup_options_from_path("pages/home")));
        return app;
    }
    // Navigates through the page host from whatever page is current, so a session must already be
    // open: the current page is dereferenced unchecked. The argument is a page path with an
    // optional query, not a configured name as in the bridge routes.
    static std::shared_ptr<PageInstance> push(const std::shared_ptr<OvApp>& app, std::string_view page) {
        auto from = *current_page_instance(*app);
        auto pushed = navigate_page_host(app, from, page, NavigationKind::NavigateTo);
        // The streamed text is evaluated when the check fails, which is the one case in which
        // pushed holds an error to read.
        EXPECT_TRUE(pushed) << to_string(pushed.error());
        return pushed ? *pushed : nullptr;
    }
};

TEST_F(PageListing, StackPagesComeFirstThenCachedPagesByPathAndId) {
    auto app = open_app("app.list");
    ASSERT_TRUE(app);
    auto detail = push(app, "pages/detail");
    // The query is split off the route: the entry for this page lists the path pages/plain and the
    // query {"k": "v"}.
    auto plain = push(app, "pages/plain?k=v");
    // Two cached pages off the stack: cart (never shown, no web view) and one of no configured page.
    auto cart = create_page_instance(app, "pages/cart");
    auto plain2 = create_page_instance(app, "pages/extra");
    {
        // Putting the pages in the table without touching the stack makes them cached pages. The
        // guard is released at the end of this block, before the view changes and the listing.
        auto pages = app->lock_page_session();
        pages->page_table.emplace(cart->instance_id, cart);
        pages->page_table.emplace(plain2->instance_id, plain2);
    }
    // Shown and then Hidden gives this page a lifecycle of "hidden", while the cart, which had no
    // view change, stays at "created".
    apply_page_view_change(*plain2, PageViewChange::Shown);
    apply_page_view_change(*plain2, PageViewChange::Hidden);

    const auto list = list_page_instances(*app);
    ASSERT_EQ(list.size(), 5u);
    std::vector<std::string> paths;
    for (const auto& entry : list) paths.push_back(entry.path);
    // The three stack pages keep their order from the bottom up. The two cached ones follow by
    // path, so pages/cart stands before pages/extra.
    EXPECT_EQ(paths, (std::vector<std::string>{"pages/home", "pages/detail", "pages/plain", "pages/cart", "pages/extra"}));
    EXPECT_EQ(list[0].stack_position, 0u);
    EXPECT_EQ(list[2].stack_position, 2u);
    EXPECT_FALSE(list[3].in_stack());
    EXPECT_TRUE(list[2].current);
    EXPECT_EQ(list[2].lifecycle, "visible");
    EXPECT_EQ(list[1].lifecycle, "hidden");  // onHide was its last callback
    EXPECT_EQ(list[2].query, (nlohmann::json{{"k", "v"}}));
    EXPECT_EQ(list[3].lifecycle, "created");  // no web view
    EXPECT_EQ(list[4].lifecycle, "hidden");
    EXPECT_EQ(list[0].name, "home");
    EXPECT_EQ(list[4].name, std::nullopt);  // no manifest entry has its path
    // The session's own page is owned by its scene; a page without a record by the host.
    ASSERT_TRUE(std::holds_alternative<SceneOwner>(list[0].owner));
    EXPECT_EQ(std::get<SceneOwner>(list[0].owner).scene_id, "8000");
    EXPECT_TRUE(std::holds_alternative<HostOwner>(list[3].owner));
    EXPECT_EQ(list[3].presentation, 0u);
    EXPECT_EQ(list[1].status.last_callback, "onHide");
}

TEST_F(PageListing, RouteAndSelectionHelpers) {
    // The split is at the first question mark, so a second one stays in the query. A trailing
    // question mark gives an empty query, which is distinct from no query at all.
    EXPECT_EQ(split_route_query("pages/a?x=1?y=2"), (std::pair<std::string, std::optional<std::string>>{"pages/a", "x=1?y=2"}));
    EXPECT_EQ(split_route_query("pages/a?"), (std::pair<std::string, std::optional<std::string>>{"pages/a", ""}));
    EXPECT_EQ(split_route_query("pages/a"), (std::pair<std::string, std::optional<std::string>>{"pages/a", std::nullopt}));

    const auto t0 = std::chrono::steady_clock::time_point{} + 1s;
    const auto t1 = t0 + 1s;
    // The order of the arguments does not matter, and a missing instant loses to one that is
    // present.
    EXPECT_EQ(later_optional_instant(t0, t1), t1);
    EXPECT_EQ(later_optional_instant(t1, t0), t1);
    EXPECT_EQ(later_optional_instant(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(later_optional_instant(std::nullopt, t0), t0);

    auto app = open_app("app.helpers");
    ASSERT_TRUE(app);
    auto home = *current_page_instance(*app);
    // The second argument holds instance ids to pass over: with home's own id in it, the same path
    // no longer matches.
    EXPECT_TRUE(route_target_matches("pages/home", {}, *home));
    EXPECT_FALSE(route_target_matches("/pages/home", {}, *home));  // exact comparison
    EXPECT_FALSE(route_target_matches("pages/home", {home->instance_id}, *home));

    // A hand-made summary with no stack position, so it stands for a page off the stack. Mounted
    // with a ready web view, it counts as shown, and the slashes around the route and its query
    // are ignored.
    PageInstanceSummary entry;
    entry.path = "pages/a";
    entry.lifecycle = "mounted";
    entry.status.webview_ready = true;
    EXPECT_TRUE(entry_shown_on_route(entry, "/pages/a/"));
    EXPECT_TRUE(entry_shown_on_route(entry, "pages/a?x=1"));
    EXPECT_FALSE(entry_live_on_route(entry, "pages/a"));
    entry.lifecycle = "hidden";
    EXPECT_FALSE(entry_shown_on_route(entry, "pages/a"));
    // Being on the stack makes the entry live even though it is hidden, and position 0, the bottom
    // page, must count as a position.
    entry.stack_position = 0;
    EXPECT_TRUE(entry_live_on_route(entry, "/pages/a"));
}

TEST_F(PageListing, AutomationFindsAppsAndPagesByLooseNames) {
    // Without an active app, "current" is the configured home app ("h", not running here).
    ASSERT_TRUE(orvane::ovapp::test::install_home_app_config());
    using Kind = AutomationLookupError::Kind;
    EXPECT_EQ(resolve_automation_app(" current ").error(), (AutomationLookupError{Kind::AppNotActive, "ovapp is not active: h"}));
    auto app = open_app("app.auto");
    ASSERT_TRUE(app);
    auto home = *current_page_instance(*app);
    auto detail = push(app, "pages/detail");

    // Blanks around the id are trimmed, but the keyword "current" is matched with its case:
    // "Current" is looked up as an app id and fails. An empty name resolves to the open app.
    EXPECT_EQ(resolve_automation_app("  app.auto ").value(), app);
    EXPECT_EQ(to_string(resolve_automation_app("app.none").error()), "ovapp is not active: app.none");
    EXPECT_EQ(to_string(resolve_automation_app("Current").error()), "ovapp is not active: Current");
    EXPECT_EQ(resolve_automation_app("").value(), app);

    auto current = resolve_automation_page(*app, std::nullopt);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->page, detail);
    EXPECT_EQ(current->name, "detail");
    // One string argument serves for both an instance id and a configured page name; either way
    // the result carries the configured name.
    auto by_id = resolve_automation_page(*app, home->instance_id);
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id->page, home);
    EXPECT_EQ(by_id->name, "home");
    auto by_name = resolve_automation_page(*app, std::string("home"));
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->page, home);
    // A name the app declares but has no page for is told apart from a name it does not know.
    EXPECT_EQ(resolve_automation_page(*app, std::string("cart")).error(),
              (AutomationLookupError{Kind::PageNotActive, "page is not active: cart"}));
    EXPECT_EQ(resolve_automation_page(*app, std::string("nope")).error(),
              (AutomationLookupError{Kind::UnknownPageName,
                                     "unknown page name: nope (this session knows: home, detail, plain, cart)"}));
    EXPECT_EQ(page_instance_or_not_found(*app, "pages/cart").error(),
              (AutomationLookupError{Kind::PageNotFound, "PageInstance not found: pages/cart"}));
    // The web view is bound by the page's creation task.
    EXPECT_TRUE(orvane::ovapp::test::eventually([&] { return automation_page_webview(*app, std::nullopt).has_value(); }));
    EXPECT_FALSE(page_pull_down_refresh_enabled(*home));

    // The leading slash, the query and the .html ending are removed. The dot in v1.2 is not taken
    // for the start of an extension.
    EXPECT_EQ(normalize_automation_page_path("/pages/a/index.html?x=1"), "pages/a/index");
    EXPECT_EQ(normalize_automation_page_path("index.html"), "index");
    EXPECT_EQ(normalize_automation_page_path("pages/v1.2/index"), "pages/v1.2/index");

    // The quotes in the selector must come out escaped, or they would end the string literal in
    // the script early. A text limit of 0 stays 0, while a missing limit is written as null.
    const auto script = element_query_script({"#a \"b\"", 2, false, 0});
    EXPECT_NE(script.find(R"(const selector = "#a \"b\"";)"), std::string::npos);
    EXPECT_NE(script.find("const requestedIndex = 2;"), std::string::npos);
    EXPECT_NE(script.find("const maxText = 0;"), std::string::npos);
    EXPECT_NE(element_query_script({"a", std::nullopt, true, std::nullopt}).find("const maxText = null;"),
              std::string::npos);
}

}  // namespace
