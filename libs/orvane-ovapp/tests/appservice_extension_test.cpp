// Host script-extension registration: which extensions run in which instances.
#include <orvane/ovapp/appservice/extension_registry.h>

#include <stdexcept>
#include <thread>

#include <orvane/ovapp/appservice/runtime_context.h>

#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

// Sets globalThis[name] = true in contexts of apps whose id starts with
// "ext."; fails there instead when `fails` is set.
class MarkingExtension : public ScriptExtension {
public:
    MarkingExtension(std::string name, bool fails = false) : name_(std::move(name)), fails_(fails) {}
    vesk::Result<void> initialise(const vesk::Context& context) override {
        auto runtime_context = runtime_context_from_js_context(context);
        if (!runtime_context || !runtime_context->app_id.starts_with("ext.")) return {};
        if (fails_) return std::unexpected(vesk::host_error("E_TEST", "extension broke"));
        return context.set_global(name_, context.boolean(true));
    }

private:
    std::string name_;
    bool fails_;
};

// Which of the marks a new context of `kind` gets.
std::vector<std::string> marks_in(OvAppKind kind, const std::vector<std::string>& names) {
    auto runtime = vesk::Runtime::create();
    EXPECT_TRUE(runtime);
    auto instance = std::make_shared<FakeInstance>("ext.app", ServiceSender{}, true, kind);
    std::vector<std::string> found;
    {
        auto context = build_logic_context(**runtime, instance, 0);
        EXPECT_TRUE(context);
        for (const auto& name : names) {
            auto value = context->eval("globalThis." + name + " === true");
            if (value && value->as_bool().value_or(false)) found.push_back(name);
        }
    }
    return found;
}

TEST(HostExtensionRegistrationTest, ScopeDecidesWhichInstancesRunAnExtension) {
    LogCapture log;
    register_host_extension(std::make_shared<MarkingExtension>("hostMark"));
    run_host_extension_registration([] {
        register_extension(std::make_shared<MarkingExtension>("startupMark"));
        register_extension(std::make_shared<MarkingExtension>("brokenMark", true));
    });
    register_extension(std::make_shared<MarkingExtension>("laterMark"));

    const std::vector<std::string> names{"hostMark", "startupMark", "laterMark"};
    EXPECT_EQ(marks_in(OvAppKind::Regular, names), names);
    const std::vector<std::string> flagged{"hostMark", "startupMark"};
    EXPECT_EQ(marks_in(OvAppKind::Home, names), flagged);
    EXPECT_EQ(marks_in(OvAppKind::ControlSurface, names), flagged);

    // The failing extension is logged with its place among the selected ones
    // and the next one still runs.
    EXPECT_GE(log.containing("Failed to initialize user extension #").size(), 3u);
    EXPECT_TRUE(log.wait_for("[Worker 0] Failed to initialize user extension #2: extension broke", "ext.app"));
}

TEST(HostExtensionRegistrationTest, NestedScopeIsAPanicAndTheScopeEndsAnyway) {
    try {
        run_host_extension_registration([] { run_host_extension_registration([] {}); });
        FAIL() << "nesting was accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "nested host extension registration");
    }
    bool ran = false;
    run_host_extension_registration([&] { ran = true; });
    EXPECT_TRUE(ran) << "a new scope can be entered after the panic";
}

TEST(HostExtensionRegistrationTest, ScopeIsPerThread) {
    run_host_extension_registration([] {
        std::thread other([] { register_extension(std::make_shared<MarkingExtension>("otherThreadMark")); });
        other.join();
    });
    const std::vector<std::string> names{"otherThreadMark"};
    EXPECT_TRUE(marks_in(OvAppKind::Home, names).empty());
    EXPECT_EQ(marks_in(OvAppKind::Regular, names), names);
}

// A worker's spare context is prepared before any instance is known; binding
// gives it the instance, its console identity and the extensions.
TEST(SpareLogicContextTest, BindingGivesTheSpareItsInstanceAndExtensions) {
    register_extension(std::make_shared<MarkingExtension>("spareMark"));
    auto runtime = vesk::Runtime::create();
    ASSERT_TRUE(runtime);
    auto instance = std::make_shared<FakeInstance>("ext.spare", ServiceSender{}, true, OvAppKind::Regular);
    auto spare = prepare_unbound_logic_context(**runtime);
    ASSERT_TRUE(spare);
    auto read = [](const vesk::Context& context, const std::string& script) {
        auto value = context.eval(script);
        return value ? value->as_string().value_or("?") : "threw";
    };
    const std::string probe = "[typeof registerApp, typeof __OV_CREATE_PAGE__, String(globalThis.spareMark)].join()";
    EXPECT_EQ(read(*spare, probe), "function,function,undefined");
    EXPECT_FALSE(ovapp_from_js_context(*spare));
    EXPECT_FALSE(spare->console_identity());

    auto bound = bind_logic_context(std::move(*spare), instance, 0);
    EXPECT_EQ(read(bound, probe), "function,function,true");
    auto found = ovapp_from_js_context(bound);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->app_id(), "ext.spare");
    ASSERT_TRUE(bound.console_identity());
    EXPECT_EQ(bound.console_identity()->app_id, "ext.spare");
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
