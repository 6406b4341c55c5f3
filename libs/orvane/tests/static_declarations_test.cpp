// Settings targets: the validation against manifests, entry files and host
// routes; the once-set slots; the native control authorities.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "loader_test_support.h"
#include "orvane/browser_shell/browser_shell.h"
#include "orvane/host/app_config_loader.h"
#include "orvane/host/framework.h"
#include "orvane/host/static_declarations.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/service/preference_methods.h"
#include "ostrel/testing/source_dir.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::host {
namespace {

using app_context::BrowserControlPage;
using app_context::ControlAppPage;
using app_context::NativeAction;
using app_context::QueryMap;
using ovapp::BridgeRouteAudience;

// Routes of every audience the checks tell apart, registered once per process.
void register_test_routes() {
    // The initializer of a function-local static runs on the first call only, so the fixture's
    // SetUp can call this for each test without registering a route twice.
    static const bool done = [] {
        const std::pair<const char*, BridgeRouteAudience> routes[] = {
            {"controlOnly", BridgeRouteAudience::ControlAppOnly},
            {"browserOnly", BridgeRouteAudience::BrowserControlOnly},
            {"both", BridgeRouteAudience::ControlAppOrBrowserOnly},
            {"anyone", BridgeRouteAudience::AnyAuthenticated},
        };
        // The handler is null because these routes are only looked up for their existence and
        // audience and are not called by these tests.
        for (const auto& [method, audience] : routes)
            (void)ovapp::register_host_route({"settingsTest", method, ovapp::HostRouteMode::Call, audience, nullptr});
        return true;
    }();
    (void)done;
}

// Builds an assets folder with a control app and a browser app, plus a configuration that fits
// them, so that a settings target can validate as set up. A test then changes one thing and
// compares the resulting message. GoogleTest creates a new fixture object per test, so changes to
// the files and configuration don't carry over.
class StaticDeclarationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_test_routes();
        // The "broken" page names a file that is not written, so the manifest parses but the
        // page's entry file can't be read.
        write("app.control/ovapp.json",
              R"({"appId":"app.control","pages":[{"name":"index","path":"pages/index.html"},)"
              R"({"name":"settings","path":"pages/settings.html"},{"name":"broken","path":"pages/missing.html"}]})");
        write("app.control/pages/settings.html", "<p>settings</p>");
        // The browser lists just the settings page, which lets a test predeclare another route and
        // still see it refused.
        write("app.orvane.browser/ovapp.json",
              R"({"appId":"app.orvane.browser","controlProtocolVersion":3,)"
              R"("pages":[{"name":"settings","path":"settings.html"}]})");
        write("app.orvane.browser/settings.html", "<p>settings</p>");
        config_.product_name = "Test";
        config_.home_app_id = "app.control";
        config_.capabilities = app_context::CapabilitiesConfig{};
        config_.capabilities->browser = true;
        start_.assets_dir = dir_.path();
    }

    // Replaces an existing file, which is how tests swap a manifest halfway through. The temporary
    // stream is closed at the end of its statement, so the text is on disk before the next
    // validation reads it.
    void write(const std::string& relative, const std::string& text) {
        const auto path = dir_.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    // Declarations with one target from "app.json" and the host's "/settings" page.
    static HostStaticDeclarations with_target(app_context::SettingsDestination target,
                                              std::set<std::string> settings_routes = {}) {
        // The "/settings" entry is added even for targets that don't use it. An empty route set
        // means the page is known but requires no bridge routes.
        HostStaticDeclarations d;
        d.settings_targets.emplace_back("app.json", std::move(target));
        d.browser_page_authorities["/settings"] = std::move(settings_routes);
        return d;
    }

    // Folds success into the text "(validated)", so that both outcomes can be compared as strings.
    std::string failure(HostStaticDeclarations d) {
        auto result = validate_static_declarations(std::move(d), config_, start_);
        return result.has_value() ? "(validated)" : result.error().to_string();
    }

    ostrel::testing::TempDir dir_;
    app_context::AppConfig config_;
    WindowsAppConfig start_;
};

// Action ids are checked even when no settings target is declared. An id made of blanks counts as
// empty.
TEST_F(StaticDeclarationsTest, NoTargetStillChecksNativeActions) {
    HostStaticDeclarations d;
    d.native_action_declarations["open-proxy"] = {"ext"};
    d.native_action_declarations[" "] = {"ext"};
    EXPECT_EQ(failure(d), "native Settings action id must not be empty");

    d.native_action_declarations.erase(" ");
    auto result = validate_static_declarations(d, config_, start_);
    ASSERT_TRUE(result.has_value());
    // With no target declared, the result still carries the control app id and the action ids.
    EXPECT_EQ(result->effective_target, std::nullopt);
    EXPECT_EQ(result->control_app_id, "app.control");
    EXPECT_EQ(result->predeclared_native_actions, (std::set<std::string>{"open-proxy"}));

    // An empty home app id stands for having no control app, and the result then has no id rather
    // than an empty one.
    config_.home_app_id.clear();
    EXPECT_EQ(validate_static_declarations(d, config_, start_)->control_app_id, std::nullopt);
}

TEST_F(StaticDeclarationsTest, NativeActionDeclaredTwiceNamesSortedDeclarers) {
    HostStaticDeclarations d;
    // Two declarers for one action are an error whatever the target, and the message sorts them: b
    // and a are reported as "a, b".
    d.native_action_declarations["open-proxy"] = {"b", "a"};
    EXPECT_EQ(failure(d), "native Settings action 'open-proxy' was declared more than once by a, b");
}

TEST_F(StaticDeclarationsTest, EqualDestinationsAgreeAndTheFirstSourceWins) {
    // Key order of the queries does not matter; declaration order neither.
    QueryMap q1{{"tab", "general"}, {"n", 1}};
    QueryMap q2{{"n", 1}, {"tab", "general"}};
    HostStaticDeclarations d;
    // The app.json target is added second and its query lists the keys in another order, yet the
    // two destinations count as equal and no conflict is raised.
    d.settings_targets.emplace_back("zz-extension", BrowserControlPage{"/settings", q2});
    d.settings_targets.emplace_back("app.json", BrowserControlPage{"/settings", q1});
    d.browser_page_authorities["/settings"] = {};
    auto result = validate_static_declarations(d, config_, start_);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(result->effective_target, app_context::SettingsDestination(BrowserControlPage{"/settings", q1}));
}

TEST_F(StaticDeclarationsTest, DifferentDestinationsConflictInSourceOrder) {
    HostStaticDeclarations d;
    // The action isn't predeclared, but the conflict is reported instead, so destinations are
    // compared before their prerequisites. The message puts 'app.json' first although it was added
    // second.
    d.settings_targets.emplace_back("extension", NativeAction{"open-proxy"});
    d.settings_targets.emplace_back("app.json", BrowserControlPage{"/settings", std::nullopt});
    EXPECT_EQ(failure(d), "conflicting Settings destinations from 'app.json' and 'extension'");

    // Same route, different query.
    HostStaticDeclarations q;
    // Query values keep their type: the number 1 and the string "1" are different, so these two
    // destinations conflict.
    q.settings_targets.emplace_back("app.json", BrowserControlPage{"/settings", QueryMap{{"a", 1}}});
    q.settings_targets.emplace_back("ext", BrowserControlPage{"/settings", QueryMap{{"a", "1"}}});
    EXPECT_EQ(failure(q), "conflicting Settings destinations from 'app.json' and 'ext'");
}

// Naming an action as the target doesn't declare it. The same declarations validate once the
// action has a declarer.
TEST_F(StaticDeclarationsTest, NativeActionTargetMustBePredeclared) {
    auto d = with_target(NativeAction{"open-proxy"});
    EXPECT_EQ(failure(d), "native Settings action 'open-proxy' is not predeclared");
    d.native_action_declarations["open-proxy"] = {"ext"};
    EXPECT_EQ(failure(d), "(validated)");
}

TEST_F(StaticDeclarationsTest, ControlPagePrerequisites) {
    // Builds a target for the control app's settings page, with the given names as the bridge
    // routes that page requires.
    auto routes = [](std::set<std::string> names) {
        auto d = with_target(ControlAppPage{"app.control", "settings", std::nullopt});
        d.control_page_authorities[{"app.control", "settings"}] = std::move(names);
        return d;
    };
    // A control page may use routes for control apps alone and routes shared with the browser. A
    // route kept for the browser is refused below, and so is one that was not registered.
    EXPECT_EQ(failure(routes({"settingsTest.controlOnly", "settingsTest.both"})), "(validated)");
    EXPECT_EQ(failure(routes({"settingsTest.nothing"})),
              "required bridge route 'settingsTest.nothing' for control page 'app.control/settings' is not registered");
    EXPECT_EQ(failure(routes({"settingsTest.browserOnly"})),
              "required bridge route 'settingsTest.browserOnly' for control page 'app.control/settings' has "
              "incompatible audience BrowserControlOnly");

    EXPECT_EQ(failure(with_target(ControlAppPage{"app.control", "about", std::nullopt})),
              "control app 'app.control' has no manifest page named 'about'");
    // rfind with position 0 finds the text only at the very start, so this is a prefix check. The
    // rest of the message is left open because it holds the reason for the failed read.
    EXPECT_EQ(failure(with_target(ControlAppPage{"app.control", "broken", std::nullopt})).rfind(
                  "failed to read static Settings asset 'app.control/pages/missing.html': ", 0),
              0u);
    // No manifest exists for app.other, yet the message is about the configured app, so the ids
    // are compared before a file is read.
    EXPECT_EQ(failure(with_target(ControlAppPage{"app.other", "settings", std::nullopt})),
              "Settings target requires control app 'app.other', but the configured control app is 'app.control'");

    // From here on the control app's manifest is overwritten step by step, so the remaining cases
    // depend on their order. This one shows that the folder name alone isn't enough: the manifest
    // must declare the same appId.
    write("app.control/ovapp.json", R"({"appId":"app.elsewhere","pages":[]})");
    EXPECT_EQ(failure(with_target(ControlAppPage{"app.control", "settings", std::nullopt})),
              "static Settings manifest 'app.control/ovapp.json' declares appId 'app.elsewhere', expected 'app.control'");
    // A manifest without `pages` has none.
    write("app.control/ovapp.json", "{\"appId\":\"app.control\"}");
    EXPECT_EQ(failure(with_target(ControlAppPage{"app.control", "settings", std::nullopt})),
              "control app 'app.control' has no manifest page named 'settings'");
    // The text is 12 characters long, and the missing field is noticed at the closing brace, hence
    // column 12 in the message.
    write("app.control/ovapp.json", "{\"pages\":[]}");
    EXPECT_EQ(failure(with_target(ControlAppPage{"app.control", "settings", std::nullopt})),
              "failed to parse static Settings manifest 'app.control/ovapp.json': missing field `appId` at line 1 "
              "column 12");

    // Without a control app the manifest is never looked at.
    config_.home_app_id.clear();
    // The manifest on disk still lacks its appId, but the missing control app is what gets
    // reported.
    EXPECT_EQ(failure(with_target(ControlAppPage{"app.control", "settings", std::nullopt})),
              "Settings target requires a control app, but this host has none");
}

// Routes are normalized before they are matched, so "//settings", "settings" and "/settings" all
// reach the same page.
TEST_F(StaticDeclarationsTest, BrowserPagePrerequisites) {
    EXPECT_EQ(failure(with_target(BrowserControlPage{"//settings", std::nullopt}, {"settingsTest.both"})),
              "(validated)");
    EXPECT_EQ(failure(with_target(BrowserControlPage{"/history", std::nullopt})),
              "browser route '/history' is not a predeclared static Settings target");

    // Predeclared by an extension, but the browser has no page of that name.
    auto d = with_target(BrowserControlPage{" downloads", std::nullopt});
    // Predeclaring isn't enough: the route must also lead to a page in the browser's manifest. The
    // message shows the normalized "/downloads", without the blank that the target was written
    // with.
    d.browser_page_authorities["/downloads"] = {};
    EXPECT_EQ(failure(d), "browser route '/downloads' is not a predeclared static Settings target");

    // A route open to any authenticated caller is refused too, so a wider audience is no
    // substitute for the right one. Here the message quotes the page as the target spelled it,
    // without a slash; the next case has one.
    EXPECT_EQ(failure(with_target(BrowserControlPage{"settings", std::nullopt}, {"settingsTest.anyone"})),
              "required bridge route 'settingsTest.anyone' for browser page 'settings' has incompatible audience "
              "AnyAuthenticated");
    EXPECT_EQ(failure(with_target(BrowserControlPage{"/settings", std::nullopt}, {"settingsTest.controlOnly"})),
              "required bridge route 'settingsTest.controlOnly' for browser page '/settings' has incompatible "
              "audience ControlAppOnly");

    // A capability switched off and a configuration without a capabilities section lead to the
    // same refusal.
    config_.capabilities->browser = false;
    EXPECT_EQ(failure(with_target(BrowserControlPage{"settings", std::nullopt})),
              "browser Settings target requires capabilities.browser: true");
    config_.capabilities.reset();
    EXPECT_EQ(failure(with_target(BrowserControlPage{"settings", std::nullopt})),
              "browser Settings target requires capabilities.browser: true");
}

TEST_F(StaticDeclarationsTest, AssetsOutsideTheFolderAreUnreadable) {
    // The path is refused for its form, as the "Invalid parameter" text shows, and the error still
    // has the same kind as a failed read.
    const auto manifest = read_static_manifest(dir_.path(), "../outside/ovapp.json");
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().to_string(),
              "failed to read static Settings asset '../outside/ovapp.json': Invalid parameter: asset path must be "
              "relative and stay inside assets: ../outside/ovapp.json");
    EXPECT_EQ(manifest.error().kind, SettingsTargetError::Kind::AssetUnreadable);
    EXPECT_TRUE(check_static_asset(dir_.path(), "app.control/pages/settings.html").has_value());
    // An absolute path is refused even though this file normally exists on Linux, so the failure
    // isn't just a missing file.
    EXPECT_FALSE(check_static_asset(dir_.path(), "/etc/passwd").has_value());

    // The byte 0xFF can't occur in UTF-8, so the manifest counts as unreadable rather than as
    // badly formed JSON.
    write("app.bad/ovapp.json", "{\"appId\":\"\xff\",\"pages\":[]}");
    EXPECT_EQ(read_static_manifest(dir_.path(), "app.bad/ovapp.json").error().kind,
              SettingsTargetError::Kind::AssetUnreadable);
}

// A null page list and an absent one both give zero pages, and unknown keys such as "mode" and
// "extra" are ignored. A page that lacks its path makes the whole manifest fail instead of being
// left out.
TEST_F(StaticDeclarationsTest, AManifestWithoutPagesHasNone) {
    struct Case {
        const char* text;
        std::size_t pages;
    };
    const Case cases[] = {
        {R"({"appId":"app.x","pages":null})", 0},
        {R"({"appId":"app.x"})", 0},
        {R"({"appId":"app.x","pages":[{"name":"a","path":"p/a","mode":1}],"extra":{}})", 1},
    };
    for (const auto& c : cases) {
        write("app.x/ovapp.json", c.text);
        auto manifest = read_static_manifest(dir_.path(), "app.x/ovapp.json");
        ASSERT_TRUE(manifest) << c.text << ": " << manifest.error().to_string();
        EXPECT_EQ(manifest->pages.size(), c.pages) << c.text;
    }
    write("app.x/ovapp.json", R"({"appId":"app.x","pages":[{"name":"a"}]})");
    EXPECT_FALSE(read_static_manifest(dir_.path(), "app.x/ovapp.json")) << "a page without path";
}

TEST_F(StaticDeclarationsTest, SettingsSlotsAreSetOnce) {
    const Framework framework;  // the slots go with it
    EXPECT_EQ(static_settings_targets(), nullptr);
    StaticSettingsTargets first;
    first.control_app_id = "app.control";
    ASSERT_TRUE(install_static_settings_targets(first));
    // The second call is refused even though it offers an empty value, and the comparison below
    // shows that the first value is untouched.
    EXPECT_EQ(to_string(install_static_settings_targets(StaticSettingsTargets{}).error()),
              "static Settings targets were already initialized");
    EXPECT_EQ(*static_settings_targets(), first);

    // The action registry has a slot of its own: filling the targets slot above doesn't block it,
    // and it refuses a second value in the same way.
    ASSERT_TRUE(install_native_settings_actions_registry(NativeSettingsActionRegistry({"a"})));
    EXPECT_EQ(to_string(install_native_settings_actions_registry(NativeSettingsActionRegistry{}).error()),
              "native Settings actions were already initialized");
    EXPECT_EQ(native_settings_actions_registry()->predeclared, (std::set<std::string>{"a"}));
}

TEST(NativeControlAuthorities, InstallOnceThenRefuse) {
    const Framework framework;  // the slots go with it
    auto platform = std::make_shared<const ovapp::PlatformHandle>();
    // The browser's slot may already be taken when this test starts, and installing may then fail.
    // Success and the browser and terminal authorities are therefore checked only if it was free,
    // while the Settings and logic authorities must be there in both cases.
    const bool browser_slot_free = browser::browser_native_control_authority() == nullptr;

    const auto first = install_native_control_authorities(platform);
    if (browser_slot_free) {
        ASSERT_TRUE(first.has_value()) << ovapp::to_string(first.error());
    }
    ASSERT_NE(native_settings_control_authority(), nullptr);
    // The authority holds the platform weakly, so lock() gives the handle only while the local
    // variable keeps it alive.
    EXPECT_EQ(native_settings_control_authority()->platform.lock(), platform);
    ASSERT_NE(logic_native_control_authority(), nullptr);
    if (browser_slot_free) {
        ASSERT_NE(native_terminal_authority(), nullptr);
        EXPECT_EQ(browser::browser_native_control_authority()->platform.lock(), platform);
    }

    // A different handle is offered on purpose: the call must fail on the Settings authority, and
    // the comparison below shows that the first platform is still the one in place.
    const auto second = install_native_control_authorities(std::make_shared<const ovapp::PlatformHandle>());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(ovapp::to_string(second.error()), "Runtime error: native Settings control authority was already initialized");
    EXPECT_EQ(native_settings_control_authority()->platform.lock(), platform);

    // The bootstrap's own slot.
    EXPECT_EQ(to_string(native_browser_control_authority().error()), "native browser control authority is not initialized");
    // The installations above didn't fill this slot, so it needs an explicit call of its own.
    auto authority = std::make_shared<const browser::NativeBrowserControlAuthority>(
        browser::NativeBrowserControlAuthority{platform});
    ASSERT_TRUE(install_native_browser_control_authority(authority));
    // Offering the very same pointer again is refused as well; the slot doesn't compare values.
    EXPECT_EQ(to_string(install_native_browser_control_authority(authority).error()),
              "native browser control authority was already installed");
    EXPECT_EQ(native_browser_control_authority().value(), authority);
}

TEST(SampleAssets, SettingsTargetValidatesOnceHostMethodsAreRegistered) {
    const std::filesystem::path assets = ostrel::testing::sample_assets();
    auto config = load_app_config(config_for(assets));
    ASSERT_TRUE(config.has_value());
    // These registrations must come before validation, which fails for a required bridge route
    // that isn't registered.
    service::register_preference_host_methods();
    browser_shell::register_browser_shell_host_methods();
    ovapp::register_page_bridge_host_methods();

    // What the bootstrap declares for itself.
    HostStaticDeclarations d = host_static_declarations_for(*config);
    ASSERT_EQ(d.settings_targets.size(), 1u);
    EXPECT_EQ(d.settings_targets[0].first, "app.json");
    // The count is fixed here, so adding or removing a required route for the settings page means
    // changing this number too.
    EXPECT_EQ(d.browser_page_authorities.at("/settings").size(), 14u);
    // The declarations are moved into the call, so checks on them have to come before this line.
    const auto result = validate_static_declarations(std::move(d), *config, config_for(assets));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(result->effective_target,
              app_context::SettingsDestination(BrowserControlPage{"/settings", std::nullopt}));
    EXPECT_EQ(result->control_app_id, "app.ostrel.home");

    // The browser's manifest and context-menu script are readable as shipped.
    std::ifstream file(assets / "app.orvane.browser" / "ovapp.json");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto manifest = browser_shell::browser_webui_manifest(text);
    ASSERT_TRUE(manifest.has_value()) << ovapp::to_string(manifest.error());
    // Only the script's presence as a regular file is checked, not its content.
    EXPECT_TRUE(std::filesystem::is_regular_file(assets / "app.orvane.browser" / "public" / "browser-context-menu.js"));
}

}  // namespace
}  // namespace orvane::host
