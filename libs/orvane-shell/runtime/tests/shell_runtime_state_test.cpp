#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvane/shell/runtime/shell_runtime_state.h"
#include "orvane/shell/runtime/state.h"

namespace orvane::shell::runtime {
namespace {

TEST(ShellRuntimeStateOwner, TheFirstOwnerHoldsTheStateUntilItEndsAndTheNextStartsEmpty) {
    {
        ShellRuntimeState owner;
        set_startup_browser_tab_id("tab-9");
        {
            // A second one is not registered while the first lives.
            ShellRuntimeState second;
            EXPECT_EQ(startup_browser_tab_id(), "tab-9");
        }
        EXPECT_EQ(startup_browser_tab_id(), "tab-9");
    }
    // Without an owner the calls reach the library's own state, not the ended one's.
    EXPECT_NE(startup_browser_tab_id(), std::optional<std::string>("tab-9"));
    ShellRuntimeState next;
    EXPECT_EQ(startup_browser_tab_id(), std::nullopt);
}

}  // namespace
}  // namespace orvane::shell::runtime
