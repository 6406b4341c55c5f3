// Touch and pen from XInput 2: recorded events as the server sends them go
// through the presenter's translator, and the input it makes reaches a page in
// a headless browser as touch events and as pointer events of type "pen".
#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/webview_content.h>

#include <cmath>
#include <cstring>

#include "xinput.h"

namespace ostrel::winsys::testing {
namespace {

using namespace std::chrono_literals;
using x11::detail::XiDevices;

constexpr std::uint8_t kOpcode = 131;
constexpr std::uint16_t kPen = 12, kMouse = 9;
constexpr std::uint16_t kPressureAxis = 2;

XiDevices devices() { return {kOpcode, {{kPen, kPressureAxis, 0, 2048}}}; }

// One XInput 2 device event as XCB hands it over: the fixed part, a button
// mask word, a valuator mask word and the values of the axes in the mask.
struct Recorded {
    std::vector<std::uint32_t> words;
    const xcb_ge_generic_event_t* event() const { return reinterpret_cast<const xcb_ge_generic_event_t*>(words.data()); }
};

Recorded record(std::uint16_t type, std::uint16_t source, std::uint32_t detail, double x, double y,
                std::vector<std::pair<std::uint16_t, double>> axes = {}, std::uint8_t opcode = kOpcode) {
    xcb_input_button_press_event_t e{};
    e.response_type = XCB_GE_GENERIC;
    e.extension = opcode;
    e.event_type = type;
    e.deviceid = 2;
    e.sourceid = source;
    e.detail = detail;
    e.root_x = xcb_input_fp1616_t(std::lround(x * 65536));
    e.root_y = xcb_input_fp1616_t(std::lround(y * 65536));
    e.buttons_len = 1;
    e.valuators_len = 1;
    Recorded r;
    r.words.resize(sizeof e / 4 + 2 + axes.size() * 2);
    std::memcpy(r.words.data(), &e, sizeof e);
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        mask |= 1u << axes[i].first;
        const double v = axes[i].second;
        const xcb_input_fp3232_t fp{std::int32_t(std::floor(v)), std::uint32_t((v - std::floor(v)) * 4294967296.0)};
        std::memcpy(&r.words[sizeof e / 4 + 2 + i * 2], &fp, sizeof fp);
    }
    r.words[sizeof e / 4 + 1] = mask;
    return r;
}

TEST(XInputTranslator, TouchAndPenEventsBecomeTouchAndPenPointers) {
    struct Case {
        Recorded recorded;
        std::optional<PointerInput> expected;
        const char* what;
    };
    using K = PointerInput::Kind;
    const std::uint32_t pen_id = x11::detail::pen_pointer_id(kPen);
    const std::vector<Case> cases = {
        {record(XCB_INPUT_TOUCH_BEGIN, 10, 7, 120.5, 80.25), PointerInput{K::Down, PointerButton::Left, {120, 80}, 0, PointerType::Touch, 7, 1}, "touch begin"},
        {record(XCB_INPUT_TOUCH_UPDATE, 10, 7, 130, 90), PointerInput{K::Move, PointerButton::Left, {130, 90}, 0, PointerType::Touch, 7, 1}, "touch update"},
        {record(XCB_INPUT_TOUCH_END, 10, 7, 130, 90), PointerInput{K::Up, PointerButton::Left, {130, 90}, 0, PointerType::Touch, 7, 0}, "touch end"},
        // Pressure on axis 2 of 0..2048; other axes before it in the mask are skipped over.
        {record(XCB_INPUT_MOTION, kPen, 0, 50, 60, {{0, 50}, {1, 60}, {kPressureAxis, 0}}), PointerInput{K::Move, PointerButton::None, {50, 60}, 0, PointerType::Pen, pen_id, 0}, "pen hover"},
        {record(XCB_INPUT_BUTTON_PRESS, kPen, 1, 50, 60, {{0, 50}, {kPressureAxis, 1024}}), PointerInput{K::Down, PointerButton::Left, {50, 60}, 0, PointerType::Pen, pen_id, 0.5}, "pen tip down"},
        {record(XCB_INPUT_BUTTON_RELEASE, kPen, 1, 50, 60, {{kPressureAxis, 4096}}), PointerInput{K::Up, PointerButton::Left, {50, 60}, 0, PointerType::Pen, pen_id, 1}, "pressure held to 1"},
        {record(XCB_INPUT_BUTTON_PRESS, kPen, 2, 50, 60), std::nullopt, "a barrel button"},
        {record(XCB_INPUT_MOTION, kMouse, 0, 50, 60), std::nullopt, "a mouse stays a core pointer"},
        {record(XCB_INPUT_TOUCH_BEGIN, 10, 7, 1, 1, {}, kOpcode + 1), std::nullopt, "another extension"},
    };
    for (const auto& c : cases) {
        const auto got = x11::detail::translate_xi_event(c.recorded.event(), devices());
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->kind, c.expected->kind) << c.what;
        EXPECT_EQ(got->button, c.expected->button) << c.what;
        EXPECT_EQ(got->screen, c.expected->screen) << c.what;
        EXPECT_EQ(got->type, c.expected->type) << c.what;
        EXPECT_EQ(got->pointer_id, c.expected->pointer_id) << c.what;
        EXPECT_NEAR(got->pressure, c.expected->pressure, 1e-6) << c.what;
    }
    // Without XInput 2.2 nothing is translated.
    EXPECT_FALSE(x11::detail::translate_xi_event(record(XCB_INPUT_TOUCH_BEGIN, 10, 7, 1, 1).event(), XiDevices{}));
}

constexpr std::int32_t kViewWidth = 240;
constexpr std::int32_t kViewHeight = 160;

class BrowserCleanup : public ::testing::Environment {
public:
    void TearDown() override { stop_browser(); }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new BrowserCleanup);

class XInputToPage : public WinsysTest {};

TEST_F(XInputToPage, TouchReachesThePageAsTouchEventsAndAPenAsPenPointerEvents) {
    if (!browser(kViewWidth, kViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    auto view = open_page("app:xinput#1", R"html(<!doctype html><body style="margin:0;height:100vh;touch-action:none">
<script>window.__log = [];
for (const t of ['touchstart', 'touchmove', 'touchend'])
  addEventListener(t, e => __log.push(t + ' ' + e.changedTouches.length + ' ' + e.isTrusted), {passive: false});
for (const t of ['pointerdown', 'pointerup'])
  addEventListener(t, e => { if (e.pointerType === 'pen') __log.push(t + ' pen ' + (e.pressure > 0)); });
</script></body>)html");
    ASSERT_TRUE(view) << "the page did not open";
    const Hwnd w = make_window(Rect::from_xywh(40, 40, 480, 320));
    auto content = std::make_shared<WebViewContent>(view->address(), w);
    ASSERT_TRUE(set_content_layer(w, 1, ContentLayer{Rect::from_xywh(100, 60, kViewWidth, kViewHeight), {}, true, content}));
    pump_pending();

    const double x = 40 + 100 + 50, y = 40 + 60 + 30;
    const std::vector<Recorded> recorded = {
        record(XCB_INPUT_TOUCH_BEGIN, 10, 3, x, y),
        // Beyond the engine's touch slop, so the move is not held back.
        record(XCB_INPUT_TOUCH_UPDATE, 10, 3, x + 40, y + 20),
        record(XCB_INPUT_TOUCH_END, 10, 3, x + 40, y + 20),
        record(XCB_INPUT_MOTION, kPen, 0, x, y, {{kPressureAxis, 0}}),
        record(XCB_INPUT_BUTTON_PRESS, kPen, 1, x, y, {{kPressureAxis, 1024}}),
        record(XCB_INPUT_MOTION, kPen, 0, x + 4, y, {{kPressureAxis, 1200}}),
        record(XCB_INPUT_BUTTON_RELEASE, kPen, 1, x + 4, y, {{kPressureAxis, 0}}),
    };
    for (const auto& r : recorded) {
        auto in = x11::detail::translate_xi_event(r.event(), devices());
        ASSERT_TRUE(in);
        inject_pointer(*in);
    }
    ASSERT_TRUE(pump_until([&] { return content->pointer_events_delivered() >= recorded.size(); }, 60s));
    EXPECT_TRUE(wait_for_script(view, "JSON.stringify(window.__log)",
                                R"(["touchstart 1 true","touchmove 1 true","touchend 1 true","pointerdown pen true","pointerup pen false"])"))
        << orvane::webview::evaluate_script_blocking(view->address(), "JSON.stringify(window.__log)")
               .value_or(nlohmann::json("unreadable"))
               .dump();
    orvane::webview::destroy_webview("app:xinput#1", view);
}

}  // namespace
}  // namespace ostrel::winsys::testing
