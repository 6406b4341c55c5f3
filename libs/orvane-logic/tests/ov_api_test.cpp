// The `ov` global as mini-app logic sees it: installed by the real script
// runtime host into every new logic context, before the logic entry runs.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/logic/capabilities.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/script_classes.h"
#include "context_registries.h"
#include "update/update_manager.h"
#include "orvane/logic/update_offers.h"
#include "orvane/ovapp/appservice/bootstrap.h"
#include "orvane/ovapp/appservice/logic_worker.h"
#include "orvane/ovapp/appservice/script_api_installer.h"
#include "feature_table_instance.h"
#include "ostrel/testing/source_dir.h"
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
    // A fixed id is enough here, since a LogicWorkerOnTestThread prepares one instance and each
    // test builds its own workers.
    std::uint64_t session_id() const override { return 1; }
    OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    ovapp::appservice::ServiceSender service_sender() const override { return {}; }
    // Gives the bootstrap a file name plus the directory to find it in, not script text. Tests
    // therefore write `logic.js` into that directory before they call prepare(), even when the
    // script is empty.
    LogicSource logic_source() const override {
        LogicSource source;
        source.entry = "logic.js";
        source.bundle_dir = dir_;
        return source;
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
        // The worker gets a plain pointer, while runtime_ keeps the ownership. runtime_ is
        // declared before worker_, so it is destroyed after it and the pointer stays valid for the
        // worker's whole life.
        worker_.runtime = runtime_.get();
    }
    // Teardown is a coroutine and makes progress only while the runtime's loop is pumped, so it
    // has to finish here, before the members are destroyed. A worker whose prepare() never made a
    // context skips it.
    ~LogicWorkerOnTestThread() {
        if (worker_.logic_context) run(ovapp::appservice::teardown_logic_context(worker_.logic_context));
        worker_.logic_context.release();
    }

    // The host's whole bootstrap of the instance's logic context.
    bool prepare(std::shared_ptr<ovapp::appservice::LogicInstance> instance) {
        // Both halves are needed. run() only says that the bootstrap finished within the wait
        // limit, and it drops an exception the task ended with, so the presence of a logic context
        // is what shows that the bootstrap succeeded.
        return run(ovapp::appservice::prepare_logic_context(worker_, std::move(instance))) && worker_.logic_context;
    }

    const vesk::Context& context() const { return worker_.logic_context; }

    // Evaluates `source` and returns its value as JSON. Null has several meanings: the script
    // threw (which also records a test failure), it returned undefined, or its value has no JSON
    // form. An expectation that compares with null could not tell these apart.
    nlohmann::json read(std::string_view source) {
        auto value = worker_.logic_context.eval(source);
        EXPECT_TRUE(value) << source << " threw " << (value ? "" : vesk::to_string(value.error()));
        if (!value || value->is_undefined()) return nullptr;
        auto json = value->to_json();
        return json ? *json : nlohmann::json();
    }

private:
    // Starts the task on the runtime's own loop and pumps that loop on the calling thread until
    // the completion handler sets `done`. The handler ignores the exception pointer, so true means
    // "finished", not "succeeded"; false means that the wait limit ran out.
    bool run(asio::awaitable<void> task) {
        bool done = false;
        asio::co_spawn(runtime_->io(), std::move(task), [&done](std::exception_ptr) { done = true; });
        return runtime_->run_until([&] { return done; }, ostrel::testing::kWaitLimit);
    }

    std::unique_ptr<vesk::Runtime> runtime_;
    ovapp::appservice::LogicWorker worker_;
};

// The bootstrap's hand-off, once for this test binary.
void hand_installer_to_runtime_host() {
    // The initialiser of a function-local static runs on the first call only, so each test can
    // call this function without depending on which other tests ran before it or on their order.
    static const bool handed = [] {
        ovapp::set_script_api_installer(install_ov_api);
        return true;
    }();
    (void)handed;
}

// The script copies values out of `ov` in its first statement. Had `ov` been installed after the
// entry ran, that statement would have thrown and `seenAtStart` would not hold the expected
// object, so the comparison proves the order and not just the values.
TEST(OvApiInstallation, EveryKindOfLogicContextSeesOvBeforeItsLogicRuns) {
    hand_installer_to_runtime_host();
    ostrel::testing::TempDir dir;
    // A top-level `var` as well: the global object must stay open for it.
    std::ofstream(dir.path() / "logic.js") << "var seenAtStart = {data: ov.env.USER_DATA_PATH, "
                                              "cache: ov.env.USER_CACHE_PATH, env: ov.host.env};";
    // `env` is "prod" because this process has no app configuration installed; the tests that need
    // one install it in a child process.
    const nlohmann::json expected = {{"data", "ov://userdata"}, {"cache", "ov://usercache"}, {"env", "prod"}};
    for (const auto kind : {OvAppKind::Regular, OvAppKind::Home, OvAppKind::ControlSurface}) {
        SCOPED_TRACE(static_cast<int>(kind));
        LogicWorkerOnTestThread worker;
        ASSERT_TRUE(worker.prepare(std::make_shared<LogicOnlyInstance>(kind, dir.path())));
        EXPECT_EQ(worker.read("seenAtStart"), expected);
        // `supports.length` is the number of parameters the function declares, here one.
        // 'terminal' is a feature name that this context was not given, so the answer is false and
        // not an error.
        EXPECT_EQ(worker.read("[ov.supports('app.banner'), ov.supports('terminal'), ov.supports.length]"),
                  nlohmann::json({true, false, 1}));
        // Nothing under `ov` is frozen: a script may replace and delete members.
        EXPECT_EQ(worker.read("ov.env.USER_DATA_PATH = 'x'; delete ov.host.env; "
                              "[ov.env.USER_DATA_PATH, 'env' in ov.host, Object.isFrozen(ov)]"),
                  nlohmann::json({"x", false, false}));
    }
}

// Each object of the installed tree with its own keys in order, each as
// "<key> <kind>" (a function's length, "object", "text" or "getter"); the
// classes' prototypes under "<Class>.prototype".
constexpr std::string_view kWalkTree = R"JS((() => {
  const tree = {};
  const walk = (object, path) => {
    const keys = [];
    for (const key of Object.getOwnPropertyNames(object)) {
      if (key === 'constructor') continue;
      const d = Object.getOwnPropertyDescriptor(object, key);
      const v = d.value;
      keys.push(key + ' ' + (d.get ? 'getter' : typeof v === 'function' ? String(v.length)
                                       : typeof v === 'string' ? 'text' : 'object'));
      if (!d.get && v && typeof v === 'object') walk(v, path ? path + '.' + key : key);
    }
    tree[path] = keys;
  };
  walk(ov, '');
  for (const [name, prototype] of Object.entries(globalThis.classPrototypes)) walk(prototype, name + '.prototype');
  return tree;
})())JS";

// The tree the inventory file expects for a context: rows whose condition
// holds, each added to its parent in file order; namespaces made on first use.
nlohmann::json expected_tree(const std::function<bool(const std::string&)>& holds) {
    // Builds the same shape that kWalkTree returns: an object from path to an ordered list of
    // "<key> <kind>" strings, with "" as the path of `ov` itself. The two can then be compared
    // entry by entry.
    std::ifstream in(ostrel::testing::source_dir() / "libs/orvane-logic/tests/data/ov_tree.txt");
    EXPECT_TRUE(in) << "inventory file";
    nlohmann::json tree = {{"", nlohmann::json::array()}};
    // Adds an entry once and keeps the place of its first appearance. A namespace is named again
    // by each row below it, so repeats are normal. The order matters, because the lists are later
    // compared as arrays with the order of the object's own keys.
    auto add = [&](const std::string& parent, const std::string& entry) {
        auto& keys = tree[parent];
        if (std::find(keys.begin(), keys.end(), entry) == keys.end()) keys.push_back(entry);
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::string path, kind, condition;
        // The third field is optional. When a row has just a path and a kind, `condition` stays
        // empty and the row applies to any context.
        row >> path >> kind >> condition;
        if (!condition.empty() && !holds(condition)) continue;
        // Class rows have no place in the walked tree, which covers `ov` and the prototypes.
        // Whether a class is a script global is checked with `typeof` in
        // expect_tree_matches_inventory.
        if (kind == "class") continue;
        // ".prototype" is 10 characters long and ".prototype." is 11. For "OvFile.prototype.path"
        // with kind "getter", `at` is 6, so the parent is the first 16 characters,
        // "OvFile.prototype", and the entry is "path getter".
        if (const auto at = path.find(".prototype."); at != std::string::npos) {  // Class.prototype.member
            add(path.substr(0, at + 10), path.substr(at + 11) + " " + kind);
            continue;
        }
        std::string parent;
        // Walks the path one dot at a time. For "host.env" with kind "text", the first turn adds
        // "host object" to the root and makes "host" the parent. The second finds no further dot
        // and adds "env text" to "host". The length `dot - start` is then huge, and substr cuts it
        // at the end of the string.
        for (std::size_t start = 0;;) {
            const auto dot = path.find('.', start);
            const auto name = path.substr(start, dot - start);
            if (dot == std::string::npos) {
                add(parent, name + " " + kind);
                if (kind == "object") tree[path];  // a namespace that stays empty still shows
                break;
            }
            add(parent, name + " object");
            parent = path.substr(0, dot);
            // Indexing is done for its side effect: it creates the namespace's own entry, as null,
            // if there is none yet.
            tree[parent];
            start = dot + 1;
        }
    }
    // Entries that were created but never filled are still null. The script walk reports an object
    // without keys as an empty array, so they are turned into arrays before the comparison.
    for (auto& [path, keys] : tree.items())
        if (keys.is_null()) keys = nlohmann::json::array();
    return tree;
}

// Whether the installed tree of a logic context of `kind` matches the
// inventory under the features the context was given (failures reported).
void expect_tree_matches_inventory(OvAppKind kind) {
    ostrel::testing::TempDir dir;
    // The script is empty so that nothing but the installation has touched `ov` when the tree is
    // walked.
    std::ofstream(dir.path() / "logic.js") << "";
    {
        SCOPED_TRACE(static_cast<int>(kind));
        LogicWorkerOnTestThread worker;
        ASSERT_TRUE(worker.prepare(std::make_shared<LogicOnlyInstance>(kind, dir.path())));
        const auto& context = worker.context();
        // kWalkTree reads the prototypes from the global `classPrototypes`. They are taken from
        // the native class records because a script cannot reach all of these classes by name:
        // OvFile and JSSurface are not globals.
        auto prototypes = context.new_object();
        // The assertions leave this lambda only, not the surrounding function. After a missing
        // record the later classes are still added, and the tree comparison then reports the
        // missing prototype as well.
        auto put = [&](std::string_view name, std::optional<vesk::ClassRecord> record) {
            ASSERT_TRUE(record) << name;
            ASSERT_TRUE(prototypes.set(name, record->prototype));
        };
        put("JSUpdateManager", context.class_record<update::JSUpdateManager>());
        put("JSMessagePort", context.class_record<message_port::JSMessagePort>());
        put("JSSurface", context.class_record<surface::JSSurface>());
        put("JSVideoContext", context.class_record<media::video::context::JSVideoContext>());
        // The text given here, not the C++ type name, becomes the path: kWalkTree adds
        // ".prototype" to it, which gives "OvFile.prototype". It has to match the spelling used in
        // the inventory.
        put("OvFile", context.class_record<fs::JSOvFile>());
        ASSERT_TRUE(context.global().set("classPrototypes", prototypes));
        // The expectation is built from the features this very context was given. That lets the
        // same check serve contexts with and without a configuration, with no list of features
        // repeated here.
        const auto features = supported_features(context);
        ASSERT_TRUE(features);
        // "control" depends on the kind of app and holds for Home alone, so a ControlSurface
        // context is expected to lack it. Any other condition is looked up as a feature key.
        const auto expected = expected_tree([&](const std::string& condition) {
            return condition == "control" ? kind == OvAppKind::Home : features->keys.contains(condition);
        });
        const auto tree = worker.read(kWalkTree);
        // A path missing from the installed tree yields null, which never equals an array and so
        // is reported. The loop cannot notice paths that are installed but not in the inventory;
        // the size comparison after it does.
        for (const auto& [path, keys] : expected.items()) EXPECT_EQ(tree.value(path, nlohmann::json()), keys) << path;
        EXPECT_EQ(tree.size(), expected.size());
        EXPECT_EQ(worker.read("'control' in ov.host && 'cache' in ov.host"), kind == OvAppKind::Home);
        EXPECT_EQ(worker.read("[typeof JSUpdateManager, typeof JSVideoContext, typeof OvFile, typeof JSSurface]"),
                  nlohmann::json({"function", "function", "undefined", "undefined"}));
    }
}

TEST(OvApiInstallation, TheTreeMatchesTheInventoryForEveryKindOfApp) {
    hand_installer_to_runtime_host();
    // A fatal assertion inside the helper returns from the helper only, so a failure for one kind
    // does not keep the other kinds from being checked.
    for (const auto kind : {OvAppKind::Regular, OvAppKind::Home, OvAppKind::ControlSurface})
        expect_tree_matches_inventory(kind);
}

TEST(OvApiInstallation, AppJsonCapabilitiesSwitchTheConditionalGroups) {
    // The configuration is installed once per process: each variant in a child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both settings are tried, so the test shows the members absent as well as present. With `on`
    // false, the two `in` checks and the supports() answer must all be false.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        // Expectation failures in the child are not seen by the parent, so the exit code carries
        // the result: 2 means the configuration was refused, 3 that the bootstrap failed, 4 that
        // an expectation failed, 1 that the answers differ and 0 that all is well. HasFailure() is
        // asked first, so a tree mismatch is not hidden by correct answers.
        EXPECT_EXIT(
            {
                app_context::AppConfig config;
                config.product_name = "Test";
                config.product_version = "1.0.0";
                config.home_app_id = "app.home";
                config.capabilities.emplace();
                config.capabilities->autostart = config.capabilities->notifications = on;
                if (!app_context::install_app_config(config)) std::_Exit(2);
                hand_installer_to_runtime_host();
                expect_tree_matches_inventory(OvAppKind::Regular);
                ostrel::testing::TempDir dir;
                std::ofstream(dir.path() / "logic.js") << "";
                LogicWorkerOnTestThread worker;
                if (!worker.prepare(std::make_shared<LogicOnlyInstance>(OvAppKind::Regular, dir.path()))) std::_Exit(3);
                const auto seen = worker.read("['autostart' in ov.host, 'notification' in ov.host, "
                                              "ov.supports('app.autostart')]");
                std::_Exit(::testing::Test::HasFailure() ? 4 : seen == nlohmann::json({on, on, on}) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Runs the same guarded calls for a Regular and a Home app. Only the Home app gets through; the
// Regular one gets business code 3000 with the full member name in the detail.
TEST(OvApiInstallation, GuardedMembersCheckTheirCallerFirst) {
    hand_installer_to_runtime_host();
    ostrel::testing::TempDir dir;
    std::ofstream(dir.path() / "logic.js") << "";
    constexpr std::string_view kCall =
        "(() => { try { ov.host.getServiceEnv(); return 'returned'; } catch (e) { return [e.data.bizCode, e.data.detail]; } })()";
    // The contexts hold their apps weakly: the test keeps them.
    const auto ordinary_app = std::make_shared<LogicOnlyInstance>(OvAppKind::Regular, dir.path());
    const auto control_app = std::make_shared<LogicOnlyInstance>(OvAppKind::Home, dir.path());
    // Both workers are declared after the apps and are therefore destroyed first, so each logic
    // context is torn down while its app still exists.
    LogicWorkerOnTestThread ordinary;
    ASSERT_TRUE(ordinary.prepare(ordinary_app));
    EXPECT_EQ(ordinary.read(kCall),
              nlohmann::json({3000, "ov.host.getServiceEnv is only available in the Control app"}));
    // exit() is tried on the ordinary app alone. The refusal has to come before the operation
    // starts, so the script gets an exception it can catch.
    EXPECT_EQ(ordinary.read("(() => { try { ov.host.exit(); return 'returned'; } catch (e) { return [e.data.bizCode, "
                            "e.data.detail]; } })()"),
              nlohmann::json({3000, "ov.host.exit is only available in the Control app"}));
    LogicWorkerOnTestThread control;
    ASSERT_TRUE(control.prepare(control_app));
    EXPECT_EQ(control.read(kCall), "returned");
    EXPECT_EQ(control.read("ov.host.control.appearance.getPreference()"), "auto");
}

TEST(OvApiInstallation, MembersRunTheirRegisteredOperationOrSayTheyAreNotSupported) {
    hand_installer_to_runtime_host();
    ostrel::testing::TempDir dir;
    std::ofstream(dir.path() / "logic.js") << "";
    {
        LogicWorkerOnTestThread first;  // the built-in operations are registered now
        ASSERT_TRUE(first.prepare(std::make_shared<LogicOnlyInstance>(OvAppKind::Regular, dir.path())));
    }
    // Replaces the built-in operation under the same name, which is why the built-in ones had to
    // be registered first. The table belongs to no single context: a context prepared after this
    // call gets the replacement.
    register_ov_operation("getUpdateManager", [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        return call.context.string("shown " + call.arg(0).as_string().value_or("?"));
    });
    LogicWorkerOnTestThread worker;
    ASSERT_TRUE(worker.prepare(std::make_shared<LogicOnlyInstance>(OvAppKind::Regular, dir.path())));
    // The built-in operation is put back before the script runs, and `ov.getUpdateManager('a')`
    // still answers "shown a". A member thus keeps the operation that was registered when its
    // context was installed; later registrations affect later contexts.
    update::register_update_manager_operations();
    EXPECT_EQ(worker.read("[ov.getUpdateManager('a'), ov.getUpdateManager.name, ov.host.getServiceEnv.name]"),
              nlohmann::json({"shown a", "getUpdateManager", "getServiceEnv"}));
    // A member whose operation is taken away says so; it is put back after.
    register_ov_operation("host.claimCustomUpdate", {});
    LogicWorkerOnTestThread stubbed;
    ASSERT_TRUE(stubbed.prepare(std::make_shared<LogicOnlyInstance>(OvAppKind::Regular, dir.path())));
    register_update_operations();
    // The member itself still exists on `ov.host` and can be called; only the call fails. The
    // detail is made from the operation's name, "host.claimCustomUpdate", with "ov." in front.
    // Here too, putting the operation back beforehand does not change this context.
    EXPECT_EQ(stubbed.read("(() => { try { ov.host.claimCustomUpdate(); } catch (e) { return [e.code, e.data.bizCode, e.data.detail]; } })()"),
              nlohmann::json({"E_NOT_SUPPORTED", 6000, "ov.host.claimCustomUpdate is not available in this build"}));
    // A class method checks its receiver before its operation, stub or not.
    EXPECT_EQ(worker.read("(() => { try { JSVideoContext.prototype.play.call({}); } catch (e) { return [e.name, e.message]; } })()"),
              nlohmann::json({"TypeError", "Not instance of orvane_logic::media::video::context::JSVideoContext"}));
    // A second installation on a live context (a logic restart in the same process) keeps its classes.
    EXPECT_TRUE(install_ov_api(worker.context()));
    EXPECT_EQ(worker.read("typeof ov.fs.write"), "function");
}

// install_ov_api on a bare context whose `ov` the test sets up.
class BareContext : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use context_
    // without checking it again.
    void SetUp() override {
        auto created = vesk::Runtime::create();
        ASSERT_TRUE(created);
        runtime_ = std::move(*created);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context);
        context_ = std::move(*context);
        // The supported-feature step needs the context's app.
        app_ = testing::bind_feature_table_instance(context_);
    }
    // The context goes first, because it belongs to the runtime that the next line destroys.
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
        // `capabilities` is left unset here. A test that wants to switch one on has to call
        // emplace() before it writes to a field.
        app_context::AppConfig config;
        config.product_name = "Test";
        config.product_version = "1.0.0";
        config.home_app_id = "app.home";
        return config;
    }

    std::unique_ptr<vesk::Runtime> runtime_;
    vesk::Context context_;
    // Held by the fixture because contexts refer to their apps weakly, and because a test reads
    // the app's feature table after the installation.
    std::shared_ptr<testing::FeatureTableInstance> app_;
};

TEST_F(BareContext, WithoutAnOvObjectNothingIsInstalled) {
    // Both cases run on the same context, one after the other: first `ov` is missing, then it
    // exists but is a string. install_ov_api reports both through its result, with the same error.
    for (const auto* setup : {"delete globalThis.ov", "globalThis.ov = 'text'"}) {
        ASSERT_TRUE(context_.eval(setup));
        auto done = install_ov_api(context_);
        ASSERT_FALSE(done) << setup;
        EXPECT_EQ(done.error().code, "E_INTERNAL");
        EXPECT_EQ(done.error().message, "global 'ov' is not an object");
    }
}

TEST_F(BareContext, ExistingNamespaceObjectsAreKeptAndOthersReplaced) {
    // `env` is a number and cannot hold members, so it is replaced by an object. `host` is already
    // an object, so it is kept: `mine` survives next to the installed `env`.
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
    // The child repeats the test up to this point, so its context_ has already been installed with
    // "prod". The second installation has to overwrite that with "dev" once the configuration is
    // there.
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
    // Kept to compare with the set found after the second installation, and to work out the
    // expected table entry from its id and keys.
    auto first = supported_features(context_);
    ASSERT_TRUE(first);
    // A second run keeps the set and does not put `supports` back.
    ASSERT_TRUE(context_.eval("delete ov.supports"));
    ASSERT_TRUE(install_ov_api(context_));
    // The set is unchanged, and the deleted `supports` stays away. The constants behave
    // differently: a repeated installation assigns those again.
    EXPECT_EQ(supported_features(context_), first);
    EXPECT_EQ(read("'supports' in ov"), false);
    // One entry in the app's table, made by the first run.
    EXPECT_EQ(app_->table(), (testing::FeatureTableInstance::Table{
                                 {first->id, std::vector<std::string>(first->keys.begin(), first->keys.end())}}));

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Uses a new context because context_ has had its set decided before the configuration
    // existed. 'surface.tab' is expected once the browser capability and the browser host flag are
    // both on, while 'app.proxy' has neither. join() turns the three answers into one string to
    // compare.
    EXPECT_EXIT(
        {
            auto config = minimal_config();
            config.capabilities.emplace();
            config.capabilities->notifications = config.capabilities->browser = true;
            if (!app_context::install_app_config(config)) std::_Exit(2);
            app_context::install_host_feature_flags({.browser = true, .proxy = false, .terminal = false});
            auto fresh = runtime_->new_context();
            if (!fresh) std::_Exit(3);
            auto fresh_app = testing::bind_feature_table_instance(*fresh);
            if (!fresh->eval("globalThis.ov = {}") || !install_ov_api(*fresh)) std::_Exit(3);
            auto answer = fresh->eval("[ov.supports('app.notification'), ov.supports('surface.tab'), "
                                      "ov.supports('app.proxy')].join()");
            std::_Exit(answer && answer->as_string() == "true,true,false" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::logic
