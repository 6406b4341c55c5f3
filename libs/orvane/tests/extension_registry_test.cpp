#include "orvane/host/extension_registry.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fake_extension.h"

namespace orvane::host {
namespace {

using testing::FakeExtension;

std::ptrdiff_t index_of(const std::vector<std::shared_ptr<ProductExtension>>& list, const ProductExtension* e) {
    const auto it = std::ranges::find_if(list, [&](const auto& p) { return p.get() == e; });
    return it == list.end() ? -1 : it - list.begin();
}

TEST(ExtensionRegistry, KeepsRegistrationOrderAndIgnoresNull) {
    const auto before = snapshot_extensions().size();
    auto first = std::make_shared<FakeExtension>();
    auto second = std::make_shared<FakeExtension>();
    register_product_extension(first);
    register_product_extension(nullptr);
    register_product_extension(second);
    register_product_extension(first);  // no duplicate check

    const auto snapshot = snapshot_extensions();
    ASSERT_EQ(snapshot.size(), before + 3);
    EXPECT_EQ(snapshot[before].get(), first.get());
    EXPECT_EQ(snapshot[before + 1].get(), second.get());
    EXPECT_EQ(snapshot[before + 2].get(), first.get());
}

TEST(ExtensionRegistry, AnOperationMayTakeASnapshotAndRegister) {
    auto outer = std::make_shared<FakeExtension>();
    auto inner = std::make_shared<FakeExtension>();
    std::size_t seen_inside = 0;
    outer->on_register_cli_commands = [&](CliCommandNames&) {
        seen_inside = snapshot_extensions().size();
        register_product_extension(inner);
    };
    register_product_extension(outer);
    CliCommandNames names;
    for (const auto& e : snapshot_extensions()) e->register_cli_commands(names);  // the lock is not held here

    const auto after = snapshot_extensions();
    EXPECT_EQ(seen_inside + 1, after.size());
    EXPECT_LT(index_of(after, outer.get()), index_of(after, inner.get()));
}

}  // namespace
}  // namespace orvane::host
