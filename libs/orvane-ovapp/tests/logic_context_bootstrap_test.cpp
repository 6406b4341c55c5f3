// The bootstrap of a logic context on its worker: the globals it installs,
// the sealed Vesk namespace, the logic entry and its failures, and a session
// that ends while the logic is still loading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <orvane/ovapp/appservice/extension_registry.h>

#include "appservice_test_support.h"
#include "orvane/base/limits.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::ovapp::appservice::testing {
namespace {

namespace fs = std::filesystem;

class LogicBootstrap : public LogicWorkerFixture {
protected:
    // Creates missing parent directories and replaces an existing file. The stream is a temporary,
    // closed at the end of the statement, so the text is completely written before a bootstrap
    // reads it.
    void write(const fs::path& relative, std::string_view text) {
        const auto path = dir_.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Bootstraps `instance` on the worker; the log lines of the bootstrap.
    void bootstrap(const InstanceRef& instance) { ASSERT_TRUE(handle(CreateContext{instance})); }

    ostrel::testing::TempDir dir_;
};

TEST_F(LogicBootstrap, TheLogicEntryRunsInASealedContext) {
    write("logic.js", R"(
        __registerApp({ onLaunch() {} }, '["onLaunch"]');
        __registerPage('pages/index/index', { data: { n: 1 } });
        var counter = 1;
        function helper() { return counter + 1; }
    )");
    auto instance = instance_with_logic("app.boot", dir_.path(), "logic.js");
    LogCapture log;
    bootstrap(instance);
    ASSERT_TRUE(worker.logic_context);
    EXPECT_EQ(log.count("[Worker 0] Created JS context", "app.boot"), 1u);
    EXPECT_EQ(log.count("[Worker 0] Successfully loaded logic JS", "app.boot"), 1u);
    // With counter at 1, helper() gives 2. That needs both the `var` and the function to have
    // survived the entry's evaluation as globals.
    EXPECT_EQ(read("helper()"), 2) << "top-level declarations of the entry are globals";
    EXPECT_EQ(read("getApp() !== null"), true);

    for (const char* name : {"Vesk", "OvAppSvc", "__registerApp", "App", "getApp", "PageSvc", "__registerPage", "Page",
                             "PageInstance", "__OV_CREATE_PAGE__", "getCurrentPages", "__ovGetPage",
                             "__OV_REQUIRE_PLUGIN__", "__OV_PLUGIN_REGISTRY__", "registerPlugin", "requirePlugin",
                             "setTimeout", "console", "ov"}) {
        // typeof yields the string "undefined" for a missing property instead of throwing, so the
        // loop goes on and each absent name is reported separately.
        EXPECT_NE(read(fmt::format("typeof globalThis['{}']", name)), "undefined") << name;
    }
    EXPECT_EQ(read("typeof globalThis.__ovCaptureTimers"), "undefined");
    EXPECT_EQ(read("JSON.stringify(ov)"), "{}");

    // The namespace cannot change; the global object itself stays open.
    EXPECT_EQ(read("Vesk.version = '9.9.9'; Vesk.version"), "0.7.0");
    EXPECT_EQ(read("Vesk.revision"), "unknown");
    EXPECT_EQ(read("Object.isFrozen(Vesk)"), true);
    // Freezing protects the properties of the object but not the global name that refers to it.
    // The script returns 'redefined' if the name could be replaced, and true only if the attempt
    // threw a TypeError.
    EXPECT_EQ(read("(() => { try { Object.defineProperty(globalThis, 'Vesk', { value: 1 }); return 'redefined'; }"
                   " catch (e) { return e instanceof TypeError; } })()"),
              true);
    // Were the name writable, typeof would now say "number"; the assignment is ignored without an
    // error.
    EXPECT_EQ(read("Vesk = 1; typeof Vesk"), "object");
    EXPECT_EQ(read("var later = 5; function laterFn() { return later; } laterFn()"), 5);
}

TEST_F(LogicBootstrap, LogicDisabledStillInstallsTheContext) {
    // No entry at all means logic is disabled, which is not a failure: the context is still
    // installed, with its registration functions.
    auto instance = instance_with_logic("app.nologic", dir_.path(), std::nullopt);
    LogCapture log;
    bootstrap(instance);
    ASSERT_TRUE(worker.logic_context);
    EXPECT_EQ(log.count("[Worker 0] Logic disabled; skipping JS bootstrap", "app.nologic"), 1u);
    EXPECT_EQ(read("typeof __registerPage"), "function");
}

TEST_F(LogicBootstrap, SourceFailuresLeaveAContextWithoutLogic) {
    // Every script here would set `ran` if it were executed, so one check at the end of each case
    // covers them all. The content is valid, which leaves the file extension as the reason for
    // refusal.
    write("main.mjs", "globalThis.ran = true;");
    // One byte over the logic entry's cap (a sparse file).
    write("big.js", "globalThis.ran = true;");
    // Growing the file fills it up with zero bytes. One byte above the limit tests the boundary
    // itself, not merely a very large file.
    fs::resize_file(dir_.path() / "big.js", orvane::base::kMaxLogicEntryBytes + 1);
    // A script outside the bundle, reached by a link and by "..".
    ostrel::testing::TempDir outside;
    std::ofstream(outside.path() / "evil.js") << "globalThis.ran = true;";
    fs::create_symlink(outside.path() / "evil.js", dir_.path() / "linked.js");
    // With the bundle in /tmp/a and the other directory in /tmp/b this is "../a/../b/evil.js",
    // which leads to /tmp/b/evil.js. It relies on both temporary directories having the same
    // parent.
    const auto up = fs::path("..") / dir_.path().filename().string() / ".." / outside.path().filename() / "evil.js";
    struct Case {
        std::optional<std::string> entry;
        AppSourceOverride source;
        std::string expected_part;
        bool switched = false;  // read from a channel switch's bundle
    };
    // Messages are matched by a part, because the rest may hold temporary paths or the system's
    // error text. The link is tried with an installed bundle, a development path and a switched
    // bundle, as the check has to hold for each.
    const Case cases[] = {
        {"main.mjs", AppSourceOverride::installed(),
         "[Worker 0] Failed to load logic source: ovapp logic entry must be a .js file: main.mjs"},
        {"missing.js", AppSourceOverride::installed(), "[Worker 0] Failed to load logic source: failed to read "},
        {"big.js", AppSourceOverride::installed(), "big.js: File too large"},
        {"/logic.js", AppSourceOverride::host_bundled(),
         "[Worker 0] Failed to load logic source: builtin ovapp logic not found: app.src/logic.js ("},
        {"linked.js", AppSourceOverride::installed(), "linked.js: path leaves the bundle"},
        {up.string(), AppSourceOverride::installed(), "evil.js: path leaves the bundle"},
        {"linked.js", AppSourceOverride::dev_path(dir_.path()), "linked.js: path leaves the bundle"},
        {"linked.js", AppSourceOverride::host_bundled(), "linked.js: path leaves the bundle", true},
    };
    for (const auto& c : cases) {
        auto instance = std::make_shared<FakeInstance>("app.src");
        LogicSource source;
        source.entry = c.entry;
        source.source = c.source;
        source.bundle_dir = dir_.path();
        // This directory is never created in this test, so the built-in case finds nothing. The
        // surplus slash between "app.src/" and "/logic.js" is collapsed in its message.
        source.assets_dir = dir_.path() / "assets";
        source.asset_dir = "app.src/";
        // With an active bundle set, the host-bundled source is read from there and not from the
        // assets, which is why that case reports a path leaving the bundle instead of missing
        // built-in logic.
        if (c.switched) source.active_bundle_dir = dir_.path();
        instance->set_logic_source(source);
        LogCapture log;
        bootstrap(instance);
        ASSERT_TRUE(worker.logic_context) << c.expected_part;
        EXPECT_EQ(log.count_containing(c.expected_part), 1u) << c.expected_part;
        EXPECT_EQ(log.count_containing("Successfully loaded logic JS"), 0u);
        EXPECT_EQ(read("typeof globalThis.ran"), "undefined");
    }
}

TEST_F(LogicBootstrap, BuiltInLogicIsReadFromTheAssets) {
    write("assets/app.hb/logic.js", "globalThis.fromAssets = 'yes';");
    auto instance = std::make_shared<FakeInstance>("app.hb");
    LogicSource source;
    source.entry = "/logic.js";
    source.source = AppSourceOverride::host_bundled();
    source.assets_dir = dir_.path() / "assets";
    // Two trailing slashes here and a leading one in the entry must still resolve to
    // assets/app.hb/logic.js. No bundle directory is set, so the assets are the only place given.
    source.asset_dir = "app.hb//";
    instance->set_logic_source(source);
    bootstrap(instance);
    EXPECT_EQ(read("fromAssets"), "yes");
}

// The log and the instance get where the entry failed and why; the app is
// registered (by the entry before it threw, else in its place) so its pages open.
TEST_F(LogicBootstrap, FailingLogicIsReportedWithItsFileAndLine) {
    // A thrown string carries no position, so its report has no line number, while the Error
    // thrown on the second line gives "logic.js:2". The syntax error stops the whole script before
    // __registerApp runs, so in that case the app must be registered in the entry's place.
    const std::pair<std::string, std::string> cases[] = {
        {"__registerApp({}, '[]'); throw 'plain';", "logic.js: plain"},
        {"__registerApp({}, '[]');\nthrow new Error('boom');", "logic.js:2: Error: boom"},
        {"__registerApp({}, '[]');\n\nlet y = (1, );", "logic.js:3: SyntaxError: unexpected token in expression: ')'"},
    };
    for (const auto& [script, report] : cases) {
        write("logic.js", script);
        LogCapture log;
        auto instance = instance_with_logic("app.throws", dir_.path(), "logic.js");
        instance->set_page_paths({"pages/index/index"});
        bootstrap(instance);
        ASSERT_TRUE(worker.logic_context);
        EXPECT_EQ(log.count("[Worker 0] eval logic JS failed: " + report, "app.throws"), 1u) << report;
        // The instance keeps the same text as the log, without the worker prefix.
        EXPECT_EQ(instance->logic_failure(), report);
        EXPECT_EQ(read("getApp() !== null"), true) << report;
    }
}

// Defines a development mock wait that rejects, for the app "app.mocks" only
// (extensions stay registered for the whole test binary).
class RejectingMocks : public ScriptExtension {
public:
    vesk::Result<void> initialise(const vesk::Context& context) override {
        auto runtime_context = runtime_context_from_js_context(context);
        // The extension stays registered for later tests too, so for any other app it reports
        // success and defines nothing.
        if (!runtime_context || runtime_context->app_id != "app.mocks") return {};
        // Defining the function succeeds; the failure appears only when the bootstrap calls it and
        // waits for the promise.
        auto done = context.eval("globalThis.__ovWaitForDevMocks = () => Promise.reject(new Error('mocks failed'));");
        if (!done) return std::unexpected(done.error());
        return {};
    }
};

TEST_F(LogicBootstrap, AFailedDevelopmentMockWaitKeepsTheContextOut) {
    // A static local is initialised once per process, so running the test repeatedly does not
    // register the extension again.
    static const bool registered = [] {
        register_extension(std::make_shared<RejectingMocks>());
        return true;
    }();
    ASSERT_TRUE(registered);
    write("logic.js", "globalThis.ran = true;");
    LogCapture log;
    bootstrap(instance_with_logic("app.mocks", dir_.path(), "logic.js"));
    // Unlike a source that cannot be read, a failed wait leaves the worker without the new
    // context, and the entry is not run.
    EXPECT_FALSE(worker.logic_context);
    EXPECT_EQ(log.count("[Worker 0] Logic was not started: mocks failed", "app.mocks"), 1u);
    EXPECT_EQ(log.count_containing("Successfully loaded logic JS"), 0u);
}

TEST_F(LogicBootstrap, ASessionEndingWhileTheLogicLoadsKeepsThePreviousContext) {
    bootstrap(instance_with_logic("app.before", dir_.path(), std::nullopt));
    ASSERT_TRUE(worker.logic_context);
    // Holds on to the first context so that it can be compared with what the worker has after the
    // second bootstrap.
    const vesk::Context before = worker.logic_context;

    // A logic file that blocks its reader until someone writes to it.
    const auto fifo = dir_.path() / "slow" / "logic.js";
    fs::create_directories(fifo.parent_path());
    // Opening a FIFO for reading blocks until a writer opens it, which holds the load at a known
    // point for as long as the test needs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto instance = instance_with_logic("app.slow", fifo.parent_path(), "logic.js");

    LogCapture log;
    // Shared with the completion handler, so the flag stays valid even if the test body is left
    // before the coroutine finishes.
    auto done = std::make_shared<bool>(false);
    // Spawned rather than awaited, because the test has to act while the load is still pending.
    asio::co_spawn(runtime->io(), handle_service_message(worker, CreateContext{instance}),
                   [done](std::exception_ptr) { *done = true; });
    runtime->run_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(*done) << "the load is still waiting";
    instance->terminate();
    // No writer has opened the FIFO yet, so it is the termination that ends the bootstrap and not
    // a finished read.
    EXPECT_TRUE(runtime->run_until([&] { return *done; }, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));

    EXPECT_TRUE(worker.logic_context == before) << "the worker keeps the context it held";
    // The new context had already been created when the session ended, so keeping the old one
    // means that the new one was discarded. The counts below show that the ending is not logged as
    // a failure either.
    EXPECT_EQ(log.count("[Worker 0] Created JS context", "app.slow"), 1u);
    EXPECT_EQ(log.count_containing("Logic was not started"), 0u);
    EXPECT_EQ(log.count_containing("eval logic JS failed"), 0u);
    EXPECT_EQ(log.count_containing("Successfully loaded logic JS"), 0u);

    // Let the blocked reader go.
    EXPECT_TRUE(test::eventually([&] {
        // With O_NONBLOCK, opening a FIFO for writing fails while no reader has it open, so the
        // attempt is repeated. Once it succeeds, closing at once gives the reader an end of file
        // and its thread can finish.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }));
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
