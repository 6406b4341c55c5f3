// The host's small adapter operations and its error mappings.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "host/error_mapping.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/platform/secure_store.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::cloud {
namespace {

using orvane::ovapp::OvAppError;
using orvane::platform::PlatformError;

class HostAdapter : public ::testing::Test {
protected:
    std::shared_ptr<CloudHostAdapter> adapter(std::shared_ptr<orvane::platform::SecureStore> store) {
        auto handle = std::make_shared<orvane::ovapp::PlatformHandle>();
        handle->data_dir = dir_.path() / "data";
        handle->cache_dir = dir_.path() / "cache";
        handle->app_id = "app.orvane.windows";
        return make_host_cloud_adapter(handle, nullptr, std::move(store));
    }
    ostrel::testing::TempDir dir_;
};

TEST_F(HostAdapter, SecretsAreOneStoreWithItsChecks) {
    auto host = adapter(std::make_shared<orvane::platform::MemorySecureStore>());
    auto absent = host->get_secret("k");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    EXPECT_TRUE(host->delete_secret("k"));

    ASSERT_TRUE(host->set_secret("k", ""));
    EXPECT_EQ(host->get_auth_secret("k").value_or(std::nullopt), std::optional<std::string>("")) << "empty is not absent";
    ASSERT_TRUE(host->set_auth_secret("k", "v"));
    EXPECT_EQ(host->get_secret("k").value_or(std::nullopt), std::optional<std::string>("v"));
    ASSERT_TRUE(host->delete_auth_secret("k"));
    EXPECT_FALSE(host->get_secret("k").value_or(std::nullopt));

    EXPECT_EQ(host->get_secret("").error(), ApiError::make("E_INVALID_ARG", "secure store key must not be empty"));
    EXPECT_TRUE(host->set_secret("big", std::string(2560, 'x')));
    EXPECT_EQ(host->set_secret("big", std::string(2561, 'x')).error(),
              ApiError::make("E_INVALID_ARG",
                             "secure store value exceeds the Credential Manager blob limit (2561 > 2560 bytes)"));
    const std::string long_key(32766 - std::string_view("app.orvane.windows/").size() + 1, 'k');
    EXPECT_EQ(host->get_secret(long_key).error().code, "E_INVALID_ARG");
    EXPECT_TRUE(host->get_secret(long_key.substr(1)));

    auto without_store = adapter(nullptr);
    EXPECT_EQ(without_store->get_secret("k").error(),
              ApiError::make("E_INTERNAL", "Platform error: secure store is not installed"));
}

TEST_F(HostAdapter, DirectoriesAndTheOperationsThatNeedAMiniApp) {
    auto host = adapter(std::make_shared<orvane::platform::MemorySecureStore>());
    EXPECT_EQ(host->app_state_dir(), dir_.path() / "data" / "app_state");
    EXPECT_EQ(host->cache_dir(), dir_.path() / "cache");
    EXPECT_EQ(host->present_cached_asset(dir_.path() / "cache" / "a.png").error(),
              ApiError::make("E_INTERNAL", "Cached asset presentation requires an ovapp context."));
    EXPECT_FALSE(host->home_ovapp_id()) << "no host configuration installed";
    EXPECT_EQ(host->device_fingerprint().error(),
              ApiError::make("E_INTERNAL", "Fingerprint unavailable: device_id_unavailable"))
        << "no orvaneId installed";
}

TEST_F(HostAdapter, TheDisplayLanguageIsStoredOrOnlyLogged) {
    auto host = adapter(std::make_shared<orvane::platform::MemorySecureStore>());
    std::filesystem::create_directories(dir_.path() / "data");
    host->set_display_language("fr-FR");
    std::ifstream saved(dir_.path() / "data" / "app_state" / "settings.json");
    std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("\"fr-FR\""), std::string::npos) << text;

    // A file where the settings folder should be makes the save fail.
    ostrel::testing::TempDir broken;
    std::ofstream(broken.path() / "data") << "not a folder";
    auto handle = std::make_shared<orvane::ovapp::PlatformHandle>();
    handle->data_dir = broken.path() / "data";
    auto failing = make_host_cloud_adapter(handle, nullptr, nullptr);
    orvane::log::testing::LogCapture log;
    failing->set_display_language("de");
    auto warnings = log.messages("orvane_cloud_client::host");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("[orvane-cloud] set display language de failed: ")) << warnings[0];
}

TEST(HostAdapterErrors, PlatformAndRuntimeFailuresMapOntoCodeTexts) {
    EXPECT_EQ(api_error_from_platform(PlatformError::invalid_parameter("bad key")), ApiError::make("E_INVALID_ARG", "bad key"));
    EXPECT_EQ(api_error_from_platform(PlatformError::not_supported("no")), ApiError::make("E_NOT_SUPPORTED", "no"));
    EXPECT_EQ(api_error_from_platform(PlatformError::platform("x")).code, "E_INTERNAL");
    EXPECT_EQ(api_error_from_platform(PlatformError::callback_dropped()),
              ApiError::make("E_INTERNAL", orvane::platform::to_string(PlatformError::callback_dropped())));

    EXPECT_EQ(api_error_from_ovapp(OvAppError::resource_not_found("f")), ApiError::make("E_NOT_FOUND", "f"));
    EXPECT_EQ(api_error_from_ovapp(OvAppError::invalid_parameter("p")), ApiError::make("E_INVALID_ARG", "p"));
    EXPECT_EQ(api_error_from_ovapp(OvAppError::unsupported_operation("u")), ApiError::make("E_NOT_SUPPORTED", "u"));
    EXPECT_EQ(api_error_from_ovapp(OvAppError::vesk_js_host("E_X", "boom", nlohmann::ordered_json{{"a", 1}})),
              ApiError::make("E_INTERNAL", "E_X: boom"));
    EXPECT_EQ(api_error_from_ovapp(OvAppError::runtime("r")), ApiError::make("E_INTERNAL", "Runtime error: r"));
}

}  // namespace
}  // namespace ostrel::cloud
