// A click on a sidebar action: the generation check, the refusals and what
// reaches the host.
#include <gtest/gtest.h>

#include "orvane/shell/shell_runtime.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::shell {
namespace {

// Notes each delivered click and accepts the rest without effect, so a test can tell a click that
// was refused from one that arrived.
class ActivationHost : public ShellHost {
public:
    std::vector<std::string> activated;
    std::expected<std::vector<ResolvedSidebarAction>, ShellError> resolve_sidebar_actions(
        std::uint64_t, const std::vector<SidebarAction>&) override {
        return std::vector<ResolvedSidebarAction>{};
    }
    std::expected<void, ShellError> push_sidebar_actions(const std::vector<ResolvedSidebarAction>&) override {
        return {};
    }
    std::expected<void, ShellError> push_pins(const std::vector<ShellPinTarget>&) override { return {}; }
    std::expected<void, ShellError> activate_sidebar_action(std::string_view id, std::uint64_t generation) override {
        // Id and generation are joined into one string, such as compose@2, so one comparison
        // checks both.
        activated.push_back(std::string(id) + "@" + std::to_string(generation));
        return {};
    }
};

class SidebarActivation : public ::testing::Test {
protected:
    // Runs once the members below are built, so the owner and the host already exist when the
    // state is installed.
    void SetUp() override {
        init_active_shell_state(dir.path(), LoadedShellState{}, host);
        SidebarAction compose{"compose", "Compose", "icons/c.svg", std::nullopt};
        SidebarAction archive{"archive", "Archive", "icons/a.svg", std::nullopt};
        archive.disabled = true;
        // Two changes: the list drawn now carries generation 2.
        auto runtime = active_shell_runtime().value();
        // Each call names the generation it expects and the one it sets: 0 to 1 with compose
        // alone, then 1 to 2 with archive added. A wrong expected number would be refused.
        ASSERT_TRUE(replace_shell_state_if_current(*runtime, 0, {compose}, 1, true).has_value());
        ASSERT_TRUE(replace_shell_state_if_current(*runtime, 1, {compose, archive}, 2, true).has_value());
    }
    ActiveShell active_shell;
    ostrel::testing::TempDir dir;
    std::shared_ptr<ActivationHost> host = std::make_shared<ActivationHost>();
};

TEST_F(SidebarActivation, ClicksReachTheHostWithTheCurrentGenerationOrAreRefused) {
    struct Case {
        std::string id;
        std::uint64_t generation;
        std::string refusal;  // empty: delivered
    };
    // The generation decides only when the id is not in the list: "gone" is stale at 1 but simply
    // not found at 2. Ids are trimmed first, so one made of blanks counts as empty.
    const Case cases[] = {
        {"compose", 2, ""},
        {"  compose ", 2, ""},
        {"compose", 1, ""},  // drawn for an older list that still has it
        {"gone", 1, "stale shell sidebar action generation 1; current generation is 2"},
        {"gone", 2, "shell sidebar action 'gone' was not found"},
        {"archive", 2, "shell sidebar action 'archive' is disabled"},
        {"   ", 2, "shell sidebar action id must not be empty"},
    };
    for (const auto& c : cases) {
        // The host is shared by the cases, so clicks from the previous one must be cleared first.
        host->activated.clear();
        const auto result = activate_sidebar_action(c.id, c.generation);
        if (c.refusal.empty()) {
            EXPECT_TRUE(result.has_value()) << c.id;
            // The host gets the trimmed id and the current generation, even when the click itself
            // carried generation 1.
            EXPECT_EQ(host->activated, std::vector<std::string>{"compose@2"}) << c.id;
        } else {
            ASSERT_FALSE(result.has_value()) << c.id;
            EXPECT_EQ(to_string(result.error()), c.refusal);
            EXPECT_TRUE(host->activated.empty()) << c.id;
        }
    }
}

TEST_F(SidebarActivation, AReplaceBuiltOnAnOldGenerationChangesNothing) {
    auto runtime = active_shell_runtime().value();
    // The runtime is at generation 2, so expecting 1 is refused. The empty list and the false flag
    // differ from the present state, so a partial change would show up in the checks below.
    const auto refused = replace_shell_state_if_current(*runtime, 1, {}, 2, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(to_string(refused.error()), "shell state changed concurrently (expected generation 1, found 2)");
    EXPECT_EQ(runtime->snapshot().sidebar_actions.size(), 2u);
    EXPECT_TRUE(runtime->snapshot().actions_declared);
}

// Uses no fixture on purpose of the check: SetUp would install a state, and here there must be no
// owner to reach.
TEST(SidebarActivationWithoutState, IsNotInitialized) {
    EXPECT_EQ(to_string(activate_sidebar_action("compose", 0).error()), "shell runtime is not initialized");
}

}  // namespace
}  // namespace orvane::shell
