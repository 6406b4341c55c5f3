// The app and plugin registration scripts and the prepared logic context.
#include <orvane/ovapp/appservice/runtime_context.h>

#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using nlohmann::json;

// Evaluates registration calls as script source in a prepared logic context, then reads the
// results back as JSON or as the text of the thrown error. App registration is also followed to
// the native side, where the declared lifecycle names must appear as callbacks of the app service.
// Plugin loading is asynchronous, so those tests keep the runtime running until a script global
// shows that the promise has settled. State builds up within a test: later expectations rely on
// what earlier calls registered or deleted.
class RegistrationScriptsTest : public LogicContextFixture {};

TEST_F(RegistrationScriptsTest, PreparedContextHoldsTheBootstrapGlobals) {
    const char* names[] = {"OvAppSvc", "registerApp", "__registerApp", "App", "getApp", "PageSvc", "__registerPage",
                           "Page", "PageInstance", "__OV_CREATE_PAGE__", "__OV_PLUGIN_REGISTRY__", "registerPlugin",
                           "requirePlugin", "setTimeout", "AbortController", "console", "ov"};
    for (const char* name : names) {
        EXPECT_EQ(read(std::string("typeof globalThis.") + name + " !== 'undefined'"), true) << name;
    }
    // Uses `in` rather than typeof, so a leftover property that merely holds undefined would fail
    // too.
    EXPECT_EQ(read("'__ovCaptureTimers' in globalThis"), false);
    EXPECT_EQ(read("[Vesk.version, Vesk.revision]"), json::parse(R"(["0.7.0","unknown"])"));
    // The write must have no effect; the read that follows is what shows it, since nothing here
    // expects an error.
    eval("Vesk.version = 'changed'");
    EXPECT_EQ(read("Vesk.version"), "0.7.0");
    // Redefining the sealed global has to throw. The wording belongs to the script engine, so any
    // non-empty message passes.
    EXPECT_NE(thrown("Object.defineProperty(globalThis, 'Vesk', {value: 1})"), "");
    // Ordinary logic still evaluates after the sealing.
    EXPECT_EQ(read("var topLevel = 1; function f() { return topLevel + 1; } f()"), 2);
}

TEST_F(RegistrationScriptsTest, AppRegistration) {
    EXPECT_EQ(thrown("registerApp(null)"), "App registration requires a configuration object");
    EXPECT_EQ(thrown("__registerApp('text')"), "App registration requires a configuration object");
    EXPECT_EQ(thrown("App({})"),
              "App() should be transformed at build time. Rebuild the logic bundle with the Orvane CLI.");
    // The refused calls above must not leave a half-registered app behind.
    EXPECT_TRUE(read("getApp()").is_null());

    // The second argument of `__registerApp` is JSON text naming the lifecycle callbacks. The two
    // writes after registration tell a copy from a reference: `later` lands on the config itself,
    // `inner.n` on an object that the config and the app share.
    eval(R"(
        globalThis.inner = { n: 1 };
        globalThis.config = { inner, onLaunch() {}, globalData: 0 };
        globalThis.first = __registerApp(config, '["onLaunch"]');
        config.later = true;
        inner.n = 2;
    )");
    EXPECT_EQ(read("getApp() === first"), true);
    EXPECT_EQ(read("'later' in getApp()"), false) << "a copy";
    EXPECT_EQ(read("getApp().inner.n"), 2) << "shallow";
    EXPECT_EQ(read("getApp().globalData"), json::object()) << "a falsy globalData becomes an empty object";
    auto runtime_context = runtime_context_from_js_context(context);
    ASSERT_TRUE(runtime_context && runtime_context->app_service);
    // Exactly the one name from the JSON list arrives, so `globalData` and `inner` are not taken
    // for callbacks.
    EXPECT_EQ(runtime_context->app_service->callbacks().size(), 1u);
    EXPECT_NE(runtime_context->app_service->callback(AppLifecycle::Launch), nullptr);

    eval("globalThis.second = registerApp({ globalData: { g: 1 } })");
    EXPECT_EQ(read("getApp() === second && getApp() !== first"), true);
    EXPECT_EQ(read("getApp().globalData"), json::parse(R"({"g":1})"));
    // Read through the same runtime_context as before: the second registration replaces the
    // callbacks instead of adding to them, so the Launch entry of the first app is gone.
    EXPECT_TRUE(runtime_context->app_service->callbacks().empty());
}

class PluginScriptTest : public LogicContextFixture {
protected:
    // Starts requirePlugin(name) and waits for it to settle; "ok:<json of the api>" or "error:<message>".
    std::string require(const std::string& name_expression) {
        // The argument is script source, not a bare name, so callers pass "'maps'" with its quotes
        // and can also pass a non-string such as 42. Resetting `outcome` first keeps the wait from
        // accepting the result of an earlier call.
        eval("globalThis.outcome = null; requirePlugin(" + name_expression +
             ").then((api) => { outcome = 'ok:' + JSON.stringify(api); }, (e) => { outcome = 'error:' + e.message; })");
        EXPECT_TRUE(run_until_true("outcome !== null"));
        return read("outcome").get<std::string>();
    }
};

TEST_F(PluginScriptTest, RegisteredPluginsAndNames) {
    // The name is trimmed on registration: '  maps ' is stored under 'maps', the key used by the
    // lookups below.
    eval("registerPlugin('  maps ', { v: 1 })");
    EXPECT_EQ(require("'maps'"), R"(ok:{"v":1})");
    EXPECT_EQ(read("__OV_PLUGIN_REGISTRY__.maps.v"), 1) << "the registry itself";
    EXPECT_EQ(require("42"), "error:requirePlugin: plugin name must be a string");
    EXPECT_EQ(require("'   '"), "error:requirePlugin: plugin name is empty");
    // registerPlugin reports a blank name with the same text as requirePlugin, so the prefix does
    // not tell which of the two was called.
    EXPECT_EQ(thrown("registerPlugin(' ', {})"), "requirePlugin: plugin name is empty");
    EXPECT_EQ(require("'other'"), "error:Plugin not configured: other") << "the host's loader answers";
    // With the loader gone, 'other' fails while 'maps' still resolves, which shows that the
    // registry is consulted before the loader.
    eval("delete globalThis.__OV_REQUIRE_PLUGIN__");
    EXPECT_EQ(require("'other'"), "error:requirePlugin: native loader missing");
    EXPECT_EQ(require("'maps'"), R"(ok:{"v":1})") << "registered plugins need no loader";
}

TEST_F(PluginScriptTest, LoadsShareOneLoaderCall) {
    // The loader resolves with no value; the API is whatever it registered by then. Both requests
    // for 'good' are made before the 1 ms timer fires, and ' good' trims to the same name, so they
    // must join one load.
    eval(R"(
        globalThis.loads = [];
        globalThis.__OV_REQUIRE_PLUGIN__ = (name) => {
          loads.push(name);
          return new Promise((resolve) => setTimeout(() => {
            if (name === 'good') registerPlugin(name, { name });
            if (name === 'falsy') registerPlugin(name, 0);
            resolve();
          }, 1));
        };
        globalThis.results = [];
        const record = (p) => p.then((api) => results.push(api.name), (e) => results.push(e.message));
        record(requirePlugin('good'));
        record(requirePlugin(' good'));
    )");
    ASSERT_TRUE(run_until_true("results.length === 2"));
    EXPECT_EQ(read("results"), json::parse(R"(["good","good"])"));
    EXPECT_EQ(read("loads"), json::parse(R"(["good"])"));

    // A failed load is not remembered: the second request calls the loader again, which is why
    // 'falsy' appears twice in `loads`.
    EXPECT_EQ(require("'falsy'"), "error:requirePlugin: plugin did not register API: falsy");
    EXPECT_EQ(require("'falsy'"), "error:requirePlugin: plugin did not register API: falsy");
    EXPECT_EQ(read("loads"), json::parse(R"(["good","falsy","falsy"])")) << "a falsy API counts as unregistered";

    // A rejection by the loader reaches the caller with its own message, without a requirePlugin
    // prefix.
    eval("globalThis.__OV_REQUIRE_PLUGIN__ = () => Promise.reject(new Error('download failed'))");
    EXPECT_EQ(require("'broken'"), "error:download failed");
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
