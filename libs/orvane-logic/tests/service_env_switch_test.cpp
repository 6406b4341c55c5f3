// Switching the service environment of the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "orvane/logic/service_env_switch.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/durable_faults.h"

namespace orvane::logic {
namespace {

namespace fs = std::filesystem;
using app_context::InstalledServiceEnv;
using app_context::ServiceEnv;
using app_context::ServiceEnvState;
constexpr auto Dev = ServiceEnv::Dev;
constexpr auto Prod = ServiceEnv::Prod;

std::optional<std::string> read_file(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServiceEnvSwitch : public ::testing::Test {
protected:
    fs::path file() const { return dir_.path() / "app_state" / "service-env.json"; }

    void store(std::string_view content) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << content;
    }
    void remove_file() { fs::remove_all(file()); }

    InstalledServiceEnv installed(ServiceEnv build, ServiceEnv current, std::vector<ServiceEnv> selectable) const {
        ServiceEnvState state;
        state.selectable_envs = std::move(selectable);
        state.build_env = build;
        state.current_env = current;
        state.next_launch_env = current;
        return {dir_.path(), state};
    }

    // No temporary or backup sibling is left behind.
    void expect_no_siblings() const {
        EXPECT_FALSE(fs::exists(dir_.path() / "app_state" / "service-env.json.tmp"));
        EXPECT_FALSE(fs::exists(dir_.path() / "app_state" / "service-env.json.bak"));
    }

    ostrel::testing::TempDir dir_;
};

constexpr std::string_view kDevOverride = "{\n  \"serviceEnv\": \"dev\"\n}";

TEST_F(ServiceEnvSwitch, TogglesToTheOtherEnvironmentThroughTheOverrideFile) {
    struct Case {
        const char* name;
        ServiceEnv build, current;
        std::vector<ServiceEnv> selectable;
        std::optional<std::string> stored;  // before
        std::optional<std::string> after;   // the file afterwards
        ServiceEnv next;
    };
    const Case cases[] = {
        {"prod build running prod writes dev", Prod, Prod, {Dev, Prod}, std::nullopt, std::string(kDevOverride), Dev},
        {"prod build running dev removes the override", Prod, Dev, {Dev, Prod}, std::string(kDevOverride), std::nullopt,
         Prod},
        {"dev build running prod removes the override", Dev, Prod, {Dev}, "{\"serviceEnv\":\"dev\"}", std::nullopt,
         Dev},
        {"a malformed file is replaced", Prod, Prod, {Dev, Prod}, "{not json", std::string(kDevOverride), Dev},
        {"a malformed file is removed", Prod, Dev, {Dev, Prod}, "[\"sideways\"]", std::nullopt, Prod},
        {"a file already right is left as it is", Prod, Prod, {Dev, Prod}, "{\"serviceEnv\": \" dev \"}",
         "{\"serviceEnv\": \" dev \"}", Dev},
        {"an unselectable stored value counts as none", Dev, Prod, {Dev}, "{\"serviceEnv\":\"prod\"}",
         "{\"serviceEnv\":\"prod\"}", Dev},
        {"removing a missing file succeeds", Prod, Dev, {Dev, Prod}, std::nullopt, std::nullopt, Prod},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_file();
        if (c.stored) store(*c.stored);
        auto state = toggle_service_env(installed(c.build, c.current, c.selectable));
        ASSERT_TRUE(state) << state.error().to_string();
        EXPECT_EQ(state->next_launch_env, c.next);
        EXPECT_EQ(state->current_env, c.current) << "the run keeps its environment";
        EXPECT_EQ(read_file(file()), c.after);
        expect_no_siblings();
    }
}

TEST_F(ServiceEnvSwitch, RefusalsLeaveTheFileAlone) {
    struct Case {
        ServiceEnv build, current;
        std::vector<ServiceEnv> selectable;
        const char* message;
    };
    const Case cases[] = {
        {Dev, Dev, {Dev, Prod}, "only a prod build can switch the service environment"},
        {Prod, Prod, {Dev}, "the build environment has no configured Orvane server"},
        {Prod, Prod, {Prod}, "service environment 'dev' is not configured in this build"},
        {Prod, Dev, {Dev}, "service environment 'prod' is not configured in this build"},
    };
    store("{\"serviceEnv\":\"dev\"}");
    for (const auto& c : cases) {
        auto state = toggle_service_env(installed(c.build, c.current, c.selectable));
        ASSERT_FALSE(state) << c.message;
        EXPECT_EQ(state.error().kind, app_context::ServiceEnvError::Kind::Invalid);
        EXPECT_EQ(state.error().to_string(), c.message);
        EXPECT_EQ(read_file(file()), "{\"serviceEnv\":\"dev\"}");
    }
}

TEST_F(ServiceEnvSwitch, FileFailuresNameTheActionAndPath) {
    // The state folder is a regular file: it cannot be created.
    std::ofstream(dir_.path() / "app_state") << "x";
    auto state = toggle_service_env(installed(Prod, Prod, {Dev, Prod}));
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, app_context::ServiceEnvError::Kind::Io);
    EXPECT_TRUE(state.error().to_string().starts_with("create " + (dir_.path() / "app_state").string() + ": "))
        << state.error().to_string();
    fs::remove(dir_.path() / "app_state");

    // A non-empty folder in the file's place cannot be removed.
    fs::create_directories(file() / "inside");
    state = toggle_service_env(installed(Prod, Dev, {Dev, Prod}));
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().to_string(), "remove " + file().string() + ": Directory not empty");

    // Writing moves it aside for the second try.
    state = toggle_service_env(installed(Prod, Prod, {Dev, Prod}));
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_EQ(read_file(file()), std::string(kDevOverride));
    EXPECT_FALSE(fs::exists(dir_.path() / "app_state" / "service-env.json.tmp"));
    EXPECT_FALSE(fs::exists(dir_.path() / "app_state" / "service-env.json.bak")) << "the folder moved aside is gone";
}

TEST(ServiceEnvSwitchInstalled, NeedsAnInstalledState) {
    auto state = toggle_service_env();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, app_context::ServiceEnvError::Kind::NotInitialized);
    EXPECT_EQ(state.error().to_string(), "service env is not initialized");
}

// A switch that fails at any durable step leaves the next start with the old or
// the new environment, never the build's default for a missing file.
TEST_F(ServiceEnvSwitch, EveryFailedDurableStepLeavesOldOrNewOverride) {
    ostrel::testing::fail_each_durable_step(
        [&] { store("{\"serviceEnv\": \"prod\"}"); },
        [&] { return toggle_service_env(installed(Prod, Prod, {Dev, Prod})).has_value(); },
        [&](int k, bool saved) {
            auto next = app_context::load_service_env(dir_.path());
            ASSERT_TRUE(next) << "step " << k << ": " << next.error().to_string();
            ASSERT_TRUE(next->has_value()) << "step " << k;
            if (saved) {
                EXPECT_EQ(**next, Dev) << "step " << k;
            }
        });
}

}  // namespace
}  // namespace orvane::logic
