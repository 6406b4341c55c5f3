// In-app navigation with recording web views: the page stack after each kind
// of navigation, admission, going back, leave guards, web-view re-creation and
// the navigation and device routes of the page bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "orvane/ovapp/bridge/navigation_routes.h"
#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/bridge/wire.h"
#include "orvane/ovapp/core/document_start.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/page/page_lifecycle.h"
#include "orvane/ovapp/session/leave_guard.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "ostrel/pal/open_external.h"
#include "navigation_test_support.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;
using orvane::ovapp::test::eventually;
using orvane::ovapp::test::stack_paths;
using orvane::ovapp::test::text_of;

namespace {

// Pages home, detail, cart and mine without logic; a tab bar over home and mine.
std::string shop_pages(std::string_view app_id) {
    // Doubled braces are literal ones for the formatter. The order of the tab items gives the
    // selected index the tests expect: 0 for home and 1 for mine. detail and cart are outside the
    // tab bar, so redirectTo may open them.
    return fmt::format(R"({{"appId": "{}", "appName": "Shop", "version": "1.0.0", "logic": false,
        "pages": [{{"name": "home", "path": "pages/home"}}, {{"name": "detail", "path": "pages/detail"}},
                  {{"name": "cart", "path": "pages/cart"}}, {{"name": "mine", "path": "pages/mine"}}],
        "tabBar": {{"items": [{{"page": "home", "text": "H"}}, {{"page": "mine", "text": "M"}}]}}}})",
                       app_id);
}

// Pages p0 to p10 without logic.
std::string eleven_pages(std::string_view app_id) {
    std::string pages;
    // The comma goes before each entry but the first, which keeps the array valid JSON. Counting
    // from 0 to 10 gives eleven pages, one more than the page stack holds.
    for (int i = 0; i <= 10; ++i)
        pages += fmt::format(R"({}{{"name": "p{}", "path": "pages/p{}"}})", i ? "," : "", i, i);
    return fmt::format(R"({{"appId": "{}", "appName": "Many", "version": "1.0.0", "logic": false, "pages": [{}]}})",
                       app_id, pages);
}

class PageNavigation : public orvane::ovapp::test::SessionFixture {
protected:
    // The launcher and the URL handler are set through free functions and would outlast the test.
    // The lambdas installed by the tests refer to local vectors, which are gone once the test body
    // returns, so both hooks are cleared before the base class tears down the session.
    void TearDown() override {
        ostrel::pal::set_process_launcher(nullptr);
        install_url_handler(nullptr);
        SessionFixture::TearDown();
    }

    // Like the listing tests' helper, but the manifest and the first page are chosen by the test.
    // Null comes back if the app does not start; if the session does not open, the failure is
    // recorded and the app is returned all the same.
    std::shared_ptr<OvApp> open_app(std::string_view app_id, const std::string& manifest, std::string_view first) {
        write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false) / "ovapp.json", manifest);
        auto app = orvane::ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        EXPECT_TRUE(app);
        if (!app) return nullptr;
        auto opened = open_ovapp_session(app, startup_options_from_path(first));
        EXPECT_TRUE(opened) << to_string(opened.error());
        return app;
    }

    // Dereferences the lookup unchecked, so it needs a session with a page on its stack.
    static std::shared_ptr<PageInstance> current(const OvApp& app) { return *current_page_instance(app); }

    // Sends one request through the page bridge. Absent params are different from "{}": the former
    // is answered with "Missing input". Without a page id the call has no page View behind it,
    // which setLeaveGuard refuses.
    static std::expected<std::string, OvAppError> call_route(const std::shared_ptr<OvApp>& app, std::string_view ns,
                                                             std::string_view method, std::optional<std::string> params,
                                                             std::optional<std::string> page_id = std::nullopt,
                                                             bridge::CancelReceiver cancel = nullptr) {
        return orvane::ovapp::test::call_page_route(app, ns, method, std::move(params), std::move(page_id),
                                                    std::move(cancel));
    }

    // Discarding a web view does not lower this count, so the difference between two readings is
    // the number of views made in between.
    std::size_t webview_count() {
        std::lock_guard lock(webviews_mutex_);
        return webviews_.size();
    }
};

TEST_F(PageNavigation, EachKindLeavesTheStackAndTheTabBarAsSpecified) {
    auto app = open_app("app.nav", shop_pages("app.nav"), "pages/home");
    ASSERT_TRUE(app);
    // Expected state after one navigation. A selected index of -1 goes with a page that is not in
    // the tab bar, and the bar is then not shown.
    struct Step {
        const char* name;
        std::function<std::expected<std::string, OvAppError>()> run;
        std::vector<std::string> stack;
        std::int32_t selected;
        bool tab_page;
    };
    // The inner lambda copies what it uses, because method and page are parameters of the outer
    // one and would dangle by the time the step runs.
    auto nav = [&](const char* method, const char* page) {
        return [=] { return call_route(app, "navigation", method, fmt::format(R"({{"page": "{}"}})", page)); };
    };
    // The steps build on one another, so their order is part of the test. For example, redirectTo
    // cart starts from home and detail and replaces the top, giving home and cart; switchTab mine
    // then leaves mine alone on the stack.
    const Step steps[] = {
        {"navigateTo detail", nav("navigateTo", "detail"), {"pages/home", "pages/detail"}, -1, false},
        {"navigateTo cart", nav("navigateTo", "cart"), {"pages/home", "pages/detail", "pages/cart"}, -1, false},
        {"navigateBack 1", [&] { return call_route(app, "navigation", "navigateBack", R"({"delta": 1})"); },
         {"pages/home", "pages/detail"}, -1, false},
        {"redirectTo cart", nav("redirectTo", "cart"), {"pages/home", "pages/cart"}, -1, false},
        {"switchTab mine", nav("switchTab", "mine"), {"pages/mine"}, 1, true},
        {"navigateTo detail again", nav("navigateTo", "detail"), {"pages/mine", "pages/detail"}, -1, false},
        {"reLaunch home", nav("reLaunch", "home"), {"pages/home"}, 0, true},
    };
    for (const auto& step : steps) {
        auto answer = step.run();
        ASSERT_TRUE(answer) << step.name << ": " << to_string(answer.error());
        EXPECT_EQ(*answer, "null") << step.name;
        EXPECT_EQ(stack_paths(*app), step.stack) << step.name;
        EXPECT_EQ(current_tab_bar(*app)->selected_index, step.selected) << step.name;
        EXPECT_EQ(current_tab_bar(*app)->shown, step.tab_page) << step.name;
    }
    // The relaunch keeps only the cart, cached off the stack under its key and
    // left by the tab switch; its teardown disposes of it and leaves the fresh
    // entry page alone.
    auto listed = [&] {
        // Gathers paths from the app's page snapshot, which also covers pages that are off the
        // stack and so do not appear in stack_paths.
        std::set<std::string> paths;
        for (const auto& page : app_page_snapshot(*app)) paths.insert(page->path);
        return paths;
    };
    EXPECT_EQ(listed(), (std::set<std::string>{"pages/cart", "pages/home"}));
    EXPECT_TRUE(eventually([&] { return listed() == std::set<std::string>{"pages/home"}; }))
        << "the left cart was not disposed of";
    EXPECT_FALSE(page_is_departed(*current(*app)));
    // Forward transition only for navigateTo.
    std::lock_guard lock(surfaces_->mutex);
    // Opening the app may present a page before the steps do, so the entries are counted from the
    // end. Seven steps make seven presentations: size - 7 is the first step, size - 5 the third,
    // navigateBack, and back() the last.
    ASSERT_GE(surfaces_->presented.size(), 7u);
    const auto& presented = surfaces_->presented;
    EXPECT_EQ(presented[presented.size() - 7].transition, 1);  // navigateTo detail
    EXPECT_EQ(presented[presented.size() - 5].transition, 2);  // back
    EXPECT_EQ(presented.back().transition, 0);                 // reLaunch
}

TEST_F(PageNavigation, LifecycleCallbacksFollowVisibility) {
    auto app = open_app("app.life", shop_pages("app.life"), "pages/home");
    ASSERT_TRUE(app);
    std::map<std::string, std::vector<std::string>> events;  // by page instance id
    nlohmann::json detail_load;
    // Takes what is queued at the moment without waiting and skips messages that are not page
    // events. Kinds are kept per instance, so the two instances of pages/detail do not mix.
    auto collect = [&] {
        for (;;) {
            auto next = receiver_.try_receive();
            if (!next) return;
            auto* event = std::get_if<appservice::PageEvent>(&next->body);
            if (!event) continue;
            // Each instance's first onLoad overwrites this value. It is compared after detail has
            // loaded and before the page is opened a second time, so it then holds detail's data
            // and not home's.
            if (event->kind == "onLoad" && events[event->page.instance_id].empty()) detail_load = event->data;
            events[event->page.instance_id].push_back(event->kind);
        }
    };
    // Its document loaded and its bridge up, as a real web view would report.
    auto ready = [&](PageInstance& page) {
        {
            // The document is marked as loaded before the bridge is reported as connected, so that
            // both conditions for onReady hold when the page's pending events are worked out.
            std::lock_guard lock(page.state_mutex);
            page.state.document_load_state = DocumentLoadState::Loaded;
        }
        note_page_bridge_connected(page);
        collect();
    };
    auto home = current(*app);
    ready(*home);
    ASSERT_TRUE(call_route(app, "navigation", "navigateTo", R"({"page": "detail", "query": {"id": 7}})"));
    auto detail = current(*app);
    ready(*detail);
    using Kinds = std::vector<std::string>;
    // The home page gets onHide from the navigateTo that covered it. It is hidden, not unloaded,
    // as it stays on the stack.
    EXPECT_EQ(events[home->instance_id], (Kinds{"onLoad", "onShow", "onReady", "onHide"}));
    EXPECT_EQ(events[detail->instance_id], (Kinds{"onLoad", "onShow", "onReady"}));
    // Query values reach the page as strings: the number 7 in the request arrives as "7".
    EXPECT_EQ(detail_load, (nlohmann::json{{"id", "7"}}));
    ASSERT_TRUE(call_route(app, "navigation", "navigateBack", "{}"));
    collect();
    // Being popped gives the page onUnload directly, with no onHide before it.
    EXPECT_EQ(events[detail->instance_id], (Kinds{"onLoad", "onShow", "onReady", "onUnload"}));
    EXPECT_EQ(events[home->instance_id], (Kinds{"onLoad", "onShow", "onReady", "onHide", "onShow"}))
        << "shown again without a second onLoad or onReady";
    // The popped page is left behind: after the delay it is disposed of, its
    // web view unbound and its records gone, once.
    EXPECT_TRUE(eventually([&] { return !find_page_instance(*app, detail->instance_id); }))
        << "the popped page stayed in the session";
    EXPECT_FALSE(page_webview_handle(*detail));
    EXPECT_TRUE(detail->disposed.load());
    // Coming back opens a new instance, which starts with onLoad.
    ASSERT_TRUE(call_route(app, "navigation", "navigateTo", R"({"page": "detail"})"));
    auto again = current(*app);
    ASSERT_TRUE(again);
    // A new id shows that the disposed instance was not taken up again, although the path is the
    // same.
    EXPECT_NE(again->instance_id, detail->instance_id);
    ready(*again);
    EXPECT_EQ(events[again->instance_id], (Kinds{"onLoad", "onShow", "onReady"}));
    EXPECT_EQ(events[detail->instance_id], (Kinds{"onLoad", "onShow", "onReady", "onUnload"}))
        << "the disposed page heard more after its unload";
}

TEST_F(PageNavigation, SwitchingToTheCurrentTabPageKeepsItShown) {
    auto app = open_app("app.same", shop_pages("app.same"), "pages/home");
    ASSERT_TRUE(app);
    auto home = current(*app);
    ASSERT_EQ(text_of(call_route(app, "navigation", "switchTab", R"({"page": "home"})")), "null");
    // The same instance must still be current, which rules out the page having been replaced by a
    // fresh one with the same path.
    EXPECT_EQ(current(*app), home);
    std::lock_guard lock(home->state_mutex);
    EXPECT_EQ(home->state.visibility, PageVisibility::Visible);
    // The state stores the last callback as a byte, hence the cast. A hide followed by a show
    // would also end in Visible, so the two checks are read together with the instance check
    // above.
    EXPECT_NE(home->state.last_callback, static_cast<std::uint8_t>(PageCallback::OnHide));
}

TEST_F(PageNavigation, AdmissionRefusesTheEleventhPageAndDuplicates) {
    auto app = open_app("app.many", eleven_pages("app.many"), "pages/p0");
    ASSERT_TRUE(app);
    // p0 is already open, so nine more pages fill the stack to its capacity of ten.
    for (int i = 1; i <= 9; ++i) {
        auto answer = call_route(app, "navigation", "navigateTo", fmt::format(R"({{"page": "p{}"}})", i));
        ASSERT_TRUE(answer) << i << ": " << to_string(answer.error());
    }
    ASSERT_EQ(stack_paths(*app).size(), 10u);
    auto full = call_route(app, "navigation", "navigateTo", R"({"page": "p10"})");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, OvAppError::Kind::VeskJSHost);
    EXPECT_EQ(full.error().code, "E_INVALID_ARG");
    EXPECT_EQ(full.error().message, "navigateTo cannot open 'pages/p10': the page stack is full (capacity: 10).");
    // The data keeps the members' order, in the error and on the wire to the page.
    const std::string data =
        R"({"bizCode":1002,"detail":"navigateTo cannot open 'pages/p10': the page stack is full (capacity: 10).",)"
        R"("reason":"stack_full","operation":"navigateTo","target":"pages/p10"})";
    // Comparing the dumped text rather than the parsed object is what makes the order of the
    // members count.
    EXPECT_EQ(full.error().data->dump(), data);
    // On the wire the code is the number 1002, the same value as bizCode in the data, and not the
    // string E_INVALID_ARG that the error itself carries.
    auto wire = bridge::write_frame(bridge::res_error_frame("r1", res_error_from_ovapp_error(full.error())), std::nullopt);
    ASSERT_TRUE(wire);
    EXPECT_EQ(*wire, R"({"v":2,"kind":"res","id":"r1","ok":false,"error":{"code":1002,"message":"navigateTo cannot open )"
                     R"('pages/p10': the page stack is full (capacity: 10).","data":)" + data + "}}");
    // A duplicate on a full stack is reported as the duplicate.
    auto duplicate = call_route(app, "navigation", "navigateTo", R"({"page": "p3"})");
    ASSERT_FALSE(duplicate);
    // p3 is already on the full stack, so both refusals would apply. They share the bizCode 1002,
    // and the reason is what tells them apart.
    EXPECT_EQ((*duplicate.error().data)["reason"], "duplicate_route");
    EXPECT_EQ((*duplicate.error().data)["bizCode"], 1002);
    EXPECT_EQ(stack_paths(*app).size(), 10u);
    // Other kinds are not refused by the admission check.
    EXPECT_TRUE(call_route(app, "navigation", "redirectTo", R"({"page": "p10"})"));
    // p10 has taken the place of p9 at the top, so the depth stays at ten and no free slot was
    // needed.
    EXPECT_EQ(stack_paths(*app).back(), "pages/p10");
}

TEST_F(PageNavigation, GoingBackNeverPopsTheBottomPage) {
    auto app = open_app("app.back", shop_pages("app.back"), "pages/home");
    ASSERT_TRUE(app);
    ASSERT_TRUE(call_route(app, "navigation", "navigateTo", R"({"page": "detail"})"));
    // A delta of 0 is accepted and moves nothing.
    EXPECT_EQ(text_of(call_route(app, "navigation", "navigateBack", R"({"delta": 0})")), "null");
    EXPECT_EQ(stack_paths(*app).size(), 2u);
    // With two pages on the stack, a delta of 3 is cut down to the one page that can be popped,
    // and the call still succeeds.
    EXPECT_EQ(text_of(call_route(app, "navigation", "navigateBack", R"({"delta": 3})")), "null");
    EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home"}));
    // With home alone on the stack there is nothing to pop, yet the answer is a plain success and
    // not an error.
    EXPECT_EQ(text_of(call_route(app, "navigation", "navigateBack", "{}")), "null");
    EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home"}));
    // Absent params are an error of their own, while an empty object is valid input. A negative
    // delta is turned away while the JSON is read, before the stack is looked at.
    EXPECT_EQ(call_route(app, "navigation", "navigateBack", std::nullopt).error(),
              OvAppError::invalid_parameter("Missing input"));
    EXPECT_TRUE(call_route(app, "navigation", "navigateBack", R"({"delta": -1})").error().message.starts_with(
        "Invalid input JSON: "));
}

TEST_F(PageNavigation, AGuardedPageIsAskedAndLeavesOnlyWhenItAgrees) {
    auto app = open_app("app.guard", shop_pages("app.guard"), "pages/home");
    ASSERT_TRUE(app);
    ASSERT_TRUE(call_route(app, "navigation", "navigateTo", R"({"page": "detail"})"));
    auto detail = current(*app);
    // A guard belongs to a page, so the call needs to know which page sent it. The next call
    // differs just in passing detail's id and succeeds.
    EXPECT_EQ(call_route(app, "navigation", "setLeaveGuard", R"({"enabled": true})").error(),
              OvAppError::invalid_parameter("navigation.setLeaveGuard must be called from a page View"));
    ASSERT_EQ(text_of(call_route(app, "navigation", "setLeaveGuard", R"({"enabled": true})", detail->instance_id)), "null");

    // The chrome's back action asks the page instead of leaving.
    ASSERT_TRUE(request_page_leave(app, LeaveTarget::Back));
    EXPECT_EQ(stack_paths(*app).size(), 2u);
    auto view = std::dynamic_pointer_cast<orvane::ovapp::test::ScriptRecorder>(page_webview_handle(*detail));
    ASSERT_TRUE(view);
    // The dispatcher is looked up and tested for being a function first, so a document that has
    // not defined it does nothing instead of throwing. The argument tells the page which leave was
    // asked for.
    EXPECT_EQ(view->scripts().back(),
              "var f = window.__orvaneDispatchLeaveRequest; if (typeof f === 'function') f('back');");

    // A page that is not on top cannot move the app; the page on top can.
    auto home = find_page_instance_by_path(*app, "pages/home");
    // Home lies under detail here. Its request is answered with success but changes nothing, so
    // the answer alone does not tell whether the app moved.
    EXPECT_EQ(text_of(call_route(app, "navigation", "leave", R"({"reason": "back"})", home->instance_id)), "null");
    EXPECT_EQ(stack_paths(*app).size(), 2u);
    EXPECT_TRUE(call_route(app, "navigation", "leave", R"({"reason": "up"})", detail->instance_id)
                    .error()
                    .message.starts_with("Invalid input JSON: "));
    // The guard is still on at this point. A leave call from the top page is its agreement, so it
    // is carried out without asking the page again.
    EXPECT_EQ(text_of(call_route(app, "navigation", "leave", R"({"reason": "back"})", detail->instance_id)), "null");
    EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home"}));
    {
        // The test's own reference keeps the popped instance alive, so its state can still be read
        // under its mutex.
        std::lock_guard lock(detail->state_mutex);
        EXPECT_FALSE(detail->state.leave_guard);  // popping clears the guard
    }
    // Unguarded, or alone on the stack, the page is left at once.
    ASSERT_TRUE(call_route(app, "navigation", "navigateTo", R"({"page": "cart"})"));
    ASSERT_TRUE(request_page_leave(app, LeaveTarget::Home));
    // Leaving for Home from an unguarded cart takes effect within the request, so the stack can be
    // checked right away.
    EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home"}));
}

TEST_F(PageNavigation, ADiscardedWebViewIsMadeAgainOnReturn) {
    auto app = open_app("app.discard", shop_pages("app.discard"), "pages/home");
    ASSERT_TRUE(app);
    auto home = current(*app);
    // The web view has to be ready before it is discarded; otherwise there might be no view yet to
    // take away, and the handle fetched below could be empty.
    ASSERT_TRUE(eventually([&] { return home->webview_ready.state() == PageWebViewReadyChannel::State::Ready; }));
    ASSERT_TRUE(call_route(app, "navigation", "navigateTo", R"({"page": "detail"})"));
    auto old_view = std::dynamic_pointer_cast<orvane::ovapp::test::ScriptRecorder>(page_webview_handle(*home));
    ASSERT_TRUE(old_view);
    // Taken after detail has been opened, so any later rise comes from home's web view being made
    // again.
    const auto views_before = webview_count();

    discard_page_webview(*home);
    // The old view is closed under the page's own webtag, and the page then has no handle while
    // remaining on the stack.
    EXPECT_EQ(old_view->closed_as(), home->webtag);
    EXPECT_FALSE(page_webview_handle(*home));
    EXPECT_EQ(home->webview_discarded.load(), 1);
    // A live page is left alone.
    start_page_webview_creation(current(*app));
    // Asking for a web view for detail, which still has one, must not make a second.
    EXPECT_EQ(webview_count(), views_before);

    ASSERT_EQ(text_of(call_route(app, "navigation", "navigateBack", "{}")), "null");
    // Returning to home is what makes the new view; the discard by itself did not.
    EXPECT_EQ(webview_count(), views_before + 1);
    auto new_view = std::dynamic_pointer_cast<orvane::ovapp::test::ScriptRecorder>(page_webview_handle(*home));
    ASSERT_TRUE(new_view);
    EXPECT_NE(new_view, old_view);
    // The page's document is loaded again, the page is shown again, and its
    // new document gets onReady again, once it has loaded.
    EXPECT_EQ(new_view->documents().size(), 1u);
    EXPECT_EQ(home->webview_discarded.load(), 0);
    std::lock_guard lock(home->state_mutex);
    // The flag was reset along with the web view. Without that, the new document would get no
    // onReady, as the instance had been served before.
    EXPECT_FALSE(home->state.ready_delivered);
    home->state.document_load_state = DocumentLoadState::Loaded;
    home->state.bridge_connected = true;
    std::vector<PageEventRecord> due;
    // Works on the state directly, under the lock taken above. With the document loaded and the
    // bridge connected, the last two records due are onShow and then onReady; earlier records may
    // stand before them.
    emit_pending_page_events(home->state, due);
    ASSERT_GE(due.size(), 2u);
    EXPECT_EQ(due.rbegin()[1].kind, "onShow");
    EXPECT_EQ(due.back().kind, "onReady");
}

TEST_F(PageNavigation, TwoWaitsOnADiscardedPageMakeOneWebView) {
    auto app = open_app("app.twice", shop_pages("app.twice"), "pages/home");
    ASSERT_TRUE(app);
    auto home = current(*app);
    // Creation must have finished, whatever its result, so that the discard does not meet one
    // still under way and the count below is stable.
    ASSERT_TRUE(eventually([&] { return home->webview_ready.state() != PageWebViewReadyChannel::State::Pending; }));
    discard_page_webview(*home);
    const auto before = webview_count();
    std::promise<bool> first, second;
    // The callbacks refer to the local promises, so the test waits for both futures before it
    // returns. The first wait starts the re-creation and the second has to join it: the count
    // rises by 1, not by 2.
    wait_page_webview_ready(home, [&](auto r) { first.set_value(r.has_value()); });
    wait_page_webview_ready(home, [&](auto r) { second.set_value(r.has_value()); });
    EXPECT_TRUE(first.get_future().get());
    EXPECT_TRUE(second.get_future().get());
    EXPECT_EQ(webview_count(), before + 1);
}

TEST_F(PageNavigation, RouteOptionsAreCheckedBeforeTheStackChanges) {
    auto app = open_app("app.opts", shop_pages("app.opts"), "pages/home");
    ASSERT_TRUE(app);
    struct Case {
        const char* method;
        std::optional<std::string> params;
        OvAppError error;
    };
    // Each request must be turned away with exactly this error. The blanks around "nowhere" are
    // trimmed before the name is looked up, as the message shows, and redirectTo refuses mine
    // because it is in the tab bar.
    const Case cases[] = {
        {"navigateTo", std::nullopt, OvAppError::invalid_parameter("Missing input")},
        {"navigateTo", R"({"page": "detail", "path": "pages/detail"})",
         OvAppError::invalid_parameter("path is not supported; pass the configured page name in page")},
        {"navigateTo", R"({"page": "   "})", OvAppError::invalid_parameter("page must be a non-empty configured page name")},
        {"navigateTo", R"({"page": " nowhere "})", OvAppError::resource_not_found("page name: nowhere")},
        {"navigateTo", R"({"page": "detail", "query": [1]})", OvAppError::invalid_parameter("query must be an object")},
        {"redirectTo", R"({"page": "mine"})", OvAppError::unsupported_operation("redirectTo cannot navigate to a tabBar page")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_route(app, "navigation", c.method, c.params).error(), c.error) << c.method;
        // Checked after each case, so a refused request that had already changed the stack would
        // be found at once.
        EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home"}));
    }
    // The leading slash, the .html ending and the query are dropped so that a route can be
    // compared with a tab's path. A dot inside a directory name, as in v1.2, is kept.
    EXPECT_EQ(tab_route_key("/pages/mine.html?x=1"), "pages/mine");
    EXPECT_EQ(tab_route_key("pages/v1.2/mine"), "pages/v1.2/mine");
    // A configured name with blanks around it opens that page.
    EXPECT_TRUE(call_route(app, "navigation", "navigateTo", R"({"page": " detail "})"));
    EXPECT_EQ(stack_paths(*app).back(), "pages/detail");
}

TEST_F(PageNavigation, ACancelWhileWaitingAnswersCanceledAndThePageStaysPushed) {
    auto app = open_app("app.cancel", shop_pages("app.cancel"), "pages/home");
    ASSERT_TRUE(app);
    // A web view whose document load blocks until released: its page is never ready before.
    std::promise<void> release;
    // A shared future can be copied into each view the factory makes, and one release then lets
    // them all go on.
    auto released = release.get_future().share();
    // Records like the ordinary test view, but holds its document load until the future is
    // released.
    struct BlockingView : orvane::ovapp::test::ScriptRecorder {
        std::shared_future<void> released;
        std::expected<void, OvAppError> load_html(std::string_view html) override {
            released.wait();
            return ScriptRecorder::load_html(html);
        }
    };
    install_page_webview_factory([released](const OvApp&, const PageInstance&, const PageWebViewRequest&) {
        auto view = std::make_shared<BlockingView>();
        view->released = released;
        return std::expected<std::shared_ptr<PageWebView>, OvAppError>(view);
    });
    auto cancel = std::make_shared<bridge::Signal>();
    // A second thread is needed because call_route blocks this one. It waits until detail is on
    // the stack, so the cancel arrives after the push and during the wait for the page to become
    // ready.
    std::thread canceller([&] {
        EXPECT_TRUE(eventually([&] { return stack_paths(*app).size() == 2; }));
        // The cancel comes before the release. The other way round, the page could become ready
        // first and the call would be answered as a success.
        cancel->fire();
        release.set_value();
    });
    auto answer = call_route(app, "navigation", "navigateTo", R"({"page": "detail"})", std::nullopt, cancel);
    // The thread uses the locals by reference, so it is joined before they go out of scope.
    canceller.join();
    EXPECT_EQ(answer.error(), OvAppError::bridge("Canceled"));
    // The cancel ends the wait and does not undo the navigation.
    EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/home", "pages/detail"}));
}

TEST_F(PageNavigation, RelaunchRemovesPagesAndFailsTheirViewCalls) {
    auto app = open_app("app.relaunch", shop_pages("app.relaunch"), "pages/home");
    ASSERT_TRUE(app);
    ASSERT_TRUE(call_route(app, "navigation", "navigateTo", R"({"page": "detail"})"));
    auto detail = current(*app);
    // Fetched before the relaunch, since the page gives up its web view when it is removed and the
    // closing could not be checked afterwards.
    auto detail_view = std::dynamic_pointer_cast<orvane::ovapp::test::ScriptRecorder>(page_webview_handle(*detail));
    // Registers a call that waits for an answer from detail's view. Nothing here answers it, so
    // the one way it can end is through the removal of the page.
    auto [call_id, waiting] = register_view_call(detail->instance_id);
    (void)call_id;
    ASSERT_TRUE(call_route(app, "navigation", "reLaunch", R"({"page": "cart"})"));
    // Does not wait: the failure must already be delivered when reLaunch returns.
    auto reply = waiting.try_receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error().message, "PageInstance removed while waiting for view response");
    // A relaunch takes the stacked page out of the session at once, unlike a page popped by
    // navigateBack, which goes after a delay.
    EXPECT_FALSE(find_page_instance(*app, detail->instance_id));
    EXPECT_EQ(detail_view->closed_as(), detail->webtag);
    EXPECT_EQ(stack_paths(*app), (std::vector<std::string>{"pages/cart"}));
}

TEST_F(PageNavigation, PageWebViewsLoadOnlyTheirOwnSchemes) {
    std::vector<std::string> launched;
    // Stands in for starting the system's opener. The URL is the last argument, so that is what
    // gets recorded.
    ostrel::pal::set_process_launcher([&](const std::vector<std::string>& argv) -> std::expected<void, ostrel::pal::OpenExternalError> {
        launched.push_back(argv.back());
        return {};
    });
    // The two results are separate: a load can be cancelled in the web view and still be handed to
    // the system, as with https and mailto, or be cancelled and go nowhere, as with file.
    struct Case {
        const char* url;
        bool cancelled;
        const char* opened;  // what reached the system's handler, "" for nothing
    };
    const Case cases[] = {
        {"ov://ovapp/app.x/pages/a.html", false, ""},
        {"data:text/html,hi", false, ""},
        {"blob:ov://ovapp/1", false, ""},
        {"https://ovapp.ov.localhost/app.x/pages/b.html", false, ""},  // the page's own virtual address
        {"about:blank", true, ""},
        {"OV://ovapp/app.x/pages/a.html", true, ""},  // another scheme: refused outside as well
        {"javascript:alert(1)", true, ""},
        {"file:///etc/passwd", true, ""},
        {"https://example.com/x", true, "https://example.com/x"},
        {"mailto:a@example.com", true, "mailto:a@example.com"},
    };
    for (const auto& c : cases) {
        launched.clear();
        EXPECT_EQ(page_navigation_policy("app.x", c.url), c.cancelled) << c.url;
        // An empty expectation stands for no launch at all, not for a launch with an empty URL.
        EXPECT_EQ(launched, std::string(c.opened).empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{c.opened})
            << c.url;
    }
    launched.clear();
    // The same address is allowed as a navigation in the table above, but as a new window it is
    // cancelled.
    EXPECT_TRUE(page_new_window_policy("app.x", "https://ovapp.ov.localhost/app.x/pages/b.html"));
    EXPECT_TRUE(launched.empty());  // mapped back to ov:// and refused by the system's handler
}

TEST_F(PageNavigation, OpenUrlGoesOutsideOnlyForWebMailAndPhoneUrls) {
    auto app = open_app("app.device", shop_pages("app.device"), "pages/home");
    ASSERT_TRUE(app);
    std::vector<std::string> launched;
    ostrel::pal::set_process_launcher([&](const std::vector<std::string>& argv) -> std::expected<void, ostrel::pal::OpenExternalError> {
        launched.push_back(argv.back());
        return {};
    });
    // The opener receives the URL with its surrounding blanks removed.
    EXPECT_EQ(text_of(call_route(app, "device", "openUrl", R"({"url": " https://example.com/a "})")), "null");
    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/a"}));
    launched.clear();
    // A local file is never the system opener's: no in-app browser took it, so it is not supported.
    for (const auto& [url, code] : {std::pair{"javascript:alert(1)", "E_INVALID_PARAMETER"},
                                    std::pair{"file:///etc/passwd", "E_NOT_SUPPORTED"},
                                    std::pair{"https://ovapp.ov.localhost/app.device/x", "E_INVALID_PARAMETER"}}) {
        // The params are built as JSON and dumped, which takes care of the quoting of the URL.
        auto refused = call_route(app, "device", "openUrl", nlohmann::json{{"url", url}}.dump());
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().code, code) << url;
    }
    EXPECT_TRUE(launched.empty());
    // A URL of nothing but blanks counts as missing. An unexpected member such as "extra" makes
    // the whole input invalid, even beside a good URL.
    EXPECT_EQ(call_route(app, "device", "openUrl", R"({"url": "   "})").error(),
              OvAppError::invalid_parameter("openUrl requires url"));
    EXPECT_EQ(call_route(app, "device", "openUrl", std::nullopt).error(), OvAppError::invalid_parameter("Missing input"));
    EXPECT_TRUE(call_route(app, "device", "openUrl", R"({"url": "https://a", "extra": 1})")
                    .error()
                    .message.starts_with("Invalid input JSON: "));

    // The host's own handler receives the target, the session and the URL as sent.
    std::vector<OpenUrlRequest> handled;
    // Returning true tells the route that the host has taken the URL. The requests are copied so
    // that they can be examined after both calls.
    install_url_handler([&](const OpenUrlRequest& r) {
        handled.push_back(r);
        return true;
    });
    EXPECT_EQ(text_of(call_route(app, "device", "openUrl", R"({"url": " https://b ", "target": " Aside "})")), "null");
    EXPECT_EQ(text_of(call_route(app, "device", "openUrl", R"({"url": "https://c", "target": "popup"})")), "null");
    ASSERT_EQ(handled.size(), 2u);
    // The blanks are still there, whereas the system's opener was given the trimmed URL.
    EXPECT_EQ(handled[0].url, " https://b ");
    // The target is matched without regard to case or surrounding blanks, so " Aside " gives 3. An
    // unknown one such as "popup" falls back to 0 and the call is not refused.
    EXPECT_EQ(handled[0].target, 3);
    EXPECT_EQ(handled[0].session_id, app->session_id());
    EXPECT_EQ(handled[1].target, 0);

    // The input is checked before the platform is: a well-formed call gets the not-supported
    // error, while one without a phone number fails as invalid JSON input.
    auto phone = call_route(app, "device", "makePhoneCall", R"({"phoneNumber": "123"})");
    EXPECT_EQ(phone.error(), OvAppError::vesk_js_host("E_NOT_SUPPORTED", "makePhoneCall is not supported on Linux"));
    EXPECT_TRUE(call_route(app, "device", "makePhoneCall", "{}").error().message.starts_with("Invalid input JSON: "));
    // A platform business code appears twice in the result: 3000 becomes the string "3000" as the
    // error's code and stays a number as bizCode in the data. The operation's name makes up the
    // message.
    EXPECT_EQ(host_error_from_platform("openUrl", orvane::platform::PlatformError::business_error(3000)),
              OvAppError::vesk_js_host("3000", "openUrl failed", nlohmann::json{{"bizCode", 3000}}));
}

}  // namespace
