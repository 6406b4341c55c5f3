// Script values that host records keep do not outlive their logic context.
#include <gtest/gtest.h>

#include <orvane/ovapp/appservice/event_bus.h>

#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

// Everything here closes over the app or the page it is kept for: cycles
// through host records that only the collector's view of them can break.
constexpr std::string_view kHygieneLogic = R"(
    const app = registerApp({
        big: new Array(64).fill({ nested: true }),
        onLaunch() { return this.big.length; },
        onShow() { return app; },
        onHide() { return new Promise((resolve) => resolve(app)); },
    }, '["onLaunch","onShow"]');
    globalThis.svc = new OvAppSvc(app, '[]');
    __registerPage('pages/a', { data: { n: 1 }, onLoad() { return this; }, onTap() { return app; } });
    __OV_CREATE_PAGE__('pages/a', 'pages/a', 'pid-1');
    globalThis.listener = (payload) => [app, payload, svc];
)";

TEST(LogicContextHygiene, ThousandContextsWithListenersAndHandlersLeaveNothing) {
    auto created = vesk::Runtime::create();
    ASSERT_TRUE(created);
    auto runtime = std::move(*created);
    auto cycle = [&runtime] {
        auto instance = std::make_shared<FakeInstance>("app.hygiene");
        auto context = build_logic_context(*runtime, instance, 0);
        ASSERT_TRUE(context) << vesk::to_string(context.error());
        auto ran = context->eval(kHygieneLogic);
        ASSERT_TRUE(ran) << vesk::to_string(ran.error());
        auto listener = context->global().get("listener");
        ASSERT_TRUE(listener);
        ASSERT_TRUE(event_bus_subscribe(*context, "evt", std::move(*listener)));
        runtime->run_pending_jobs();
        ASSERT_TRUE(run_task(*runtime, teardown_logic_context(*context)));
        context->release();
    };
    cycle();  // modules installed on first use stay with the runtime
    runtime->collect_garbage();
    const auto baseline = runtime->live_object_count();
    for (int i = 0; i < 1000; ++i) {
        cycle();
        if (::testing::Test::HasFatalFailure()) return;
    }
    runtime->collect_garbage();
    const auto after = runtime->live_object_count();
    ::testing::Test::RecordProperty("live_objects_before", std::to_string(baseline));
    ::testing::Test::RecordProperty("live_objects_after", std::to_string(after));
    EXPECT_EQ(after, baseline);
    runtime.reset();
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
