// Page lifecycle delivery: what a page's logic receives as its document and
// bridge come up, repeats and withdrawals, and pages left behind (parked,
// then rebuilt on re-entry).
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/page/page_lifecycle.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;

namespace {

using Ev = PageLifecycleEvent;

// Base for the tests below: each starts one app with logic and reads what that logic would receive
// from receiver_. A test requests lifecycle events with apply_page_view_state, moves the document
// or bridge along by hand, then compares what events() drained.
class PageLifecycleDelivery : public orvane::ovapp::test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        app_ = start_app("app.life", R"(, "logic": true)");
        ASSERT_TRUE(app_);
    }

    // A page of the app in its page table, bound to a recording web view.
    std::shared_ptr<PageInstance> add_page(std::string path = "pages/home") {
        auto page = create_page_instance(app_, path);
        view_ = std::make_shared<orvane::ovapp::test::ScriptRecorder>();
        page_bind_webview(*page, view_);
        app_->lock_page_session()->page_table.emplace(page->instance_id, page);
        return page;
    }

    // Only writes the field under the page's mutex; nothing is delivered by it. A test has to
    // follow it with apply_page_view_state or note_page_bridge_connected before waiting events can
    // go out.
    static void set_document(PageInstance& page, DocumentLoadState stage) {
        std::lock_guard lock(page.state_mutex);
        page.state.document_load_state = stage;
    }

    // The page events sent to the logic since the last call, in order; other
    // messages are kept aside.
    std::vector<std::string> events() {
        // Takes messages without blocking until the queue is empty, so a second call right after
        // returns an empty list. Something sent later from another thread is missed unless the
        // caller polls, as the rebuild tests do with eventually().
        std::vector<std::string> out;
        for (;;) {
            auto next = receiver_.try_receive();
            if (!next) return out;
            if (auto* event = std::get_if<appservice::PageEvent>(&next->body)) {
                out.push_back(event->kind);
                payloads_.push_back(event->data);
            } else if (auto* create = std::get_if<appservice::CreatePage>(&next->body)) {
                // Kept whole, not just by name, because a test answers the request later through
                // its reply.
                page_service_requests_.push_back(std::move(*create));
            } else {
                others_.emplace_back(next->kind_name());
            }
        }
    }

    std::shared_ptr<OvApp> app_;
    std::shared_ptr<orvane::ovapp::test::ScriptRecorder> view_;
    // Data of the page events in delivery order, gathered over all events() calls of a test and
    // never cleared, so front() belongs to the very first event.
    std::vector<nlohmann::json> payloads_;
    std::vector<std::string> others_;
};

using Events = std::vector<std::string>;

TEST_F(PageLifecycleDelivery, LoadShowAndReadyWaitForTheDocumentAndTheBridge) {
    auto page = add_page();
    {
        std::lock_guard lock(page->state_mutex);
        page->state.bridge_required = true;
        // These options must come back as the data of onLoad, which is the first event delivered
        // and therefore payloads_.front().
        page->state.load_options = nlohmann::json{{"id", "7"}};
    }
    apply_page_view_state(*page, Ev::OnLoad);
    apply_page_view_state(*page, Ev::OnShow);
    EXPECT_EQ(events(), Events{}) << "no document yet";

    set_document(*page, DocumentLoadState::Started);
    // With the document only Started this request also serves as a nudge to look again at the
    // waiting load and show. Nothing goes out, since the required bridge has not connected.
    apply_page_view_state(*page, Ev::OnReady);
    EXPECT_EQ(events(), Events{}) << "the document needs its bridge";

    // Connecting the bridge is itself enough to send both waiting events. onReady is not among
    // them, because the document is still Started and not Loaded.
    note_page_bridge_connected(*page);
    EXPECT_EQ(events(), (Events{"onLoad", "onShow"}));
    EXPECT_EQ(payloads_.front(), (nlohmann::json{{"id", "7"}}));

    apply_page_view_state(*page, Ev::OnShow);
    EXPECT_EQ(events(), Events{}) << "a repeated show sends no second onShow";

    set_document(*page, DocumentLoadState::Loaded);
    apply_page_view_state(*page, Ev::OnReady);
    apply_page_view_state(*page, Ev::OnReady);
    EXPECT_EQ(events(), Events{"onReady"}) << "once per document";
}

TEST_F(PageLifecycleDelivery, WithoutABridgeTheDocumentStartReleasesLoadThenShow) {
    auto page = add_page();
    // Show is requested before load on purpose: the expected order onLoad, onShow then has to come
    // from the delivery rules and not from the order of the calls.
    apply_page_view_state(*page, Ev::OnShow);
    apply_page_view_state(*page, Ev::OnLoad);
    EXPECT_EQ(events(), Events{});
    set_document(*page, DocumentLoadState::Started);
    apply_page_view_state(*page, Ev::OnReady);
    EXPECT_EQ(events(), (Events{"onLoad", "onShow"})) << "onLoad always first; onReady waits for the load";
    set_document(*page, DocumentLoadState::Loaded);
    apply_page_view_state(*page, Ev::OnReady);
    EXPECT_EQ(events(), Events{"onReady"});
}

TEST_F(PageLifecycleDelivery, RepeatsWithdrawalsAndRefreshes) {
    struct Case {
        const char* name;
        // No list contains OnReady, yet the expected events do: with the document already loaded,
        // onReady follows the first onShow unasked. It is not repeated when the page is shown
        // again after a hide.
        std::vector<Ev> steps;  // applied to a page whose document has loaded
        Events expected;
    };
    const Case cases[] = {
        {"two hides deliver one", {Ev::OnLoad, Ev::OnShow, Ev::OnHide, Ev::OnHide},
         {"onLoad", "onShow", "onReady", "onHide"}},
        {"hide then unload deliver both, a second unload nothing",
         {Ev::OnLoad, Ev::OnShow, Ev::OnHide, Ev::OnUnload, Ev::OnUnload},
         {"onLoad", "onShow", "onReady", "onHide", "onUnload"}},
        {"shown again after a hide", {Ev::OnLoad, Ev::OnShow, Ev::OnHide, Ev::OnShow},
         {"onLoad", "onShow", "onReady", "onHide", "onShow"}},
        {"refresh goes every time, hidden too", {Ev::OnPullDownRefresh, Ev::OnPullDownRefresh},
         {"onPullDownRefresh", "onPullDownRefresh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = add_page();
        // Set before the first step so that no event is held back by the document. The refresh
        // case then shows that a refresh needs neither a load nor a show before it.
        set_document(*page, DocumentLoadState::Loaded);
        for (auto step : c.steps) apply_page_view_state(*page, step);
        EXPECT_EQ(events(), c.expected);
    }
}

TEST_F(PageLifecycleDelivery, AnUnloadWithdrawsARequestedLoad) {
    auto page = add_page();
    // Load and show are requested while there is no document, so both are still waiting when the
    // unload arrives. The unload drops them and is delivered itself, without waiting for a
    // document.
    apply_page_view_state(*page, Ev::OnLoad);
    apply_page_view_state(*page, Ev::OnShow);
    apply_page_view_state(*page, Ev::OnUnload);
    // From here on a loaded document, a ready request and a connecting bridge each give a waiting
    // onLoad the chance to go out; none may be left to do so.
    set_document(*page, DocumentLoadState::Loaded);
    apply_page_view_state(*page, Ev::OnReady);
    note_page_bridge_connected(*page);
    EXPECT_EQ(events(), Events{"onUnload"}) << "the service never sees onLoad";
    EXPECT_TRUE(page_is_departed(*page));
}

TEST_F(PageLifecycleDelivery, ABridgeConnectingAsksForOnLoadOfShownOrEagerPagesOnly) {
    struct Case {
        const char* name;
        bool eager;
        bool show_requested;
        std::uint8_t service;
        Events expected;
    };
    const Case cases[] = {
        {"shown", false, true, 0, {"onLoad", "onShow"}},
        {"eager", true, false, 0, {"onLoad"}},
        {"neither", false, false, 0, {}},
        {"shown but left", false, true, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built with build_page and not add_page because eager_load is a build option. No web view
        // is bound, and the delivery checked here does not need one.
        auto page = build_page(app_, "pages/home", PageBuildOptions{.eager_load = c.eager});
        app_->lock_page_session()->page_table.emplace(page->instance_id, page);
        {
            std::lock_guard lock(page->state_mutex);
            page->state.document_load_state = DocumentLoadState::Started;
            page->state.bridge_required = true;
            // The state is written directly so that no OnLoad request is ever made: an onLoad in
            // the result must have been asked for by the bridge connecting. A show_state of 1 is a
            // show requested but not yet delivered.
            page->state.show_state = c.show_requested ? 1 : 0;
            // A nonzero teardown_state marks a page that was left. In the last case it holds back
            // both events although a show is requested.
            page->state.teardown_state = c.service;
        }
        note_page_bridge_connected(*page);
        EXPECT_EQ(events(), c.expected);
    }
}

// A new document starting in the page's web view: one the page started itself
// (its bridge was connected) gets its lifecycle again after its own hello; one
// the host loads (the host clears the mark first) does not.
TEST_F(PageLifecycleDelivery, ADocumentThePageStartsItselfGetsItsLifecycleAfterItsHello) {
    struct Case {
        const char* name;
        bool shown;
        bool host_load;
        // Events seen after the new document has started and loaded but before its bridge
        // connects; after_hello holds those that follow the connection.
        Events at_start;
        Events after_hello;
    };
    // The hidden page gets onLoad alone even though its document is loaded and ready was
    // requested, because onReady goes out only after a show. For the host's load both lists are
    // empty: the page has had its lifecycle and it is not reset.
    const Case cases[] = {
        {"shown page reloads itself", true, false, {}, {"onLoad", "onShow", "onReady"}},
        {"hidden page reloads itself", false, false, {}, {"onLoad"}},
        {"the host loads the document", true, true, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = add_page();
        {
            std::lock_guard lock(page->state_mutex);
            page->state.bridge_required = true;
        }
        set_document(*page, DocumentLoadState::Loaded);
        apply_page_view_state(*page, Ev::OnLoad);
        if (c.shown) apply_page_view_state(*page, Ev::OnShow);
        // First hello, for the old document. It leaves the bridge marked as connected, which is
        // how note_page_document_started recognises a document the page started itself.
        note_page_bridge_connected(*page);
        (void)events();

        if (c.host_load) {
            std::lock_guard lock(page->state_mutex);
            page->state.bridge_connected = false;
        }
        note_page_document_started(*page);
        set_document(*page, DocumentLoadState::Loaded);
        apply_page_view_state(*page, Ev::OnReady);
        EXPECT_EQ(events(), c.at_start) << "nothing before the new document's hello";
        note_page_bridge_connected(*page);
        EXPECT_EQ(events(), c.after_hello);
    }
}

TEST_F(PageLifecycleDelivery, ANewWebViewStartsTheLifecycleOver) {
    auto page = add_page();
    set_document(*page, DocumentLoadState::Loaded);
    apply_page_view_state(*page, Ev::OnLoad);
    apply_page_view_state(*page, Ev::OnShow);
    EXPECT_EQ(events(), (Events{"onLoad", "onShow", "onReady"}));

    // Binding a second view to a page that has had its full lifecycle resets the delivery state:
    // the load must be requested anew, while the delivered show turns back into a waiting one.
    page_bind_webview(*page, std::make_shared<orvane::ovapp::test::ScriptRecorder>());
    std::lock_guard lock(page->state_mutex);
    EXPECT_EQ(page->state.load_state, 0);
    EXPECT_EQ(page->state.show_state, 1) << "the shown page is shown again on the new document";
    EXPECT_FALSE(page->state.ready_delivered);
    EXPECT_EQ(page->state.last_callback, kNoLifecycleEvent);
}

TEST_F(PageLifecycleDelivery, ReenteringALeftPageTearsItDownThenRebuildsItsServiceAndDocument) {
    auto page = add_page();
    set_document(*page, DocumentLoadState::Loaded);
    apply_page_view_state(*page, Ev::OnLoad);
    apply_page_view_state(*page, Ev::OnShow);
    apply_page_view_state(*page, Ev::OnUnload);
    EXPECT_EQ(events(), (Events{"onLoad", "onShow", "onReady", "onUnload"}));
    // Left with its delayed teardown still pending.
    auto [cancel, cancelled] = orvane::messaging::oneshot<bool>();
    // Stands in for a scheduled teardown: the table holds the sending end under the page's
    // instance id, and the test keeps the receiving end to see whether the re-entry signals it.
    app_->lock_page_session()->delayed_teardowns.insert_or_assign(page->instance_id, std::move(cancel));
    {
        std::lock_guard lock(page->state_mutex);
        page->state.teardown_state = 1;
    }

    orvane::ovapp::test::LogCapture log;
    // This one request runs the whole re-entry: it calls off the pending teardown, tears the page
    // down at once and starts the rebuild. The log capture is opened just before it so that only
    // these steps are recorded.
    apply_page_view_state(*page, Ev::OnLoad);
    EXPECT_TRUE(cancelled.try_receive()) << "the pending teardown was called off";
    EXPECT_FALSE(app_->lock_page_session()->delayed_teardowns.contains(page->instance_id));
    std::vector<std::string> steps;
    for (const auto& record : log.records()) {
        for (const auto* line : {"Tearing down left page (instance ", "Rebuilding page for entry (instance "}) {
            // The whole message must match, instance id included, so a record about another page
            // does not count. The steps are collected in log order, which the next check compares.
            if (record.message() == line + page->instance_id + ")") steps.emplace_back(line);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"Tearing down left page (instance ",
                                                "Rebuilding page for entry (instance "}));
    // Not parked on the blank document first: the rebuild's load replaces it.
    EXPECT_TRUE(view_->documents().empty());
    {
        std::lock_guard lock(page->state_mutex);
        EXPECT_TRUE(page->state.parked);
        EXPECT_EQ(page->state.teardown_state, 0);
    }

    // The logic is asked to drop the old service and to make a new one; only
    // once that exists is the page's document loaded again.
    apply_page_view_state(*page, Ev::OnShow);
    EXPECT_EQ(events(), Events{}) << "onLoad waits for the reloaded document";
    // TerminatePage lands in others_ only when events() sorts the queue, so this check has to come
    // after the events() call above it.
    EXPECT_NE(std::find(others_.begin(), others_.end(), "TerminatePage"), others_.end());
    // The request for the new service may arrive later, so the queue is drained again on each try
    // until a CreatePage has been put aside.
    ASSERT_TRUE(orvane::ovapp::test::eventually([&] {
        (void)events();
        return !page_service_requests_.empty();
    }));
    EXPECT_EQ(page_service_requests_.back().page_instance_id, page->instance_id);
    EXPECT_TRUE(view_->documents().empty());
    (void)page_service_requests_.back().reply.send(appservice::CreatePageReply());
    ASSERT_TRUE(orvane::ovapp::test::eventually([&] { return view_->documents().size() == 1; }));
    // 124 is the size of the blank document, also expected in the next test where a page ends up
    // parked. If that document changes, change both numbers together.
    EXPECT_NE(view_->documents()[0].size(), 124u) << "the page's own document";
    {
        std::lock_guard lock(page->state_mutex);
        EXPECT_FALSE(page->state.parked);
        EXPECT_FALSE(page->state.unloaded);
    }
    set_document(*page, DocumentLoadState::Loaded);
    // The hello releases the load and show requested while the page was parked. onReady follows
    // because the document was marked as loaded just before.
    note_page_bridge_connected(*page);
    EXPECT_EQ(events(), (Events{"onLoad", "onShow", "onReady"})) << "the rebuilt page starts over";
}

TEST_F(PageLifecycleDelivery, AReenteredPageWhoseServiceFailsIsParkedAsATeardownLeavesIt) {
    auto page = add_page();
    set_document(*page, DocumentLoadState::Loaded);
    {
        std::lock_guard lock(page->state_mutex);
        page->state.teardown_state = 1;  // left, its teardown pending
    }
    // Called directly, without a lifecycle request. A non-empty result means a rebuild was
    // started, and its receiver reports how that ended.
    auto outcome = rebuild_page_service_if_needed(app_, *page);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(orvane::ovapp::test::eventually([&] {
        (void)events();
        return !page_service_requests_.empty();
    }));
    EXPECT_TRUE(view_->documents().empty()) << "the old document stays while the service is made";
    (void)page_service_requests_.back().reply.send(
        std::unexpected(appservice::PageServiceError{appservice::PageServiceError::Kind::Script, "no such page"}));
    // Waiting for the outcome first means the parking is done when the documents are counted, so
    // no polling is needed.
    ASSERT_TRUE(outcome->receive_for(orvane::ovapp::test::kPatience));
    ASSERT_EQ(view_->documents().size(), 1u);
    EXPECT_EQ(view_->documents()[0].size(), 124u) << "parked on the blank document";
}

// A web view whose document loads wait until the test lets them go.
class HeldDocumentView : public orvane::ovapp::test::ScriptRecorder {
public:
    std::expected<void, OvAppError> load_html(std::string_view html) override {
        {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            // The condition is tested before waiting, so a release that came first is not lost.
            // released_ is never reset: after one release every later load passes straight
            // through.
            changed_.wait(lock, [&] { return released_; });
        }
        return ScriptRecorder::load_html(html);
    }
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, orvane::ovapp::test::kPatience, [&] { return entered_; });
    }
    // May be called more than once; the test below does so itself and again through its cleanup
    // object.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

TEST_F(PageLifecycleDelivery, AReturnWhileTheDelayedTeardownRunsAsksForTheNewServiceAfterTheOldOnesEnd) {
    // The launch page is parked when left (any other page is disposed of).
    auto page = build_page(app_, "pages/home", PageBuildOptions{.launch_page = true});
    auto view = std::make_shared<HeldDocumentView>();
    page_bind_webview(*page, view);
    app_->lock_page_session()->page_table.emplace(page->instance_id, page);
    set_document(*page, DocumentLoadState::Loaded);
    apply_page_view_state(*page, Ev::OnLoad);
    apply_page_view_state(*page, Ev::OnShow);
    apply_page_view_state(*page, Ev::OnUnload);
    (void)events();

    // The teardown is under way: the page taken, its document being parked.
    asio::io_context io;
    std::thread teardown;
    std::thread entering;
    // Joins the threads when a failed ASSERT leaves the test early, since destroying a joinable
    // std::thread ends the process. It is declared after the threads so that it is destroyed
    // before them, and it releases the view first, as a teardown held in load_html would never let
    // the join return.
    struct Finish {
        HeldDocumentView& view;
        std::thread& first;
        std::thread& second;
        ~Finish() {
            view.release();
            if (first.joinable()) first.join();
            if (second.joinable()) second.join();
        }
    } finish{*view, teardown, entering};
    // Scheduled before the thread below calls run(), which would return at once if it found no
    // work.
    schedule_page_teardown(app_, page, std::chrono::milliseconds(0), io.get_executor());
    teardown = std::thread([&] { io.run(); });
    ASSERT_TRUE(view->wait_entered()) << "the delayed teardown parks the page's document";

    // The page is entered again meanwhile. Let a rebuild that does not wait
    // for the teardown ask for its service before the teardown drops the old one.
    std::atomic<bool> returned{false};
    // On its own thread because the rebuild may block until the teardown ends, and the teardown
    // ends only after this test releases the view.
    entering = std::thread([&] {
        (void)rebuild_page_service_if_needed(app_, *page);
        returned = true;
    });
    // Gives up after 500 ms. A rebuild that returns early ends the loop early; one that blocks on
    // the teardown uses the full time, since the view is still held.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
         !returned && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    view->release();
    teardown.join();
    entering.join();

    std::vector<std::string> order;
    // Reads the queue directly because events() sorts the kinds into separate lists and would lose
    // the order between TerminatePage and CreatePage.
    while (auto next = receiver_.try_receive()) {
        const auto kind = next->kind_name();
        if (kind == "TerminatePage" || kind == "CreatePage") order.emplace_back(kind);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"TerminatePage", "CreatePage"}))
        << "the old service ends before the new one is asked for";
}

TEST_F(PageLifecycleDelivery, ARebuildReportsAFailedServiceAndAnAppWithoutLogicRebuildsAtOnce) {
    auto page = add_page();
    {
        std::lock_guard lock(page->state_mutex);
        // With 2 here, a failing service leaves the view without any new document, whereas the
        // page with 1 in the earlier test ends up on the blank one.
        page->state.teardown_state = 2;
    }
    auto outcome = rebuild_page_service_if_needed(app_, *page);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(orvane::ovapp::test::eventually([&] {
        (void)events();
        return !page_service_requests_.empty();
    }));
    orvane::ovapp::test::LogCapture log;
    (void)page_service_requests_.back().reply.send(
        std::unexpected(appservice::PageServiceError{appservice::PageServiceError::Kind::Script, "no such page"}));
    // Two layers: the outer value says that an outcome arrived in time, the inner one is the
    // result, here an error carrying the service's own message.
    const auto failed = outcome->receive_for(orvane::ovapp::test::kPatience);
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, PageRebuildResult(std::unexpected(PageRebuildError{PageRebuildError::Kind::ServiceFailed,
                                                                          "no such page"})));
    EXPECT_EQ(log.containing("Page service rebuild failed for pages/home: no such page").size(), 1u);
    EXPECT_TRUE(view_->documents().empty()) << "no reload without a service";
    EXPECT_FALSE(rebuild_page_service_if_needed(app_, *page)) << "nothing left to rebuild";

    auto plain = start_app("app.plain", R"(, "logic": false)");
    ASSERT_TRUE(plain);
    // Not made with add_page, which ties its pages to the fixture's app with logic.
    auto other = create_page_instance(plain, "pages/home");
    auto view = std::make_shared<orvane::ovapp::test::ScriptRecorder>();
    page_bind_webview(*other, view);
    plain->lock_page_session()->page_table.emplace(other->instance_id, other);
    {
        std::lock_guard lock(other->state_mutex);
        other->state.teardown_state = 2;
    }
    (void)events();
    // The request from the first half is still in the list, so the test compares counts and does
    // not expect an empty list.
    const auto requests = page_service_requests_.size();
    auto reloaded = rebuild_page_service_if_needed(plain, *other);
    ASSERT_TRUE(reloaded);
    const auto done = reloaded->receive_for(orvane::ovapp::test::kPatience);
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
    EXPECT_EQ(view->documents().size(), 1u);
    (void)events();
    EXPECT_EQ(page_service_requests_.size(), requests) << "no worker message";
}

}  // namespace
