/*
 * Checks which surface is remembered for restoring when one main surface covers another. Each
 * cover step feeds the previous entry, the surface being covered and the new target into
 * group_restore_after_cover, so chains are built by passing each result on to the next step.
 */
#include "orvane/shell/runtime/group_main.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

class GroupMain : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        auto aside = running("app.side");
        // This placement sets app.side apart from app.a: covering its page starts no entry.
        aside.placement = 1;
        services->apps.emplace("app.side", aside);
        services->apps.emplace("app.a", running("app.a"));
    }
    std::optional<GroupRestoreEntry> cover(std::optional<GroupRestoreEntry> entry, std::optional<std::string> previous,
                                           std::string_view target) {
        // The entry is moved in and the updated one returned; callers must keep the result.
        return group_restore_after_cover(std::move(entry), previous, target);
    }
};

TEST_F(GroupMain, ACoveredMiniAppStaysTheEntryThroughAChainOfBrowserTabs) {
    const std::string a = "app.a:pages/index#p#1";
    const std::string b = "app.orvane.browser:/tabs/t1#1";
    const std::string c = "app.orvane.browser:/tabs/t2#1";
    auto entry = cover(std::nullopt, a, b);
    // Covering browser tab b keeps a as the surface to restore and changes only the target, giving
    // {a, c}.
    entry = cover(entry, b, c);
    EXPECT_EQ(entry, (GroupRestoreEntry{a, c}));

    // Mini-apps covering each other: the last one covered is the entry's.
    entry = cover(std::nullopt, "app.a:x#1", "app.b:x#1");
    entry = cover(entry, "app.b:x#1", "app.c:x#1");
    EXPECT_EQ(entry, (GroupRestoreEntry{"app.b:x#1", "app.c:x#1"}));
}

TEST_F(GroupMain, KeysThatAreNotOrdinaryStartNoEntry) {
    services->aside_panels = {"ov.aside-panel"};
    for (const std::string previous : {"ov.aside-panel", "app.side:pages/index#p#1", "app.orvane.browser:/tabs/t1#1"})
        EXPECT_EQ(cover(std::nullopt, previous, "app.a:x#1"), std::nullopt) << previous;
    EXPECT_EQ(cover(std::nullopt, std::nullopt, "app.a:x#1"), std::nullopt);
    // A surface that covers itself leaves nothing to restore.
    EXPECT_EQ(cover(std::nullopt, "app.a:x#1", "app.a:x#1"), std::nullopt);
    EXPECT_EQ(to_string(GroupMainPolicy::Cover), "Cover");
    EXPECT_EQ(to_string(GroupMainPolicy::Replace), "Replace");
}

}  // namespace
}  // namespace orvane::shell::runtime::test
