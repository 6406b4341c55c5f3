// The parts of MiniApps that its lower layers register on their own: they
// follow the owner that registered, and what outlives its owner stays whole.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/mini_apps.h"

using namespace orvane::ovapp;

namespace {

bool owner_parts_override_seen(const char* app_id) { return app_source_override(app_id).has_value(); }

}  // namespace

TEST(MiniAppsParts, TheCommonPartIsTheLatestOwnersAndNeverTheOneBelow) {
    set_app_source_override("app.parts.kept");
    {
        std::optional<MiniApps> first(std::in_place);
        EXPECT_FALSE(owner_parts_override_seen("app.parts.kept"));
        set_app_source_override("app.parts.first");
        {
            const MiniApps second;  // serves while it lives
            EXPECT_FALSE(owner_parts_override_seen("app.parts.first"));
        }
        EXPECT_TRUE(owner_parts_override_seen("app.parts.first"));
        first.reset();
        EXPECT_TRUE(owner_parts_override_seen("app.parts.kept"));
        EXPECT_FALSE(owner_parts_override_seen("app.parts.first"));
        const MiniApps next;
        EXPECT_FALSE(owner_parts_override_seen("app.parts.first"));
        EXPECT_FALSE(owner_parts_override_seen("app.parts.kept"));
    }
}

TEST(MiniAppsParts, ARefreshThatOutlivesItsOwnerGivesItsKeyBackToItsOwnSet) {
    std::unique_ptr<std::optional<RegistryRefreshGuard>> late;  // a guard cannot be assigned
    {
        const MiniApps first;
        late = std::make_unique<std::optional<RegistryRefreshGuard>>(begin_registry_refresh("app.parts.refresh"));
        ASSERT_TRUE(*late);
        EXPECT_FALSE(begin_registry_refresh("app.parts.refresh")) << "one refresh per app at a time";
    }
    const MiniApps next;
    auto fresh = begin_registry_refresh("app.parts.refresh");
    EXPECT_TRUE(fresh) << "the next owner's set starts empty";
    late.reset();  // the first owner's set, still alive, takes the key back
    EXPECT_FALSE(begin_registry_refresh("app.parts.refresh")) << "the next owner's key is still held";
}
