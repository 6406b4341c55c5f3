/*
 * Checks the app.* methods against a fake window backend that records each posted message as a
 * line of text. The fixture installs the backend in a ControlRoutes, and its call helper flattens
 * a handler's result to one string, so most expectations compare whole answers. Mouse sequences
 * are run through send_mouse_action directly, with a pause callback that writes to the same log,
 * which makes the order of posts and pauses visible without waiting. Tests change the scripted
 * windows, the capture or the refusal point between calls.
 */
#include "orvane/control_runtime/app_methods.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_config.h"
#include "orvane/control_runtime/app_platform.h"
#include "orvane/control_runtime/control_routes.h"

namespace orvane::control_runtime {
namespace {

using control::Json;

// Scripted windows, a canned capture, and posts recorded in order.
class FakeBackend final : public WindowBackend {
public:
    std::vector<BackendWindow> windows() override { return scripted; }
    std::expected<std::vector<std::uint8_t>, PlatformError> capture_png(const std::string&) override { return png; }
    // Names no child, so mouse posts keep the id of the requested window.
    std::pair<std::string, ClientPoint> child_at(const std::string& id, ClientPoint p) override { return {id, p}; }
    // The uneven offset shows in the log which messages carry screen points: client (1, 2) becomes
    // (101, 202), or 0xca0065 when packed.
    ClientPoint client_to_screen(const std::string&, ClientPoint p) override { return {p.x + 100, p.y + 200}; }
    // The prefix proves that keyboard posts go to the window this method returns and not to the
    // requested one.
    std::string focus_window(const std::string& id) override { return "focus-" + id; }
    std::expected<void, PlatformError> post(const PostedMessage& m) override {
        // Compares with the number of log lines, so pauses that run_mouse logs count as well as
        // posts.
        if (refuse_from && log.size() >= *refuse_from)
            return std::unexpected(PlatformError::platform("PostMessageW failed: Invalid window handle (os error 1400)"));
        // The message number is padded to four hex digits, as in 0x0200; the parameters are not
        // padded.
        log.push_back(fmt::format("post {} {:#06x} {:#x} {:#x}", m.window_id, m.message, m.wparam, m.lparam));
        return {};
    }

    std::vector<BackendWindow> scripted;
    std::vector<std::uint8_t> png;
    // Empty means that no post is refused.
    std::optional<std::size_t> refuse_from;
    // Also written by run_mouse and cleared by the helpers before each action, so a log covers one
    // action only.
    std::vector<std::string> log;
};

// Builds just enough of a PNG for its size to be read: signature, IHDR length and tag, then width
// and height in big-endian order, so 80 is 0, 0, 0, 80. Zeros fill it up to 40 bytes; there is no
// image data.
std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(v >> shift));
    out.resize(40, 0);
    return out;
}

// Each test gets new routes and a new backend, so changes to the script do not leak into the next
// test.
class AppMethods : public ::testing::Test {
protected:
    void SetUp() override {
        // Listed out of the expected order on purpose of the sorting test. Two windows share the
        // title Panel with ids 5 and 10, which would swap if ids were compared as text. The last
        // one has no area and should not be listed.
        backend->scripted = {
            {"7", "Hidden", false, false, false, 300, 200},
            {"12", "Main", true, true, false, 40, 30},
            {"5", "Panel", true, false, true, 640, 480},
            {"10", "Panel", true, false, false, 10, 10},
            {"3", "Minimised", false, false, false, 0, 0},
        };
        // Twice the 40x30 content area of window 12, which gives the scale of 2.0 expected below.
        backend->png = png_of(80, 60);
        // The test keeps its own pointer to the same object, so later edits to the script reach
        // the installed backend.
        routes.install_window_backend(backend);
    }

    // The handler's answer as "ok <json>" or "error <message>".
    std::string call(std::string_view method, std::optional<Json> params = std::nullopt) {
        std::optional<control::JsonValue> value;
        // Without params the handler gets an empty optional, which is a different case from an
        // empty object.
        if (params) value = control::JsonValue(*params);
        auto out = handle_app_method(routes, method, std::move(value));
        // Two layers are unwrapped: an empty optional means the handler declined, and the inner
        // result is a value or an error.
        if (!out) return "declined";
        if (!*out) return "error " + to_string(out->error());
        return "ok " + (**out).get().dump();
    }

    ControlRoutes routes;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
};

TEST_F(AppMethods, DoctorReportsConstantsAndWhatIsDeclared) {
    // The namespace has the same name as the capability enabled in the config, which sets up the
    // check that it is declared only once.
    routes.register_namespace("browserUse", [](std::string_view, std::optional<control::JsonValue>) -> HandlerResult {
        return std::nullopt;
    });
    app_context::AppConfig config;
    config.capabilities = app_context::CapabilitiesConfig{};
    config.capabilities->computer_use = true;
    config.capabilities->browser_use = true;
    const Json report = app_doctor_report(routes, &config).get();
    std::vector<std::string> keys;
    // Keys are collected in iteration order, and the expected order is not alphabetical, so the
    // report has to keep the order in which it was written.
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"target", "platform", "capabilities", "coordinate_spaces", "declared"}));
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_EQ(report["coordinate_spaces"].dump(), R"({"window":"window_content_pixels"})");
    EXPECT_EQ(report["capabilities"]["keyboard_modifiers"]["reliability"], "best_effort");
    const Json& declared = report["declared"];
    // Guards the three index accesses below, while leaving room for further entries after them.
    ASSERT_GE(declared.size(), 3u);
    // The config enables only computer_use and browser_use, so this entry has to be derived.
    EXPECT_EQ(declared[0], "appUse") << "computerUse implies appUse";
    EXPECT_EQ(declared[1], "computerUse");
    EXPECT_EQ(declared[2], "browserUse");
    EXPECT_EQ(std::count(declared.begin(), declared.end(), "browserUse"), 1);

    // A null config is accepted, and repeated reports from the same routes declare the same list.
    EXPECT_EQ(app_doctor_report(routes, nullptr).get()["declared"], app_doctor_report(routes, nullptr).get()["declared"]);
    EXPECT_EQ(call("app.doctor", Json{{"any", 1}}), call("app.doctor")) << "params are ignored";
}

TEST_F(AppMethods, WindowsAreFilteredAndSorted) {
    // The focused window comes first and the hidden one last, although the script starts with the
    // hidden one. Window 3, with no area, is left out.
    EXPECT_EQ(call("app.windows"),
              R"(ok [{"id":"12","title":"Main","focused":true,"main":true,"visible":true,"width":40,"height":30},)"
              R"({"id":"5","title":"Panel","focused":false,"main":false,"visible":true,"width":640,"height":480},)"
              R"({"id":"10","title":"Panel","focused":false,"main":false,"visible":true,"width":10,"height":10},)"
              R"({"id":"7","title":"Hidden","focused":false,"main":false,"visible":false,"width":300,"height":200}])");
    backend->scripted.clear();
    // No windows is a valid answer, not an error.
    EXPECT_EQ(call("app.windows"), "ok []");
}

TEST_F(AppMethods, ScreenshotGivesTheGeometryAndTheImage) {
    // substr(3) drops the leading "ok "; an error answer would make the parse throw and fail the
    // test. The spaces around the id show that it is trimmed.
    const Json shot = Json::parse(call("app.screenshot", Json{{"window_id", " 12 "}}).substr(3));
    std::vector<std::string> keys;
    for (const auto& [key, value] : shot.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"window_id", "window", "content_width", "content_height", "scale_x",
                                              "scale_y", "target", "kind", "coordinate_space", "format", "width",
                                              "height", "size_bytes", "image"}));
    EXPECT_EQ(shot["window_id"], "12");
    // Image size over content size: 80 / 40 and 60 / 30.
    EXPECT_EQ(shot["scale_x"], 2.0);
    EXPECT_EQ(shot["scale_y"], 2.0);
    EXPECT_EQ(shot["width"], 80);
    EXPECT_EQ(shot["size_bytes"], 40);
    // Base64 turns each started group of 3 bytes into 4 characters: 40 bytes make 14 groups, so 56
    // characters.
    EXPECT_EQ(shot["image"]["data"].get<std::string>().size(), 56u);
    EXPECT_EQ(shot["image"]["data"].get<std::string>().substr(0, 8), "iVBORw0K");
    // Params may also be positional, with the window id as the first array element.
    EXPECT_EQ(call("app.screenshot", Json::array({"12"})).substr(0, 20), R"(ok {"window_id":"12")");

    // Without a window id the window hosting a web view is taken.
    EXPECT_EQ(Json::parse(call("app.screenshot").substr(3))["window_id"], "5");

    // Bytes that cannot be read as a PNG still give an answer: the size in bytes is right, the
    // image width is left out and the scale is 0.
    backend->png = {1, 2, 3};
    const Json unreadable = Json::parse(call("app.screenshot", Json{{"window_id", "12"}}).substr(3));
    EXPECT_FALSE(unreadable.contains("width"));
    EXPECT_EQ(unreadable["scale_x"], 0.0);
    EXPECT_EQ(unreadable["size_bytes"], 3);

    // Three different failures: an id in the script whose window has no area, a number that
    // matches no window, and text that is not a number.
    EXPECT_EQ(call("app.screenshot", Json{{"window_id", "3"}}), "error Platform error: resolved window 3 disappeared");
    EXPECT_EQ(call("app.screenshot", Json{{"window_id", "99"}}),
              "error Invalid parameter: window id is not a live HWND: 99");
    EXPECT_EQ(call("app.screenshot", Json{{"window_id", "x1"}}),
              "error Invalid parameter: window id must be a numeric HWND, got x1");
    // With only a window of no area left, the choice of a default window finds no candidate.
    backend->scripted = {{"3", "Minimised", false, false, false, 0, 0}};
    EXPECT_EQ(call("app.screenshot"), "error Platform error: no visible Linux app window available to screenshot");
}

// The sequence each action posts, with its pauses.
std::vector<std::string> run_mouse(FakeBackend& backend, Json action) {
    // The action passes through the same kind of JSON a client sends, so decoding is covered along
    // with the posting.
    auto request = decode_app_mouse_request(control::JsonValue(Json{{"window_id", "12"}, {"action", action}}));
    EXPECT_TRUE(request.has_value());
    backend.log.clear();
    // The callback takes the place of a real wait and logs the pause between the posts around it.
    auto done = send_mouse_action(backend, request->window_id, request->action, [&](std::chrono::milliseconds ms) {
        backend.log.push_back(fmt::format("pause {}", ms.count()));
    });
    // A failure becomes the last line, after whatever was posted before it.
    if (!done) backend.log.push_back("failed: " + platform::to_string(done.error()));
    return backend.log;
}

TEST_F(AppMethods, MouseActionsPostTheirSequencesWithTheirPauses) {
    // wParam: the injected-input marker 0x4f56 over the button flags; lParam: y << 16 | x.
    EXPECT_EQ(run_mouse(*backend, {{"kind", "click"}, {"x", 10.5}, {"y", 2.5}, {"button", "left"}, {"click_count", 2}}),
              (std::vector<std::string>{"post 12 0x0200 0x4f560000 0x3000b", "post 12 0x0201 0x4f560001 0x3000b",
                                        "pause 30", "post 12 0x0202 0x4f560000 0x3000b", "pause 60",
                                        "post 12 0x0203 0x4f560001 0x3000b", "pause 30",
                                        "post 12 0x0202 0x4f560000 0x3000b"}));
    // A click count of 0 still gives one press and release.
    EXPECT_EQ(run_mouse(*backend, {{"kind", "click"}, {"x", 1}, {"y", 1}, {"button", "right"}, {"click_count", 0}}),
              (std::vector<std::string>{"post 12 0x0200 0x4f560000 0x10001", "post 12 0x0204 0x4f560002 0x10001",
                                        "pause 30", "post 12 0x0205 0x4f560000 0x10001"}));
    // The drag presses at its start and then moves in eight equal steps. Towards (32, 16) step n
    // lies at (4n, 2n), so the first is 0x20004 and the eighth 0x100020, where the button is
    // released.
    std::vector<std::string> drag = {"post 12 0x0207 0x4f560010 0x0"};
    for (int n = 1; n <= 8; ++n) {
        drag.push_back(fmt::format("post 12 0x0200 0x4f560010 {:#x}", (n * 2) << 16 | n * 4));
        drag.push_back("pause 15");
    }
    drag.push_back("post 12 0x0208 0x4f560000 0x100020");
    EXPECT_EQ(run_mouse(*backend, {{"kind", "drag"}, {"from_x", 0}, {"from_y", 0}, {"to_x", 32}, {"to_y", 16},
                                   {"button", "middle"}}),
              drag);
    // A scroll with no distance succeeds and posts nothing.
    EXPECT_EQ(run_mouse(*backend, {{"kind", "scroll"}, {"x", 1}, {"y", 2}, {"dx", 0}, {"dy", 0}}),
              std::vector<std::string>{});
    // One unit of scroll is 120: 1.5 gives 180, or 0xb4, and -1 gives -120, or 0xff88 in the high
    // word. The vertical message goes first, and both carry the screen point. The amount fills the
    // high word, so there is no marker.
    EXPECT_EQ(run_mouse(*backend, {{"kind", "scroll"}, {"x", 1}, {"y", 2}, {"dx", -1}, {"dy", 1.5}}),
              (std::vector<std::string>{"post 12 0x020a 0xb40000 0xca0065", "post 12 0x020e 0xff880000 0xca0065"}));

    // A refused post ends the sequence; what was posted stays posted.
    backend->refuse_from = 2;
    EXPECT_EQ(run_mouse(*backend, {{"kind", "click"}, {"x", 1}, {"y", 1}, {"button", "left"}}).back(),
              "failed: Platform error: PostMessageW failed: Invalid window handle (os error 1400)");
    // Without the reset, later actions would be refused as well once their logs reach two lines.
    backend->refuse_from.reset();

    // A point off the window's 40x30 content area is refused before anything is posted.
    for (const Json& action : {Json{{"kind", "click"}, {"x", 5000}, {"y", 5000}, {"button", "left"}},
                               Json{{"kind", "move"}, {"x", 10}, {"y", -2.5}},
                               Json{{"kind", "down"}, {"x", 39.6}, {"y", 1}, {"button", "left"}},
                               Json{{"kind", "scroll"}, {"x", 1}, {"y", 30}, {"dx", 0}, {"dy", 1}},
                               Json{{"kind", "drag"}, {"from_x", 0}, {"from_y", 0}, {"to_x", 80}, {"to_y", 16},
                                    {"button", "left"}}}) {
        // Names the action in a failure message, since all five share the checks below.
        SCOPED_TRACE(action.dump());
        const auto log = run_mouse(*backend, action);
        // A single line proves that nothing was posted before the refusal. Valid columns are 0 to
        // 39 and rows 0 to 29, so 39.6 fails because it rounds to 40, and the drag fails on its
        // end point alone.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].starts_with("failed: Invalid parameter: point (")) << log[0];
        EXPECT_TRUE(log[0].ends_with(") is outside window 12, whose content area is 40x30")) << log[0];
    }
    EXPECT_EQ(run_mouse(*backend, {{"kind", "click"}, {"x", 5000}, {"y", 5000}, {"button", "left"}}).at(0),
              "failed: Invalid parameter: point (5000, 5000) is outside window 12, whose content area is 40x30");
    // The largest point that still fits: it rounds to (39, 29), packed as 0x1d0027.
    EXPECT_EQ(run_mouse(*backend, {{"kind", "move"}, {"x", 39.4}, {"y", 29.4}}),
              std::vector<std::string>{"post 12 0x0200 0x4f560000 0x1d0027"});

    // Goes through the handler this time; without a window id it picks window 5, as the screenshot
    // does.
    EXPECT_EQ(call("app.mouse", Json{{"action", {{"kind", "move"}, {"x", 1}, {"y", 1}}}}),
              R"(ok {"window_id":"5","action":"move"})");
    EXPECT_EQ(call("app.mouse"), "error missing args for app.mouse");
    // Only the fixed start of the message is compared, so the decoder's own wording can change
    // freely.
    EXPECT_EQ(call("app.mouse", Json::object()).substr(0, 34), "error invalid args for app.mouse: ");
}

TEST_F(AppMethods, KeysFollowTheUsTableAndUnknownOnesFail) {
    // Returns the posts of one action followed by the handler's answer, so a list with one entry
    // means that nothing was posted.
    auto press = [&](Json action) {
        backend->log.clear();
        const std::string answer = call("app.keyboard", Json{{"window_id", "12"}, {"action", action}});
        std::vector<std::string> out = backend->log;
        out.push_back(answer);
        return out;
    };
    // Modifiers go down in the given order and come up in reverse around the key. In the lParam
    // the low word is the repeat count of 1, the next byte the scan code, such as 0x1d, and 0xc0
    // above it marks a release. The marker 0x4f56 sits above the low 32 bits; the character
    // message has none.
    EXPECT_EQ(press({{"kind", "press"}, {"key", "A"}, {"modifiers", {"control", "shift"}}}),
              (std::vector<std::string>{
                  "post focus-12 0x0100 0x11 0x4f56001d0001", "post focus-12 0x0100 0x10 0x4f56002a0001",
                  "post focus-12 0x0100 0x41 0x4f56001e0001", "post focus-12 0x0102 0x41 0x1",
                  "post focus-12 0x0101 0x41 0x4f56c01e0001", "post focus-12 0x0101 0x10 0x4f56c02a0001",
                  "post focus-12 0x0101 0x11 0x4f56c01d0001",
                  R"(ok {"window_id":"12","action":"press","modifier_reliability":"best_effort"})"}));
    // Enter produces a character message too. Without modifiers the answer has no
    // modifier_reliability.
    EXPECT_EQ(press({{"kind", "press"}, {"key", "Enter"}}),
              (std::vector<std::string>{"post focus-12 0x0100 0xd 0x4f56001c0001", "post focus-12 0x0102 0xd 0x1",
                                        "post focus-12 0x0101 0xd 0x4f56c01c0001",
                                        R"(ok {"window_id":"12","action":"press"})"}));
    // The third post is already the release of the key itself, so no separate Shift press is sent
    // for a shifted character.
    EXPECT_EQ(press({{"kind", "press"}, {"key", "?"}}).at(2), "post focus-12 0x0101 0xbf 0x4f56c0350001");
    // Names are case-sensitive, and a lone character outside the table fails just like a longer
    // text or an empty one. None of them posts anything.
    for (const char* key : {"f5", "é", "ab", ""})
        EXPECT_EQ(press({{"kind", "press"}, {"key", key}}),
                  std::vector<std::string>{fmt::format("error Platform error: unknown key '{}'", key)})
            << key;
    // Typing sends one character message per UTF-16 unit and no key presses: the accented letter
    // takes one, the emoji a surrogate pair, 0xd83d and 0xde00.
    EXPECT_EQ(press({{"kind", "type"}, {"text", "hé😀"}}),
              (std::vector<std::string>{"post focus-12 0x0102 0x68 0x1", "post focus-12 0x0102 0xe9 0x1",
                                        "post focus-12 0x0102 0xd83d 0x1", "post focus-12 0x0102 0xde00 0x1",
                                        R"(ok {"window_id":"12","action":"type"})"}));
    EXPECT_EQ(press({{"kind", "type"}, {"text", ""}}),
              std::vector<std::string>{R"(ok {"window_id":"12","action":"type"})"});
}

TEST_F(AppMethods, FocusAppLinksAndUnknownNames) {
    EXPECT_EQ(call("app.focus", Json{{"window_id", "12"}}),
              "error Not supported: raising an app window is not implemented for this platform");
    // The id has to be text; the number 5 is a decoding error even though window 5 exists.
    EXPECT_EQ(call("app.focus", Json{{"window_id", 5}}).substr(0, 34), "error invalid args for app.focus: ");
    // Method names match exactly, including case, and unknown ones under "app." get an error and
    // are not declined.
    for (const char* name : {"app.Doctor", "app.doctor.extra", "app."})
        EXPECT_EQ(call(name), fmt::format("error unknown app handler: {}", name));

    EXPECT_EQ(call("app.applink"), "error missing args for app.applink");
    EXPECT_EQ(call("app.applink", Json::object()).substr(0, 36), "error invalid args for app.applink: ");
    // The url is trimmed before the check for empty text.
    EXPECT_EQ(call("app.applink", Json{{"url", "   "}}), "error url must not be empty");
    EXPECT_EQ(call("app.applink", Json{{"url", "https://x/ovapp/open"}}),
              "error malformed /ovapp/* URL (or no handler registered)")
        << "no dispatcher installed";
    std::string seen;
    // The stub covers the three outcomes under test: 1 for a link it takes, -3 for another https
    // link and 0 for the rest. It also records the url, which shows that the dispatcher receives
    // the trimmed text.
    routes.install_app_link_dispatcher([&](std::string_view url) {
        seen = url;
        return url.ends_with("open") ? 1 : url.starts_with("https") ? -3 : 0;
    });
    EXPECT_EQ(call("app.applink", Json{{"url", " https://x/ovapp/open "}}), R"(ok {"accepted":true,"code":1})");
    EXPECT_EQ(seen, "https://x/ovapp/open");
    // Code 0 and code -3 map to different messages; the second is the one also given when no
    // dispatcher is installed.
    EXPECT_EQ(call("app.applink", Json{{"url", "http://x"}}),
              "error not an https URL, or host is not in appLinks.hosts");
    EXPECT_EQ(call("app.applink", Json{{"url", "https://x/ovapp/bad"}}),
              "error malformed /ovapp/* URL (or no handler registered)");
    // Installing a null backend returns the routes to the state of having no platform. All three
    // methods report that, even app.focus, which is called here without its params.
    routes.install_window_backend(nullptr);
    for (const char* method : {"app.windows", "app.screenshot", "app.focus"})
        EXPECT_EQ(call(method), "error platform is not initialized") << method;
}

}  // namespace
}  // namespace orvane::control_runtime
