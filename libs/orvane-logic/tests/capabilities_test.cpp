// The capability table, its evaluation per context and `ov.supports`.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "orvane/logic/capabilities.h"
#include "feature_table_instance.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

using P = CapabilityPredicate;
using Keys = std::set<std::string, std::less<>>;

TEST(CapabilityTable, BuiltInTableInItsOrder) {
    const CapabilityTable expected = {
        {"app.autostart", P::Autostart, {}},
        {"app.notification", P::Notifications, {}},
        {"app.banner", P::Banner, {}},
        {"app.browser", P::Browser, {}},
        {"app.proxy", P::Proxy, {}},
        {"app.selfUpdate", P::SelfUpdate, {}},
        {"app.appUse", P::AppUse, {}},
        {"app.computerUse", P::ComputerUse, {}},
        {"app.browserUse", P::BrowserUse, {}},
        {"app.mediaCapture", P::MediaCapture, {}},
        {"terminal", P::Terminal, {}},
        {"surface.tab", P::Always, {"app.browser"}},
        {"surface.window", P::Window, {}},
        {"surface.window.fullChrome", P::FullChrome, {"surface.window"}},
    };
    const auto& table = parse_capability_table();
    ASSERT_TRUE(table) << table.error().text;
    EXPECT_EQ(*table, expected);
    EXPECT_NE(capability_table_text().find("\r\n"), std::string_view::npos);
}

TEST(CapabilityTable, ParsedOnceForConcurrentCallers) {
    std::vector<std::future<const CapabilityTableOutcome*>> callers;
    for (int i = 0; i < 4; ++i)
        callers.push_back(std::async(std::launch::async, [] { return &parse_capability_table(); }));
    for (auto& caller : callers) EXPECT_EQ(caller.get(), &parse_capability_table());
}

TEST(CapabilityTable, InvalidTablesGiveTheirKindAndErrorText) {
    using Kind = CapabilityTableError::Kind;
    struct Case {
        const char* json;
        Kind kind;
        std::string error;  // prefix of the error text
    };
    const std::vector<Case> cases = {
        {R"([{"key":"a","predicate":"Always"},{"key":"a","predicate":"Banner"}])", Kind::Duplicate, "duplicate feature a"},
        {R"([{"key":"a","predicate":"Always","requires":["b"]}])", Kind::Missing, "missing feature b"},
        {R"([{"key":"a","predicate":"Always","requires":["b"]},{"key":"b","predicate":"Always","requires":["a"]}])",
         Kind::Cyclic, "cyclic feature dependency at a"},
        {R"([{"key":"a","predicate":"always"}])", Kind::Malformed, "feature entry 0: unknown predicate always"},
        {R"([{"predicate":"Always"}])", Kind::Malformed, "feature entry 0: `key` must be a string"},
        {R"([{"key":"a"}])", Kind::Malformed, "feature entry 0: `predicate` must be a string"},
        {R"([{"key":"a","predicate":"Always","requires":"b"}])", Kind::Malformed,
         "feature entry 0: `requires` must be an array"},
        {R"({"key":"a","predicate":"Always"})", Kind::Malformed, "feature table must be an array"},
        {R"([{"key":"a","predicate":"Always"})", Kind::Malformed, "[json.exception.parse_error"},
    };
    for (const auto& c : cases) {
        auto table = parse_capability_table_text(c.json);
        ASSERT_FALSE(table) << c.json;
        EXPECT_EQ(table.error().kind, c.kind) << c.json;
        EXPECT_EQ(table.error().text.substr(0, c.error.size()), c.error) << c.json << " gave " << table.error().text;
    }
}

TEST(CapabilityTable, MemberOrderAndExtraMembersDoNotMatter) {
    auto table = parse_capability_table_text(
        R"([{"requires":["b"],"extra":1,"predicate":"Terminal","key":"a"},{"predicate":"Always","key":"b"}])");
    ASSERT_TRUE(table) << table.error().text;
    EXPECT_EQ(*table, (CapabilityTable{{"a", P::Terminal, {"b"}}, {"b", P::Always, {}}}));
}

app_context::CapabilitiesConfig all_capabilities() {
    app_context::CapabilitiesConfig caps;
    caps.notifications = caps.browser = caps.terminal = caps.proxy = caps.autostart = true;
    caps.app_use = caps.computer_use = caps.browser_use = true;
    caps.media_capture = {true, true, true};
    return caps;
}

TEST(CapabilityTable, SupportedKeysByInputs) {
    const Keys always = {"app.banner", "surface.window", "surface.window.fullChrome"};
    auto with = [&](std::initializer_list<const char*> more) {
        Keys keys = always;
        for (const char* key : more) keys.emplace(key);
        return keys;
    };
    auto in = [](auto change) {
        CapabilityInputs inputs;
        change(inputs);
        return inputs;
    };
    auto caps = [&](auto change) {
        return in([&](CapabilityInputs& i) {
            i.capabilities.emplace();
            change(*i.capabilities);
        });
    };
    auto browser_built_in = [](CapabilityInputs inputs) {
        inputs.browser_built_in = true;
        return inputs;
    };
    using Caps = app_context::CapabilitiesConfig;
    struct Case {
        const char* name;
        CapabilityInputs inputs;
        Keys expected;
    };
    const std::vector<Case> cases = {
        {"no configuration", {}, always},
        {"empty capabilities", caps([](Caps&) {}), always},
        {"everything, this host's flags", browser_built_in(caps([](Caps& c) { c = all_capabilities(); })),
         with({"app.autostart", "app.notification", "app.browser", "app.appUse", "app.computerUse",
               "app.browserUse", "app.mediaCapture", "surface.tab"})},
        {"proxy built in as well",
         in([](CapabilityInputs& i) {
             i.capabilities = all_capabilities();
             i.browser_built_in = i.proxy_built_in = true;
         }),
         with({"app.autostart", "app.notification", "app.browser", "app.proxy", "app.appUse", "app.computerUse",
               "app.browserUse", "app.mediaCapture", "surface.tab"})},
        {"browser not in app.json", browser_built_in(caps([](Caps& c) { c.browser_use = true; })), always},
        {"browser not built in", caps([](Caps& c) { c.browser = c.browser_use = true; }), always},
        {"computerUse without appUse", caps([](Caps& c) { c.computer_use = true; }),
         with({"app.appUse", "app.computerUse"})},
        {"appUse alone", caps([](Caps& c) { c.app_use = true; }), with({"app.appUse"})},
        {"microphone only", caps([](Caps& c) { c.media_capture.microphone = true; }), with({"app.mediaCapture"})},
        {"direct update", in([](CapabilityInputs& i) { i.direct_update = true; }), with({"app.selfUpdate"})},
        {"phone profile", in([](CapabilityInputs& i) { i.device_kind = "phone"; }), {"app.banner"}},
        {"tablet profile", in([](CapabilityInputs& i) { i.device_kind = "tablet"; }), {"app.banner"}},
        {"desktop profile", in([](CapabilityInputs& i) { i.device_kind = "desktop"; }), always},
    };
    const auto& table = parse_capability_table();
    ASSERT_TRUE(table);
    for (const auto& c : cases) {
        auto keys = evaluate_capability_table(*table, c.inputs);
        ASSERT_TRUE(keys) << c.name;
        EXPECT_EQ(*keys, c.expected) << c.name;
    }
}

class OvSupports : public testing::ScriptContextTest {
protected:
    void SetUp() override {
        ScriptContextTest::SetUp();
        app_ = testing::bind_feature_table_instance(context_);
    }
    void install(const CapabilityTableOutcome& table, const CapabilityInputs& inputs) {
        auto built = build_supported_features(context_, table, inputs);
        ASSERT_TRUE(built) << built.error().message;
        install_function();
    }
    void install_function() {
        auto ov = context_.new_object();
        ASSERT_TRUE(ov.set("supports", new_ov_supports_function(context_)));
        ASSERT_TRUE(context_.set_global("ov", ov));
    }
    std::shared_ptr<testing::FeatureTableInstance> app_;
};

TEST_F(OvSupports, AnswersFromTheContextsSet) {
    CapabilityInputs inputs;
    inputs.capabilities = all_capabilities();
    inputs.browser_built_in = true;
    install(parse_capability_table(), inputs);
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"ov.supports('app.banner')", "true"},
        {"ov.supports('surface.tab')", "true"},
        {"ov.supports('app.proxy')", "false"},
        {"ov.supports('terminal')", "false"},
        {"ov.supports('no.such.key')", "false"},
        {"ov.supports('')", "false"},
        {"ov.supports(' app.banner')", "false"},
        {"ov.supports('APP.BANNER')", "false"},
        {"ov.supports('app.banner', 1)", "true"},
        {"ov.supports.name + ov.supports.length", "supports1"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(text_of(source), expected) << source;
    auto features = supported_features(context_);
    ASSERT_TRUE(features);
    EXPECT_EQ(features->id.size(), 36u);
}

TEST_F(OvSupports, NonStringKeyThrowsTypeError) {
    install(parse_capability_table(), {});
    for (const char* call : {"ov.supports(1)", "ov.supports()", "ov.supports(new String('app.banner'))"}) {
        const std::string source = std::string("try { ") + call +
                                   "; 'no throw' } catch (e) { JSON.stringify([e.name, e.code, e.message, "
                                   "e.data === undefined]) }";
        EXPECT_EQ(text_of(source), R"(["TypeError","E_INVALID_ARG","ov.supports requires a feature string",true])")
            << call;
    }
}

TEST_F(OvSupports, ContextWithoutASetSupportsNothing) {
    install_function();
    EXPECT_EQ(text_of("ov.supports('app.banner')"), "false");
}

TEST_F(OvSupports, BadTablesFailTheBuildWithBusinessError1005) {
    struct Case {
        CapabilityTableOutcome table;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {parse_capability_table_text(R"([{"key":"a","predicate":"Always","requires":["b"]}])"), "missing feature b"},
        {parse_capability_table_text(
             R"([{"key":"a","predicate":"Always","requires":["b"]},{"key":"b","predicate":"Always","requires":["a"]}])"),
         "cyclic feature dependency at a"},
        // A table that skipped the parse's checks fails at evaluation.
        {CapabilityTable{{"x", P::Always, {}}, {"x", P::Banner, {}}}, "duplicate feature x"},
    };
    for (const auto& c : cases) {
        auto built = build_supported_features(context_, c.table, {});
        ASSERT_FALSE(built) << c.detail;
        EXPECT_EQ(built.error().code, "E_INTERNAL");
        ASSERT_TRUE(built.error().data);
        EXPECT_EQ((*built.error().data)["bizCode"], 1005);
        EXPECT_EQ((*built.error().data)["detail"], c.detail);
        EXPECT_FALSE(supported_features(context_));
    }
}

TEST_F(OvSupports, EachContextOfTheAppHasItsEntryUntilItEnds) {
    auto second = runtime_->new_context();
    ASSERT_TRUE(second);
    ovapp::appservice::install_runtime_context(*second, app_);
    CapabilityInputs inputs;
    inputs.capabilities = all_capabilities();
    for (const auto* context : {&context_, &*second}) ASSERT_TRUE(build_supported_features(*context, parse_capability_table(), inputs));
    auto first_set = supported_features(context_);
    auto second_set = supported_features(*second);
    ASSERT_TRUE(first_set && second_set);
    EXPECT_NE(first_set->id, second_set->id);
    EXPECT_EQ(first_set->owner.lock(), app_);
    const std::vector<std::string> keys(first_set->keys.begin(), first_set->keys.end());
    EXPECT_EQ(app_->table(), (testing::FeatureTableInstance::Table{{first_set->id, keys}, {second_set->id, keys}}));

    second_set.reset();
    second->release();
    EXPECT_EQ(app_->table(), (testing::FeatureTableInstance::Table{{first_set->id, keys}}));
}

TEST_F(OvSupports, AnAppGoneBeforeItsContextLeavesNothingToRemove) {
    install(parse_capability_table(), {});
    std::weak_ptr<testing::FeatureTableInstance> app = app_;
    ASSERT_EQ(app_->table().size(), 1u);
    app_.reset();
    ASSERT_TRUE(app.expired());
    EXPECT_TRUE(supported_features(context_)->owner.expired());
    context_.release();  // the record's release finds no owner
}

TEST_F(OvSupports, WithoutAnAppTheBuildFailsBeforeTheTableIsRead) {
    auto bare = runtime_->new_context();
    ASSERT_TRUE(bare);
    // The app's error comes first, even with a table that fails.
    auto built = build_supported_features(*bare, parse_capability_table_text("[1]"), {});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().code, "E_INTERNAL");
    EXPECT_EQ(built.error().message, "OvApp runtime context not set in JSContext");
    EXPECT_FALSE(supported_features(*bare));
}

}  // namespace
}  // namespace orvane::logic
