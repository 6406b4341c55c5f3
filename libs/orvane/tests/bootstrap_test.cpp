#include "orvane/host/bootstrap.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "orvane/app_context/app_context.h"
#include "orvane/host/deferred_start.h"
#include "orvane/host/extension_registry.h"
#include "orvane/host/static_declarations.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/navigation_routes.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/source_dir.h"

namespace orvane::host {
namespace {

namespace fs = std::filesystem;

WindowsAppConfig bootstrap_config_for(const fs::path& assets, const fs::path& root) {
    WindowsAppConfig config;
    config.assets_dir = assets;
    config.data_dir = root / "data";
    config.cache_dir = root / "cache";
    config.user_locale_name = "en-US";
    config.windows_app_id = "app.orvane.windows";
    config.product_name = "Ostrel";
    return config;
}

// An extension that records which operations the host called, in order, and
// can be told to contribute or fail.
class ScriptedExtension : public ProductExtension {
public:
    explicit ScriptedExtension(std::string name) : name_(std::move(name)) {}

    std::function<void(HostStaticDeclarations&)> on_declarations;
    std::optional<std::string> actions_error;
    std::optional<std::string> routes_error;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    void register_cli_commands(CliCommandNames&) override {}
    void before_host_bootstrap() override { record("before_host_bootstrap"); }
    void contribute_static_declarations(HostStaticDeclarations& declarations) override {
        record("contribute_static_declarations");
        if (on_declarations) on_declarations(declarations);
    }
    std::optional<std::string> install_native_settings_actions(NativeSettingsActionRegistry&) override {
        record("install_native_settings_actions");
        return actions_error;
    }
    std::optional<std::string> contribute_navigation_routes(std::vector<NavigationRoute>&) override {
        record("contribute_navigation_routes");
        return routes_error;
    }
    void start_extension() override { record("start_extension"); }
    void register_control_namespaces() override { record("register_control_namespaces"); }
    void resolve_app_resource_grants(AppResourceGrantRequest&) override {}
    void resolve_devtools_grants(DevtoolsGrantRequest&) override {}
    void after_browser_control_authority() override { record("after_browser_control_authority"); }
    void publish_command_locator() override { record("publish_command_locator"); }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::string name_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Runs the bootstrap on the sample assets in a child process (the bootstrap
// fills process-wide slots once) and prints its outcome on standard error.
void bootstrap_in_child(const std::function<void()>& register_extensions,
                        const std::function<std::string()>& report = {}) {
    ostrel::testing::TempDir state;
    register_extensions();
    const auto started = bootstrap_host(bootstrap_config_for(ostrel::testing::sample_assets(), state.path()));
    std::fprintf(stderr, "outcome: %s\n", started ? "started" : debug_string(started.error()).c_str());
    if (report) std::fprintf(stderr, "%s\n", report().c_str());
    std::fflush(stderr);
    _exit(0);
}

class BootstrapFatalSteps : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BootstrapFatalSteps, EachEndsStartUpWithItsMessage) {
    // A second Settings destination from an extension conflicts with app.json's.
    EXPECT_EXIT(bootstrap_in_child([] {
                    auto extension = std::make_shared<ScriptedExtension>("z");
                    extension->on_declarations = [](HostStaticDeclarations& declarations) {
                        app_context::NativeAction other;
                        other.action_id = "open-settings";
                        declarations.settings_targets.emplace_back("z-extension", other);
                    };
                    register_product_extension(extension);
                }),
                ::testing::ExitedWithCode(0),
                "outcome: Internal.*failed to validate static Settings target: conflicting Settings destinations "
                "from 'app.json' and 'z-extension'");

    // The first extension's native-action error stops the loop before the second.
    static std::shared_ptr<ScriptedExtension> second;
    EXPECT_EXIT(bootstrap_in_child(
                    [] {
                        auto first = std::make_shared<ScriptedExtension>("first");
                        first->actions_error = "boom";
                        second = std::make_shared<ScriptedExtension>("second");
                        register_product_extension(first);
                        register_product_extension(second);
                    },
                    [] {
                        const auto calls = second->calls();
                        const bool asked = std::find(calls.begin(), calls.end(), "install_native_settings_actions") !=
                                           calls.end();
                        return std::string(asked ? "second asked" : "second not asked");
                    }),
                ::testing::ExitedWithCode(0), "failed to install native Settings actions: boom.*\n.*second not asked");

    EXPECT_EXIT(bootstrap_in_child([] {
                    auto extension = std::make_shared<ScriptedExtension>("routes");
                    extension->routes_error = "bad route";
                    register_product_extension(extension);
                }),
                ::testing::ExitedWithCode(0), "navigation route: bad route");
}

// One process installs one configuration, so the failing and the succeeding
// start share a test, in that order.
TEST(BootstrapHost, FailsWithoutAppJsonThenStartsTheSampleHostInOrder) {
    auto extension = std::make_shared<ScriptedExtension>("product");
    register_product_extension(extension);
    ostrel::testing::TempDir empty_assets;
    ostrel::testing::TempDir state;

    const auto failed = bootstrap_host(bootstrap_config_for(empty_assets.path(), state.path()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), HostServiceError::internal("failed to load host app configuration"));
    EXPECT_EQ(extension->calls(), std::vector<std::string>{"before_host_bootstrap"});
    EXPECT_EQ(app_context::installed_app_config(), nullptr);
    EXPECT_FALSE(service::native_runtime());

    // A job submitted before the host is ready waits for the end of the bootstrap.
    std::promise<void> early_ran;
    submit_deferred_start_job([&early_ran] { early_ran.set_value(); });

    const auto started = bootstrap_host(bootstrap_config_for(ostrel::testing::sample_assets(), state.path()));
    ASSERT_TRUE(started) << debug_string(started.error());
    EXPECT_EQ(started->home_app_id, "app.ostrel.home");
    ASSERT_TRUE(started->manager);
    ASSERT_TRUE(started->native_browser_authority);
    EXPECT_EQ(extension->calls(),
              (std::vector<std::string>{"before_host_bootstrap", "before_host_bootstrap",
                                        "contribute_static_declarations", "register_control_namespaces",
                                        "install_native_settings_actions", "start_extension",
                                        "contribute_navigation_routes", "after_browser_control_authority",
                                        "publish_command_locator"}));

    // What the steps leave behind.
    ASSERT_NE(app_context::installed_app_config(), nullptr);
    EXPECT_EQ(app_context::installed_app_config()->product_name, "Ostrel");
    ASSERT_TRUE(service::native_runtime());
    EXPECT_EQ((*service::native_runtime())->data_dir, state.path() / "data");
    ASSERT_TRUE(static_settings_targets());
    EXPECT_TRUE(static_settings_targets()->effective_target.has_value());
    EXPECT_TRUE(native_browser_control_authority());
    EXPECT_TRUE(service::navigation_routes_installed());
    EXPECT_TRUE(ovapp::lookup_ovapp("app.ostrel.home")) << "the home mini-app runs";
    EXPECT_TRUE(fs::exists(state.path() / "data" / "orvane" / "ovapp-index.kvs"));

    // The queue was released; later jobs start at once.
    EXPECT_EQ(early_ran.get_future().wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    std::promise<void> late_ran;
    submit_deferred_start_job([&late_ran] { late_ran.set_value(); });
    EXPECT_EQ(late_ran.get_future().wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);

    // The start's tasks end here, as the host's stop ends them, while every
    // owner still stands: left to the owners' teardown, one ran into the
    // script API's state after it had gone.
    EXPECT_TRUE(ovapp::stop_shared_runtime(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace orvane::host
