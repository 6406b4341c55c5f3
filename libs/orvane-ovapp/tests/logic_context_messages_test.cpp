// The messages a logic worker handles besides building and removing its
// context: page services, app events, bridge messages and evaluations.
#include <gtest/gtest.h>

#include <fstream>

#include "appservice_test_support.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::ovapp::appservice::testing {
namespace {

// Drives one logic worker by handing it messages directly, and checks the reply, the script state
// and the log records they leave. The fixture writes the script below to a temporary directory,
// has a CreateContext message load it, and sends page, event, bridge and evaluation messages to
// the resulting context. A context belongs to one instance object and not to an app id, so some
// tests send messages from a second FakeInstance and expect them to have no effect. Replies come
// back over one-shot channels that are polled, because the test itself runs the script runtime.
constexpr std::string_view kLogic = R"(
    __registerApp({
        onLaunch(options) { globalThis.launched = options.scene; },
    }, '["onLaunch"]');
    __registerPage('pages/a', { data: { n: 1 } });
    __registerPage('tabs/shared', { data: { shared: true } });
)";

// A page can be created only once start() has given the worker a context; the tests that leave it
// out at first do so to see the refusal.
class LogicMessages : public LogicWorkerFixture {
protected:
    // The stream is a temporary, so the file is closed and complete before the worker loads it.
    // Later messages must carry the returned object itself, since the context accepts no other
    // instance.
    std::shared_ptr<FakeInstance> start(std::string app_id = "app.msg") {
        std::ofstream(dir_.path() / "logic.js", std::ios::binary) << kLogic;
        auto instance = instance_with_logic(std::move(app_id), dir_.path(), "logic.js");
        EXPECT_TRUE(handle(CreateContext{instance}));
        EXPECT_TRUE(worker.logic_context);
        return instance;
    }

    // The reply to a CreatePage; none when there was no reply.
    std::optional<CreatePageReply> create_page(const InstanceRef& instance, std::string path,
                                               std::optional<std::string> id) {
        auto [reply, answer] = messaging::oneshot<CreatePageReply>();
        EXPECT_TRUE(handle(CreatePage{instance, std::move(path), std::move(id), std::move(reply)}));
        // Polled once, right after the message was handled, so an answer that came later would
        // count as none.
        auto received = answer.try_receive();
        if (!received) return std::nullopt;
        return std::move(*received);
    }
    // The optional around the reply lets the result of create_page be compared directly: an empty
    // optional means no answer at all, which differs from an answer that carries an error.
    static std::optional<CreatePageReply> refused(PageServiceError::Kind kind, std::string text) {
        return CreatePageReply(std::unexpected(PageServiceError{kind, std::move(text)}));
    }
    // A reply made without an argument is the success case, as an expected then holds its value
    // and not an error.
    const std::optional<CreatePageReply> created = CreatePageReply();

    std::expected<nlohmann::json, OvAppError> evaluate(const InstanceRef& instance, std::string script) {
        auto [reply, answer] = messaging::oneshot<EvalReply>();
        EXPECT_TRUE(handle(EvalInLogic{instance, std::move(script), false, std::move(reply)}));
        std::optional<EvalReply> got;
        // An evaluation may finish in a later turn of the script runtime, so the runtime is run
        // until the reply is there or kPatience is over. In the second case the caller gets a
        // channel error and the test does not hang.
        runtime->run_until(
            [&] {
                // The condition is called repeatedly but the channel gives its value out once, so
                // the answer is kept outside the lambda.
                if (auto r = answer.try_receive()) got = std::move(*r);
                return got.has_value();
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
        if (!got) return std::unexpected(OvAppError::channel_error("no reply"));
        return *got;
    }

    ostrel::testing::TempDir dir_;
};

TEST_F(LogicMessages, CreatePageAnswers) {
    // start() has not run for this instance, so the request is refused although its path is one
    // the script would register.
    auto instance = std::make_shared<FakeInstance>("app.msg");
    {
        LogCapture log;
        EXPECT_EQ(create_page(instance, "pages/a", std::nullopt),
                  refused(PageServiceError::Kind::NoContext, "JS context not available"));
        EXPECT_EQ(log.count("[Worker 0] create_in_ctx: JS context not available", "app.msg"), 1u);
    }
    instance = start();
    EXPECT_EQ(create_page(instance, "pages/a", std::string("pid-a")), created);
    EXPECT_EQ(read("__ovGetPage('pid-a').data.n"), 1);
    EXPECT_EQ(read("__ovGetPage('pid-a') instanceof PageSvc"), true);

    LogCapture log;
    EXPECT_EQ(create_page(instance, "pages/none", std::string("pid-x")),
              refused(PageServiceError::Kind::Script, "PageInstance not found: pages/none"));
    EXPECT_EQ(log.count("[Worker 0] create_in_ctx failed: PageInstance not found: pages/none", "app.msg"), 1u);

    // The id is disposed of before the request arrives, as when a page is closed faster than its
    // service is made. The path is a registered one, so the refusal can come only from the id.
    instance->dispose_page("pid-gone");
    EXPECT_EQ(create_page(instance, "pages/a", std::string("pid-gone")),
              refused(PageServiceError::Kind::PageDisposed, "page instance disposed"));
    EXPECT_EQ(log.count("[Worker 0] Skipped CreatePage for disposed instance pid-gone", "app.msg"), 1u);

    // This is the same app id in a different object. The path is not registered, so a success
    // shows that the request was not carried out, yet the sender still gets an answer and need not
    // wait.
    auto other = std::make_shared<FakeInstance>("app.msg");
    EXPECT_EQ(create_page(other, "pages/none", std::string("pid-o")), created) << "another session's page is ignored";
    EXPECT_EQ(log.count("[Worker 0] Ignored CreatePage for different OvApp instance", "app.msg"), 1u);

    // The page stack answers getCurrentPages, leaving out pages without a service.
    instance->set_page_stack({"pid-gone", "pid-a"});
    // Both ids are on the stack, but pid-gone was refused a service above, so only the route of
    // pid-a is listed.
    EXPECT_EQ(read("getCurrentPages().map((p) => p.route).join()"), "pages/a");
}

TEST_F(LogicMessages, PageDefinitionHooksNameSharedDefinitions) {
    // The static runs the registration once, even if the test is repeated in the same process. The
    // hook outlives this test, so it looks at the app id and leaves the apps of other tests alone.
    static const bool hooked = [] {
        register_page_definition_hook([](const InstanceRef& instance, std::string_view path) -> std::optional<std::string> {
            if (instance->app_id() == "app.hooks" && path.starts_with("tabs/")) return "tabs/shared";
            return std::nullopt;
        });
        return true;
    }();
    ASSERT_TRUE(hooked);
    auto instance = start("app.hooks");
    EXPECT_EQ(create_page(instance, "tabs/one", std::string("t1")), created);
    // The data comes from the definition registered as tabs/shared, while the route stays the
    // requested tabs/one, which the script never registers.
    EXPECT_EQ(read("[__ovGetPage('t1').data.shared, __ovGetPage('t1').route].join()"), "true,tabs/one");
    EXPECT_EQ(create_page(instance, "pages/a", std::string("p1")), created) << "other pages use their own path";
}

TEST_F(LogicMessages, TerminatePageCancelsItsPendingWork) {
    auto instance = start();
    ASSERT_EQ(create_page(instance, "pages/a", std::string("pid-t")), created);
    // Work running for the page's document ends with the page.
    bool work_ended = false;
    // Declared outside the block so that the waiting handle still exists when the page ends; the
    // local sender, receiver and service reference are gone by then.
    bridge::CancelSignalReceiver::Waiting waiting;
    {
        auto service = lookup_page_service(worker.logic_context, "pid-t");
        ASSERT_TRUE(service && *service);
        auto [sender, receiver] = bridge::cancel_signal();
        (*service)->bridge_state()->state.cancel_signals.emplace(1, sender);
        waiting = receiver.on_end([&work_ended](bool) { work_ended = true; });
        // A channel the page opened, with a close listener.
        read("globalThis.closed = null; globalThis.onClose = (e) => { closed = e.code + '/' + e.reason; }");
        // The channel is put into the page's state by hand, so the termination has a listener to
        // call without any bridge exchange before it.
        bridge::ChannelEntry channel;
        channel.listeners = std::make_shared<bridge::AccessCell<bridge::ChannelListeners>>();
        channel.listeners->borrow_mut()->close_listener = *worker.logic_context.global().get("onClose");
        (*service)->bridge_state()->state.channels.emplace(std::pair<std::string, bridge::SessionWorkId>{"c1", 1},
                                                           std::move(channel));
    }
    // The script keeps its own reference to the page object, so the object can still be examined
    // after its id has stopped resolving.
    read("globalThis.page = __ovGetPage('pid-t'); page.signal.onabort = () => { globalThis.aborted = true; }");

    LogCapture log;
    ASSERT_TRUE(handle(TerminatePage{instance, "pages/a", std::string("pid-t")}));
    // Gives abort handlers and close listeners a few turns of the runtime, in case they run after
    // the message has been handled.
    runtime->run_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(work_ended);
    EXPECT_EQ(read("closed"), "BRIDGE_CANCELED/Page terminated");
    EXPECT_EQ(log.count("[Worker 0] Removed page", "app.msg"), 1u);
    EXPECT_EQ(read("globalThis.aborted === true"), true);
    EXPECT_EQ(read("page.setData({ n: 2 }); page.data.n"), 1) << "a terminated page ignores setData";
    // The lookup throws for an unknown id, so the wrapper catches the error and returns its code
    // as a value that can be compared.
    EXPECT_EQ(read("(() => { try { __ovGetPage('pid-t'); } catch (e) { return e.code; } })()"), "E_NOT_FOUND");

    // Messages may still arrive for a page that has ended. Handling them succeeds, and each kind
    // is dropped with a log text of its own.
    ASSERT_TRUE(handle(BridgeMessage{instance, PageRef{"pages/a", "pid-t"}, BridgeTask()}));
    EXPECT_EQ(log.count("[Worker 0] Dropping bridge message: page service not loaded", "app.msg"), 1u);
    ASSERT_TRUE(handle(PageEvent{instance, PageRef{"pages/a", "pid-t"}, "onShow", nullptr}));
    EXPECT_EQ(log.count("[Worker 0] Dropping page event: page service not loaded", "app.msg"), 1u);
    ASSERT_TRUE(handle(NativeCall{instance, PageRef{"pages/a", "pid-t"}, "onShow", std::nullopt}));
    EXPECT_EQ(log.count("[Worker 0] Dropping native call: page service not loaded", "app.msg"), 1u);

    auto other = std::make_shared<FakeInstance>("app.msg");
    ASSERT_TRUE(handle(TerminatePage{other, "pages/a", std::string("pid-t")}));
    EXPECT_EQ(log.count("[Worker 0] Ignored TerminatePage for different OvApp instance", "app.msg"), 1u);
}

// Counts live script objects: the cost of one closed page is measured first, the growth over 200
// pages is held against it, and after a full collection the count must be exactly the baseline
// again.
TEST_F(LogicMessages, PagesOpenedAndClosedTwoHundredTimesLeaveNoServiceNorScriptObjectBehind) {
    auto instance = start();
    // A heap of some size, as a real app's: half of it is many closed pages.
    read("globalThis.big = Array.from({ length: 40000 }, (_, i) => ({ i, s: 'x' + i })); 1");
    auto cycle = [&](int i) {
        const auto id = "pid-c" + std::to_string(i);
        ASSERT_EQ(create_page(instance, "pages/a", id), created);
        read("__ovGetPage('" + id + "').setData({ n: 2 })");
        ASSERT_TRUE(handle(TerminatePage{instance, "pages/a", id}));
        runtime->run_for(std::chrono::milliseconds(1));
    };
    cycle(0);  // what the first page installs stays with the context
    runtime->collect_garbage();
    // Taken right after a collection, so it covers the big array and what the first page leaves
    // for good, but no garbage.
    const auto baseline = runtime->live_object_count();
    cycle(1);
    // A closed page's objects hold one another: only a collection frees them.
    const auto one_page = runtime->live_object_count() - baseline;
    // If a closed page left no objects, the limit below would be 0, and no count can be less than
    // that.
    ASSERT_GT(one_page, 0u);
    for (int i = 2; i <= 200; ++i) {
        cycle(i);
        // A fatal assertion inside the lambda returns from the lambda only, so the loop has to
        // notice it and end the test.
        if (HasFatalFailure()) return;
    }
    runtime->run_for(std::chrono::milliseconds(20));
    // Pages 1 to 200 were closed since the baseline. With none collected the growth would be about
    // 200 times one_page, so staying under 100 times shows that the runtime collected some before
    // the explicit call below.
    EXPECT_LT(runtime->live_object_count() - baseline, one_page * 100) << "closed pages are collected as they gather";
    const auto records = runtime_context_from_js_context(worker.logic_context);
    ASSERT_TRUE(records);
    // Neither list may still hold a service, and this is checked before the explicit collection so
    // that it does not depend on it.
    EXPECT_TRUE(records->page_services.empty());
    EXPECT_TRUE(records->retired_page_services.empty());
    runtime->collect_garbage();
    EXPECT_EQ(runtime->live_object_count(), baseline);
}

TEST_F(LogicMessages, AppEventsAndEvaluationsReachOnlyTheirOwnContext) {
    auto nobody = std::make_shared<FakeInstance>("app.msg");
    // With no context at all the error says that the logic is not ready; further down a context
    // exists for another instance, and the error names that case instead.
    EXPECT_EQ(evaluate(nobody, "return 1;").error(), OvAppError::runtime("logic runtime is not ready for app.msg"));

    auto instance = start();
    ASSERT_TRUE(handle(AppServiceEvent{instance, "onLaunch", nlohmann::json{{"scene", 8000}}}));
    EXPECT_TRUE(runtime->run_until([&] { return read("globalThis.launched") == 8000; },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));
    EXPECT_EQ(evaluate(instance, "return getApp() !== null;"), nlohmann::json(true));

    auto other = std::make_shared<FakeInstance>("app.other");
    EXPECT_EQ(evaluate(other, "return 1;").error(),
              OvAppError::runtime("logic runtime is bound to a different ovapp than app.other"));
    // Scene 1 would replace the 8000 if the event were delivered, and the run that follows gives
    // the hook time to do so.
    ASSERT_TRUE(handle(AppServiceEvent{other, "onLaunch", nlohmann::json{{"scene", 1}}}));
    runtime->run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read("globalThis.launched"), 8000) << "another instance's event is dropped";
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
