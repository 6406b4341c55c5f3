#include "orvane/service/host_services.h"

#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/mini_apps.h"
#include "orvane/service/navigation.h"
#include "orvane/service/navigation_routes.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/preference_methods.h"

namespace orvane::service {
namespace {

// The free functions reach the latest owner built, and only while it lives:
// the one below serves again after it, and what each held goes with it.
TEST(HostServices, TheLatestOwnerIsReachedWhileItLives) {
    auto first_runtime = std::make_shared<NativeRuntime>();
    {
        HostServices first;
        install_native_runtime(first_runtime);
        NavigationRoute home;
        home.name = "home";
        ASSERT_TRUE(install_navigation_routes({home}).has_value());
        {
            HostServices second;
            EXPECT_FALSE(native_runtime().has_value());
            EXPECT_TRUE(install_navigation_routes({}).has_value()) << "the inner owner starts with no routes";
        }
        EXPECT_EQ(native_runtime().value(), first_runtime);
        EXPECT_TRUE(find_navigation_route("home").has_value());
    }
    HostServices next;
    EXPECT_FALSE(native_runtime().has_value());
    EXPECT_FALSE(navigation_routes_installed());
    EXPECT_TRUE(pending_activations()->empty());
}

// Each owner puts the preference routes into the mini-app owner of its time,
// so a later pair in the same process serves them too; a call after the
// owner's own registration finds them there and adds none (a duplicate would
// stop the process).
TEST(HostServices, EachOwnerRegistersThePreferenceRoutes) {
    constexpr std::string_view kRoutes[] = {
        "app.getAppearancePreference",      "app.setAppearancePreference",      "app.watchAppearancePreference",
        "app.getDisplayLanguagePreference", "app.setDisplayLanguagePreference", "app.watchDisplayLanguagePreference",
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ovapp::MiniApps mini_apps;
        ASSERT_FALSE(ovapp::find_host_method(kRoutes[0]).has_value()) << "a new mini-app owner starts without them";
        HostServices services;
        register_preference_host_methods();
        for (const auto route : kRoutes) EXPECT_TRUE(ovapp::find_host_method(route).has_value()) << route;
    }
}

}  // namespace
}  // namespace orvane::service
