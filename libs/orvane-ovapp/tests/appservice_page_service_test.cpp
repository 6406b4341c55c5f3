// Page services: construction from the page script's arguments, the handler
// table, replacement, closing, retirement and teardown.
#include <string>
#include <vector>

#include <orvane/ovapp/appservice/page_service.h>

#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using nlohmann::json;

class PageServiceTest : public LogicContextFixture {
protected:
    void SetUp() override {
        LogicContextFixture::SetUp();
        if (HasFatalFailure()) return;
        eval(R"(
            globalThis.attempt = (cfg, path, meta, id) => {
              try { new PageSvc(cfg, path, meta, id); return 'ok'; } catch (e) { return e.code + ' ' + e.message; }
            };
        )");
    }

    std::vector<std::string> retired_ids() {
        std::vector<std::string> ids;
        for (const auto& entry : runtime_context_from_js_context(context)->retired_page_services)
            ids.push_back(entry.page().instance_id);
        return ids;
    }
};

TEST_F(PageServiceTest, ConstructionFailures) {
    instance->dispose_page("gone");
    struct Case {
        const char* args;
        const char* outcome;
    };
    const Case cases[] = {
        {"{}, 'pages/a', undefined, ''", "E_INTERNAL PageSvc for 'pages/a' created without an instance id"},
        {"{}, 'pages/a', undefined, '   '", "E_INTERNAL PageSvc for 'pages/a' created without an instance id"},
        {"{}, 'pages/a', undefined, undefined", "E_INTERNAL PageSvc for 'pages/a' created without an instance id"},
        {"{}, 'pages/a', undefined, 'gone'", "E_NOT_FOUND PageInstance not found: gone"},
        {"{}, 'pages/a', 'not json', 'm1'", "E_INTERNAL expected ident at line 1 column 2"},
        {"{}, 'pages/a', '{\"handlers\":[],\"handlers\":[]}', 'm2'",
         "E_INTERNAL duplicate field `handlers` at line 1 column 25"},
        {"{}, 'pages/a', '{\"handlers\":[],\"extra\":1}', 'm3'", "ok"},
        {"{}, 'pages/a', '[[\"x\"],[]]', 'm4'", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(std::string("attempt(") + c.args + ")"), c.outcome) << c.args;
    }
    EXPECT_EQ(thrown("new PageSvc(1, 'pages/a', undefined, 'x')"), "PageSvc: the page configuration must be an object");
    EXPECT_EQ(thrown("new PageSvc({}, 'pages/a', 5, 'x')"), "PageSvc: the binding metadata must be a string");
    // A failed construction leaves nothing registered.
    auto looked = lookup_page_service(context, "m1");
    ASSERT_TRUE(looked);
    EXPECT_FALSE(*looked);
}

TEST_F(PageServiceTest, HandlerTableFollowsTheMetadataAndOwnFunctions) {
    eval(R"(
        const proto = { inheritedListed() {}, inheritedUnlisted() {} };
        const cfg = Object.create(proto);
        Object.assign(cfg, { onLoad() {}, call() {}, feed() {}, _secret() {}, count: 3 });
        new PageSvc(cfg, 'pages/h', JSON.stringify({
          handlers: ['call', '_secret', 'inheritedListed', 'missing'],
          stream_handlers: ['feed', 'count'],
        }), 'h1');
    )");
    auto service = page_service("h1");
    std::vector<std::string> names;
    for (const auto& [name, function] : service.handlers()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"call", "feed", "inheritedListed", "onLoad"}));
    EXPECT_TRUE(service.is_stream_handler("feed"));
    EXPECT_FALSE(service.is_stream_handler("call"));
    EXPECT_FALSE(service.is_stream_handler("count"));
    EXPECT_FALSE(find_page_handler(service, "_secret"));
    EXPECT_TRUE(find_page_handler(service, "onLoad"));
    EXPECT_EQ(service.page().path, "pages/h");
    EXPECT_EQ(service.port()->instance_id(), "h1");
}

TEST_F(PageServiceTest, ANewerServiceForTheSamePageReplacesTheOlder) {
    eval(R"(
        globalThis.cancels = 0;
        globalThis.first = new PageSvc({}, 'pages/r', undefined, 'r1');
        first._cancelPendingSetData = () => { cancels++; throw new Error('ignored'); };
    )");
    auto first = page_service("r1");
    eval("globalThis.second = new PageSvc({}, 'pages/r', undefined, 'r1')");
    EXPECT_EQ(read("cancels"), 1);
    EXPECT_TRUE(first.is_closed());
    EXPECT_TRUE(first.released()) << "idle: torn down at once";
    EXPECT_TRUE(retired_ids().empty());
    auto released = live_page_service(first);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().message, "page service was released");

    // A service whose pump still runs is retired instead.
    auto second = page_service("r1");
    *second.pump_running().borrow_mut() = true;
    eval("new PageSvc({}, 'pages/r', undefined, 'r1')");
    EXPECT_TRUE(second.is_closed());
    EXPECT_FALSE(second.released());
    EXPECT_EQ(retired_ids(), (std::vector<std::string>{"r1"}));
}

TEST_F(PageServiceTest, ClosingKeepsOnlyTheFirstUnload) {
    eval("new PageSvc({}, 'pages/q', undefined, 'q1')");
    auto service = page_service("q1");
    {
        auto queue = service.lifecycle_events().borrow_mut();
        queue->push_back({PageLifecycleKind::Show, std::nullopt});
        queue->push_back({PageLifecycleKind::Unload, std::string("1")});
        queue->push_back({PageLifecycleKind::Hide, std::nullopt});
        queue->push_back({PageLifecycleKind::Unload, std::string("2")});
    }
    close_page_service(service);
    const auto queue = *service.lifecycle_events().borrow();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].kind, PageLifecycleKind::Unload);
    EXPECT_EQ(queue[0].payload, "1");
    EXPECT_TRUE(should_retire_page_service(service));
    EXPECT_EQ(callback_name(queue[0].kind), "onUnload");
}

TEST_F(PageServiceTest, RetiringDropsRetiredEntriesWhoseObjectIsGone) {
    eval(R"(
        new PageSvc({}, 'pages/a', undefined, 'a1');
        new PageSvc({}, 'pages/b', undefined, 'b1');
        new PageSvc({}, 'pages/c', undefined, 'c1');
    )");
    auto a = page_service("a1");
    auto b = page_service("b1");
    retire_page_service(context, a);
    retire_page_service(context, b);
    teardown_page_service(a);
    retire_page_service(context, page_service("c1"));
    EXPECT_EQ(retired_ids(), (std::vector<std::string>{"b1", "c1"}));
}

TEST_F(PageServiceTest, TeardownReleasesThePageEverywhere) {
    instance->set_page_stack({"t1"});
    eval("__registerPage('pages/t', { data: {}, onShow() {} }); globalThis.kept = __OV_CREATE_PAGE__('pages/t', '', 't1')");
    EXPECT_EQ(read("getCurrentPages().length"), 1);
    auto service = page_service("t1");
    {
        auto state = service.bridge_state()->mutex.try_lock();
        ASSERT_TRUE(state);
        service.bridge_state()->state.cancel_signals.emplace(3, bridge::cancel_signal().first);
    }
    runtime_context_from_js_context(context)->page_services.erase("t1");
    teardown_page_service(service);

    EXPECT_EQ(read("getCurrentPages().length"), 0);
    EXPECT_TRUE(service.bridge_state()->state.cancel_signals.empty());
    EXPECT_TRUE(service.lifecycle_events().borrow()->empty());
    auto host = context.unwrap<PageService>(eval("kept"));
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->handlers().empty()) << "the script object lets its functions go";
    EXPECT_FALSE(live_page_service(service));
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
