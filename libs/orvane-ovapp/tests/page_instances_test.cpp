// Page instance records: the id rule, the lifecycle transitions and their
// refusals, the consequences of each notification (view state, keep-alive,
// delayed disposal), disposal in its order of steps, and the budget of live
// page web views that discards hidden tab pages.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fmt/format.h>

#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/page/page_disposal.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/page/webview_budget.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;
using orvane::ovapp::test::LogCapture;
using orvane::ovapp::test::ScriptRecorder;

namespace {

using S = PageInstanceState;
using E = PageInstanceEvent;

// ---- the id rule and the transition table ----------------------------------------

TEST(PageInstanceIds, OutsideTextParsesToTheCanonicalForm) {
    // The canonical form is lower case with hyphens. Pages are keyed by this text in the page
    // table, so each accepted spelling has to turn into exactly it.
    const std::string canonical = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    // Blanks around the id, upper case, missing hyphens, braces and a URN prefix in any case are
    // all accepted. Refused are an id one digit short, one with "g" in place of a hexadecimal
    // digit, and one with an underscore where a hyphen belongs.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {canonical, canonical},
        {"  0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D \t", canonical},
        {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", canonical},
        {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", canonical},
        {"URN:UUID:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", canonical},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"home", std::nullopt},
        {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", std::nullopt},
        {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", std::nullopt},
        {"0a1b2c3d_4e5f-4a6b-8c7d-9e0f1a2b3c4d", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_page_instance_id(text), expected) << text;
}

TEST(PageInstanceTransitions, TheFiveByFiveTable) {
    // The order of the events is the order of the columns in each row of the table; the two are
    // matched by index only.
    const std::vector<E> events = {E::mounted(), E::visible(), E::hidden(LifecycleReason::User),
                                   E::disposed(LifecycleReason::User), E::resized(10, 20)};
    using Cell = std::variant<S, std::string>;
    // Each row is a starting state, and each cell is either the next state or the refusal text.
    // Mounted never takes an instance back: a visible or hidden one stays as it is. Resized keeps
    // the state, even before mounting. A created instance may be disposed without ever being
    // mounted, but cannot be shown or hidden. After disposal nothing is accepted, and a second
    // disposal has its own wording.
    const std::vector<std::pair<S, std::vector<Cell>>> table = {
        {S::Created,
         {S::Mounted, "visible before mounted is not allowed", "hidden before mounted is not allowed", S::Disposed,
          S::Created}},
        {S::Mounted, {S::Mounted, S::Visible, S::Hidden, S::Disposed, S::Mounted}},
        {S::Visible, {S::Visible, S::Visible, S::Hidden, S::Disposed, S::Visible}},
        {S::Hidden, {S::Hidden, S::Visible, S::Hidden, S::Disposed, S::Hidden}},
        {S::Disposed,
         {"cannot notify mounted after disposed", "cannot notify visible after disposed",
          "cannot notify hidden after disposed", "page instance already disposed",
          "cannot notify resized after disposed"}},
    };
    for (const auto& [state, row] : table) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto got = page_instance_transition(state, events[i]);
            const auto where = fmt::format("{} + {}", page_instance_state_name(state),
                                           page_instance_event_debug(events[i]));
            if (const auto* next = std::get_if<S>(&row[i])) {
                ASSERT_TRUE(got) << where << ": " << to_string(got.error());
                EXPECT_EQ(*got, *next) << where;
            } else {
                ASSERT_FALSE(got) << where;
                // The whole error is compared, so the refusal must be an unsupported operation as
                // well as have the right text.
                EXPECT_EQ(got.error(), OvAppError::unsupported_operation(std::get<std::string>(row[i]))) << where;
            }
        }
    }
}

TEST(PageInstanceTransitions, DebugFormsOfEventsOwnersAndKinds) {
    // These forms appear in the notification log line that another test compares exactly. Debug
    // names start with a capital, while page_instance_state_name gives lower case. Whole sizes
    // keep one decimal, so a width of 1 prints as "1.0". An owner made from defaults is the host.
    EXPECT_EQ(page_instance_event_debug(E::mounted()), "Mounted");
    EXPECT_EQ(page_instance_event_debug(E::hidden(LifecycleReason::OwnerClosed)), "Hidden { reason: OwnerClosed }");
    EXPECT_EQ(page_instance_event_debug(E::disposed(LifecycleReason::AppClosed)), "Disposed { reason: AppClosed }");
    EXPECT_EQ(page_instance_event_debug(E::resized(1, 2.5)), "Resized { width: 1.0, height: 2.5 }");
    EXPECT_EQ(page_instance_owner_debug({PageInstanceOwner::Kind::Scene, "system"}), R"(Scene("system"))");
    EXPECT_EQ(page_instance_owner_debug({}), "Host");
    EXPECT_EQ(page_surface_kind_name(PageSurfaceKind::Overlay), "Overlay");
    EXPECT_EQ(page_instance_state_name(S::Hidden), "hidden");
}

// ---- notifications and disposal on a running app -----------------------------------

class PageInstanceRecords : public orvane::ovapp::test::SessionFixture {
protected:
    // The notifiers that tests install capture their local variables by reference, and those are
    // gone by now. Removing the notifier before the base TearDown keeps a surface closed there
    // from calling into them.
    void TearDown() override {
        install_surface_closed_notifier(nullptr);
        SessionFixture::TearDown();
    }

    // A running, opened app at pages/home; it has the pages home, detail, a and b.
    std::shared_ptr<OvApp> open_app(std::string_view app_id) {
        // The installation directory is named after the fingermark of the app id, not the id
        // itself. The manifest has to be there before start_registered_app is called with nothing
        // but the id.
        write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false) / "ovapp.json",
                   fmt::format(R"({{"appId": "{}", "appName": "Shop", "version": "1.0.0",
            "pages": [{{"name": "home", "path": "pages/home"}}, {{"name": "detail", "path": "pages/detail"}},
                      {{"name": "a", "path": "pages/a"}}, {{"name": "b", "path": "pages/b"}}]}})",
                               app_id));
        auto app = orvane::ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        if (!app) return nullptr;
        auto opened = open_ovapp_session(app, startup_options_from_path("pages/home"));
        EXPECT_TRUE(opened) << to_string(opened.error());
        return app;
    }

    // A page in the page table with a recording web view, mounted.
    std::shared_ptr<PageInstance> add_page(const std::shared_ptr<OvApp>& app, std::string path,
                                           std::optional<std::chrono::nanoseconds> keep_alive = std::nullopt) {
        // The order matters. The record must exist before Mounted is sent, because a page without
        // one gets the implicit record, which has no keep-alive. Having a keep-alive also makes
        // the page an overlay here; without one it is a window.
        auto page = create_page_instance(app, path);
        page_bind_webview(*page, std::make_shared<ScriptRecorder>());
        app->lock_page_session()->page_table.emplace(page->instance_id, page);
        PageInstanceRecord record;
        record.route.app_id = app->app_id();
        record.route.path = path;
        record.keep_alive = keep_alive;
        record.surface = keep_alive ? PageSurfaceKind::Overlay : PageSurfaceKind::Window;
        register_page_instance(*app, page->instance_id, record);
        // Mounted must be accepted first, because the transition table refuses to show or hide an
        // instance that was only created.
        EXPECT_TRUE(notify_page_instance(app, page->instance_id, E::mounted()));
        return page;
    }

    // Disposal removes the record, so a missing one is read as Disposed. A page that never had a
    // record looks the same here.
    static S state_of(const OvApp& app, const PageInstance& page) {
        auto record = page_instance_record(app, page.instance_id);
        return record ? record->state : S::Disposed;
    }
};

TEST_F(PageInstanceRecords, UnknownIdsAndRefusedEventsChangeNothing) {
    auto app = open_app("app.records.refuse");
    ASSERT_TRUE(app);
    // The id is well formed, so the failure comes from the lookup and not from parsing. "not an
    // id" below covers the other case.
    const std::string unknown = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    auto missing = notify_page_instance(app, unknown, E::visible());
    ASSERT_FALSE(missing);
    EXPECT_EQ(to_string(missing.error()), to_string(OvAppError::resource_not_found("page instance id: " + unknown)));
    EXPECT_FALSE(page_instance_record(*app, unknown)) << "no record is made for an unknown id";
    EXPECT_FALSE(notify_page_instance_by_id("not an id", E::visible()));

    // A page without a record gets the implicit one, then the table's rules.
    auto page = create_page_instance(app, "pages/detail");
    // The page goes into the table without register_page_instance, so the first notification has
    // to make its record.
    app->lock_page_session()->page_table.emplace(page->instance_id, page);
    LogCapture log;
    auto early = notify_page_instance(app, page->instance_id, E::visible());
    ASSERT_FALSE(early);
    EXPECT_EQ(to_string(early.error()),
              to_string(OvAppError::unsupported_operation("visible before mounted is not allowed")));
    EXPECT_EQ(log.count_containing("notify_page_instance"), 0u) << "a refusal writes no log line";
    // The refused event still left a record behind, with the default owner, a window surface and
    // no keep-alive. It is in state Created, so the refusal did not move it.
    auto record = page_instance_record(*app, page->instance_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->owner, PageInstanceOwner{});
    EXPECT_EQ(record->surface, PageSurfaceKind::Window);
    EXPECT_EQ(record->state, S::Created);
    EXPECT_FALSE(record->keep_alive);

    // Resized before Mounted is accepted; an upper-case id with blanks reaches the page.
    std::string shouted = page->instance_id;
    // toupper is undefined for negative values, so the character goes through unsigned char first.
    for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(notify_page_instance_by_id("  " + shouted + " ", E::resized(3, 4)));
    EXPECT_EQ(state_of(*app, *page), S::Created);
    ASSERT_TRUE(notify_page_instance_by_id(page->instance_id, E::mounted()));
    ASSERT_TRUE(notify_page_instance(app, page->instance_id, E::visible()));
    ASSERT_TRUE(notify_page_instance(app, page->instance_id, E::mounted()));
    EXPECT_EQ(state_of(*app, *page), S::Visible) << "Mounted leaves a visible instance visible";
    // Visible was sent twice, but the first was refused and logs nothing, so exactly one line is
    // expected. The page has no query, which leaves "query=" empty.
    EXPECT_EQ(log.count(fmt::format("notify_page_instance id={} owner=Host surface=Window path=pages/detail query= "
                                    "definition=pages/detail event=Visible",
                                    page->instance_id),
                        app->app_id()),
              1u);
    // last_activity is guarded by binding_mutex, not by the mutex of the page's state. The lock is
    // taken last in the test, after the final notification.
    std::lock_guard lock(page->binding_mutex);
    EXPECT_TRUE(page->last_activity) << "Visible records the page's activity";
}

TEST_F(PageInstanceRecords, KeepAliveDecidesWhatHidingDoes) {
    auto app = open_app("app.records.keep");
    ASSERT_TRUE(app);
    // No keep-alive: hidden and kept.
    auto kept = add_page(app, "pages/detail");
    // A page without a keep-alive is only hidden: its record says Hidden and no timer is started,
    // so it would stay until something else disposes it.
    ASSERT_TRUE(notify_page_instance(app, kept->instance_id, E::hidden(LifecycleReason::User)));
    EXPECT_EQ(state_of(*app, *kept), S::Hidden);
    EXPECT_FALSE(delayed_dispose_pending(*app, kept->instance_id));

    // Hidden because the app closed: disposed at once even without a keep-alive.
    LogCapture log;
    // The page is hidden already; hiding it again is a legal transition, and this time the reason
    // decides. The log line carries the reason of the event, app_closed, while the disposals below
    // that follow from a keep-alive are logged as reclaimed.
    ASSERT_TRUE(notify_page_instance(app, kept->instance_id, E::hidden(LifecycleReason::AppClosed)));
    EXPECT_FALSE(find_page_instance(*app, kept->instance_id));
    EXPECT_EQ(log.count(fmt::format("Disposed page instance {} reason=app_closed", kept->instance_id)), 1u);
    // The answer is "not found" and not "cannot notify visible after disposed", because page and
    // record are both gone.
    auto after = notify_page_instance(app, kept->instance_id, E::visible());
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, OvAppError::Kind::ResourceNotFound);

    // A zero keep-alive disposes now, as reclaimed.
    auto zero = add_page(app, "pages/detail", 0ns);
    // With no delay the disposal happens inside the notification, so the next line can look for
    // the page without waiting.
    ASSERT_TRUE(notify_page_instance(app, zero->instance_id, E::hidden(LifecycleReason::User)));
    EXPECT_FALSE(find_page_instance(*app, zero->instance_id));
    EXPECT_EQ(log.count(fmt::format("Disposed page instance {} reason=reclaimed", zero->instance_id)), 1u);

    // A keep-alive: one pending disposal, renewed by a second hide, cancelled by a show.
    auto overlay = add_page(app, "pages/detail", 300ms);
    ASSERT_TRUE(notify_page_instance(app, overlay->instance_id, E::visible()));
    ASSERT_TRUE(notify_page_instance(app, overlay->instance_id, E::hidden(LifecycleReason::User)));
    EXPECT_TRUE(delayed_dispose_pending(*app, overlay->instance_id));
    ASSERT_TRUE(notify_page_instance(app, overlay->instance_id, E::visible()));
    EXPECT_FALSE(delayed_dispose_pending(*app, overlay->instance_id));
    // 400 ms is longer than the 300 ms delay, so a timer that had not been cancelled would have
    // fired by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(find_page_instance(*app, overlay->instance_id)) << "the show cancelled the disposal";

    // The sleeps set up a timeline: the first hide at 0 ms, the second at about 200 ms and the
    // check at about 400 ms. The first delay would have ended at 300 ms, but the renewed one ends
    // at about 500 ms, so the page must still be there. The sleeps and the 300 ms have to be
    // changed together.
    ASSERT_TRUE(notify_page_instance(app, overlay->instance_id, E::hidden(LifecycleReason::User)));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(notify_page_instance(app, overlay->instance_id, E::hidden(LifecycleReason::User)));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(find_page_instance(*app, overlay->instance_id)) << "the second hide restarted the delay";
    ASSERT_TRUE(log.wait_for(fmt::format("Disposed page instance {} reason=reclaimed", overlay->instance_id)));
    EXPECT_FALSE(find_page_instance(*app, overlay->instance_id));
    EXPECT_FALSE(delayed_dispose_pending(*app, overlay->instance_id));
    // Leaves time for a leftover timer to fire as well, which would show as a second log line.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.count(fmt::format("Disposed page instance {} reason=reclaimed", overlay->instance_id)), 1u)
        << "one disposal for two hides";
}

TEST_F(PageInstanceRecords, ADelayedDisposalOfAClosedAppDoesNothing) {
    auto app = open_app("app.records.closed");
    ASSERT_TRUE(app);
    auto page = add_page(app, "pages/detail");
    // The sending end is kept but never used, so no cancellation is sent. What has to stop the
    // disposal is the app id, which belongs to no running app.
    auto [cancel, cancelled] = orvane::messaging::oneshot<bool>();
    LogCapture log;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The coroutine gets its values as parameters, not as captures. Parameters are stored in the
    // coroutine frame, while captures live in the lambda object, which is destroyed once this
    // statement ends although the coroutine may still be suspended in its 10 ms delay.
    asio::co_spawn(shared_runtime(),
                   [](std::shared_ptr<std::atomic<bool>> done,
                      orvane::messaging::OneshotReceiver<bool> cancelled, std::string id) -> asio::awaitable<void> {
                       co_await delayed_dispose_task("app.not.running", std::move(id), 10ms, std::move(cancelled),
                                                     LifecycleReason::Reclaimed);
                       done->store(true);
                   }(done, std::move(cancelled), page->instance_id),
                   asio::detached);
    // The flag is set after the task has returned, so the checks below look at its final effect
    // and not at a delay still running.
    ASSERT_TRUE(orvane::ovapp::test::eventually([&] { return done->load(); }));
    EXPECT_TRUE(find_page_instance(*app, page->instance_id));
    EXPECT_EQ(log.count_containing("Disposed page instance"), 0u);
    (void)cancel;
}

// Disposal closes what the instance opened ("owner_closed") before what shows
// it (the dispose reason), fails the view calls waiting on it and no other,
// destroys its web view, takes it out of every table and ends its service.
TEST_F(PageInstanceRecords, DisposalRunsItsStepsInOrder) {
    auto app = open_app("app.records.dispose");
    ASSERT_TRUE(app);
    // Guards `closed`, since the test makes no assumption about which thread a closing is reported
    // from.
    std::mutex closed_mutex;
    std::vector<std::string> closed;
    install_surface_closed_notifier([&](const std::string& id, const std::string& reason) {
        std::lock_guard lock(closed_mutex);
        closed.push_back(id + ":" + reason);
    });

    // "shown" shows page X (opened from the current page); X then becomes current and opens two popovers.
    SurfaceOpenRequest request;
    request.surface_id = "shown";
    request.content.target = "pages/detail";
    auto shown = open_app_surface_default(app, request);
    ASSERT_TRUE(shown) << to_string(shown.error());
    ASSERT_TRUE(shown->page_instance_id);
    auto x = find_page_instance(*app, *shown->page_instance_id);
    ASSERT_TRUE(x);
    // X is pushed twice, so the stack holds the first page and X two times, three entries in all.
    // Disposal must remove both entries of X; taking out only the first match would leave one
    // behind.
    ASSERT_TRUE(push_page_instance(*app, x));
    ASSERT_TRUE(push_page_instance(*app, x)) << "listed twice on the stack";
    // `request` is reused for each popover, so both its surface id and its target have to be set
    // anew in each round.
    for (const auto* id : {"a", "b"}) {
        request.surface_id = fmt::format("pop-{}", id);
        request.content.target = fmt::format("pages/{}", id);
        auto popped = open_app_surface_default(app, request);
        ASSERT_TRUE(popped) << to_string(popped.error());
        ASSERT_EQ(popped->surface_id, request.surface_id);
    }
    const auto before_stack = page_instance_stack_snapshot(*app);
    ASSERT_EQ(before_stack.size(), 3u);

    // The web view is made asynchronously after the surface opens. Without this wait the cast
    // below could get a null handle.
    ASSERT_TRUE(orvane::ovapp::test::eventually([&] { return page_webview_handle(*x) != nullptr; }));
    auto view = std::dynamic_pointer_cast<ScriptRecorder>(page_webview_handle(*x));
    ASSERT_TRUE(view);
    // Two view calls are left waiting, one on X and one on the page at the bottom of the stack, so
    // the test can tell cancelling X's calls from cancelling all of them.
    auto [call, waiting] = register_view_call(x->instance_id);
    auto home = current_page_instance(*app);
    auto [other_call, other_waiting] = register_view_call(before_stack.front());
    (void)call;
    (void)home;
    (void)sent();

    LogCapture log;
    ASSERT_TRUE(notify_page_instance(app, x->instance_id, E::disposed(LifecycleReason::User)));
    {
        std::lock_guard lock(closed_mutex);
        ASSERT_GE(closed.size(), 3u);
        // The two popovers may close in either order, so they are compared as a set. The surface
        // that shows X has to come third, with the reason passed to the event.
        EXPECT_EQ(std::set<std::string>(closed.begin(), closed.begin() + 2),
                  (std::set<std::string>{"pop-a:owner_closed", "pop-b:owner_closed"}));
        EXPECT_EQ(closed[2], "shown:user");
    }
    // try_receive does not wait, so the waiting call must have been answered before the
    // notification returned.
    auto answer = waiting.try_receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), (ViewCallError{"BRIDGE_CANCELED", std::string(kDisposedViewCallMessage)}));
    EXPECT_FALSE(other_waiting.try_receive()) << "a call to another instance keeps waiting";
    // Completing the other call returns true, which shows that it is still registered after X's
    // calls were failed.
    EXPECT_TRUE(complete_view_call(other_call, nlohmann::json(nullptr)));
    // `view` is the test's own reference to the web view, so it can still be asked how it was
    // closed after the page has let go of it.
    EXPECT_EQ(view->closed_as(), x->webtag);
    EXPECT_FALSE(page_webview_handle(*x));
    EXPECT_FALSE(find_page_instance(*app, x->instance_id));
    EXPECT_FALSE(page_instance_record(*app, x->instance_id));
    EXPECT_EQ(page_instance_stack_snapshot(*app), std::vector<std::string>{before_stack.front()});
    {
        auto session = app->lock_page_session();
        // The path index maps keys to instance ids, so it is searched by value: an entry left
        // there would lead a later lookup to a page that no longer exists.
        for (const auto& [key, id] : session->path_index) EXPECT_NE(id, x->instance_id) << key;
        EXPECT_TRUE(session->surface_links.empty());
    }
    const auto messages = sent();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "TerminatePage"), messages.end());
    EXPECT_EQ(log.count(fmt::format("Disposed page instance {} reason=user", x->instance_id), app->app_id()), 1u);

    // Disposed again: the page is gone.
    auto again = dispose_page_instance(app, x->instance_id, LifecycleReason::User, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(to_string(again.error()),
              to_string(OvAppError::resource_not_found("page instance id: " + x->instance_id)));
}

TEST_F(PageInstanceRecords, DisposingAGonePageStillClosesItsSurfaces) {
    auto app = open_app("app.records.gone");
    ASSERT_TRUE(app);
    std::vector<std::string> closed;
    install_surface_closed_notifier(
        [&](const std::string& id, const std::string& reason) { closed.push_back(id + ":" + reason); });
    SurfaceOpenRequest request;
    request.surface_id = "lonely";
    request.content.target = "pages/detail";
    auto shown = open_app_surface_default(app, request);
    ASSERT_TRUE(shown) << to_string(shown.error());
    const auto id = *shown->page_instance_id;
    // Only the page table entry is removed, behind the back of the disposal code. The link from
    // the surface to the page is still there, and dispose_page_instance must follow it before it
    // reports the missing page.
    app->lock_page_session()->page_table.erase(id);
    auto disposed = dispose_page_instance(app, id, LifecycleReason::AppClosed, false);
    // The result is an error although the surface was closed, so a caller must not take
    // ResourceNotFound to mean that nothing happened.
    ASSERT_FALSE(disposed);
    EXPECT_EQ(disposed.error().kind, OvAppError::Kind::ResourceNotFound);
    EXPECT_EQ(closed, std::vector<std::string>{"lonely:app_closed"});
}

// ---- the hidden tab-page web-view budget -----------------------------------------------

TEST(PageWebViewBudget, FollowsTheMachinesMemory) {
    constexpr std::uint64_t gib = 1ull << 30;
    // The budget is one web view for each whole GiB, held between 4 and 16. One byte less than 5
    // GiB still gives 4, because parts of a GiB do not count, and 32 GiB stays at 16. A size of 0
    // gives the lower bound.
    const std::vector<std::pair<std::uint64_t, std::size_t>> cases = {
        {0, 4}, {4 * gib, 4}, {5 * gib - 1, 4}, {5 * gib, 5}, {8 * gib, 8}, {16 * gib, 16}, {32 * gib, 16},
    };
    for (const auto& [bytes, budget] : cases) EXPECT_EQ(page_webview_budget_for_memory(bytes), budget) << bytes;
    // Only checks that the size can be read, as its value depends on the machine that runs the
    // test.
    EXPECT_TRUE(total_physical_memory());
}

class PageWebViewDiscard : public PageInstanceRecords {
protected:
    // The override is cleared before the base TearDown, so a budget set by one test does not carry
    // over to the next.
    void TearDown() override {
        set_page_webview_budget_override(std::nullopt);
        PageInstanceRecords::TearDown();
    }

    // An app with four tab pages t0..t3 and a page off the tab bar, opened at
    // t0, in the background (its logic was not told it is shown).
    std::shared_ptr<OvApp> tabbed_app(std::string_view app_id) {
        write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false) / "ovapp.json",
                   fmt::format(R"({{"appId": "{}", "appName": "Tabs", "version": "1.0.0",
            "pages": [{{"name": "t0", "path": "pages/t0"}}, {{"name": "t1", "path": "pages/t1"}},
                      {{"name": "t2", "path": "pages/t2"}}, {{"name": "t3", "path": "pages/t3"}},
                      {{"name": "other", "path": "pages/other"}}],
            "tabBar": {{"items": [{{"page": "t0", "text": "0"}}, {{"page": "t1", "text": "1"}},
                                 {{"page": "t2", "text": "2"}}, {{"page": "t3", "text": "3"}}]}}}})",
                               app_id));
        auto app = orvane::ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        if (!app) return nullptr;
        EXPECT_TRUE(open_ovapp_session(app, startup_options_from_path("pages/t0")));
        // Pages of a foreground app are kept whatever the budget, so nothing could be discarded
        // without this.
        app->foreground().store(false);
        return app;
    }

    // A hidden page with a live recording web view, last active `age` before `now_`.
    std::shared_ptr<PageInstance> hidden_page(const std::shared_ptr<OvApp>& app, std::string path,
                                              std::chrono::seconds age) {
        // No record is registered and no event is sent. The page counts as hidden simply because
        // it is not on the stack and its app is in the background.
        auto page = create_page_instance(app, path);
        page_bind_webview(*page, std::make_shared<ScriptRecorder>());
        {
            std::lock_guard lock(page->binding_mutex);
            page->last_activity = now_ - age;
        }
        app->lock_page_session()->page_table.emplace(page->instance_id, page);
        return page;
    }

    // Both conditions are needed: a page that never had a web view has no handle but no discard
    // mark either, and a discarded page carries the mark.
    static bool live(const PageInstance& page) {
        return page_webview_handle(page) != nullptr && page.webview_discarded.load() == 0;
    }

    // How many pages of the app have a live web view.
    static std::size_t live_count(const OvApp& app) {
        std::size_t n = 0;
        for (const auto& page : app_page_snapshot(app)) n += live(*page) ? 1 : 0;
        return n;
    }

    // Set one hour ahead of the real clock. The ages used here go up to 700 s, so `now_ - age` is
    // still later than a time stamped while the test runs, such as the moment the app went to the
    // background. Otherwise that later time could replace the age that a test has chosen.
    const std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now() + 1h;
};

TEST_F(PageWebViewDiscard, OverBudgetTheLeastRecentlyUsedHiddenTabsGo) {
    auto app = tabbed_app("app.discard.lru");
    ASSERT_TRUE(app);
    // The web view of t0 is made asynchronously. Waiting for it makes the total a known five once
    // the four pages below are added.
    ASSERT_TRUE(orvane::ovapp::test::eventually([&] { return live_count(*app) == 1; }));
    auto t1 = hidden_page(app, "pages/t1", 5s);
    auto t2 = hidden_page(app, "pages/t2", 30s);
    auto t3 = hidden_page(app, "pages/t3", 1s);
    auto other = hidden_page(app, "pages/other", 500s);
    ASSERT_TRUE(is_tabbar_page(*t1));
    ASSERT_FALSE(is_tabbar_page(*other));

    // Five live web views: at or under the budget with recent use, nothing goes.
    discard_hidden_tab_webviews(5, now_);
    EXPECT_EQ(live_count(*app), 5u);

    // Over by two: the two least recently used hidden tab pages, however recent.
    auto t2_view = std::dynamic_pointer_cast<ScriptRecorder>(page_webview_handle(*t2));
    LogCapture log;
    // Five live against a budget of three means two must go. Ordered by last use, the hidden tab
    // pages are t2 (30 s), t1 (5 s) and t3 (1 s), so t2 and t1 go. `other` is the oldest at 500 s
    // but is not on the tab bar.
    discard_hidden_tab_webviews(3, now_);
    EXPECT_FALSE(live(*t2));
    EXPECT_FALSE(live(*t1));
    EXPECT_TRUE(live(*t3));
    EXPECT_TRUE(live(*other)) << "pages off the tab bar are never discarded";
    EXPECT_EQ(t2_view->closed_as(), t2->webtag);
    EXPECT_EQ(t2->webview_discarded.load(), 1);
    // The channel goes back to Pending, so a later waiter waits for a new web view and is not told
    // that the old one is ready.
    EXPECT_EQ(t2->webview_ready.state(), PageWebViewReadyChannel::State::Pending);
    EXPECT_TRUE(find_page_instance(*app, t2->instance_id)) << "the page itself stays";
    EXPECT_EQ(log.count("discarded hidden-main tab WebView", app->app_id()), 2u);

    // The current page (on the stack) is never a candidate, whatever the budget.
    discard_hidden_tab_webviews(0, now_);
    EXPECT_FALSE(live(*t3));
    EXPECT_EQ(live_count(*app), 2u) << "the current tab page and the page off the tab bar stay";
}

TEST_F(PageWebViewDiscard, IdleHiddenTabsGoUnderBudgetFromSixHundredSeconds) {
    auto app = tabbed_app("app.discard.idle");
    ASSERT_TRUE(app);
    // The limit includes 600 s itself, and 599 s is just under it. The budget of 16 is far above
    // the number of live web views, so only idleness can cause the discard.
    auto idle = hidden_page(app, "pages/t1", 600s);
    auto recent = hidden_page(app, "pages/t2", 599s);
    discard_hidden_tab_webviews(16, now_);
    EXPECT_FALSE(live(*idle));
    EXPECT_TRUE(live(*recent));
}

TEST_F(PageWebViewDiscard, ForegroundStackAndEagerPagesAreKept) {
    auto app = tabbed_app("app.discard.keep");
    ASSERT_TRUE(app);
    // At 700 s both pages are past the idle limit, and the budget below is zero. Either rule would
    // discard them, so whatever survives is protected by its state.
    auto stacked = hidden_page(app, "pages/t1", 700s);
    ASSERT_TRUE(push_page_instance(*app, stacked));
    auto old = hidden_page(app, "pages/t2", 700s);

    app->foreground().store(true);
    discard_hidden_tab_webviews(0, now_);
    EXPECT_TRUE(live(*stacked));
    EXPECT_TRUE(live(*old)) << "pages of a foreground app stay";

    // An eager page (the host opened it itself) stays too.
    auto eager = build_page(app, "pages/t3", PageBuildOptions{.eager_load = true});
    page_bind_webview(*eager, std::make_shared<ScriptRecorder>());
    app->lock_page_session()->page_table.emplace(eager->instance_id, eager);

    // The same call as before with only the foreground flag changed: `old` goes now, which shows
    // that the flag alone had kept it.
    app->foreground().store(false);
    discard_hidden_tab_webviews(0, now_);
    EXPECT_TRUE(live(*stacked)) << "a page on the stack stays";
    EXPECT_TRUE(live(*eager)) << "an eager page stays";
    EXPECT_FALSE(live(*old));
    app->lock_page_session()->page_table.erase(eager->instance_id);

    // A page counts from when its app went to the background, when that is later.
    auto t3 = hidden_page(app, "pages/t3", 700s);
    // The page was last used 700 s ago, but its app went to the background only 10 s ago. The
    // later time counts, so it has been idle for 10 s, well under the 600 s limit.
    app->lock_instance_state()->background_since = now_ - 10s;
    discard_hidden_tab_webviews(16, now_);
    EXPECT_TRUE(live(*t3));
}

}  // namespace

namespace {

// ---- page targets ----------------------------------------------------------------------------

TEST_F(PageInstanceRecords, PageTargetsResolveToAPathWithItsQuery) {
    auto app = open_app("app.records.targets");
    ASSERT_TRUE(app);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Requests with 0 are looked up as a page name and those with 1 as a path; a blank value gives
    // the page the app starts at. Query pairs are sorted by key and percent-encoded, so b=2, a=1
    // becomes "a=1&b=2" and "a b" becomes "a%20b". If the path already has a query, they are
    // joined to it with "&". A query given as raw text loses its leading question marks first.
    const std::vector<std::tuple<PageRequest, LaunchQuery, std::string>> cases = {
        {PageRequest{1, "  "}, LaunchQuery{}, "pages/home"},
        {PageRequest{0, " detail "}, LaunchQuery{}, "pages/detail"},
        {PageRequest{1, "pages/a?x=1"}, LaunchQuery{Pairs{{"y", "a b"}}}, "pages/a?x=1&y=a%20b"},
        {PageRequest{1, "pages/a"}, LaunchQuery{std::string("??z=2")}, "pages/a?z=2"},
        {PageRequest{1, "pages/a"}, LaunchQuery{Pairs{{"b", "2"}, {"a", "1"}}}, "pages/a?a=1&b=2"},
    };
    for (const auto& [request, query, expected] : cases) {
        auto resolved = resolve_page_target(*app, request, query);
        ASSERT_TRUE(resolved) << request.value << ": " << to_string(resolved.error());
        EXPECT_EQ(*resolved, expected) << request.value;
    }
    // The name is trimmed for the lookup, as " detail " above shows, but the error quotes it as it
    // was given. That explains the two spaces after "page name:".
    auto unknown = resolve_page_target(*app, PageRequest{0, " nope "}, LaunchQuery{});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(to_string(unknown.error()), to_string(OvAppError::resource_not_found("page name:  nope ")));
}

}  // namespace

namespace {

// ---- a failed web-view creation ----------------------------------------------------------------

TEST_F(PageInstanceRecords, AFailedFirstWebViewTakesThePageOutButAFailedRemakeKeepsIt) {
    auto app = open_app("app.records.failed");
    ASSERT_TRUE(app);
    // This page gets a working web view before the failing factory is installed, so it stands for
    // one whose first creation succeeded.
    auto kept = add_page(app, "pages/a");
    // A view call already waits on the page while its first web view is made.
    std::optional<orvane::messaging::OneshotReceiver<ViewCallReply>> waiting;
    // Registering the call inside the factory makes sure that it is waiting before the failure is
    // handled. The factory runs again when `kept` needs a web view and then replaces `waiting`, so
    // the first answer has to be read before that.
    install_page_webview_factory([&waiting](const OvApp&, const PageInstance& page, const PageWebViewRequest&) {
        waiting.emplace(register_view_call(page.instance_id).second);
        return std::expected<std::shared_ptr<PageWebView>, OvAppError>(std::unexpected(OvAppError::web_view("gpu gone")));
    });

    LogCapture log;
    auto page = open_page_instance(app, "pages/detail");
    ASSERT_TRUE(log.wait_for("Failed to create WebView: WebView error: gpu gone", app->app_id()));
    // The log line and the change of the channel are two separate steps on another thread. The
    // checks below rely on the channel being Failed, not only on the line having been written.
    ASSERT_TRUE(orvane::ovapp::test::eventually(
        [&] { return page->webview_ready.state() == PageWebViewReadyChannel::State::Failed; }));
    EXPECT_FALSE(find_page_instance(*app, page->instance_id));
    EXPECT_FALSE(page_instance_record(*app, page->instance_id));
    // The test's pointer keeps the page object alive, and the departed mark tells anyone else
    // still holding it that it is out of the app.
    EXPECT_TRUE(page_is_departed(*page));
    ASSERT_TRUE(waiting);
    auto answer = waiting->try_receive();
    ASSERT_TRUE(answer) << "the view call is answered";
    EXPECT_EQ(answer->error(), (ViewCallError{"BRIDGE_CANCELED", "PageInstance removed while waiting for view response"}));

    // A page that had its web view stays when making it again fails, and wants one again.
    discard_page_webview(*kept);
    // Shared with the callback, which may run on another thread, so the value outlives whichever
    // side finishes last. Starting at 0 lets the test tell "not answered yet" from both outcomes.
    auto outcome = std::make_shared<std::atomic<int>>(0);  // 1 ready, 2 failed
    wait_page_webview_ready(kept, [outcome](PageWebViewReadyChannel::Outcome ready) { outcome->store(ready ? 1 : 2); });
    ASSERT_TRUE(orvane::ovapp::test::eventually([&] { return outcome->load() != 0; }));
    EXPECT_EQ(outcome->load(), 2);
    EXPECT_TRUE(find_page_instance(*app, kept->instance_id));
    // The discard mark is still set after the failure. It records that the page is without a web
    // view, so a later request can try again.
    EXPECT_EQ(kept->webview_discarded.load(), 1);
}

}  // namespace

namespace {

// ---- the page visibility and first-frame handlers ------------------------------------------------

class PageVisibilityHandlers : public PageInstanceRecords {
protected:
    // The handlers capture locals of the finished test by reference. They are removed before the
    // base TearDown so that nothing there can still call them.
    void TearDown() override {
        install_page_visibility_handler(nullptr);
        install_first_frame_handler(nullptr);
        PageInstanceRecords::TearDown();
    }

    // A page of `app` whose document has loaded, so its events go out at once.
    static std::shared_ptr<PageInstance> started_page(const std::shared_ptr<OvApp>& app, std::string path) {
        auto page = create_page_instance(app, path);
        app->lock_page_session()->page_table.emplace(page->instance_id, page);
        // document_load_state is guarded by the page's state mutex. The page is already in the
        // table at this point, so other threads could reach it.
        std::lock_guard lock(page->state_mutex);
        page->state.document_load_state = DocumentLoadState::Loaded;
        return page;
    }
};

TEST_F(PageVisibilityHandlers, ShowHideUnloadReachTheVisibilityHandlerAndTheHomeAppsFirstReadyTheFirstFrame) {
    ASSERT_TRUE(orvane::ovapp::test::install_home_app_config());
    // Guards `heard`, since the handler may be called from another thread than the one that reads
    // the list.
    std::mutex mutex;
    std::vector<std::string> heard;
    install_page_visibility_handler([&](std::string_view webtag, bool visible) {
        std::lock_guard lock(mutex);
        heard.push_back(fmt::format("{}:{}", webtag, visible));
    });
    std::atomic<int> frames{0};
    install_first_frame_handler([&] { ++frames; });

    auto other = open_app("app.records.other");
    ASSERT_TRUE(other);
    auto page = started_page(other, "pages/a");
    apply_page_view_change(*page, PageViewChange::Shown);
    EXPECT_EQ(frames.load(), 0) << "another app's onReady is no first frame";
    apply_page_view_change(*page, PageViewChange::Hidden);
    // Disposal reports the page as not visible once more, although it was hidden just before. The
    // handler therefore has to cope with repeated "false" for the same webtag.
    apply_page_view_change(*page, PageViewChange::Disposed);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard, (std::vector<std::string>{page->webtag + ":true", page->webtag + ":false",
                                                   page->webtag + ":false"}));
    }

    auto home = open_app("h");
    ASSERT_TRUE(home);
    // Two different pages of the home app are shown, and only the first one counts. As the signal
    // is given once per process, a test in the same program that showed a home page earlier would
    // leave nothing to count here.
    apply_page_view_change(*started_page(home, "pages/a"), PageViewChange::Shown);
    apply_page_view_change(*started_page(home, "pages/b"), PageViewChange::Shown);
    EXPECT_EQ(frames.load(), 1) << "once per process";
}

}  // namespace

namespace {

// A waiter tells a failed creation from a channel that went away unanswered.
TEST(PageWebViewReady, AFailedCreationAndAClosedChannelAreDifferentAnswers) {
    using Outcome = PageWebViewReadyChannel::Outcome;
    using Kind = PageReadyError::Kind;
    // Declared outside the blocks because a channel also answers its waiters when it is destroyed,
    // at the end of each block. The list must still exist then.
    std::vector<Outcome> heard;
    auto record = [&](Outcome outcome) { heard.push_back(std::move(outcome)); };
    {
        PageWebViewReadyChannel channel;
        channel.subscribe(record);
        channel.publish(PageWebViewReadyChannel::State::Pending);
        EXPECT_TRUE(heard.empty()) << "pending answers nobody";
        channel.publish(PageWebViewReadyChannel::State::Failed, "renderer gone");
        // The expected list is in order of answers. The first waiter hears the failure when it is
        // published, and this one hears it on subscribing. Publishing Ready afterwards does not
        // answer either of them again, but it does replace the stored value, so the third waiter
        // hears success. That gives three answers from this channel.
        channel.subscribe(record);  // a late waiter hears the final value at once
        channel.publish(PageWebViewReadyChannel::State::Ready);
        channel.subscribe(record);
    }
    {
        // This channel is destroyed with a waiter and no published state. The waiter must still be
        // answered, or it would wait for ever, and the kind ChannelClosed tells it that no
        // creation was reported as failed.
        PageWebViewReadyChannel channel;
        channel.subscribe(record);
    }
    const Outcome failed = std::unexpected(PageReadyError{Kind::CreationFailed, "renderer gone"});
    const Outcome closed =
        std::unexpected(PageReadyError{Kind::ChannelClosed, std::string(kWebViewReadyChannelClosed)});
    EXPECT_EQ(heard, (std::vector<Outcome>{failed, failed, Outcome(), closed}));
}

}  // namespace
