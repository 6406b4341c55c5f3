#include "orvane/service/host_services.h"

#include <memory>

#include <gtest/gtest.h>

#include "orvane/service/navigation.h"
#include "orvane/service/navigation_routes.h"
#include "orvane/service/native_runtime.h"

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

}  // namespace
}  // namespace orvane::service
