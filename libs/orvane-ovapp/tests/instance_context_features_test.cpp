// The app's context feature table: one entry per logic context id.
#include <gtest/gtest.h>

#include "instance_test_support.h"
#include "orvane/ovapp/core/ovapp.h"

using namespace orvane::ovapp;

namespace {

class ContextFeatureTable : public orvane::ovapp::test::HostFixture {};

TEST_F(ContextFeatureTable, EntriesAreReplacedByIdAndRemovedOnce) {
    auto app = construct_ovapp("app.a", platform_, nullptr, false, OvAppKind::Regular);
    using Table = std::map<std::string, std::vector<std::string>, std::less<>>;
    EXPECT_TRUE(app->context_features().empty());
    app->enter_context_features("one", {"app.banner"});
    app->enter_context_features("two", {"app.banner", "surface.tab"});
    app->enter_context_features("one", {"app.autostart", "app.banner"});  // the same id replaces
    EXPECT_EQ(app->context_features(),
              (Table{{"one", {"app.autostart", "app.banner"}}, {"two", {"app.banner", "surface.tab"}}}));
    app->remove_context_features("one");
    app->remove_context_features("one");  // absent: no error
    app->remove_context_features("none");
    EXPECT_EQ(app->context_features(), (Table{{"two", {"app.banner", "surface.tab"}}}));
}

}  // namespace
