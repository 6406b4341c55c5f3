// The runtime context of a logic context, the page lookups of logic and the
// app service's registration and events.
#include <gtest/gtest.h>

#include <fstream>

#include "appservice_test_support.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using nlohmann::json;

struct ResolutionRow {
    const char* label;
    bool install = true;
    bool deactivate = false;
    bool drop_instance = false;
    bool terminate = false;
    const char* code;  // "" for success
    const char* message;
};

// Each row makes every later check fail too, so the answer shows the order.
TEST(RuntimeContextTest, ResolutionFailsInItsOrder) {
    const ResolutionRow rows[] = {
        {"no runtime context", false, false, false, false, "E_INTERNAL", "OvApp runtime context not set in JSContext"},
        {"inactive, app gone and terminated", true, true, true, true, "E_INTERNAL",
         "OvApp runtime context is inactive for app.rc"},
        {"app gone and terminated", true, false, true, true, "E_INTERNAL", "OvApp has been dropped"},
        {"terminated", true, false, false, true, "E_ABORT", "OvApp session has been terminated"},
        {"bound and live", true, false, false, false, "", ""},
    };
    auto runtime = vesk::Runtime::create();
    ASSERT_TRUE(runtime);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto context = (*runtime)->new_context();
        ASSERT_TRUE(context);
        auto instance = std::make_shared<FakeInstance>("app.rc");
        if (row.install) {
            auto runtime_context = install_runtime_context(*context, instance);
            if (row.deactivate) deactivate_runtime_context(*runtime_context);
        }
        if (row.terminate) instance->terminate();
        std::weak_ptr<FakeInstance> weak = instance;
        if (row.drop_instance) instance.reset();
        auto resolved = ovapp_from_js_context(*context);
        if (*row.code == '\0') {
            ASSERT_TRUE(resolved) << resolved.error().message;
            EXPECT_EQ(resolved->get(), weak.lock().get());
        } else {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().code, row.code);
            EXPECT_EQ(resolved.error().message, row.message);
            EXPECT_EQ(resolved.error().name, "Error");
        }
        context->release();
    }
}

TEST(RuntimeContextTest, AClosedStoreHoldsNoRuntimeContext) {
    auto runtime = vesk::Runtime::create();
    ASSERT_TRUE(runtime);
    auto context = (*runtime)->new_context();
    ASSERT_TRUE(context);
    auto instance = std::make_shared<FakeInstance>("app.rc");
    ASSERT_TRUE(install_runtime_context(*context, instance));
    context->store().close();
    EXPECT_EQ(runtime_context_from_js_context(*context), nullptr);
    EXPECT_EQ(ovapp_from_js_context(*context).error().message, "OvApp runtime context not set in JSContext");
    auto late = install_runtime_context(*context, instance);
    EXPECT_FALSE(late->active) << "made for a closing context: deactivated, not stored";
    EXPECT_EQ(runtime_context_from_js_context(*context), nullptr);
    context->release();
}

class RuntimeContextScripts : public LogicContextFixture {
protected:
    std::shared_ptr<OvAppRuntimeContext> runtime_context() { return runtime_context_from_js_context(context); }
    void create_page(const std::string& id) {
        eval("__OV_CREATE_PAGE__('pages/a', 'pages/a', '" + id + "')");
    }
    void SetUp() override {
        LogicContextFixture::SetUp();
        eval("__registerPage('pages/a', { data: { n: 1 } })");
    }
};

TEST_F(RuntimeContextScripts, PluginNamesAndDeactivation) {
    EXPECT_EQ(mark_plugin_loaded(context, "maps"), true);
    EXPECT_EQ(mark_plugin_loaded(context, "maps"), false);
    EXPECT_TRUE(forget_plugin(context, "maps"));
    EXPECT_TRUE(forget_plugin(context, "never"));
    EXPECT_EQ(mark_plugin_loaded(context, "maps"), true);

    eval("registerApp({ onShow() {} })");
    create_page("pid-1");
    auto page = context.unwrap<PageService>(eval("__ovGetPage('pid-1')"));
    ASSERT_TRUE(page);
    auto held = runtime_context();
    deactivate_runtime_context(*held);
    EXPECT_TRUE(page->released());
    EXPECT_TRUE(held->page_services.empty());
    EXPECT_TRUE(held->loaded_plugins.empty());
    EXPECT_FALSE(held->app_service);
    deactivate_runtime_context(*held);  // nothing the second time
    EXPECT_FALSE(held->active);

    const std::string inactive = "OvApp runtime context is inactive for app.test";
    EXPECT_EQ(mark_plugin_loaded(context, "maps").error().message, inactive);
    EXPECT_EQ(forget_plugin(context, "maps").error().message, inactive);
    EXPECT_EQ(thrown("getCurrentPages()"), inactive);
    EXPECT_EQ(thrown("__ovGetPage('pid-1')"), inactive);
    EXPECT_EQ(thrown("new OvAppSvc({}, '[]')"), inactive);
}

TEST_F(RuntimeContextScripts, PageLookups) {
    instance->set_page_stack({"pid-1", "pid-2", "pid-3"});
    create_page("pid-1");
    create_page("pid-3");
    EXPECT_EQ(read("getCurrentPages().map((p) => p === __ovGetPage('pid-1') ? 1 : p === __ovGetPage('pid-3') ? 3 : 0)"),
              json::parse("[1,3]"));
    instance->set_page_stack({});
    EXPECT_EQ(read("getCurrentPages()"), json::array());

    instance->dispose_page("pid-gone");
    EXPECT_EQ(thrown("__ovGetPage('pid-gone')"), "Page instance disposed: pid-gone");
    EXPECT_EQ(read("(() => { try { __ovGetPage('pid-gone') } catch (e) { return e.code } })()"), "E_NOT_FOUND");
    EXPECT_EQ(thrown("__ovGetPage('pid-2')"), "Page service not ready: pid-2");

    EXPECT_TRUE(is_page_service(context, eval("__ovGetPage('pid-1')")));
    EXPECT_FALSE(is_page_service(context, eval("new OvAppSvc({}, '[]')")));
    EXPECT_FALSE(is_page_service(context, eval("({})")));
    EXPECT_FALSE(is_page_service(context, eval("7")));
    ASSERT_TRUE(page_service_class(context));
    ASSERT_TRUE(app_service_class(context));

    auto bare = runtime->new_context();
    ASSERT_TRUE(bare);
    auto missing = page_service_class(*bare);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "E_INVALID_STATE");
    EXPECT_EQ(missing.error().message, "JS Class orvane::ovapp::appservice::PageService is not registered");
    EXPECT_EQ(app_service_class(*bare).error().message,
              "JS Class orvane::ovapp::appservice::AppService is not registered");
    EXPECT_FALSE(is_page_service(*bare, eval("({})")));
    bare->release();
}

TEST_F(RuntimeContextScripts, AppServiceConstruction) {
    eval(R"(globalThis.app = { onShow() {}, onHide() {}, onshow() {}, onLaunch: 5, _onShow() {} };
            globalThis.svc = new OvAppSvc(app, '["onShow"]');)");
    auto slot = runtime_context()->app_service;
    ASSERT_TRUE(slot);
    EXPECT_NE(slot->callback(AppLifecycle::Show), nullptr) << "listed";
    EXPECT_NE(slot->callback(AppLifecycle::Hide), nullptr) << "found among the keys";
    EXPECT_EQ(slot->callback(AppLifecycle::Launch), nullptr) << "not a function";
    EXPECT_EQ(slot->callbacks().size(), 2u) << "lower-case onshow is no lifecycle name";
    EXPECT_EQ(read("svc instanceof OvAppSvc"), true);
    EXPECT_EQ(context.unwrap<AppService>(eval("svc"))->callbacks().size(), 2u);

    EXPECT_EQ(read("(() => { try { new OvAppSvc({}, '{\"a\":1}') } catch (e) { return [e.code, e.name] } })()"),
              json::parse(R"(["E_INTERNAL","Error"])"));
    EXPECT_NE(thrown("new OvAppSvc({}, 'not json')"), "");
    EXPECT_EQ(read("(() => { try { new OvAppSvc(1) } catch (e) { return e instanceof TypeError } })()"), true);
    EXPECT_EQ(runtime_context()->app_service->callbacks().size(), 2u) << "failed constructions store nothing";

    eval("new OvAppSvc({ onLaunch() {} })");
    EXPECT_EQ(runtime_context()->app_service->callbacks().size(), 1u) << "replaced wholesale";
    EXPECT_NE(runtime_context()->app_service->callback(AppLifecycle::Launch), nullptr);
}

constexpr std::string_view kAppEventLogic = R"(
    globalThis.calls = [];
    __registerApp({
        onShow(args) { calls.push(['show', this.tag, args === undefined ? null : args]); },
        onHide() { return Promise.reject(new Error('hide went wrong')); },
        tag: 't',
    }, '["onShow"]');
)";

class AppServiceEvents : public LogicWorkerFixture {
protected:
    std::shared_ptr<FakeInstance> start(std::string_view logic) {
        std::ofstream(dir_.path() / "logic.js", std::ios::binary) << logic;
        auto instance = instance_with_logic("app.ev", dir_.path(), "logic.js");
        EXPECT_TRUE(handle(CreateContext{instance}));
        return instance;
    }
    ostrel::testing::TempDir dir_;
};

TEST_F(AppServiceEvents, CallbacksRunWithTheAppAndTheirArguments) {
    auto instance = start(kAppEventLogic);
    LogCapture log;
    ASSERT_TRUE(handle(AppServiceEvent{instance, "onShow", nlohmann::ordered_json{{"source", "host"}, {"reason", "open"}}}));
    ASSERT_TRUE(handle(AppServiceEvent{instance, "onShow", nullptr}));
    ASSERT_TRUE(handle(AppServiceEvent{instance, "onUserCaptureScreen", nullptr}));
    ASSERT_TRUE(handle(AppServiceEvent{instance, "onHide", nullptr}));
    const std::string failed = "[Worker 0] App service event 'onHide' failed, Error: hide went wrong";
    ASSERT_TRUE(runtime->run_until([&] { return log.count(failed, "app.ev") == 1; },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));
    EXPECT_TRUE(runtime->run_until([&] { return read("calls.length") == 2; },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));
    EXPECT_EQ(read("calls"), json::parse(R"([["show","t",{"source":"host","reason":"open"}],["show","t",null]])"));
    EXPECT_EQ(read("JSON.stringify(calls[0][2])"), R"({"source":"host","reason":"open"})") << "in the order it was built";
    EXPECT_EQ(log.count_containing("App service event"), 1u) << "no line for a kind without a callback";
    EXPECT_EQ(log.count_containing("Dropping app service event"), 0u);
}

TEST_F(AppServiceEvents, EventsWithoutAnAppOrAfterTeardownAreDropped) {
    auto instance = start("globalThis.calls = [];");
    LogCapture log;
    ASSERT_TRUE(handle(AppServiceEvent{instance, "onShow", nullptr}));
    EXPECT_TRUE(runtime->run_until(
        [&] {
            return log.count("[Worker 0] Dropping app service event 'onShow': OvAppSvc not loaded in OvApp runtime "
                             "context",
                             "app.ev") == 1;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));

    deactivate_runtime_context(*runtime_context_from_js_context(worker.logic_context));
    ASSERT_TRUE(handle(AppServiceEvent{instance, "onHide", nullptr}));
    EXPECT_EQ(log.count("[Worker 0] Dropping app service event 'onHide': OvApp runtime context is inactive for app.ev",
                        "app.ev"),
              1u);
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
