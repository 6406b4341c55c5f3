// The preference host methods over settings.json: answers, stored words and
// the refusals of the set routes.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/preference_methods.h"
#include "orvane/settings/settings.h"
#include "preference_fixture.h"

namespace orvane::service {
namespace {

ovapp::HostMethodResult call(std::string_view key, std::optional<std::string> params) {
    const auto route = ovapp::find_host_method(key);
    if (!route) return std::unexpected(ovapp::OvAppError::resource_not_found(std::string(key)));
    return (*route->handler)(params);
}

std::string error_text(const ovapp::HostMethodResult& result) {
    return result.has_value() ? std::string("(no error)") : ovapp::to_string(result.error());
}

class PreferenceMethodsTest : public PreferenceHostTest {
protected:
    settings::Settings stored() const { return settings::load_settings(dir_.path() / "data").value(); }
};

TEST_F(PreferenceMethodsTest, AllSixAreOpenToBrowserPagesAndTheControlApp) {
    for (const char* key : {"app.getAppearancePreference", "app.setAppearancePreference",
                            "app.watchAppearancePreference", "app.getDisplayLanguagePreference",
                            "app.setDisplayLanguagePreference", "app.watchDisplayLanguagePreference"}) {
        EXPECT_EQ(ovapp::bridge_route_audience(key), ovapp::BridgeRouteAudience::ControlAppOrBrowserOnly) << key;
    }
    // A browser document's listing (key order): the watches stream.
    const auto keys = ovapp::host_routes_for(ovapp::bridge::BrowserDocumentCaller{}).methods;
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& entry : keys)
        if (entry.first.find("Preference") != std::string::npos) ours.push_back(entry);
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                        {"app.getAppearancePreference", "call"},
                        {"app.getDisplayLanguagePreference", "call"},
                        {"app.setAppearancePreference", "call"},
                        {"app.setDisplayLanguagePreference", "call"},
                        {"app.watchAppearancePreference", "stream"},
                        {"app.watchDisplayLanguagePreference", "stream"},
                    }));
    // The Control app may use them all, an ordinary mini-app none.
    ovapp::bridge::AppCaller ordinary;
    ovapp::bridge::AppCaller control;
    control.role = ovapp::bridge::AppSessionRole::ControlApp;
    for (const auto& [key, mode] : ours) {
        EXPECT_TRUE(ovapp::find_host_method(key, control)) << key;
        EXPECT_FALSE(ovapp::find_host_method(key, ordinary)) << key;
    }
}

TEST_F(PreferenceMethodsTest, AppearanceIsStoredAndReadBack) {
    EXPECT_EQ(call("app.getAppearancePreference", std::string("not json")), R"("auto")");
    EXPECT_EQ(call("app.setAppearancePreference", std::string(R"({"preference":"dark"})")), R"("dark")");
    EXPECT_EQ(stored().host_appearance, "dark");
    EXPECT_EQ(call("app.getAppearancePreference", std::nullopt), R"("dark")");
    // The array form of the record holds the value alone.
    EXPECT_EQ(call("app.setAppearancePreference", std::string(R"(["light"])")), R"("light")");
    EXPECT_EQ(call("app.getAppearancePreference", std::nullopt), R"("light")");
}

TEST_F(PreferenceMethodsTest, DisplayLanguageIsCanonicalOrAuto) {
    EXPECT_EQ(call("app.getDisplayLanguagePreference", std::nullopt), R"("auto")");
    EXPECT_EQ(call("app.setDisplayLanguagePreference", std::string(R"({"preference":"DE-de"})")),
              R"("de-DE")");
    EXPECT_EQ(stored().display_language, "de-DE");
    EXPECT_EQ(call("app.getDisplayLanguagePreference", std::nullopt), R"("de-DE")");
    EXPECT_EQ(call("app.setDisplayLanguagePreference", std::string(R"({"preference":"  AUTO "})")),
              R"("auto")");
    EXPECT_EQ(stored().display_language, std::nullopt);
}

TEST_F(PreferenceMethodsTest, SetRefusalsChangeNothing) {
    struct Case {
        const char* key;
        std::optional<std::string> params;
        const char* error;
    };
    const Case cases[] = {
        {"app.setAppearancePreference", std::nullopt, "Invalid parameter: Missing input"},
        {"app.setAppearancePreference", "{}", "Invalid parameter: Invalid input JSON: missing field `preference` at line 1 column 2"},
        {"app.setAppearancePreference", R"({"preference":"Dark"})",
         "Invalid parameter: Invalid input JSON: unknown variant `Dark`, expected one of `auto`, `light`, `dark` at line 1 column 20"},
        {"app.setAppearancePreference", R"({"preference":"dark","x":1})",
         "Invalid parameter: Invalid input JSON: unknown field `x`, expected `preference` at line 1 column 24"},
        {"app.setDisplayLanguagePreference", std::nullopt, "Invalid parameter: Missing input"},
        {"app.setDisplayLanguagePreference", R"({"preference":"  "})",
         "Invalid parameter: Invalid input JSON: language tag must not be empty at line 1 column 18"},
        {"app.setDisplayLanguagePreference", R"({"preference":"en_US"})",
         "Invalid parameter: Invalid input JSON: invalid BCP-47 language tag 'en_US': not a well-formed language tag at line 1 column 21"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(call(c.key, c.params)), c.error) << c.key;
    EXPECT_FALSE(std::filesystem::exists(settings::settings_file_path(dir_.path() / "data")));
}

class PreferenceMethodsBeforeStartUp : public PreferenceMethodsTest {
protected:
    PreferenceMethodsBeforeStartUp() { started_ = false; }
};

TEST_F(PreferenceMethodsBeforeStartUp, WithoutRuntimeGetsDefaultAndSetsFail) {
    EXPECT_EQ(native_runtime().error(), (app_context::AppContextError{app_context::AppContextError::Kind::NotInitialized,
                                                                      "Orvane native runtime is not initialized"}));
    EXPECT_EQ(call("app.getAppearancePreference", std::nullopt), R"("auto")");
    EXPECT_EQ(call("app.getDisplayLanguagePreference", std::nullopt), R"("auto")");
    EXPECT_EQ(error_text(call("app.setAppearancePreference", std::string(R"({"preference":"dark"})"))),
              "Runtime error: platform runtime is not initialized");
    EXPECT_EQ(error_text(call("app.setDisplayLanguagePreference", std::string(R"({"preference":"en"})"))),
              "Runtime error: SDK has not been initialized");
}

TEST_F(PreferenceMethodsTest, UnwritableSettingsFolderIsARuntimeError) {
    // A file where the app_state folder should be.
    std::filesystem::create_directories(dir_.path() / "data");
    std::ofstream(dir_.path() / "data" / "app_state") << "x";
    const auto result = call("app.setAppearancePreference", std::string(R"({"preference":"dark"})"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ovapp::OvAppError::Kind::Runtime);
    EXPECT_NE(error_text(result).find("I/O error"), std::string::npos) << error_text(result);
}

}  // namespace
}  // namespace orvane::service
