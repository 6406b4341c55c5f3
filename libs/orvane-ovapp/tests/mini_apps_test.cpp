// The owner of the runtime's process state: what a registered owner holds
// goes with it, and the state used without one is not the owner's.
#include <gtest/gtest.h>

#include <optional>

#include "orvane/ovapp/mini_apps.h"
#include "orvane/ovapp/session/surface_windows.h"

using namespace orvane::ovapp;

namespace {

bool mini_apps_has_record(const char* id) { return find_surface_window_record(id).has_value(); }

}  // namespace

// The state of an owner goes with it, and never reaches the one below it
// (here the one the test binary runs on).
TEST(MiniApps, AnOwnersStateGoesWithItAndNeverReachesTheOneBelow) {
    insert_surface_window_record("kept-without-owner", SurfaceWindowRecord{});
    {
        std::optional<MiniApps> first(std::in_place);
        EXPECT_FALSE(mini_apps_has_record("kept-without-owner"));
        insert_surface_window_record("first-owner", SurfaceWindowRecord{});
        {
            // One built while the first lives serves until it goes.
            MiniApps second;
            EXPECT_FALSE(mini_apps_has_record("first-owner"));
        }
        EXPECT_TRUE(mini_apps_has_record("first-owner"));
        first.reset();
        EXPECT_FALSE(mini_apps_has_record("first-owner"));
        MiniApps next;
        EXPECT_FALSE(mini_apps_has_record("first-owner"));
        EXPECT_FALSE(mini_apps_has_record("kept-without-owner"));
    }
    EXPECT_TRUE(mini_apps_has_record("kept-without-owner"));
    (void)take_surface_window_record("kept-without-owner");
}
