// Plug-in loading end to end: a signed offer from the provider, the archive
// from a loopback HTTP server, its SHA-256, the unpacked install with its
// marker, and one evaluation per logic context.
#include <gtest/gtest.h>

#include <map>

#include <orvane/ovapp/appservice/plugin_loader.h>
#include <orvane/ovapp/download/file_hash.h>
#include <orvane/ovapp/update/plugin_install.h>

#include "orvane/update/testing/signing.h"
#include "appservice_test_support.h"
#include "http_test_server.h"
#include "ostrel/testing/temp_dir.h"
#include "package_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TarEntry;

// Offers per plug-in id, as the test sets them.
class PluginOfferProvider : public update::OvAppProvider {
public:
    // The request is recorded before the lookup, so requests for unknown ids count too. An empty
    // optional means the provider has nothing to offer. Nothing is awaited here, so the lock is
    // never held across a suspension.
    asio::awaitable<update::CheckUpdateResult> check_update(update::UpdateRequest request) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        auto found = offers.find(request.app_id);
        if (found == offers.end()) co_return std::optional<update::UpdateInfo>();
        co_return found->second;
    }
    // No device id is ever available here, so every install that succeeds in these tests does so
    // without one.
    std::expected<std::string, update::DeviceIdUnavailable> device_fingerprint(bool) override {
        return std::unexpected(update::DeviceIdUnavailable{});
    }

    std::mutex mutex;
    std::map<std::string, update::UpdateInfo> offers;
    std::vector<update::UpdateRequest> requests;
};

// Declarations per app; the real download and install below a test root.
class TestPluginStore : public PluginStore {
public:
    // The key joins app id and plug-in name, so two apps can use one name for plug-ins with
    // different ids.
    std::optional<PluginDeclaration> declaration(const LogicInstance& app, std::string_view name) override {
        auto found = declared.find(app.app_id() + "/" + std::string(name));
        if (found == declared.end()) return std::nullopt;
        return found->second;
    }
    // The directory is made of name and version, not of the plug-in id. pub.a.charts and
    // pub.b.charts, both named "charts" at 1.0.0, therefore share charts/1.0.0, and only the
    // marker inside tells whose install it is.
    fs::path install_dir(const LogicInstance&, const PluginDeclaration& plugin) override {
        return root / plugin.name / plugin.version;
    }
    asio::awaitable<std::expected<void, PluginInstallError>> download_and_install(PluginDeclaration plugin,
                                                                                 fs::path dir) override {
        auto installing = download_and_install_plugin(std::move(plugin), std::move(dir), root / "download", source);
        auto installed = co_await std::move(installing);
        if (!installed) {
            // The script side sees just a message, so the typed error is kept here for the tests
            // to check its kind. The lock is taken after the await, so it is not held while the
            // install is suspended.
            std::lock_guard lock(failures_mutex);
            failures.push_back(installed.error());
        }
        co_return installed;
    }

    fs::path root;
    update::OfferSource source;
    std::map<std::string, PluginDeclaration> declared;  // "{app id}/{name}"
    std::mutex failures_mutex;
    std::vector<PluginInstallError> failures;  // what the real install gave, in order
};

class PluginLoading : public ::testing::Test {
public:  // the failure cases reach the fixture through a reference
    void SetUp() override {
        auto created = vesk::Runtime::create();
        ASSERT_TRUE(created);
        runtime = std::move(*created);
        store->root = temp / "plugins";
        // The fixture's own key is the one trusted key, and the production environment makes a
        // signature compulsory. Tests change this source in place to get other rules.
        store->source = {provider, {key.public_b64()}, update::testing::kProd};
        install_plugin_store(store);
    }
    void TearDown() override {
        // The contexts are released while their runtime still exists. The store is uninstalled
        // last, so it stays available for as long as the runtime does.
        for (auto& context : contexts) context.release();
        runtime.reset();
        install_plugin_store(nullptr);
    }

    // A logic context of a new app that declares `name` as `id`.
    vesk::Context app_context(const std::string& app_id, const std::string& name, const std::string& id,
                              std::string main = "") {
        auto instance = std::make_shared<FakeInstance>(app_id);
        // Keeps the instance alive until the fixture ends, whatever kind of reference the context
        // holds to it.
        instances.push_back(instance);
        // The declaration is in place before the context is built, and so before any script in it
        // can require the plug-in.
        store->declared[app_id + "/" + name] = PluginDeclaration{name, id, "1.0.0", std::move(main)};
        auto context = build_logic_context(*runtime, instance, 0);
        EXPECT_TRUE(context);
        contexts.push_back(*context);
        return *context;
    }

    // Publishes a signed offer of `id` whose archive holds `entries`.
    void publish(const std::string& id, const std::vector<TarEntry>& entries, bool sign = true) {
        const auto archive = temp / "served" / (id + ".tar.zst");
        const std::string bytes = test::write_package(archive, entries);
        // Held while publish_bytes takes the provider's mutex, so the order is served_mutex first,
        // then provider->mutex. Code that holds the provider's mutex must not call publish. A
        // caller already holding served_mutex must not either, since it would lock the same mutex
        // twice.
        std::lock_guard lock(served_mutex);
        served["/" + id + ".tar.zst"] = bytes;
        publish_bytes(id, *file_sha256_hex(archive), sign);
    }
    // The hash is passed in, not computed from what is served, so a test can announce one that
    // does not match. It does not touch served_mutex, so it may be called with that lock held.
    void publish_bytes(const std::string& id, const std::string& sha256, bool sign = true) {
        update::UpdateInfo offer;
        if (sign) {
            // The manifest states the same id, version and hash as the offer fields set below.
            // Without sign, those fields are all the offer has.
            offer = update::testing::signed_offer(
                update::testing::manifest_json(id, "1.0.0", sha256, "ovplugin"), {&key});
        }
        offer.version = "1.0.0";
        offer.sha256 = sha256;
        offer.download_url = server.url("/" + id + ".tar.zst");
        offer.package_size.reset();
        std::lock_guard lock(provider->mutex);
        provider->offers[id] = offer;
    }

    // requirePlugin(name) in `context`; the API's `who`, or the rejection's "code: message".
    std::string require(const vesk::Context& context, const std::string& name) {
        // The outcome is reset first; otherwise a second call in the same context would find the
        // old result and return at once. The name is pasted into a quoted script string, so it
        // must not contain a quote or a backslash. An error without a code gives a result that
        // begins with ": ".
        auto started = context.eval("globalThis.outcome = undefined; requirePlugin('" + name +
                                    "').then((api) => { outcome = 'ok ' + api.who; },"
                                    " (e) => { outcome = (e.code || '') + ': ' + e.message; })");
        EXPECT_TRUE(started);
        // The promise settles only while the runtime runs, so it is driven until an outcome
        // appears or the patience runs out. A check that fails to evaluate counts as "not yet".
        const bool settled = runtime->run_until(
            [&] {
                auto value = context.eval("globalThis.outcome !== undefined");
                return value && value->as_bool().value_or(false);
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
        EXPECT_TRUE(settled);
        auto outcome = context.eval("globalThis.outcome");
        return outcome ? outcome->as_string().value_or("") : "";
    }

    // 0 means the plug-in script never ran in this context; -1 means the count could not be read,
    // so a broken context is not taken for an unused one.
    int evaluations(const vesk::Context& context) {
        auto value = context.eval("globalThis.evaluations || 0");
        return value ? static_cast<int>(value->as_number().value_or(-1)) : -1;
    }

    std::vector<TarEntry> plugin_files(const std::string& who) {
        // The script counts its own runs in the globals of its context, where evaluations() reads
        // them. Its API returns who, which shows whose code was run.
        return {TarEntry::file("logic.js",
                               "globalThis.evaluations = (globalThis.evaluations || 0) + 1;\n"
                               "registerPlugin('charts', { who: '" + who + "' });\n")};
    }

    // What is left under the plug-in root besides finished installs.
    std::set<std::string> leftovers() {
        std::set<std::string> out;
        if (!fs::exists(store->root)) return out;
        for (const auto& path : test::tree_of(store->root)) {
            // The whole path is searched, so what lies inside an unfinished install directory is
            // reported along with the directory itself. The download directory may stay, but the
            // next check reports anything in it.
            if (path != "download" && path.find(".installing-") != std::string::npos) out.insert(path);
            if (path.starts_with("download/")) out.insert(path);
        }
        return out;
    }

    ostrel::testing::TempDir temp;
    update::testing::TestKey key;
    std::shared_ptr<PluginOfferProvider> provider = std::make_shared<PluginOfferProvider>();
    std::shared_ptr<TestPluginStore> store = std::make_shared<TestPluginStore>();
    std::mutex served_mutex;
    std::map<std::string, std::string> served;
    // The handler uses served and served_mutex. Both are declared before the server, so they are
    // destroyed after it and outlive its last request.
    test::HttpTestServer server{[this](const test::HttpTestServer::Request& request) {
        std::lock_guard lock(served_mutex);
        auto found = served.find(request.path);
        if (found == served.end()) return test::HttpTestServer::Response{404, "", {}};
        return test::HttpTestServer::serve(request, found->second);
    }};
    std::unique_ptr<vesk::Runtime> runtime;
    std::vector<std::shared_ptr<FakeInstance>> instances;
    std::vector<vesk::Context> contexts;
};

TEST_F(PluginLoading, DownloadsVerifiesInstallsAndEvaluatesOncePerContext) {
    publish("pub.a.charts", plugin_files("A"));
    // What an interrupted install left behind goes with the next install.
    fs::create_directories(store->root / "charts" / ".1.0.0.installing-old" / "part");
    auto first = app_context("app.a", "charts", "pub.a.charts");
    EXPECT_EQ(require(first, "charts"), "ok A");
    // The second require gets the API already registered in this context; the evaluation count
    // below stays at 1.
    EXPECT_EQ(require(first, "charts"), "ok A");
    // The native loader itself also runs the script once per context.
    EXPECT_TRUE(first.eval("__OV_REQUIRE_PLUGIN__('charts')"));
    // Gives an unwanted second evaluation time to happen before the runs are counted.
    runtime->run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(evaluations(first), 1);
    EXPECT_EQ(server.request_count(), 1u);

    const auto dir = store->root / "charts" / "1.0.0";
    auto marker = read_plugin_marker(dir);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->ov_plugin_id, "pub.a.charts");
    // The marker also records that the offer's signed manifest was checked, not just which plug-in
    // the directory holds.
    EXPECT_TRUE(marker->signed_manifest_verified);
    ASSERT_EQ(provider->requests.size(), 1u);
    // The request names the exact version the app declared, so the provider is not asked for
    // whatever is newest.
    EXPECT_EQ(provider->requests[0],
              (update::UpdateRequest{update::UpdateSubject::Plugin, update::TargetVersion{"1.0.0"}, "pub.a.charts",
                                     update::ReleaseType::Release}));
    EXPECT_EQ(leftovers(), std::set<std::string>()) << "the archive is gone once unpacked";

    // Another context of a plug-in already installed: no provider, no download, its own evaluation.
    auto second = app_context("app.a2", "charts", "pub.a.charts");
    EXPECT_EQ(require(second, "charts"), "ok A");
    EXPECT_EQ(evaluations(second), 1);
    EXPECT_EQ(provider->requests.size(), 1u);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(plugin_downloads_in_flight(), 0u);
}

TEST_F(PluginLoading, ConcurrentRequiresShareOneDownload) {
    publish("pub.a.charts", plugin_files("A"));
    auto a = app_context("app.a", "charts", "pub.a.charts");
    auto b = app_context("app.b", "charts", "pub.a.charts");
    // There is no rejection handler, so a failed load leaves the outcome undefined and shows up
    // below as a wait that runs out.
    const std::string start = "globalThis.outcome = undefined; requirePlugin('charts').then((api) => { outcome = api.who; })";
    ASSERT_TRUE(a.eval(start));
    // Both requires are started before the runtime is driven, so neither waits for the other to
    // settle.
    ASSERT_TRUE(b.eval(start));
    ASSERT_TRUE(runtime->run_until(
        [&] {
            auto done = [](const vesk::Context& c) {
                auto v = c.eval("globalThis.outcome === 'A'");
                return v && v->as_bool().value_or(false);
            };
            return done(a) && done(b);
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(provider->requests.size(), 1u);
    // Only the download is shared. Each context has its own globals and has to run the script for
    // itself.
    EXPECT_EQ(evaluations(a), 1);
    EXPECT_EQ(evaluations(b), 1);
}

TEST_F(PluginLoading, AnotherPublishersPluginOfTheSameNameIsNeverRun) {
    publish("pub.a.charts", plugin_files("A"));
    publish("pub.b.charts", plugin_files("B"));
    auto a = app_context("app.a", "charts", "pub.a.charts");
    EXPECT_EQ(require(a, "charts"), "ok A");

    // The app's plug-in resolves to the directory that A's install already fills. The marker there
    // names pub.a.charts, so the install does not count for this id and is replaced.
    auto b = app_context("app.b", "charts", "pub.b.charts");
    EXPECT_EQ(require(b, "charts"), "ok B") << "B gets its own code, not A's install";
    EXPECT_EQ(read_plugin_marker(store->root / "charts" / "1.0.0")->ov_plugin_id, "pub.b.charts");

    // A directory without a marker is not an install either.
    fs::remove(store->root / "charts" / "1.0.0" / kPluginMarkerFile);
    auto c = app_context("app.c", "charts", "pub.a.charts");
    EXPECT_EQ(require(c, "charts"), "ok A");
    // Three downloads: A, then B in its place, then A again once the marker was gone.
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(PluginLoading, AFailedInstallLeavesNothingInstalled) {
    // One way for an install to fail: offer prepares the server and the provider, and error and
    // kind say how the failure must be reported to the script and to the store.
    struct Case {
        std::string label;
        std::function<void(PluginLoading&)> offer;
        std::string error;  // the part after "Failed to download/install plugin charts: "
        PluginInstallError::Kind kind;
        bool dev = false;  // a run where plug-in offers need no signature
    };
    using Kind = PluginInstallError::Kind;
    const Case cases[] = {
        {"checksum mismatch",
         [](PluginLoading& t) {
             // Holding this lock across publish_bytes works because that method takes the
             // provider's mutex only.
             std::lock_guard lock(t.served_mutex);
             t.served["/pub.charts.tar.zst"] = "this is no archive";
             t.publish_bytes("pub.charts", "4d41b7e79ae3c0f5f5b0bf07ff3bc78e2f33ed8f8b0c4a53ecb1e8ba7b8d2a4b");
         },
         "checksum mismatch: expected 4d41b7e79ae3c0f5f5b0bf07ff3bc78e2f33ed8f8b0c4a53ecb1e8ba7b8d2a4b, got ",
         Kind::ChecksumMismatch},
        {"the archive is gone",
         [](PluginLoading& t) {
             t.publish("pub.charts", t.plugin_files("A"));
             // Taken after publish has returned, since publish locks the same mutex itself. The
             // signed offer stays valid and only the archive disappears, so the failure comes from
             // the download.
             std::lock_guard lock(t.served_mutex);
             t.served.erase("/pub.charts.tar.zst");
         },
         "Plugin download failed: http status: 404", Kind::DownloadFailed},
        {"extraction fails",
         [](PluginLoading& t) {
             const std::string bytes = std::string("\x28\xb5\x2f\xfd", 4) + "broken frame";
             test::write_bytes(t.temp / "broken", bytes);
             {
                 std::lock_guard lock(t.served_mutex);
                 t.served["/pub.charts.tar.zst"] = bytes;
             }
             // The hash is computed from the very bytes served, so the checksum passes and the
             // failure comes from unpacking.
             t.publish_bytes("pub.charts", *file_sha256_hex(t.temp / "broken"));
         },
         "I/O error: Failed to extract archive ", Kind::UnpackFailed},
        {"unsigned offer", [](PluginLoading& t) { t.publish("pub.charts", t.plugin_files("A"), false); },
         "invalid parameter: prod builds require signed updates (release channel package is unsigned)",
         Kind::OfferRejected},
        {"no sha256", [](PluginLoading& t) { t.publish_bytes("pub.charts", "", false); },
         "plugin package has no sha256", Kind::NoChecksum, true},
        {"not on the server", [](PluginLoading&) {},
         "Plugin charts (ovPluginId: pub.charts) not found on server", Kind::NotOnServer},
    };
    int app = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // Each case starts with no offers; the last one relies on this, as it publishes
            // nothing. Archives from earlier cases may stay on the server, since without an offer
            // nothing points to them.
            std::lock_guard lock(provider->mutex);
            provider->offers.clear();
        }
        // Set anew on every pass, so the development setting does not carry over to the next case.
        // The missing hash can only be reached there: in production the unsigned offer would be
        // rejected before its hash is looked at.
        store->source.environment = c.dev ? update::testing::kDev : update::testing::kProd;
        c.offer(*this);
        // A new app id per case gives a new context, so no earlier outcome or evaluation count is
        // carried over.
        auto context = app_context("app.fail" + std::to_string(app++), "charts", "pub.charts");
        const auto outcome = require(context, "charts");
        // Compared as a prefix because some messages end in text that varies, such as the hash
        // actually found.
        EXPECT_TRUE(outcome.starts_with("E_INTERNAL: Failed to download/install plugin charts: " + c.error)) << outcome;
        {
            std::lock_guard lock(store->failures_mutex);
            ASSERT_FALSE(store->failures.empty());
            EXPECT_EQ(store->failures.back().kind, c.kind);
            EXPECT_TRUE(to_string(store->failures.back()).starts_with(c.error)) << to_string(store->failures.back());
            store->failures.clear();
        }
        // The final directory must not exist, not even partly filled, and no script may have run.
        EXPECT_FALSE(fs::exists(store->root / "charts" / "1.0.0"));
        EXPECT_EQ(leftovers(), std::set<std::string>());
        EXPECT_EQ(plugin_downloads_in_flight(), 0u);
        EXPECT_EQ(evaluations(context), 0);
    }
}

TEST_F(PluginLoading, WithoutTrustedKeysNothingIsAsked) {
    // The store is already installed, but the fixture shares it, so the change takes effect. A
    // valid offer is published all the same, which shows that the refusal comes from the missing
    // keys and not from a missing offer.
    store->source.trusted_keys.clear();
    publish("pub.a.charts", plugin_files("A"));
    auto context = app_context("app.a", "charts", "pub.a.charts");
    EXPECT_EQ(require(context, "charts"),
              "E_INTERNAL: Failed to download/install plugin charts: plugin updates require update.trustedPublicKeys");
    EXPECT_TRUE(provider->requests.empty());
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PluginLoading, LoadErrorsAndRetries) {
    auto context = app_context("app.a", "charts", "pub.a.charts");
    EXPECT_EQ(require(context, "missing"), "E_INTERNAL: Plugin not configured: missing");
    // A blank name is refused with an error that has no code, hence the leading ": ". A name that
    // is merely not declared gets E_INTERNAL.
    EXPECT_EQ(require(context, "  "), ": requirePlugin: plugin name is empty");

    // A script that throws is evaluated again by the next require.
    publish("pub.a.charts", {TarEntry::file("logic.js",
                                            "globalThis.evaluations = (globalThis.evaluations || 0) + 1;\n"
                                            "if (evaluations === 1) throw new Error('first run fails');\n"
                                            "registerPlugin('charts', { who: 'A' });\n")});
    EXPECT_EQ(require(context, "charts"), ": first run fails");
    // The failed run is not remembered as loaded. The retry runs the installed script again, which
    // registers on its second run, and the request count stays at 1 because the install itself was
    // good.
    EXPECT_EQ(require(context, "charts"), "ok A");
    EXPECT_EQ(evaluations(context), 2);
    EXPECT_EQ(server.request_count(), 1u);

    // An install without its logic script.
    publish("pub.d.other", {TarEntry::file("readme.txt", "no logic")});
    auto other = app_context("app.d", "other", "pub.d.other");
    // The package passes every install check; the missing script is noticed only when the plug-in
    // is loaded.
    EXPECT_EQ(require(other, "other"), "E_INTERNAL: Plugin logic.js not found: other");
}

TEST(PluginLogicEntry, MainFallsBackToLogicJsUnlessItIsAPlainRelativePath) {
    const fs::path dir = "/p/x/1.0.0";
    // A main that is blank, absolute, holds "..", a backslash or a drive letter, or starts with
    // "./" gives logic.js. Otherwise it is trimmed, and empty and "." segments inside it are
    // dropped: " lib//./main.js " becomes lib/main.js. "a/../../evil.js" shows that ".." counts
    // anywhere in the path, not just at its start.
    const std::pair<std::string, std::string> cases[] = {
        {"", "/p/x/1.0.0/logic.js"},           {"  ", "/p/x/1.0.0/logic.js"},
        {"../evil.js", "/p/x/1.0.0/logic.js"}, {"a/../../evil.js", "/p/x/1.0.0/logic.js"},
        {"/abs.js", "/p/x/1.0.0/logic.js"},    {"a\\b.js", "/p/x/1.0.0/logic.js"},
        {"./main.js", "/p/x/1.0.0/logic.js"},  {"C:/main.js", "/p/x/1.0.0/logic.js"},
        {"main.js", "/p/x/1.0.0/main.js"},     {" lib//./main.js ", "/p/x/1.0.0/lib/main.js"},
    };
    for (const auto& [main, entry] : cases) EXPECT_EQ(plugin_logic_entry(dir, main), fs::path(entry)) << main;
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
