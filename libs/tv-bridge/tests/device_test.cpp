// The TvDevice class in a script context: its surface and `this` checks, the
// option reading of screenshot, the task frame, keys, and screenshots of a
// fake airkan TV and a fake adbd on loopback.
#include "ostrel/tv/bridge/device.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>
#include <vesk/async.h>
#include <vesk/runtime.h>

#include "ostrel/adb/command.h"
#include "ostrel/adb/screen.h"
#include "ostrel/adb/testing/fake_adbd.h"
#include "fake_tv.h"
#include "fake_udt.h"
#include "script_fixture.h"
#include "orvane/app_context/state_dir.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/loopback_http_server.h"

namespace ostrel::tv::bridge {
namespace {

using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;
using namespace std::chrono_literals;

using fake_tv::fake_tv_link;
using fake_tv::http_reply;

std::string target_of(const std::string& head) { return ostrel::testing::parse_request_head(head).target; }

// A picture with every byte value, NUL included, behind a PNG signature.
std::string picture(std::size_t size = 300) {
    std::string bytes(adb::kPngSignature);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes.push_back(static_cast<char>(i & 0xff));
    return bytes;
}

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// A fake airkan TV: the capture names `url` (with `token`), the image is
// served at any other target.
struct FakeAirkanTv {
    explicit FakeAirkanTv(std::string capture_reply, std::string image = picture())
        : server(
              [capture_reply = std::move(capture_reply), image = std::move(image)](const std::string& head) {
                  if (target_of(head).starts_with("/controller?action=capturescreen"))
                      return http_reply(200, "OK", capture_reply);
                  if (target_of(head).starts_with("/controller?action=keyevent"))
                      return http_reply(200, "OK", R"({"status":0})");
                  return http_reply(200, "OK", image);
              },
              LoopbackServerOptions{"127.0.0.5"}) {}
    LoopbackHttpServer server;
};

using TvDeviceScriptTest = TvScriptFixture;

TEST_F(TvDeviceScriptTest, ClassSurfaceAndThisChecks) {
    expose("dev", airkan_device(fake_tv_link(1)));
    EXPECT_EQ(thrown_by("new TvDevice()"), "TypeError|E_ILLEGAL_CONSTRUCTOR|a TvDevice comes from ov.ostrel.tv.scan()");
    EXPECT_EQ(
        eval_string("Object.getOwnPropertyNames(TvDevice.prototype).filter((n) => n !== 'constructor').map((n) => {"
                    "  const d = Object.getOwnPropertyDescriptor(TvDevice.prototype, n);"
                    "  return d.get ? n + ':get' + (d.set ? '+set' : '') : n + ':' + d.value.length; }).join()"),
        "key:1,apps:0,currentApp:0,launch:1,stopApp:1,install:1,uninstall:1,authorize:0,screenshot:0,"
        "authorized:get,endpoints:get,id:get,name:get,transport:get,unresponsive:get");
    EXPECT_EQ(thrown_by("TvDevice.prototype.screenshot.call(5)"), "TypeError|E_TYPE|Not JS Object");
    EXPECT_EQ(thrown_by("TvDevice.prototype.screenshot.call({})"),
              "TypeError|E_TYPE|Not instance of ostrel_tv_bridge::TvDevice");
    EXPECT_EQ(thrown_by("Object.getOwnPropertyDescriptor(TvDevice.prototype, 'id').get.call('x')"),
              "TypeError|E_TYPE|Not JS Object");
    EXPECT_EQ(thrown_by("TvDevice.prototype.id"), "TypeError|E_TYPE|Not instance of ostrel_tv_bridge::TvDevice");
    EXPECT_EQ(thrown_by("dev.key()"), "TypeError|E_INVALID_ARG|1 arguments required, but 0 found");
    EXPECT_EQ(eval_string("typeof ov.ostrel.tv.scan"), "function");

    // A context without the class makes no objects.
    auto bare = runtime_->new_context();
    ASSERT_TRUE(bare);
    auto refused_object = make_tv_device_object(std::make_shared<TvDevice>(airkan_device(fake_tv_link(1))), *bare);
    ASSERT_FALSE(refused_object);
    EXPECT_EQ(refused_object.error().code, "");
    EXPECT_EQ(refused_object.error().message, "Failed to make Class Instance");
    bare->release();

    // A second registration keeps the class and its objects.
    ASSERT_TRUE(register_tv_api(context_));
    EXPECT_EQ(eval_string("dev instanceof TvDevice"), "true");
    ASSERT_TRUE(context_.set_global("ov", context_.number(1)));
    auto refused = register_tv_api(context_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "global 'ov' is not an object");
}

TEST_F(TvDeviceScriptTest, Properties) {
    auto device = airkan_device(fake_tv_link(1));
    auto authorized = device.authorized;
    expose("air", std::move(device));
    auto key = adb::RsaKey::generate().value();
    TvDevice over_adb = adb_device(adb_device_handle("127.0.0.1", 5555, key));
    over_adb.unresponsive = true;
    expose("wired", std::move(over_adb));

    EXPECT_EQ(eval_string("[air.transport, air.id, air.name, air.authorized, air.unresponsive].join()"),
              "airkan,airkan:abc,Living room,false,false");
    EXPECT_EQ(eval_string("[wired.transport, wired.id, wired.name, wired.unresponsive].join()"), "adb,,,true");
    EXPECT_EQ(eval_string("wired.id === null && wired.name === null"), "true");
    EXPECT_EQ(eval_string("JSON.stringify(air.endpoints)"), R"([{"ip":"127.0.0.5","transport":"airkan","port":6095}])");
    EXPECT_EQ(eval_string("const a = air.endpoints, b = air.endpoints; a[0].ip = 'x'; a.push(1);"
                          "[a === b, b.length, b[0].ip, air.endpoints[0].ip].join()"),
              "false,1,127.0.0.5,127.0.0.5");
    authorized->store(true);
    EXPECT_EQ(eval_string("air.authorized"), "true");
    EXPECT_EQ(eval_string("air.id = 'y'; air.id"), "airkan:abc");
}

TEST_F(TvDeviceScriptTest, ScreenshotOptionsAreReadAndBounded) {
    struct Case {
        const char* options;
        ScreenshotRequest request;
    };
    const Case cases[] = {
        {"undefined", {720, 70}},
        {"null", {720, 70}},
        {"({})", {720, 70}},
        {"({maxWidth: 10})", {64, 70}},
        {"({maxWidth: 0})", {64, 70}},
        {"({maxWidth: 10000})", {3840, 70}},
        {"({maxWidth: 1280})", {1280, 70}},
        {"({quality: 0})", {720, 1}},
        {"({quality: 100})", {720, 100}},
        {"({quality: 255})", {720, 100}},
        {"({quality: 50, extra: 'x'})", {720, 50}},
        {"({maxWidth: 64, quality: 1})", {64, 1}},
        {"({maxWidth: null, quality: null})", {720, 70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto value = context_.eval(c.options);
        ASSERT_TRUE(value);
        auto request = read_screenshot_request(*value);
        ASSERT_TRUE(request) << request.error().message;
        EXPECT_EQ(*request, c.request);
    }

    // Bad options throw from the call itself: no promise, no request to the TV.
    FakeAirkanTv tv(R"({"status":0,"data":{"url":"/shot.png"}})");
    expose("dev", airkan_device(fake_tv_link(tv.server.port())));
    for (const char* options : {"5", "'big'", "true"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(thrown_by(fmt::format("dev.screenshot({})", options)), "TypeError|E_TYPE|Not JS Object");
    }
    const std::pair<const char*, const char*> unreadable[] = {
        {"{quality: 256}", "E_TV_INVALID_ARG: invalid value: integer `256`, expected u8 at line 1 column 14"},
        {"{quality: -1}", "E_TV_INVALID_ARG: invalid value: integer `-1`, expected u8 at line 1 column 13"},
        {"{maxWidth: 12.5}", "E_TV_INVALID_ARG: invalid type: floating point `12.5`, expected u32 at line 1 column 16"},
    };
    for (const auto& [options, message] : unreadable) {
        SCOPED_TRACE(options);
        EXPECT_EQ(thrown_by(fmt::format("dev.screenshot({})", options)), std::string("Error|E_ERROR|") + message);
    }
    EXPECT_EQ(thrown_by("dev.screenshot({n: 1n})").substr(0, 10), "TypeError|");
    EXPECT_TRUE(tv.server.requests().empty());
}

TEST_F(TvDeviceScriptTest, AirkanScreenshotResolvesWithTheServedBytes) {
    const std::string image = picture(5000);
    FakeAirkanTv tv(R"({"status":0,"msg":"","data":{"code":0,"url":"/shot/1.jpg?id=7","token":"tok"}})", image);
    expose("dev", airkan_device(fake_tv_link(tv.server.port())));
    EXPECT_EQ(run_async(fmt::format("const b = await dev.screenshot(); {}", kBufferHex)), hex(image));
    EXPECT_EQ(run_async("const b = await dev.screenshot({maxWidth: 200, quality: 10}); return b.byteLength;"), "5000");

    const auto requests = tv.server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i : {0u, 2u}) {
        const auto& capture = requests[i].head.target;
        EXPECT_TRUE(capture.starts_with("/controller?action=capturescreen&compressrate=100&timestamp=")) << capture;
        EXPECT_NE(capture.find("&opaque="), std::string::npos) << capture;
    }
    // The options have no effect over airkan: the capture differs only in its signature.
    for (std::size_t i : {1u, 3u}) {
        const auto& download = requests[i].head.target;
        EXPECT_TRUE(download.starts_with("/shot/1.jpg?id=7&timestamp=")) << download;
        EXPECT_NE(download.find("&opaque="), std::string::npos) << download;
    }
}

TEST_F(TvDeviceScriptTest, AirkanFailuresRejectAsTvErrors) {
    FakeAirkanTv tv(R"({"status":0,"data":{"url":"http://127.0.0.6:6095/shot.png"}})");
    expose("dev", airkan_device(fake_tv_link(tv.server.port())));
    EXPECT_EQ(run_async("await dev.screenshot();"),
              "rejected E_TV_PROTOCOL: capturescreen: URL is not on the TV: http://127.0.0.6:6095/shot.png");
    EXPECT_EQ(tv.server.requests().size(), 1u) << "nothing is downloaded";

    FakeAirkanTv busy(R"({"status":3,"msg":"busy","data":{"url":"/s.png"}})");
    expose("busy", airkan_device(fake_tv_link(busy.server.port())));
    EXPECT_EQ(run_async("await busy.screenshot();"), "rejected E_TV_REJECTED: capturescreen: status 3: busy");
}

TEST_F(TvDeviceScriptTest, AdbScreenshotResolvesWithTheDevicePng) {
    const std::string png = picture(70000);
    auto key = adb::RsaKey::generate().value();
    std::mutex mutex;
    std::string temporary;
    adb::testing::FakeAdbd::Options options;
    options.accepted_keys = {key};
    options.on_service = [&](std::string_view service) -> std::optional<std::string> {
        if (service == "exec:'screencap' '-p'") return std::string("not a png");
        if (service.starts_with("shell:'screencap' '-p' '")) {
            std::lock_guard lock(mutex);
            temporary = std::string(service.substr(24, service.size() - 25));
            return std::string();
        }
        if (service.starts_with("shell:'rm' '-f' ")) return std::string();
        return std::nullopt;
    };
    options.on_pull = [&](std::string_view path) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        if (path == temporary) return png;
        return std::nullopt;
    };
    adb::testing::FakeAdbd fake(std::move(options));
    expose("dev", adb_device(adb_device_handle("127.0.0.1", fake.port(), key)));

    EXPECT_EQ(run_async(fmt::format("const b = await dev.screenshot({{maxWidth: 1, quality: 0}}); {}", kBufferHex)),
              hex(png));
    // The raw frame for a JPEG is asked first; this device refuses it.
    const auto services = fake.seen().services;
    ASSERT_EQ(services.size(), 5u);
    EXPECT_EQ(services[0], "exec:'screencap'");
    EXPECT_EQ(services[1], "exec:'screencap' '-p'");
    EXPECT_TRUE(temporary.starts_with("/data/local/tmp/") && temporary.ends_with(".png")) << temporary;
    EXPECT_EQ(services[2], fmt::format("shell:'screencap' '-p' '{}'", temporary));
    EXPECT_EQ(services[3], "sync:");
    EXPECT_EQ(services[4], fmt::format("shell:'rm' '-f' '{}'", temporary));
}

TEST_F(TvDeviceScriptTest, AdbScreenshotStraightFromTheCommand) {
    const std::string png = picture(2000);
    auto key = adb::RsaKey::generate().value();
    adb::testing::FakeAdbd::Options options;
    options.accepted_keys = {key};
    options.on_service = [&](std::string_view service) -> std::optional<std::string> {
        if (service == "exec:'screencap' '-p'") return png;
        return std::nullopt;
    };
    adb::testing::FakeAdbd fake(std::move(options));
    expose("dev", adb_device(adb_device_handle("127.0.0.1", fake.port(), key)));
    EXPECT_EQ(run_async(fmt::format("const b = await dev.screenshot(); {}", kBufferHex)), hex(png));
    EXPECT_EQ(fake.seen().services, (std::vector<std::string>{"exec:'screencap'", "exec:'screencap' '-p'"}));
}

TEST_F(TvDeviceScriptTest, KeysAreCheckedBeforeAnyIsSent) {
    FakeAirkanTv tv(R"({})");
    expose("dev", airkan_device(fake_tv_link(tv.server.port())));
    EXPECT_EQ(run_async("await dev.key(['up', 'bogus', 'down']);"),
              "rejected E_TV_INVALID_ARG: unknown key 'bogus' (expected one of: up, down, left, right, enter, back, "
              "home, menu, volumeup, volumedown, power)");
    EXPECT_TRUE(tv.server.requests().empty());
    EXPECT_EQ(run_async("return await dev.key(['Volume Up', 'OK']);"), "null");
    const auto requests = tv.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].head.target, "/controller?action=keyevent&keycode=volumeup");
    EXPECT_EQ(requests[1].head.target, "/controller?action=keyevent&keycode=enter");
    EXPECT_EQ(run_async("await dev.key(5);").substr(0, 42), "rejected E_TV_INVALID_ARG: unknown key '5'");
    EXPECT_EQ(run_async("await dev.key(Symbol('up'));"), "rejected cannot convert symbol to string");
    EXPECT_EQ(run_async("return await dev.key([]);"), "null");

    auto key = adb::RsaKey::generate().value();
    adb::testing::FakeAdbd::Options options;
    options.accepted_keys = {key};
    options.on_service = [](std::string_view) -> std::optional<std::string> {
        return fmt::format("{}0\n", adb::kExitMarker);
    };
    adb::testing::FakeAdbd fake(std::move(options));
    expose("wired", adb_device(adb_device_handle("127.0.0.1", fake.port(), key)));
    EXPECT_EQ(run_async("return await wired.key('v+');"), "null");
    EXPECT_EQ(fake.seen().services,
              (std::vector<std::string>{"shell:" + adb::command_with_exit_marker("input", std::vector<std::string>{"keyevent", "24"})}));
}

TEST_F(TvDeviceScriptTest, ScanOptionFailuresRejectAndNeverThrow) {
    const std::pair<const char*, const char*> cases[] = {
        {"5", "rejected E_TV_INVALID_ARG: "},
        {"{timeoutMs: -1}", "rejected E_TV_INVALID_ARG: "},
        {"{timeoutMs: 1.5}", "rejected E_TV_INVALID_ARG: "},
        {"{hosts: null}", "rejected E_TV_INVALID_ARG: "},
        {"{hosts: '10.0.0.2'}", "rejected E_TV_INVALID_ARG: "},
        {"{hosts: Array(17).fill('x')}", "rejected E_TV_INVALID_ARG: at most 16 hosts"},
        {"{hosts: ['10.0.0.7', '127.0.0.1']}", "rejected E_TV_INVALID_ARG: not a private IPv4 address: 127.0.0.1"},
        {"{hosts: [' 10.0.0.2']}", "rejected E_TV_INVALID_ARG: not a private IPv4 address:  10.0.0.2"},
        {"{hosts: ['010.0.0.1']}", "rejected E_TV_INVALID_ARG: not a private IPv4 address: 010.0.0.1"},
    };
    for (const auto& [options, outcome] : cases) {
        SCOPED_TRACE(options);
        EXPECT_EQ(thrown_by(fmt::format("ov.ostrel.tv.scan({}).catch(() => {{}})", options)), "no throw");
        EXPECT_EQ(run_async(fmt::format("await ov.ostrel.tv.scan({});", options)).substr(0, std::string_view(outcome).size()),
                  outcome);
    }
}

// Scripted ADB replies: each command line (as the client quotes it) to its
// output and exit status; the focus query, which reads no status, as it is.
adb::testing::FakeAdbd::Options scripted_adbd(const adb::RsaKey& key,
                                              std::map<std::string, std::pair<std::string, int>> commands) {
    adb::testing::FakeAdbd::Options options;
    options.accepted_keys = {key};
    options.on_service = [commands = std::move(commands)](std::string_view service) -> std::optional<std::string> {
        if (!service.starts_with("shell:")) return std::nullopt;
        std::string line(service.substr(6));
        const std::string marker = fmt::format("; echo {}$?", adb::quote_for_shell(adb::kExitMarker));
        const bool marked = line.ends_with(marker);
        if (marked) line.resize(line.size() - marker.size());
        auto found = commands.find(line);
        if (found == commands.end()) return marked ? fmt::format("sh: not scripted\n{}127\n", adb::kExitMarker) : "";
        if (!marked) return found->second.first;
        return fmt::format("{}{}{}\n", found->second.first, adb::kExitMarker, found->second.second);
    };
    return options;
}

std::string line_of(std::string_view program, std::vector<std::string> args) { return adb::shell_command(program, args); }

TEST_F(TvDeviceScriptTest, MethodFrameArgumentsAndThis) {
    expose("dev", airkan_device(fake_tv_link(1)));
    for (const char* member : {"key", "launch", "stopApp", "uninstall"}) {
        SCOPED_TRACE(member);
        EXPECT_EQ(eval_string(fmt::format("(() => {{ try {{ dev.{}(); return 'no throw'; }} catch (e) {{ return [e.name, "
                                          "e.code, e.message, JSON.stringify(e.data)].join('|'); }} }})()",
                                          member)),
                  "TypeError|E_INVALID_ARG|1 arguments required, but 0 found|{\"expected\":1,\"got\":0}");
        EXPECT_EQ(thrown_by(fmt::format("TvDevice.prototype.{}.call({{}}, 'a.b')", member)),
                  "TypeError|E_TYPE|Not instance of ostrel_tv_bridge::TvDevice");
    }
    // Extra arguments are ignored; the calls are awaited so that none is still
    // on the blocking pool when the runtime goes.
    EXPECT_EQ(run_async("await Promise.allSettled([dev.apps(1, 2), dev.currentApp(3)]); return 'no throw';"),
              "no throw");
    EXPECT_EQ(thrown_by("dev.launch('a.b', Symbol('x'))").substr(0, 10), "TypeError|");
    const std::pair<const char*, const char*> rejections[] = {
        {"dev.uninstall({})", "rejected E_TV_INVALID_ARG: expected a package name or { packageName }"},
        {"dev.launch({packageName: undefined})", "rejected E_TV_INVALID_ARG: expected a package name or { packageName }"},
        {"dev.uninstall({packageName: Symbol('p')})", "rejected E_TV_INVALID_ARG: expected a package name or { packageName }"},
        {"dev.uninstall({packageName: 5})", "rejected E_TV_INVALID_ARG: invalid package name '5'"},
        {"dev.launch(' a.b')", "rejected E_TV_INVALID_ARG: invalid package name ' a.b'"},
        {"dev.launch('a.b', 5)", "rejected E_TV_INVALID_ARG: invalid activity name '5'"},
        {"dev.launch('a.b', '1Main')", "rejected E_TV_INVALID_ARG: invalid activity name '1Main'"},
        {"dev.uninstall(Symbol('p'))", "rejected cannot convert symbol to string"},
        {"dev.stopApp({})", "rejected E_TV_UNSUPPORTED: stopApp is not available on this device"},
        {"dev.stopApp('com.example.tv')", "rejected E_TV_UNSUPPORTED: stopApp is not available on this device"},
    };
    for (const auto& [call, outcome] : rejections) {
        SCOPED_TRACE(call);
        EXPECT_EQ(run_async(fmt::format("await {};", call)), outcome);
    }
}

TEST_F(TvDeviceScriptTest, AppMembersOverAdb) {
    auto key = adb::RsaKey::generate().value();
    const std::string focus = "dumpsys window | grep -E 'mCurrentFocus|mFocusedApp'";
    adb::testing::FakeAdbd fake(scripted_adbd(
        key, {
                 {line_of("input", {"keyevent", "3"}), {"", 0}},
                 {line_of("pm", {"list", "packages", "-f", "-3"}),
                  {"package:/data/app/com.b-1/base.apk=com.b\npackage:/product/app/D.apk=Com.a\npackage:/data/app/x/base.apk=com\n", 0}},
                 {line_of("am", {"force-stop", "com.example.tv"}), {"", 0}},
                 {line_of("am", {"force-stop", "com.fails"}), {"oops", 1}},
                 {line_of("monkey", {"-p", "com.nolaunch", "-c", "android.intent.category.LAUNCHER", "1"}),
                  {"** No activities found to run, monkey aborted.", 0}},
                 {line_of("am", {"start", "-a", "android.intent.action.MAIN", "-c", "android.intent.category.LAUNCHER", "-p",
                                 "com.nolaunch"}),
                  {"Error: Activity not started", 0}},
                 {line_of("am", {"start", "-n", "com.example.tv/com.example.tv.ui.Home$Inner"}), {"Starting: Intent", 0}},
                 {line_of("pm", {"uninstall", "com.sys"}), {"Failure [DELETE_FAILED_INTERNAL_ERROR]", 0}},
                 {line_of("pm", {"uninstall", "com.user"}), {"Failure [DELETE_FAILED_INTERNAL_ERROR]\n", 0}},
                 {line_of("pm", {"uninstall", "com.ok"}), {"Success", 0}},
                 {line_of("pm", {"list", "packages", "-s"}), {"package:com.sys\r\n package:com.user.extra\n", 0}},
                 {focus, {"  mCurrentFocus=null\n  mFocusedApp=ActivityRecord{4d5e6f u0 com.example.tv/.Player t12}\n", 0}},
             }));
    expose("tv", adb_device(adb_device_handle("127.0.0.1", fake.port(), key)));
    auto services_since = [&](std::size_t from) {
        auto all = fake.seen().services;
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    };
    auto marked = [](std::string_view program, std::vector<std::string> args) {
        return "shell:" + adb::command_with_exit_marker(program, args);
    };

    EXPECT_EQ(run_async("return await tv.key('home');"), "null");
    EXPECT_EQ(services_since(0), (std::vector<std::string>{marked("input", {"keyevent", "3"})}));

    auto at = fake.seen().services.size();
    EXPECT_EQ(run_async("return JSON.stringify(await tv.apps());"),
              R"([{"packageName":"Com.a","name":null,"system":true},{"packageName":"com","name":null,"system":false},)"
              R"({"packageName":"com.b","name":null,"system":false}])");
    EXPECT_EQ(services_since(at), (std::vector<std::string>{marked("pm", {"list", "packages", "-f", "-3"})}));

    EXPECT_EQ(run_async("return await tv.stopApp({packageName: 'com.example.tv'});"), "null");
    EXPECT_EQ(run_async("await tv.stopApp('com.fails');"),
              "rejected E_TV_REJECTED: 'am' 'force-stop' 'com.fails' exited with status 1: oops");

    at = fake.seen().services.size();
    EXPECT_EQ(run_async("await tv.launch('com.nolaunch');"), "rejected E_TV_REJECTED: com.nolaunch has no launcher activity");
    EXPECT_EQ(services_since(at).size(), 2u);
    at = fake.seen().services.size();
    // "$" reaches the device as written: every argument is quoted.
    EXPECT_EQ(run_async("return await tv.launch('com.example.tv', '.ui.Home$Inner');"), "null");
    EXPECT_EQ(services_since(at), (std::vector<std::string>{marked("am", {"start", "-n", "com.example.tv/com.example.tv.ui.Home$Inner"})}));

    EXPECT_EQ(run_async("await tv.uninstall('com.sys');"),
              "rejected E_TV_SYSTEM_APP: 'com.sys' is a system app; the device does not allow uninstalling it");
    EXPECT_EQ(run_async("await tv.uninstall('com.user');"),
              "rejected E_TV_REJECTED: pm uninstall failed: Failure [DELETE_FAILED_INTERNAL_ERROR]");
    at = fake.seen().services.size();
    EXPECT_EQ(run_async("return await tv.uninstall('com.ok');"), "null");
    EXPECT_EQ(services_since(at).size(), 1u);

    EXPECT_EQ(run_async("return JSON.stringify(await tv.currentApp());"),
              R"({"packageName":"com.example.tv","activity":"com.example.tv.Player","name":null})");
    EXPECT_EQ(fake.seen().services.back(), "shell:" + focus);

    at = fake.seen().services.size();
    EXPECT_EQ(run_async("await tv.launch('com.$x');"), "rejected E_TV_INVALID_ARG: invalid package name 'com.$x'");
    EXPECT_EQ(run_async("await tv.key(['home', 'tab']);").substr(0, 42), "rejected E_TV_INVALID_ARG: unknown key 'ta");
    EXPECT_EQ(services_since(at).size(), 0u);
}

TEST_F(TvDeviceScriptTest, AppMembersOverAirkan) {
    LoopbackHttpServer tv(
        [](const std::string& head) {
            const auto target = target_of(head);
            if (target.starts_with("/controller?action=getinstalledapp"))
                return http_reply(200, "OK", R"({"status":0,"data":{"AppInfo":[{"PackageName":"com.z","AppName":"Zed"},)"
                                             R"({"PackageName":"com.a","AppName":"Ay"}]}})");
            if (target.starts_with("/controller?action=gettopappinfo"))
                return http_reply(200, "OK", R"({"status":3,"data":{"AppName":"Video","ActivityName":"com.z.Player"}})");
            if (target.starts_with("/controller?action=startapp")) return http_reply(200, "OK", R"({"status":7})");
            return http_reply(404, "Not Found", "nope");
        },
        LoopbackServerOptions{"127.0.0.5"});
    fake_udt::FakeUdt udt([](const fake_udt::Call&) -> std::optional<std::string> {
        return R"({"status":0,"result":{"PkgInfos":[{"pkgName":"com.a","appInfo":{"flags":1}}]}})";
    });
    expose("flagged", airkan_device(fake_tv_link(tv.port(), udt.port())));
    expose("plain", airkan_device(fake_tv_link(tv.port())));

    EXPECT_EQ(run_async("return JSON.stringify(await flagged.apps());"),
              R"([{"packageName":"com.z","name":"Zed","system":null},{"packageName":"com.a","name":"Ay","system":true}])");
    EXPECT_EQ(run_async("return JSON.stringify((await plain.apps()).map((a) => a.system));"), "[null,null]");
    EXPECT_EQ(run_async("return JSON.stringify(await plain.currentApp());"),
              R"({"packageName":null,"activity":"com.z.Player","name":"Video"})");
    EXPECT_EQ(run_async("return await plain.launch({packageName: 'com.z'});"), "null");
    EXPECT_TRUE(run_async("await plain.launch('com.z', '.Player');").starts_with("rejected E_TV_REJECTED: startactivity: HTTP 404"));
    const auto requests = tv.requests();
    EXPECT_EQ(requests[requests.size() - 2].head.target, "/controller?action=startapp&type=packagename&packagename=com.z");
    EXPECT_EQ(requests.back().head.target, "/controller?action=startactivity&packagename=com.z&classname=com.z.Player");

    const auto before = tv.requests().size();
    EXPECT_EQ(run_async("await plain.stopApp('com.z');"), "rejected E_TV_UNSUPPORTED: stopApp is not available on this device");
    EXPECT_EQ(run_async("await plain.launch('com.z', 'a..b');"), "rejected E_TV_INVALID_ARG: invalid activity name 'a..b'");
    EXPECT_EQ(run_async("await plain.uninstall('com..z');"), "rejected E_TV_INVALID_ARG: invalid package name 'com..z'");
    EXPECT_EQ(tv.requests().size(), before);
}

// Runs only inside a private network namespace where 10.77.0.2 is local
// (run_in_netns.sh setup): a fake TV and a fake adbd at that address.
TEST_F(TvDeviceScriptTest, ScanOfAGivenHostMergesBothTransports) {
    const char* flag = std::getenv("OSTREL_PRIVATE_NETNS");
    if (!flag || std::string_view(flag) != "1") GTEST_SKIP() << "runs only in a private network namespace";
    ostrel::testing::TempDir dir;
    orvane::app_context::install_app_data_dir(dir.path());
    LoopbackHttpServer tv(
        [](const std::string& head) {
            if (target_of(head).starts_with("/controller?action=getsysteminfo"))
                return http_reply(200, "OK", R"({"status":0,"msg":"","data":{"devicename":"Living room","deviceid":"tv-9"}})");
            return http_reply(200, "OK", R"({"status":0,"msg":"","data":"{\"version\":16777500}"})");
        },
        LoopbackServerOptions{"10.77.0.2", 6095});
    auto key = adb::RsaKey::generate().value();
    adb::testing::FakeAdbd::Options options;
    options.accepted_keys = {key};  // not the host's key: the TV has not accepted it
    options.address = "10.77.0.2";
    options.port = 5555;
    adb::testing::FakeAdbd adbd(options);
    // A port that takes the connection and never answers joins as a fallback.
    options.port = 9527;
    options.stall = true;
    adb::testing::FakeAdbd stalled(std::move(options));

    EXPECT_EQ(run_async("const found = await ov.ostrel.tv.scan({hosts: ['10.77.0.2', '10.77.0.2'], timeoutMs: 0});"
                        "return JSON.stringify(found.map((d) => [d.id, d.name, d.transport, d.authorized, d.unresponsive, d.endpoints]));"),
              R"([["airkan:tv-9","Living room","adb",false,false,)"
              R"([{"ip":"10.77.0.2","transport":"airkan","port":6095},{"ip":"10.77.0.2","transport":"adb","port":5555},)"
              R"({"ip":"10.77.0.2","transport":"adb","port":9527}]]])");
    // The probe never offers the host's public key, so the TV shows no prompt.
    for (auto type : adbd.seen().auth_types) EXPECT_NE(type, 3u);
}

TEST_F(TvDeviceScriptTest, TaskFailuresAndTeardown) {
    auto panicking = start_tv_task(
        context_, "boom", []() -> std::expected<TvTaskOutput, vesk::Error> { throw std::runtime_error("exploded"); });
    ASSERT_TRUE(panicking);
    ASSERT_TRUE(context_.set_global("panicking", *panicking));
    EXPECT_EQ(run_async("await panicking;"), "rejected E_TV_INTERNAL: tv task boom panicked: exploded");

    auto json = start_tv_task(context_, "json", []() -> std::expected<TvTaskOutput, vesk::Error> {
        return nlohmann::ordered_json{{"b", {1, 2}}, {"a", nullptr}};
    });
    ASSERT_TRUE(json);
    ASSERT_TRUE(context_.set_global("json", *json));
    // Members keep the order the body wrote them in.
    EXPECT_EQ(run_async("return JSON.stringify(await json);"), R"({"b":[1,2],"a":null})");

    // A body still running when the context's tasks close leaves its promise pending.
    std::promise<void> release;
    auto released = release.get_future().share();
    auto blocked = start_tv_task(context_, "blocked", [released]() -> std::expected<TvTaskOutput, vesk::Error> {
        released.wait();
        return TvTaskOutput{};
    });
    ASSERT_TRUE(blocked);
    ASSERT_TRUE(context_.set_global("blocked", *blocked));
    eval_string("globalThis.settled = false; blocked.then(() => { settled = true; }, () => { settled = true; });");
    bool closed = false;
    asio::co_spawn(runtime_->io(), vesk::close_tracked_tasks(context_), [&](std::exception_ptr) { closed = true; });
    ASSERT_TRUE(runtime_->run_until([&] { return closed; }, 60s));
    release.set_value();
    runtime_->run_for(50ms);
    EXPECT_EQ(eval_string("settled"), "false");
    EXPECT_EQ(vesk::tracked_task_count(context_), 0u);
}

TEST_F(TvDeviceScriptTest, EventStreamsDeliverEverySentValueThenEnd) {
    auto [sender, receiver] = orvane::messaging::unbounded_channel<nlohmann::ordered_json>();
    auto events = json_event_stream(std::move(receiver), context_);
    ASSERT_TRUE(events) << events.error().message;
    ASSERT_TRUE(context_.set_global("events", *events));
    ASSERT_TRUE(sender.try_send(nlohmann::ordered_json{{"kind", "code"}, {"n", 1}}));
    ASSERT_TRUE(sender.try_send("text"));
    // Two calls at once are answered in call order.
    EXPECT_EQ(run_async("const [a, b] = await Promise.all([events.next(), events.next()]);"
                        "return JSON.stringify([a, b]);"),
              R"([{"done":false,"value":{"kind":"code","n":1}},{"done":false,"value":"text"}])");

    std::thread later([sender = std::move(sender)]() mutable {
        (void)sender.try_send(std::string("\xff not text"));
        (void)sender.try_send(nlohmann::ordered_json::array({1, 2}));
    });
    later.join();
    EXPECT_EQ(run_async("const seen = []; for await (const v of events) seen.push(v);"
                        "const after = await events.next(); return JSON.stringify([seen, after.done]);"),
              "[[\"\xEF\xBF\xBD not text\",[1,2]],true]");
}

}  // namespace
}  // namespace ostrel::tv::bridge
