#include "orvane/control_runtime/gate.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/app_context/app_config.h"
#include "orvane/control_runtime/control_routes.h"
#include "orvane/control_runtime/control_sessions.h"

namespace orvane::control_runtime {
namespace {

using app_context::AppConfig;
using app_context::CapabilitiesConfig;

AppConfig declaring(bool app_use, bool computer_use, bool browser_use) {
    AppConfig config;
    CapabilitiesConfig capabilities;
    capabilities.app_use = app_use;
    capabilities.computer_use = computer_use;
    capabilities.browser_use = browser_use;
    config.capabilities = capabilities;
    return config;
}

TEST(ControlGate, AdmitsEachRoleOnlyWithItsDeclaredCapability) {
    const AppConfig no_capabilities;
    const AppConfig app = declaring(true, false, false);
    const AppConfig computer = declaring(false, true, false);
    const AppConfig browser = declaring(false, false, true);
    const AppConfig nothing = declaring(false, false, false);
    const std::optional<std::string> admitted;
    const struct {
        const AppConfig* config;
        std::string method;
        std::optional<std::string> refusal;
    } cases[] = {
        {nullptr, "app.doctor", "this product has no configuration to declare capabilities in"},
        {&no_capabilities, "browser.tabs", "browser is not declared by this product"},
        {&no_capabilities, "app.doctor", "app is not declared by this product"},
        {&app, "app.mouse", admitted},
        {&computer, "app.mouse", admitted},
        {&computer, "app.screenshot", admitted},
        {&nothing, "app.windows", "appUse is not declared by this product"},
        {&browser, "app.keyboard", "appUse is not declared by this product"},
        {&computer, "app.focus", "app.focus is not exposed by product control"},
        {&app, "app.applink", "app.applink is not exposed by product control"},
        {&nothing, "app.Doctor", "app.Doctor is not exposed by product control"},
        {&browser, "browser.network.list", admitted},
        {&app, "browser.tabs", "browserUse is not declared by this product"},
        {&computer, "desktop.click", admitted},
        {&app, "desktop.click", "computerUse is not declared by this product"},
        {&computer, "ovapp.list", "ovapp.list is available only through a development session"},
        {&computer, "runner.get", "runner is not declared by this product"},
        {&computer, "session", "session is not declared by this product"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_declared_capability(c.method, c.config), c.refusal) << c.method;
}

HandlerResult fixture_namespace(std::string_view method, std::optional<control::JsonValue>) {
    return HandlerOutput(control::JsonValue(control::Json(std::string(method))));
}

// No host configuration is installed in this binary: every role is refused.
TEST(ControlGate, RefusesWhatIsNotARequestAndRecordsWhatItAnswers) {
    ControlRoutes routes;
    ControlSessions sessions(system_session_clock());
    struct Seen {
        std::mutex mutex;
        std::vector<ControlSessionEvent> events;
    };
    auto seen = std::make_shared<Seen>();
    sessions.add_listener([seen](const ControlSessionEvent& e) {
        std::lock_guard lock(seen->mutex);
        seen->events.push_back(e);
    });
    routes.register_namespace("gatefixture", &fixture_namespace);
    auto answer = [&](std::string_view line) {
        return control::write_control_message(control::ControlMessage(control_session_gate(routes, sessions, line)))
            .value();
    };

    const struct {
        std::string line;
        std::string answer;
    } cases[] = {
        {"hello", R"({"type":"response","id":"","error":{"code":"bad_request","message":"expected value at line 1 column 1"}})"},
        {R"({"type":"response","id":"1","result":1})",
         R"({"type":"response","id":"","error":{"code":"unsupported","message":"the control socket takes requests"}})"},
        {R"({"type":"request","id":"2","method":"echo","params":[1]})", R"({"type":"response","id":"2","result":[1]})"},
        {R"({"type":"request","id":"3","method":"app.windows"})",
         R"({"type":"response","id":"3","error":{"code":"not_declared","message":"this product has no configuration to declare capabilities in"}})"},
        {R"({"type":"request","id":"4","method":"gatefixture.ping"})",
         R"({"type":"response","id":"4","result":"gatefixture.ping"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.line), c.answer) << c.line;

    std::unique_lock lock(seen->mutex);
    const auto events = seen->events;
    lock.unlock();
    ASSERT_EQ(events.size(), 3u) << "echo and unreadable lines are no activity";
    ASSERT_TRUE(std::holds_alternative<SessionStarted>(events[0]));
    const auto& refused = std::get<SessionActivity>(events[1]);
    EXPECT_EQ(refused.method, "app.windows");
    EXPECT_EQ(refused.error_code, "not_declared");
    EXPECT_EQ(refused.kind, ControlActivityKind::ReadOnly);
    const auto& extension = std::get<SessionActivity>(events[2]);
    EXPECT_EQ(extension.ns, "gatefixture");
    EXPECT_EQ(extension.error_code, std::nullopt);
    EXPECT_EQ(extension.kind, ControlActivityKind::Extension);
}

}  // namespace
}  // namespace orvane::control_runtime
