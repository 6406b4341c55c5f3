#include "orvane/host/framework.h"

#include <gtest/gtest.h>

#include "orvane/host/shell_host.h"
#include "orvane/host/static_declarations.h"

namespace orvane::host {
namespace {

// What the bootstrap sets once goes with the framework it went into: the next
// one starts empty and takes its own.
TEST(FrameworkOwner, TheOnceSetSlotsGoWithTheirFramework) {
    {
        const Framework first;
        set_default_window_size(800, 600);
        set_default_window_size(1024, 768);  // set once: the first stays
        EXPECT_EQ(default_window_size(), (WindowSize{800, 600}));
        ASSERT_TRUE(install_static_settings_targets(StaticSettingsTargets{}));
    }
    const Framework second;
    EXPECT_EQ(default_window_size(), std::nullopt);
    EXPECT_EQ(static_settings_targets(), nullptr);
    set_default_window_size(1024, 768);
    EXPECT_EQ(default_window_size(), (WindowSize{1024, 768}));
}

}  // namespace
}  // namespace orvane::host
