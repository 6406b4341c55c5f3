#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvane/shell/runtime/shell_runtime_state.h"
#include "orvane/shell/runtime/state.h"

namespace orvane::shell::runtime {
namespace {

TEST(ShellRuntimeStateOwner, TheLatestOwnerHoldsTheStateUntilItEndsAndTheNextStartsEmpty) {
    {
        ShellRuntimeState owner;
        set_startup_browser_tab_id("tab-9");
        {
            // One built while the first lives serves until it goes.
            ShellRuntimeState inner;
            EXPECT_EQ(startup_browser_tab_id(), std::nullopt);
        }
        EXPECT_EQ(startup_browser_tab_id(), "tab-9");
    }
    // Once it has gone the calls reach the owner below it, not the ended one's state.
    EXPECT_NE(startup_browser_tab_id(), std::optional<std::string>("tab-9"));
    ShellRuntimeState next;
    EXPECT_EQ(startup_browser_tab_id(), std::nullopt);
}

}  // namespace
}  // namespace orvane::shell::runtime
