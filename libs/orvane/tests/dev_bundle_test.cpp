#include "orvane/host/dev_bundle.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/host/app_config_loader.h"
#include "orvane/host/dev_mode.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/manager/manager.h"
#include "child_scenario.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::host {
namespace {

namespace fs = std::filesystem;
using Kind = DevBundleSync::Kind;
using log::testing::LogCapture;
using test::in_child;
using test::messages_at;

// A loopback server that answers each connection from a table of request
// targets (path and query as sent); unknown targets get 404. Counts requests
// per target.
class DevServer {
public:
    DevServer() : server_([this](const std::string& head) { return respond(head); }) {}

    std::string origin() const { return server_.origin(); }
    std::uint16_t port() const { return server_.port(); }

    void answer(const std::string& target, int status, std::string body) {
        std::lock_guard lock(mutex_);
        replies_[target] = {status, std::move(body)};
    }
    std::map<std::string, int> counts() const {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    int total() const {
        int sum = 0;
        for (const auto& [target, count] : counts()) sum += count;
        return sum;
    }
    void reset_counts() {
        std::lock_guard lock(mutex_);
        counts_.clear();
    }

private:
    std::string respond(const std::string& head) {
        const auto target = ostrel::testing::parse_request_head(head).target;
        std::lock_guard lock(mutex_);
        ++counts_[target];
        const auto found = replies_.find(target);
        static const std::pair<int, std::string> kMissing{404, "none"};
        const auto& [status, body] = found == replies_.end() ? kMissing : found->second;
        return fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\n\r\n{}", status, body.size(), body);
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> replies_;
    std::map<std::string, int> counts_;
    ostrel::testing::LoopbackHttpServer server_;  // last: its thread stops before the rest goes
};

// ---- URLs ------------------------------------------------------

TEST(DevUrl, JoinsBaseAndPathAroundTheQuery) {
    struct Case {
        std::string_view base, path, url;
    };
    const Case cases[] = {
        {"http://h/dev/?k=v", "/ovapp/x", "http://h/dev/ovapp/x?k=v"},
        {"http://h/dev///", "//a/b", "http://h/dev/a/b"},
        {"http://h", "a", "http://h/a"},
        {"http://h/?", "a", "http://h/a"},
        {"http://h/d?a=1?b=2", "x", "http://h/d/x?a=1?b=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_dev_url(c.base, c.path), c.url) << c.base << " + " << c.path;

    // The manifest and file URLs of an app id with a blank in it.
    EXPECT_EQ(join_dev_url("http://h/dev/?k=v", fmt::format("ovapp/{}/manifest.json", base::percent_encode("a b"))),
              "http://h/dev/ovapp/a%20b/manifest.json?k=v");
}

// ---- syncs, each in a fresh process: they install the application context ---

void start_run(const std::string& base_url, app_context::ServiceEnv env, const fs::path& data_dir,
               std::string_view home_app_id = {}) {
    auto config = dev_default_app_config("Test", home_app_id, home_app_id.empty() ? "" : "1.0.0");
    config.env = env;
    config.dev_bundle_base_url = base_url;
    ASSERT_TRUE(app_context::install_app_config(std::move(config)));
    auto runtime = std::make_shared<service::NativeRuntime>();
    runtime->data_dir = data_dir;
    service::install_native_runtime(std::move(runtime));
}

struct BuildFile {
    std::string path, content, hash;
};

std::string manifest_json(std::string_view app_id, std::string_view dist_hash, const std::vector<BuildFile>& files) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const auto& f : files) listed.push_back({{"path", f.path}, {"hash", f.hash}, {"size", f.content.size()}});
    return nlohmann::ordered_json{{"appId", app_id}, {"version", "1.0.0"}, {"distHash", dist_hash}, {"files", listed}}
        .dump();
}

// Serves one build of `app_id` under /dev/ with the query k=v.
void serve_build(DevServer& server, std::string_view app_id, std::string_view dist_hash,
                 const std::vector<BuildFile>& files) {
    server.answer(fmt::format("/dev/ovapp/{}/manifest.json?k=v", app_id), 200, manifest_json(app_id, dist_hash, files));
    for (const auto& f : files) {
        server.answer(fmt::format("/dev/ovapp/{}/files/{}?k=v", app_id, base::percent_encode(f.path)), 200,
                      f.content);
    }
}

std::string read_text(const fs::path& path) { return base::read_file_bytes(path).value_or("<unreadable>"); }

TEST(DevBundleSync, FetchesOnlyWhatChanged) {
    in_child([] {
        ostrel::testing::TempDir data;
        DevServer server;
        LogCapture logs;
        start_run(server.origin() + "/dev/?k=v", app_context::ServiceEnv::Dev, data.path());
        const fs::path app_dir = data / "orvane/dev-ovapps/demo";
        const fs::path current = app_dir / "current";
        std::vector<BuildFile> build = {{"ovapp.json", R"({"appId":"demo"})", "h1"},
                                        {"logic.js", "App({})", "h2"},
                                        {"pages/index.js", "Page({})", "h3"}};
        serve_build(server, "demo", "b1", build);

        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), " demo "), DevBundleSync::ready(current));
        EXPECT_EQ(server.counts(), (std::map<std::string, int>{{"/dev/ovapp/demo/manifest.json?k=v", 1},
                                                               {"/dev/ovapp/demo/files/ovapp.json?k=v", 1},
                                                               {"/dev/ovapp/demo/files/logic.js?k=v", 1},
                                                               {"/dev/ovapp/demo/files/pages%2Findex.js?k=v", 1}}));
        EXPECT_EQ(read_text(current / "pages/index.js"), "Page({})");
        EXPECT_EQ(ovapp::app_source_override("demo"), ovapp::AppSourceOverride::dev_path(current));
        EXPECT_EQ(read_text(current / ".orvane-dev-manifest.json"),
                  "{\n  \"appId\": \"demo\",\n  \"version\": \"1.0.0\",\n  \"distHash\": \"b1\",\n  \"files\": [\n"
                  "    {\n      \"path\": \"ovapp.json\",\n      \"hash\": \"h1\",\n      \"size\": 16\n    },\n"
                  "    {\n      \"path\": \"logic.js\",\n      \"hash\": \"h2\",\n      \"size\": 7\n    },\n"
                  "    {\n      \"path\": \"pages/index.js\",\n      \"hash\": \"h3\",\n      \"size\": 8\n    }\n"
                  "  ]\n}");
        EXPECT_EQ(messages_at(logs.take(), log::Level::Info), std::vector<std::string>{"Synced dev ovapp bundle for demo (b1)"});

        // The same build again: the manifest request and nothing else.
        server.reset_counts();
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo"), DevBundleSync::ready(current));
        EXPECT_EQ(server.total(), 1);
        EXPECT_EQ(messages_at(logs.take(), log::Level::Info), std::vector<std::string>{"Using cached dev ovapp bundle for demo"});

        // One file changed: only that one travels; the rest is copied.
        build[1] = {"logic.js", "App({v:2})", "h2b"};
        serve_build(server, "demo", "b2", build);
        server.reset_counts();
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo"), DevBundleSync::ready(current));
        EXPECT_EQ(server.counts(), (std::map<std::string, int>{{"/dev/ovapp/demo/manifest.json?k=v", 1},
                                                               {"/dev/ovapp/demo/files/logic.js?k=v", 1}}));
        EXPECT_EQ(read_text(current / "logic.js"), "App({v:2})");
        EXPECT_EQ(read_text(current / "pages/index.js"), "Page({})");

        // A crash between the two renames left `previous` and a half-built
        // staging folder: the next sync starts from scratch and cleans up.
        fs::rename(current, app_dir / "previous");
        fs::create_directories(app_dir / "staging-b3");
        ASSERT_TRUE(base::write_file_atomic(app_dir / "staging-b3/junk", "x"));
        serve_build(server, "demo", "b3", build);
        server.reset_counts();
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo"), DevBundleSync::ready(current));
        EXPECT_EQ(server.total(), 4);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(app_dir)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"current"});
        EXPECT_FALSE(fs::exists(current / "junk"));
    });
}

TEST(DevBundleSync, RefusesBadManifestsBeforeTouchingTheBundle) {
    in_child([] {
        ostrel::testing::TempDir data;
        DevServer server;
        start_run(server.origin() + "/dev/?k=v", app_context::ServiceEnv::Dev, data.path());
        const std::string manifest_url = server.origin() + "/dev/ovapp/demo/manifest.json?k=v";
        const std::string target = "/dev/ovapp/demo/manifest.json?k=v";
        const BuildFile ovapp_json{"ovapp.json", "{}", "h"};
        const auto with = [&](BuildFile extra, std::string_view dist = "b1", std::string_view app = "demo") {
            return manifest_json(app, dist, {ovapp_json, std::move(extra)});
        };
        struct Case {
            std::string body;
            std::string message;
        };
        std::vector<Case> cases;
        for (std::string bad :
             {"../x", "/abs.js", "\\abs.js", "a\\b.js", "a//b.js", "a/", ".", "a/./b", "a/../b", ""}) {
            cases.push_back({with({bad, "x", "h"}), "invalid relative dev file path: " + bad});
        }
        cases.push_back({with({"logic.js", "x", " "}), "dev manifest file missing hash: logic.js"});
        cases.push_back({with({"ovapp.json", "x", "h"}), "duplicate dev manifest file: ovapp.json"});
        cases.push_back(
            {manifest_json("demo", "b1", {{"logic.js", "x", "h"}}), "dev manifest does not include ovapp.json"});
        cases.push_back({with({"logic.js", "x", "h"}, "b1", "other"),
                         "dev manifest appId 'other' does not match requested appId 'demo'"});
        cases.push_back({with({"logic.js", "x", "h"}, " "), "dev manifest missing version or distHash"});
        // The build's hash names a folder beside `current`.
        for (std::string bad : {"../../evil", "..", "a/b", "a b"}) {
            cases.push_back({with({"logic.js", "x", "h"}, bad), "invalid dev manifest distHash: " + bad});
        }
        cases.push_back({R"({"appId":"demo","version":"1","distHash":"b1"})",
                         "invalid dev manifest from " + manifest_url + ": missing field `files` at line 1 column 46"});

        for (const auto& c : cases) {
            server.answer(target, 200, c.body);
            server.reset_counts();
            EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo"), DevBundleSync::failed(c.message)) << c.body;
            EXPECT_EQ(server.total(), 1) << c.body;
        }
        EXPECT_FALSE(fs::exists(data / "orvane")) << "nothing is written for a refused manifest";

        server.answer(target, 500, "");
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo"),
                  DevBundleSync::failed("GET " + manifest_url + " returned HTTP 500"));
        server.answer(target, 404, "");
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo"), DevBundleSync::not_found());

        // A file that does not arrive as listed.
        serve_build(server, "demo", "b1", {ovapp_json, {"logic.js", "App({})", "h"}});
        server.answer("/dev/ovapp/demo/files/logic.js?k=v", 200, "App");
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo"),
                  DevBundleSync::failed("dev file size mismatch for logic.js: expected 7, got 3"));
        server.answer("/dev/ovapp/demo/files/logic.js?k=v", 403, "");
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo"),
                  DevBundleSync::failed(
                      fmt::format("GET {}/dev/ovapp/demo/files/logic.js?k=v returned HTTP 403", server.origin())));
        EXPECT_FALSE(fs::exists(data / "orvane/dev-ovapps/demo/current"));

        // App ids name folders too: only "." and ".." are refused; a blank one is no request at all.
        server.reset_counts();
        for (std::string bad : {"..", "."}) {
            EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), bad),
                      DevBundleSync::failed("invalid dev app id: " + bad));
        }
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), " \t"), DevBundleSync::skipped());
        EXPECT_EQ(server.total(), 0);

        // Other characters are encoded in the URL and become "_" in the folder name.
        const std::vector<BuildFile> spaced{{"ovapp.json", R"({"name":"a b"})", "h1"}};
        server.answer("/dev/ovapp/a%20b%2F..%2Fx/manifest.json?k=v", 200, manifest_json("a b/../x", "b1", spaced));
        server.answer("/dev/ovapp/a%20b%2F..%2Fx/files/ovapp.json?k=v", 200, spaced[0].content);
        const auto spaced_current = data / "orvane/dev-ovapps/a_b_.._x/current";
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "a b/../x"), DevBundleSync::ready(spaced_current));
        EXPECT_EQ(read_text(spaced_current / "ovapp.json"), spaced[0].content);
    });
}

TEST(DevBundleSync, OnlyADevelopmentRunFetches) {
    in_child([] {
        ostrel::testing::TempDir data;
        DevServer server;
        LogCapture logs;
        start_run(server.origin() + "/dev/", app_context::ServiceEnv::Prod, data.path());
        server.answer("/dev/ovapp/demo/manifest.json", 200, manifest_json("demo", "b1", {{"ovapp.json", "{}", "h"}}));
        server.answer("/dev/ovapp/demo/files/ovapp.json", 200, "{}");

        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo"), DevBundleSync::skipped());
        ensure_dev_bundle("demo");
        EXPECT_EQ(resync_dev_bundle("demo"), (std::expected<void, DevResyncError>{}));
        EXPECT_EQ(server.total(), 0);
        EXPECT_EQ(messages_at(logs.take(), log::Level::Warn),
                  std::vector<std::string>{"devBundleBaseUrl is ignored outside a development run"});

        // A development WebSocket endpoint makes it a development run.
        ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:1", 1);
        EXPECT_EQ(sync_dev_bundle(**service::native_runtime(), "demo").kind, Kind::Ready);
        EXPECT_EQ(server.total(), 2);
    });
}

TEST(DevBundleHook, RemembersAbsentAppsAndBacksOffAfterFailures) {
    in_child([] {
        ostrel::testing::TempDir data;
        DevServer server;
        LogCapture logs;
        start_run(server.origin(), app_context::ServiceEnv::Dev, data.path(), "home");
        const auto manifest_target = [](std::string_view id) { return fmt::format("/ovapp/{}/manifest.json", id); };

        // No bundle: asked once, then left alone; the restart still asks.
        ensure_dev_bundle("missing");
        ensure_dev_bundle("missing");
        EXPECT_EQ(server.counts()[manifest_target("missing")], 1);
        EXPECT_EQ(resync_dev_bundle("missing"), (std::expected<void, DevResyncError>{}));
        EXPECT_EQ(server.counts()[manifest_target("missing")], 2);
        EXPECT_EQ(resync_dev_bundle("home"),
                  (std::expected<void, DevResyncError>{std::unexpected(DevResyncError{
                      DevResyncError::Kind::NoHomeBundle, "dev server has no bundle manifest for home"})}));

        // The bundle appears: the restart's sync records it.
        server.answer(manifest_target("missing"), 200, manifest_json("missing", "b1", {{"ovapp.json", "{}", "h"}}));
        server.answer("/ovapp/missing/files/ovapp.json", 200, "{}");
        EXPECT_EQ(resync_dev_bundle("missing"), (std::expected<void, DevResyncError>{}));
        EXPECT_TRUE(ovapp::has_dev_source_path("missing"));
        server.reset_counts();
        ensure_dev_bundle("missing");
        EXPECT_EQ(server.total(), 0) << "a recorded source is not synced again";

        // A failure holds every app back; the restart is not held back.
        server.answer(manifest_target("broken"), 500, "");
        ensure_dev_bundle("broken");
        ensure_dev_bundle("other");
        EXPECT_EQ(server.counts(), (std::map<std::string, int>{{manifest_target("broken"), 1}}));
        const std::string failure = fmt::format("GET {}/ovapp/broken/manifest.json returned HTTP 500", server.origin());
        EXPECT_EQ(messages_at(logs.take(), log::Level::Warn),
                  std::vector<std::string>{"Failed to sync dev ovapp bundle for broken: " + failure});
        EXPECT_EQ(resync_dev_bundle("broken"), (std::expected<void, DevResyncError>{std::unexpected(DevResyncError{DevResyncError::Kind::SyncFailed, failure})}));
    });
}

TEST(DevBundleHook, AnHttpsBaseFailsEveryAttempt) {
    in_child([] {
        ostrel::testing::TempDir data;
        LogCapture logs;
        start_run("https://127.0.0.1:1/dev", app_context::ServiceEnv::Dev, data.path());
        ensure_dev_bundle("a");
        ensure_dev_bundle("b");  // within the back-off: not tried
        EXPECT_EQ(messages_at(logs.take(), log::Level::Warn),
                  std::vector<std::string>{"Failed to sync dev ovapp bundle for a: dev bundle URL must use http://, got "
                                           "https://127.0.0.1:1/dev/ovapp/a/manifest.json"});
    });
}

TEST(DevHooks, SyncTheHomeAppRecordTheExplicitAppAndServeTheManager) {
    in_child([] {
        ostrel::testing::TempDir data;
        ostrel::testing::TempDir project;
        DevServer server;
        ASSERT_TRUE(base::write_file_atomic(project / "ovapp.json", R"({"appId":"local","version":"1.0.0"})"));
        ASSERT_TRUE(base::write_file_atomic(project / "logic.js", ""));
        ::setenv("ORVANE_OVAPP_PATH", project.path().c_str(), 1);
        install_explicit_dev_config_from_env();
        // A production build: the explicit development app makes this a development run.
        start_run(server.origin(), app_context::ServiceEnv::Prod, data.path(), "home");
        server.answer("/ovapp/home/manifest.json", 200, manifest_json("home", "b1", {{"ovapp.json", "{}", "h"}}));
        server.answer("/ovapp/home/files/ovapp.json", 200, "{}");

        run_dev_hooks();
        EXPECT_EQ(ovapp::app_source_override("home"),
                  ovapp::AppSourceOverride::dev_path(data / "orvane/dev-ovapps/home/current"));
        EXPECT_EQ(ovapp::app_source_override("local"), ovapp::AppSourceOverride::dev_path(project.path()));
        EXPECT_EQ(server.total(), 2);

        // The manager's pre-open hook: the explicit app and the synced home
        // app are not asked for again; another app is.
        ovapp::prepare_app_start("local");
        ovapp::prepare_app_start("home");
        ovapp::prepare_app_start("guest");
        EXPECT_EQ(server.total(), 3);
        EXPECT_EQ(server.counts()["/ovapp/guest/manifest.json"], 1);
    });
}

TEST(DevHooks, RaiseTheMessageLevelForADevelopmentEndpoint) {
    in_child([] {
        log::init_logging(false);
        EXPECT_FALSE(log::enabled(log::Level::Debug));
        ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:1", 1);
        run_dev_hooks();
        EXPECT_TRUE(log::enabled(log::Level::Debug));
    });
}

}  // namespace
}  // namespace orvane::host
