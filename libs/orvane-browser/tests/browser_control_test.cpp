#include "orvane/browser/browser_control.h"

#include <gtest/gtest.h>

#include "orvane/browser/control_authority.h"
#include "orvane/browser/testing/reset_hooks.h"
#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::browser {
namespace {

class BrowserControlRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_browser_control_registration();
        testing::reset_browser_native_control_authority();
    }
    void TearDown() override {
        testing::reset_browser_control_registration();
        testing::reset_browser_native_control_authority();
    }
    void hold_authority() {
        ASSERT_TRUE(install_browser_native_control_authority(
            std::make_shared<const NativeBrowserControlAuthority>(NativeBrowserControlAuthority{platform_})));
    }

    std::shared_ptr<const ovapp::PlatformHandle> platform_ = std::make_shared<ovapp::PlatformHandle>();
};

TEST_F(BrowserControlRegistration, RoutesAreCanonicalAndRefusedWhenInvalid) {
    hold_authority();
    ASSERT_TRUE(register_internal_browser_route("  Settings ", "pages/settings/index"));
    EXPECT_EQ(lookup_internal_route("settings"), "pages/settings/index");
    EXPECT_EQ(lookup_internal_route(" SETTINGS"), "pages/settings/index");
    EXPECT_FALSE(lookup_internal_route("history"));

    const std::pair<std::string, std::string> refused[] = {
        {"  ", "browser internal route must not be empty"},
        {" My Route ", "invalid browser internal route 'My Route'"},
        {"a/b", "invalid browser internal route 'a/b'"},
    };
    for (const auto& [route, message] : refused) {
        auto added = register_internal_browser_route(route, "pages/x");
        ASSERT_FALSE(added) << route;
        EXPECT_EQ(added.error().to_string(), message);
    }
    auto no_entry = register_internal_browser_route("history", "");
    ASSERT_FALSE(no_entry);
    EXPECT_EQ(no_entry.error().to_string(), "browser internal page entry asset must not be empty");
}

TEST_F(BrowserControlRegistration, EveryRegistrationNeedsTheLiveNativeHostAuthority) {
    const std::string refused = "trusted browser control operation requires live native host authority";
    EXPECT_EQ(register_internal_browser_route("settings", "pages/settings").error().to_string(), refused);
    EXPECT_EQ(register_browser_document_script("1;").error().to_string(), refused);

    hold_authority();
    ASSERT_TRUE(register_browser_document_script("1;"));
    platform_.reset();  // the native host went away
    EXPECT_EQ(register_browser_document_script("2;").error().to_string(), refused);
    ASSERT_EQ(browser_document_scripts().size(), 1u);
    EXPECT_EQ(*browser_document_scripts()[0], "1;");
}

TEST_F(BrowserControlRegistration, SealingEndsRegistration) {
    hold_authority();
    ASSERT_TRUE(register_internal_browser_route("settings", "pages/settings"));
    ASSERT_TRUE(seal_browser_control_registration());
    ASSERT_TRUE(seal_browser_control_registration());
    EXPECT_TRUE(browser_control_registration_sealed());
    EXPECT_EQ(register_internal_browser_route("history", "pages/history").error().to_string(),
              "browser control registration is sealed");
    EXPECT_EQ(register_browser_document_script("1;").error().to_string(), "browser control registration is sealed");
    EXPECT_EQ(lookup_internal_route("settings"), "pages/settings");
}

}  // namespace
}  // namespace orvane::browser
