// The gate of host-wide members: the route table, the decision per caller
// and the checks as guarded functions run them from a logic context.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "authorization/logic_route.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/core/display_language.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

using ovapp::OvAppKind;
using ovapp::bridge::AppCaller;
using ovapp::bridge::AppSessionRole;
using ovapp::bridge::BrowserDocumentCaller;

// Plays the mini-app behind a logic context, with a fixed id and session and a kind chosen by the
// test. The gate looks this instance up through the context, derives the caller's role from its
// kind and then applies the policy of the route, so changing the kind is enough to change the
// decision.
class KindInstance final : public ovapp::appservice::LogicInstance {
public:
    explicit KindInstance(OvAppKind kind) : kind_(kind) {}
    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 7; }
    OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return terminated; }
    ovapp::appservice::ServiceSender service_sender() const override { return {}; }
    // Public so that a test can end the session after binding; session_terminated() reads it
    // afresh on each call.
    bool terminated = false;

private:
    std::string app_id_ = "app.route.test";
    OvAppKind kind_;
};

TEST(LogicRouteTable, FixedNamesAndPolicies) {
    std::set<std::string_view> names;
    std::size_t open_routes = 0;
    // The cast relies on the routes being numbered from 0 to kLogicRouteCount - 1 without a gap.
    for (std::size_t i = 0; i < kLogicRouteCount; ++i) {
        const auto route = static_cast<LogicRoute>(i);
        // The insert reports false for a name already in the set, so two routes sharing a name
        // fail here.
        EXPECT_TRUE(names.insert(logic_route_name(route)).second) << logic_route_name(route);
        if (logic_route_policy(route) == LogicRoutePolicy::AnyApp) ++open_routes;
    }
    // A route opened to or closed for ordinary apps changes this number, so such a change cannot
    // go unnoticed.
    EXPECT_EQ(open_routes, 8u);  // notification (5), banner (2), bringToFront
    // A sample of the table: these names also appear in the refusal text that scripts receive, so
    // a renamed route changes visible output.
    const std::vector<std::tuple<LogicRoute, std::string_view, LogicRoutePolicy>> rows = {
        {LogicRoute::HostExit, "ov.host.exit", LogicRoutePolicy::ControlAppOnly},
        {LogicRoute::HostAutostartSetEnabled, "ov.host.autostart.setEnabled", LogicRoutePolicy::ControlAppOnly},
        {LogicRoute::HostNotificationGetPermission, "ov.host.notification.getPermission", LogicRoutePolicy::AnyApp},
        {LogicRoute::HostBannerDismiss, "ov.host.banner.dismiss", LogicRoutePolicy::AnyApp},
        {LogicRoute::TraySetIcon, "ov.tray.setIcon", LogicRoutePolicy::ControlAppOnly},
        {LogicRoute::ShellSetAppDisplay, "ov.shell.setAppDisplay", LogicRoutePolicy::ControlAppOnly},
        {LogicRoute::ShellOpenAppHostTerminalSettings, "ov.shell.openApp.hostTerminalSettings",
         LogicRoutePolicy::ControlAppOnly},
        {LogicRoute::SurfaceBringToFront, "ov.surface.bringToFront", LogicRoutePolicy::AnyApp},
    };
    for (const auto& [route, name, policy] : rows) {
        EXPECT_EQ(logic_route_name(route), name);
        EXPECT_EQ(logic_route_policy(route), policy) << name;
    }
}

TEST(LogicRoutePolicyCheck, DecisionByCallerRole) {
    // Only the role is set, so nothing else can explain a different decision between the three app
    // callers.
    auto app = [](AppSessionRole role) {
        AppCaller caller;
        caller.role = role;
        return ovapp::bridge::HostCallContext(caller);
    };
    const auto ordinary = app(AppSessionRole::Ordinary);
    const auto control = app(AppSessionRole::ControlApp);
    const auto surface = app(AppSessionRole::ControlSurface);
    const ovapp::bridge::HostCallContext document = BrowserDocumentCaller{};
    struct Case {
        LogicRoute route;
        // True where the caller with that role is let through.
        bool ordinary, control, surface;
    };
    const std::vector<Case> cases = {
        {LogicRoute::HostExit, false, true, false},
        {LogicRoute::TraySetIcon, false, true, false},
        {LogicRoute::HostControlAppearanceGetPreference, false, true, false},
        {LogicRoute::HostNotificationShow, true, true, true},
        {LogicRoute::HostBannerShow, true, true, true},
        {LogicRoute::SurfaceBringToFront, true, true, true},
    };
    for (const auto& c : cases) {
        const auto name = logic_route_name(c.route);
        // The check returns the refused route, or nothing when the call may go on. The negation
        // therefore reads as "allowed".
        EXPECT_EQ(!check_logic_route_policy(ordinary, c.route), c.ordinary) << name;
        EXPECT_EQ(!check_logic_route_policy(control, c.route), c.control) << name;
        EXPECT_EQ(!check_logic_route_policy(surface, c.route), c.surface) << name;
        // A caller without a mini-app is refused by both policies.
        EXPECT_EQ(check_logic_route_policy(document, c.route), c.route) << name;
    }
}

class LogicRouteInContext : public testing::ScriptContextTest {
protected:
    // The caller has to keep the returned pointer for as long as the app should live, since the
    // context holds its app weakly. Binding again replaces the instance.
    std::shared_ptr<KindInstance> bind(OvAppKind kind) {
        auto instance = std::make_shared<KindInstance>(kind);
        ovapp::appservice::install_runtime_context(context_, instance);
        return instance;
    }
};

TEST_F(LogicRouteInContext, OrdinaryAppIsRefusedWithBusinessError3000) {
    auto instance = bind(OvAppKind::Regular);
    auto refused = authorize_logic_route(context_, LogicRoute::HostExit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "E_PERMISSION_DENIED");
    // The data must be present before it is read below; it carries the business code and the text
    // for the script.
    ASSERT_TRUE(refused.error().data);
    EXPECT_EQ((*refused.error().data)["bizCode"], 3000);
    EXPECT_EQ((*refused.error().data)["detail"], "ov.host.exit is only available in the Control app");
    // The same app passes on an open route, so the refusal above depends on the route and not on
    // the app being unknown.
    EXPECT_TRUE(authorize_logic_route(context_, LogicRoute::HostNotificationShow));
}

TEST_F(LogicRouteInContext, ControlAppPassesAndGetsItsCaller) {
    // The Home kind is the one that becomes the ControlApp role.
    auto instance = bind(OvAppKind::Home);
    auto caller = authorize_logic_route(context_, LogicRoute::HostExit);
    ASSERT_TRUE(caller) << caller.error().message;
    // The gate hands back the caller it has built, a variant; an app must arrive as AppCaller with
    // its id and role filled in.
    const auto* app = std::get_if<AppCaller>(&*caller);
    ASSERT_TRUE(app);
    EXPECT_EQ(*app->app_id, "app.route.test");
    EXPECT_EQ(app->role, AppSessionRole::ControlApp);
}

TEST_F(LogicRouteInContext, ControlSurfaceIsRefusedLikeAnOrdinaryApp) {
    // A control surface has a role of its own, which does not count as the Control app for these
    // routes.
    auto instance = bind(OvAppKind::ControlSurface);
    auto refused = authorize_logic_route(context_, LogicRoute::TraySetIcon);
    ASSERT_FALSE(refused);
    // The text is put together from the name of the route, so it differs from the ov.host.exit
    // refusal only in that part.
    EXPECT_EQ((*refused.error().data)["detail"], "ov.tray.setIcon is only available in the Control app");
}

TEST_F(LogicRouteInContext, EndedAppGetsTheLookupErrorNotTheRefusal) {
    // Nothing is bound yet, so the lookup itself fails and no policy is consulted.
    EXPECT_EQ(authorize_logic_route(context_, LogicRoute::HostExit).error().code, "E_INTERNAL") << "no mini-app";
    auto instance = bind(OvAppKind::Regular);
    // A Regular app would be refused on this route with E_PERMISSION_DENIED. Getting E_ABORT
    // instead shows that the session is checked before the policy.
    instance->terminated = true;
    auto failed = authorize_logic_route(context_, LogicRoute::HostExit);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "E_ABORT");
    EXPECT_EQ(failed.error().message, "OvApp session has been terminated");
}

TEST_F(LogicRouteInContext, PreferenceGettersForTheControlApp) {
    {
        // Lives only in this block, so the ordinary app is gone before the Control app is bound.
        // Both getters pass through the same gate as the routes above.
        auto ordinary = bind(OvAppKind::Regular);
        EXPECT_EQ(get_appearance_preference(context_).error().code, "E_PERMISSION_DENIED");
        EXPECT_EQ(get_display_language_preference(context_).error().code, "E_PERMISSION_DENIED");
    }
    auto control = bind(OvAppKind::Home);
    // "None" means that no override is stored, which scripts see as "auto".
    const std::vector<std::pair<ovapp::HostAppearanceOverride, const char*>> appearances = {
        {ovapp::HostAppearanceOverride::None, "auto"},
        {ovapp::HostAppearanceOverride::Light, "light"},
        {ovapp::HostAppearanceOverride::Dark, "dark"},
    };
    for (const auto& [stored, text] : appearances) {
        ovapp::write_host_appearance_override(stored);
        EXPECT_EQ(get_appearance_preference(context_).value_or("?"), text);
    }
    // The override outlives the test fixture, so it is put back for the tests that follow.
    ovapp::write_host_appearance_override(ovapp::HostAppearanceOverride::None);

    ASSERT_TRUE(ovapp::init_display_language(std::nullopt, "en_US.UTF-8"));
    // Without a stored preference the getter answers "auto" and not the language of the locale
    // passed to the init call.
    EXPECT_EQ(get_display_language_preference(context_).value_or("?"), "auto");
    // An explicit preference is returned as given and wins over the locale.
    ASSERT_TRUE(ovapp::init_display_language("de-DE", "en_US.UTF-8"));
    EXPECT_EQ(get_display_language_preference(context_).value_or("?"), "de-DE");
    // Clears the preference again, since it too is shared beyond this test.
    ASSERT_TRUE(ovapp::init_display_language(std::nullopt, "en_US.UTF-8"));
}

}  // namespace
}  // namespace orvane::logic
