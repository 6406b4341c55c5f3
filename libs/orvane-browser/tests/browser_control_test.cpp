#include "orvane/browser/browser_control.h"

#include <gtest/gtest.h>

#include "orvane/browser/control_authority.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::browser {
namespace {

class BrowserControlRegistration : public ::testing::Test {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;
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
        {"  ", "Invalid parameter: browser internal route must not be empty"},
        {" My Route ", "Invalid parameter: invalid browser internal route 'My Route'"},
        {"a/b", "Invalid parameter: invalid browser internal route 'a/b'"},
    };
    for (const auto& [route, message] : refused) {
        auto added = register_internal_browser_route(route, "pages/x");
        ASSERT_FALSE(added) << route;
        EXPECT_EQ(added.error().to_string(), message);
    }
    auto no_entry = register_internal_browser_route("history", "");
    ASSERT_FALSE(no_entry);
    EXPECT_EQ(no_entry.error().to_string(), "Invalid parameter: browser internal page entry asset must not be empty");
}

TEST_F(BrowserControlRegistration, EveryRegistrationNeedsTheLiveNativeHostAuthority) {
    const std::string refused = "Unsupported operation: trusted browser control operation requires live native host authority";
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
              "Unsupported operation: browser control registration is sealed");
    EXPECT_EQ(register_browser_document_script("1;").error().to_string(),
              "Unsupported operation: browser control registration is sealed");
    EXPECT_EQ(lookup_internal_route("settings"), "pages/settings");
}

TEST_F(BrowserControlRegistration, InternalAddressesResolveToTheNewTabPageOrTheirRoute) {
    hold_authority();
    ASSERT_TRUE(register_internal_browser_route("settings", "pages/settings/index.html"));
    using K = InternalRoute::Kind;
    const std::pair<std::string_view, InternalRoute> cases[] = {
        {"orvane://NewTab/x?y#z", {K::NewTab, ""}},
        {"orvane://", {K::NewTab, ""}},
        {"ORVANE:newtab", {K::NewTab, ""}},
        {"orvane://Settings/general?tab=1", {K::Registered, "pages/settings/index.html"}},
        {"orvane://history", {K::Unregistered, ""}},
        {"https://settings/", {K::Unregistered, ""}},
    };
    for (const auto& [url, route] : cases) EXPECT_EQ(resolve_internal_url(url), route) << url;
    EXPECT_EQ(internal_route_name("orvane://SETTINGS#a"), "settings");
    EXPECT_FALSE(internal_route_name("orvane://newtab"));
    EXPECT_TRUE(is_new_tab_url("Orvane://NEWTAB/more"));
    EXPECT_FALSE(is_new_tab_url(" orvane://newtab"));

    // A registered "newtab" replaces the home page.
    ASSERT_TRUE(register_internal_browser_route("newtab", "pages/start.html"));
    EXPECT_EQ(resolve_internal_url("orvane://newtab"), (InternalRoute{K::Registered, "pages/start.html"}));
    EXPECT_EQ(resolve_internal_url("orvane://"), (InternalRoute{K::NewTab, ""}));
}

}  // namespace
}  // namespace orvane::browser
