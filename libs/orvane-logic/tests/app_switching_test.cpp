// Moving between mini-apps from logic: the call's argument checks, the
// caller's own id, an aside target refused before anything is asked, the
// opened target's page and query, and going back.
#include <string>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "orvane/logic/script_classes.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/update/version.h"

namespace orvane::logic {
namespace {

class AppSwitching : public testing::AppScriptTest {
protected:
    AppSwitching() : AppScriptTest("app.switch.caller") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        start_script();
    }
    // A running app whose bundle the store lists as installed.
    std::shared_ptr<ovapp::OvApp> start_installed(std::string_view app_id) {
        auto app = start_app(app_id);
        if (!app) return nullptr;
        ovapp::OvAppRecord record;
        record.ovappid = std::string(app_id);
        record.version = *orvane::update::parse_semantic_version("1.0.0");
        record.fingermark = ovapp::derive_fingermark(app_id, false);
        record.install_path = dir_.path() / "data" / "orvane" / "ovapps" / record.fingermark;
        EXPECT_TRUE(ovapp::write_installed_record(record));
        return app;
    }
    std::string thrown(const std::string& expression) {
        auto out = context_.eval("(() => { try { " + expression + "; return 'no throw'; } catch (e) { return e.name + ':' + e.code + ':' + e.message; } })()");
        return out ? out->as_string().value_or("?") : "eval failed: " + out.error().message;
    }
};

TEST_F(AppSwitching, ArgumentsAreCheckedInOrderBeforeAnythingOpens) {
    EXPECT_EQ(thrown("ov.navigateToApp({page: 'home'})"),
              "TypeError:E_MISSING_PROPERTY:Required field 'appid' is missing");
    EXPECT_EQ(thrown("ov.navigateToApp({appId: 'x', page: Symbol('p')})").rfind("TypeError:E_INVALID_ARG:Failed to convert field 'page': ", 0), 0u);
    const struct {
        const char* call;
        const char* outcome;
    } cases[] = {
        {"ov.navigateToApp({appId: 'app.x', page: 'home', path: 'pages/home'})",
         "err:Error:1002:path is not supported; pass the configured page name in page"},
        {"ov.navigateToApp({appId: 'app.x', page: '   '})", "err:Error:1002:page must be a non-empty configured page name"},
        {"ov.navigateToApp({appId: ''})", "err:Error:1002:navigateToApp requires appId"},
        // The caller itself: nothing else is looked at.
        {"ov.navigateToApp({appId: 'app.switch.caller', channel: 'Beta', targetVersion: 'x'})", "ok:undefined"},
        // ... except the page option, which comes first.
        {"ov.navigateToApp({appId: 'app.switch.caller', path: 'p'})",
         "err:Error:1002:path is not supported; pass the configured page name in page"},
        {"ov.navigateToApp({appId: 'app.x', channel: 'Draft'})", "err:Error:1002:invalid channel: Draft"},
        {"ov.navigateToApp({appId: '../escape'})", "err:Error:1003:ovapp '../escape' package not found (release)"},
    };
    for (const auto& c : cases) EXPECT_EQ(settle(c.call), c.outcome) << c.call;
}

TEST_F(AppSwitching, AnAsideTargetIsRefusedBeforeTheRegistryOrTheStore) {
    auto target = start_app("app.switch.aside");
    ASSERT_TRUE(target);
    target->set_session_state(ovapp::SessionState::Opened);
    ovapp::place_ovapp_aside(*app_, "app.switch.aside", "right");
    {
        auto state = target->lock_instance_state();
        state->role_lock = ovapp::SurfaceRole::Aside;
        state->surface_presented = true;
        state->options.surface_id = "app.switch.aside";
    }
    // A channel the opening would refuse shows that the refusal comes first.
    EXPECT_EQ(settle("ov.navigateToApp({appId: 'app.switch.aside', channel: 'nope'}).catch(e => "
                     "Promise.reject(Object.assign(new Error(e.name + '|' + e.code + '|' + e.message))))"),
              "err:Error:Error|E_SURFACE_CONFLICT|ovapp 'app.switch.aside' is already open as an aside; close it "
              "before navigating to it as a main");
}

TEST_F(AppSwitching, TheTargetOpensAtTheNamedPageWithItsQueryAndTheCallerGoesBack) {
    auto target = start_installed("app.switch.target");
    ASSERT_TRUE(target);
    EXPECT_EQ(settle("ov.navigateToApp({appId: 'app.switch.target', page: 'detail', query: {b: 2, a: 'x y'}})"),
              "ok:undefined");
    EXPECT_EQ(target->session_state(), ovapp::SessionState::Opened);
    EXPECT_EQ(target->lock_instance_state()->options.path, "pages/detail");
    EXPECT_EQ(target->lock_instance_state()->options.query, "a=x%20y&b=2");
    EXPECT_EQ(settle("ov.navigateToApp({appId: 'app.switch.target', page: 'nowhere'})"),
              "err:Error:1003:page name: nowhere");
    EXPECT_EQ(settle("ov.navigateBackApp()"), "ok:undefined");
}

TEST_F(AppSwitching, TheAppTellsItsOwnInformationAndOnlyAnUpdateManagerAppliesAnUpdate) {
    EXPECT_EQ(settle("JSON.stringify(ov.getAppInfo())"),
              R"(ok:{"appId":"app.switch.caller","name":"Shop","version":"1.0.0","channel":"release"})");
    const std::pair<const char*, const char*> receivers[] = {
        {"3", "TypeError:E_TYPE:Not JS Object"},
        {"undefined", "TypeError:E_TYPE:Not JS Object"},
        {"{}", "TypeError:E_TYPE:Not instance of orvane_logic::update::JSUpdateManager"},
        {"Object.create(JSUpdateManager.prototype)",
         "Error:E_INTERNAL:Failed to borrow for type orvane_logic::update::JSUpdateManager"},
    };
    for (const auto& [receiver, outcome] : receivers)
        EXPECT_EQ(thrown(std::string("JSUpdateManager.prototype.applyUpdate.call(") + receiver + ")"), outcome) << receiver;
    EXPECT_EQ(app_->session_state(), ovapp::SessionState::Closed) << "no restart was asked for";

    // A manager the host handed out restarts the calling app in place.
    auto manager = context_.wrap(std::make_shared<update::JSUpdateManager>());
    ASSERT_TRUE(manager);
    ASSERT_TRUE(context_.set_global("manager", *manager));
    // The runner is the manager's; this one only lets the transition start.
    ovapp::install_restart_runner([](std::shared_ptr<ovapp::OvApp>, ovapp::RestartRequest) {});
    app_->set_session_state(ovapp::SessionState::Opened);
    EXPECT_EQ(thrown("manager.applyUpdate()"), "no throw");
    ovapp::install_restart_runner({});
    EXPECT_EQ(app_->session_state(), ovapp::SessionState::Restarting);
}

}  // namespace
}  // namespace orvane::logic
