// The script face of the service-environment switch: the description, the
// toggle's answer and errors, and the exit request after the file lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/service_env_members.h"
#include "script_context_fixture.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::logic::service_env_test {
namespace {

using app_context::InstalledServiceEnv;
using app_context::ServiceEnv;
using app_context::ServiceEnvError;
using app_context::ServiceEnvState;
constexpr auto Dev = ServiceEnv::Dev;
constexpr auto Prod = ServiceEnv::Prod;

ServiceEnvState state_of(ServiceEnv build, ServiceEnv current, std::vector<ServiceEnv> selectable,
                         ServiceEnv next = Prod) {
    ServiceEnvState state;
    state.selectable_envs = std::move(selectable);
    state.build_env = build;
    state.current_env = current;
    state.next_launch_env = next;
    return state;
}

class ServiceEnvMembers : public testing::ScriptContextTest {
protected:
    nlohmann::json json_of(const vesk::Result<vesk::Value>& value) {
        EXPECT_TRUE(value) << (value ? "" : value.error().message);
        if (!value) return nullptr;
        auto json = value->to_json();
        return json ? *json : nlohmann::json();
    }
    // The script's own JSON text, which keeps the property order.
    std::string stringify(const vesk::Result<vesk::Value>& value) {
        EXPECT_TRUE(value) << (value ? "" : value.error().message);
        if (!value || !context_.global().set("answer", *value)) return "?";
        return text_of("JSON.stringify(answer)");
    }
    std::filesystem::path file() const { return dir_.path() / "app_state" / "service-env.json"; }

    ostrel::testing::TempDir dir_;
};

TEST_F(ServiceEnvMembers, DescriptionSaysWhetherASwitchIsPossible) {
    struct Case {
        const char* name;
        ServiceEnvState state;
        bool can_toggle;
    };
    const Case cases[] = {
        {"prod build with both", state_of(Prod, Prod, {Dev, Prod}), true},
        {"prod build running dev", state_of(Prod, Dev, {Dev, Prod}), true},
        {"dev build", state_of(Dev, Dev, {Dev}, Dev), false},
        {"dev build running prod", state_of(Dev, Prod, {Dev, Prod}), false},
        {"prod build without dev", state_of(Prod, Prod, {Prod}), false},
        {"prod build without prod", state_of(Prod, Prod, {Dev}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_of(service_env_info(context_, c.state))["canToggle"], c.can_toggle);
    }
    // Properties in their order, the available list in the state's order.
    EXPECT_EQ(stringify(service_env_info(context_, state_of(Prod, Prod, {Dev, Prod}, Dev))),
              R"({"buildEnv":"prod","serviceEnv":"prod","nextLaunchEnv":"dev","available":["dev","prod"],)"
              R"("canToggle":true})");
}

TEST_F(ServiceEnvMembers, ToggleWritesTheFileAndRequestsTheExitWithTheLockReleased) {
    std::mutex* file_lock = app_context::lock_service_env_file().mutex();
    int exits = 0;
    bool lock_free_at_exit = false;
    std::optional<std::string> file_at_exit;
    const auto request = [&]() -> std::optional<std::string> {
        ++exits;
        if ((lock_free_at_exit = file_lock->try_lock())) file_lock->unlock();
        std::ifstream in(file());
        file_at_exit = std::string(std::istreambuf_iterator<char>(in), {});
        return std::nullopt;
    };
    const InstalledServiceEnv installed{dir_.path(), state_of(Prod, Prod, {Dev, Prod})};

    EXPECT_EQ(stringify(toggle_service_env_answer(context_, installed, request)),
              R"({"state":{"buildEnv":"prod","serviceEnv":"prod","nextLaunchEnv":"dev","available":["dev","prod"],)"
              R"("canToggle":true},"exitRequested":true})");
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(lock_free_at_exit);
    EXPECT_EQ(file_at_exit, "{\n  \"serviceEnv\": \"dev\"\n}");

    // The same target again: the file is already right, the exit is asked again.
    EXPECT_EQ(json_of(toggle_service_env_answer(context_, installed, request))["state"]["nextLaunchEnv"], "dev");
    EXPECT_EQ(exits, 2);

    // A run on dev goes back to the build's own environment: the override goes.
    const InstalledServiceEnv on_dev{dir_.path(), state_of(Prod, Dev, {Dev, Prod})};
    EXPECT_EQ(json_of(toggle_service_env_answer(context_, on_dev, request))["state"]["nextLaunchEnv"], "prod");
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ServiceEnvMembers, AFailedExitRequestIsReportedBesideTheAnswer) {
    const InstalledServiceEnv installed{dir_.path(), state_of(Prod, Prod, {Dev, Prod})};
    const auto answer = json_of(toggle_service_env_answer(context_, installed, [] { return std::string("no loop"); }));
    EXPECT_EQ(answer["exitRequested"], true);
    EXPECT_EQ(answer["exitError"], "no loop");
}

TEST_F(ServiceEnvMembers, RefusalsAndFileErrorsBecomeBusinessErrorsWithoutAnExit) {
    // A directory of the file's path is a file, so the override cannot be written.
    std::ofstream(dir_.path() / "blocked") << "x";
    struct Case {
        const char* name;
        std::expected<InstalledServiceEnv, ServiceEnvError> installed;
        const char* code;
        int biz_code;
        std::string detail_start;
    };
    const Case cases[] = {
        {"not initialised", std::unexpected(ServiceEnvError::not_initialized()), "E_INVALID_STATE", 4000,
         "service env is not initialized"},
        {"dev build on dev", InstalledServiceEnv{dir_.path(), state_of(Dev, Dev, {Dev}, Dev)}, "E_INVALID_ARG", 1002,
         "only a prod build can switch the service environment"},
        {"target not configured", InstalledServiceEnv{dir_.path(), state_of(Prod, Prod, {Prod})}, "E_INVALID_ARG",
         1002, "service environment 'dev' is not configured in this build"},
        {"file cannot be written", InstalledServiceEnv{dir_.path() / "blocked", state_of(Prod, Prod, {Dev, Prod})},
         "E_INTERNAL", 1005, "create " + (dir_.path() / "blocked" / "app_state").string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int exits = 0;
        auto failed = toggle_service_env_answer(context_, c.installed, [&]() -> std::optional<std::string> {
            ++exits;
            return std::nullopt;
        });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, c.code);
        ASSERT_TRUE(failed.error().data);
        EXPECT_EQ((*failed.error().data)["bizCode"], c.biz_code);
        EXPECT_TRUE((*failed.error().data)["detail"].get<std::string>().starts_with(c.detail_start))
            << (*failed.error().data)["detail"];
        EXPECT_EQ(exits, 0);
    }
}

}  // namespace
}  // namespace orvane::logic::service_env_test
