// The `ov` global as mini-app logic sees it: installed by the real script
// runtime host into every new logic context, before the logic entry runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/logic/capabilities.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/bootstrap.h"
#include "orvane/ovapp/appservice/logic_worker.h"
#include "orvane/ovapp/appservice/script_api_installer.h"
#include "ostrel/testing/temp_dir.h"
#include "vesk/runtime.h"

namespace orvane::logic {
namespace {

using namespace std::chrono_literals;
using ovapp::appservice::LogicSource;
using ovapp::OvAppKind;

// An instance that has nothing but logic: its entry is `logic.js` in `dir`.
class LogicOnlyInstance final : public ovapp::appservice::LogicInstance {
public:
    LogicOnlyInstance(OvAppKind kind, std::filesystem::path dir) : kind_(kind), dir_(std::move(dir)) {}

    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 1; }
    OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    ovapp::appservice::ServiceSender service_sender() const override { return {}; }
    LogicSource logic_source() const override {
        LogicSource source;
        source.entry = "logic.js";
        source.bundle_dir = dir_;
        return source;
    }
    void submit_page_patch(const ovapp::appservice::PageRef&, std::string, ovapp::appservice::SetDataDone done) override {
        done(ovapp::appservice::SetDataStatus::Acked);
    }

private:
    std::string app_id_ = "app.logic.test";
    OvAppKind kind_;
    std::filesystem::path dir_;
};

// A script worker on the test thread.
class LogicWorkerOnTestThread {
public:
    LogicWorkerOnTestThread() {
        auto created = vesk::Runtime::create();
        EXPECT_TRUE(created);
        runtime_ = std::move(*created);
        worker_.runtime = runtime_.get();
    }
    ~LogicWorkerOnTestThread() {
        if (worker_.logic_context) run(ovapp::appservice::teardown_logic_context(worker_.logic_context));
        worker_.logic_context.release();
    }

    // The host's whole bootstrap of the instance's logic context.
    bool prepare(std::shared_ptr<ovapp::appservice::LogicInstance> instance) {
        return run(ovapp::appservice::prepare_logic_context(worker_, std::move(instance))) && worker_.logic_context;
    }

    nlohmann::json read(std::string_view source) {
        auto value = worker_.logic_context.eval(source);
        EXPECT_TRUE(value) << source << " threw " << (value ? "" : vesk::to_string(value.error()));
        if (!value || value->is_undefined()) return nullptr;
        auto json = value->to_json();
        return json ? *json : nlohmann::json();
    }

private:
    bool run(asio::awaitable<void> task) {
        bool done = false;
        asio::co_spawn(runtime_->io(), std::move(task), [&done](std::exception_ptr) { done = true; });
        return runtime_->run_until([&] { return done; }, 10s);
    }

    std::unique_ptr<vesk::Runtime> runtime_;
    ovapp::appservice::LogicWorker worker_;
};

// The bootstrap's hand-off, once for this test binary.
void hand_installer_to_runtime_host() {
    static const bool handed = [] {
        ovapp::set_script_api_installer(install_ov_api);
        return true;
    }();
    (void)handed;
}

TEST(OvApiInstallation, EveryKindOfLogicContextSeesOvBeforeItsLogicRuns) {
    hand_installer_to_runtime_host();
    ostrel::testing::TempDir dir;
    // A top-level `var` as well: the global object must stay open for it.
    std::ofstream(dir.path() / "logic.js") << "var seenAtStart = {data: ov.env.USER_DATA_PATH, "
                                              "cache: ov.env.USER_CACHE_PATH, env: ov.host.env};";
    const nlohmann::json expected = {{"data", "ov://userdata"}, {"cache", "ov://usercache"}, {"env", "prod"}};
    for (const auto kind : {OvAppKind::Regular, OvAppKind::Home, OvAppKind::ControlSurface}) {
        SCOPED_TRACE(static_cast<int>(kind));
        LogicWorkerOnTestThread worker;
        ASSERT_TRUE(worker.prepare(std::make_shared<LogicOnlyInstance>(kind, dir.path())));
        EXPECT_EQ(worker.read("seenAtStart"), expected);
        EXPECT_EQ(worker.read("[ov.supports('app.banner'), ov.supports('terminal'), ov.supports.length]"),
                  nlohmann::json({true, false, 1}));
        // Nothing under `ov` is frozen: a script may replace and delete members.
        EXPECT_EQ(worker.read("ov.env.USER_DATA_PATH = 'x'; delete ov.host.env; "
                              "[ov.env.USER_DATA_PATH, 'env' in ov.host, Object.isFrozen(ov)]"),
                  nlohmann::json({"x", false, false}));
    }
}

// install_ov_api on a bare context whose `ov` the test sets up.
class BareContext : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = vesk::Runtime::create();
        ASSERT_TRUE(created);
        runtime_ = std::move(*created);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context);
        context_ = std::move(*context);
    }
    void TearDown() override {
        context_.release();
        runtime_.reset();
    }

    nlohmann::json read(std::string_view source) {
        auto value = context_.eval(source);
        EXPECT_TRUE(value) << source;
        auto json = value ? value->to_json() : vesk::Result<nlohmann::json>(nlohmann::json());
        return json ? *json : nlohmann::json();
    }

    // For a child process that installs its own configuration.
    static app_context::AppConfig minimal_config() {
        app_context::AppConfig config;
        config.product_name = "Test";
        config.product_version = "1.0.0";
        config.home_app_id = "app.home";
        return config;
    }

    std::unique_ptr<vesk::Runtime> runtime_;
    vesk::Context context_;
};

TEST_F(BareContext, WithoutAnOvObjectNothingIsInstalled) {
    for (const auto* setup : {"delete globalThis.ov", "globalThis.ov = 'text'"}) {
        ASSERT_TRUE(context_.eval(setup));
        auto done = install_ov_api(context_);
        ASSERT_FALSE(done) << setup;
        EXPECT_EQ(done.error().code, "E_INTERNAL");
        EXPECT_EQ(done.error().message, "global 'ov' is not an object");
    }
}

TEST_F(BareContext, ExistingNamespaceObjectsAreKeptAndOthersReplaced) {
    ASSERT_TRUE(context_.eval("globalThis.ov = {env: 5, host: {mine: 1}}"));
    ASSERT_TRUE(install_ov_api(context_));
    EXPECT_EQ(read("[typeof ov.env, ov.env.USER_CACHE_PATH, ov.host.mine, ov.host.env]"),
              nlohmann::json({"object", "ov://usercache", 1, "prod"}));
    // A second run assigns the constants again.
    ASSERT_TRUE(context_.eval("ov.env.USER_CACHE_PATH = 'changed'"));
    ASSERT_TRUE(install_ov_api(context_));
    EXPECT_EQ(read("ov.env.USER_CACHE_PATH"), "ov://usercache");
}

TEST_F(BareContext, HostEnvIsDevOnlyForADevConfiguration) {
    ASSERT_TRUE(context_.eval("globalThis.ov = {}"));
    ASSERT_TRUE(install_ov_api(context_));
    EXPECT_EQ(read("ov.host.env"), "prod") << "no configuration installed";

    // The configuration is installed once per process: check "dev" in a child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto config = minimal_config();
            config.env = app_context::ServiceEnv::Dev;
            if (!app_context::install_app_config(config)) std::_Exit(2);
            if (!install_ov_api(context_)) std::_Exit(3);
            std::_Exit(read("ov.host.env") == "dev" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BareContext, SupportedFeaturesAreDecidedOncePerContextFromTheConfiguration) {
    ASSERT_TRUE(context_.eval("globalThis.ov = {}"));
    ASSERT_TRUE(install_ov_api(context_));
    EXPECT_EQ(read("[ov.supports('app.banner'), ov.supports('app.notification')]"), nlohmann::json({true, false}));
    auto first = supported_features(context_);
    ASSERT_TRUE(first);
    // A second run keeps the set and does not put `supports` back.
    ASSERT_TRUE(context_.eval("delete ov.supports"));
    ASSERT_TRUE(install_ov_api(context_));
    EXPECT_EQ(supported_features(context_), first);
    EXPECT_EQ(read("'supports' in ov"), false);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto config = minimal_config();
            config.capabilities.emplace();
            config.capabilities->notifications = config.capabilities->browser = true;
            if (!app_context::install_app_config(config)) std::_Exit(2);
            app_context::install_host_feature_flags({.browser = true, .proxy = false, .terminal = false});
            auto fresh = runtime_->new_context();
            if (!fresh || !fresh->eval("globalThis.ov = {}") || !install_ov_api(*fresh)) std::_Exit(3);
            auto answer = fresh->eval("[ov.supports('app.notification'), ov.supports('surface.tab'), "
                                      "ov.supports('app.proxy')].join()");
            std::_Exit(answer && answer->as_string() == "true,true,false" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::logic
