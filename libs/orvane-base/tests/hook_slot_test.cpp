#include "orvane/base/hook_slot.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::base::HookSlot;

// install replaces; install_if_empty keeps the first and leaves the offer alone.
TEST(HookSlot, InstallReplacesInstallIfEmptyKeepsTheFirst) {
    HookSlot<const int> slot;
    EXPECT_EQ(slot.get(), nullptr);
    auto first = std::make_shared<const int>(1);
    EXPECT_TRUE(slot.install_if_empty(first));
    auto second = std::make_shared<const int>(2);
    EXPECT_FALSE(slot.install_if_empty(second));
    EXPECT_EQ(slot.get(), first);
    EXPECT_EQ(second.use_count(), 1);  // not kept by the slot

    slot.install(second);
    EXPECT_EQ(slot.get(), second);
    EXPECT_EQ(first.use_count(), 1);  // the replaced one is let go
    slot.install(nullptr);
    EXPECT_TRUE(slot.install_if_empty(first));
}

}  // namespace
