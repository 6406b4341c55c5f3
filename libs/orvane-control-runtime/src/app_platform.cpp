/*
 * Turns requests to list, find, click, scroll and type in app windows into calls on a
 * WindowBackend. The functions that send input pick their window through resolve_target_window,
 * check the request and only then post messages. Mouse actions are first expanded into a list of
 * MouseStep values and posted one by one, except scrolling, which goes through send_wheel. Key
 * presses are looked up by name, then sent as a nested sequence of down and up messages. No state
 * is kept here between calls, and a failed post ends the sequence with its PlatformError.
 */
#include "orvane/control_runtime/app_platform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "ostrel/winsys/constants.h"
#include "ostrel/winsys/edit.h"
#include "ostrel/winsys/window_system.h"

namespace orvane::control_runtime {
namespace {

namespace ws = ostrel::winsys;

// The whole text must be decimal digits: "12a" stops at the 'a' and gives nullopt, as do an empty
// text, a sign, a space and a number beyond 64 bits.
std::optional<std::uint64_t> parse_window_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Ids sort as numbers; the window system's ids are decimal.
bool id_less(const std::string& a, const std::string& b) {
    // Compared as text, "10" would come before "9"; as numbers, 9 comes first.
    const auto na = parse_window_number(a), nb = parse_window_number(b);
    if (na && nb) return *na < *nb;
    return a < b;
}

// The initialiser is positional, and the foreground flag fills two neighbouring fields of
// WindowInfo on purpose of this layout, so a change in the order of those fields must be matched
// here.
WindowInfo info_of(const BackendWindow& w) {
    return WindowInfo{w.id, w.title, w.foreground, w.foreground, w.visible, w.width, w.height};
}

// ---- mouse -------------------------------------------------------------------

// One step of a mouse sequence: a message at a client point, or a pause.
struct MouseStep {
    std::uint32_t message = 0;
    // MK_ flags of the buttons held during the message; they become the low word of wParam.
    std::uint16_t buttons = 0;
    // Client coordinates of the target window, kept fractional until to_pixel rounds them at
    // posting time.
    double x = 0, y = 0;
    std::chrono::milliseconds pause{0};  // non-zero: a pause, nothing posted
};

// The three messages of one mouse button, plus the MK_ flag that says it is held.
struct ButtonMessages {
    std::uint32_t down, up, double_click;
    std::uint16_t flag;
};

// Left leaves the switch and shares the final return, which also gives a result for a value no
// case names.
ButtonMessages button_messages(MouseButton button) {
    switch (button) {
        case MouseButton::Right: return {ws::WM_RBUTTONDOWN, ws::WM_RBUTTONUP, ws::WM_RBUTTONDBLCLK, ws::MK_RBUTTON};
        case MouseButton::Middle: return {ws::WM_MBUTTONDOWN, ws::WM_MBUTTONUP, ws::WM_MBUTTONDBLCLK, ws::MK_MBUTTON};
        case MouseButton::Left: break;
    }
    return {ws::WM_LBUTTONDOWN, ws::WM_LBUTTONUP, ws::WM_LBUTTONDBLCLK, ws::MK_LBUTTON};
}

// The time must be above zero: send_mouse_action knows a pause by its positive count and would
// post a zero pause as message 0.
MouseStep pause_step(int ms) { return MouseStep{0, 0, 0, 0, std::chrono::milliseconds(ms)}; }

// Builds the full sequence without touching the backend, so timing and order are fixed before the
// first message goes out.
std::vector<MouseStep> mouse_steps(const AppMouseAction& a) {
    using Kind = AppMouseAction::Kind;
    const ButtonMessages b = button_messages(a.button);
    std::vector<MouseStep> steps;
    switch (a.kind) {
        case Kind::Move: steps.push_back({ws::WM_MOUSEMOVE, 0, a.x, a.y}); break;
        case Kind::Down: steps.push_back({b.down, b.flag, a.x, a.y}); break;
        // The button is no longer held once it is released, so the flags are 0 here, unlike in the
        // down message.
        case Kind::Up: steps.push_back({b.up, 0, a.x, a.y}); break;
        case Kind::Click: {
            steps.push_back({ws::WM_MOUSEMOVE, 0, a.x, a.y});
            // A count of zero or less still makes one click.
            const int clicks = std::max<int>(a.click_count, 1);
            for (int k = 0; k < clicks; ++k) {
                // Every second press is sent as a double-click message. Three clicks therefore go
                // out as down, double-click, down, each followed by its own up.
                steps.push_back({k % 2 == 1 ? b.double_click : b.down, b.flag, a.x, a.y});
                steps.push_back(pause_step(30));
                steps.push_back({b.up, 0, a.x, a.y});
                // The gap comes between clicks only, so the sequence ends with the last release
                // and not with a wait.
                if (k + 1 < clicks) steps.push_back(pause_step(60));
            }
            break;
        }
        case Kind::Drag:
            steps.push_back({b.down, b.flag, a.from_x, a.from_y});
            // Eight evenly spaced moves with the button flag set, so the receiver sees a drag and
            // not one jump. From x 0 to 80 they land on 10, 20 and so on up to 80, and the pauses
            // add up to 120 ms before the release.
            for (int n = 1; n <= 8; ++n) {
                steps.push_back({ws::WM_MOUSEMOVE, b.flag, a.from_x + (a.to_x - a.from_x) * n / 8,
                                 a.from_y + (a.to_y - a.from_y) * n / 8});
                steps.push_back(pause_step(15));
            }
            steps.push_back({b.up, 0, a.to_x, a.to_y});
            break;
        case Kind::Scroll: break;  // wheel messages carry screen points: see send_wheel
    }
    return steps;
}

// Rounds to the nearest pixel, 2.5 to 3 and -2.5 to -3, and saturates at the 32-bit limits,
// because casting a double outside the target range is undefined behaviour.
std::int32_t to_pixel(double v) {
    const double rounded = std::round(v);  // halves away from zero
    // The test is negated so that NaN, which fails every ordered comparison, also ends up at the
    // minimum. point_outside then rejects it as a negative coordinate.
    if (!(rounded >= double(std::numeric_limits<std::int32_t>::min()))) return std::numeric_limits<std::int32_t>::min();
    if (rounded > double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

// Packs x into bits 0 to 15 and y into bits 16 to 31, so (10, 20) gives 0x14000A. The casts to 16
// bits keep a negative x from spilling its sign into y: -1 becomes 0xFFFF.
std::int64_t point_lparam(ClientPoint p) {
    return std::int64_t(std::uint16_t(p.x)) | (std::int64_t(std::uint16_t(p.y)) << 16);
}

std::expected<void, PlatformError> send_wheel(WindowBackend& backend, const std::string& id, const AppMouseAction& a) {
    // The window under the point takes the wheel (a web view's surface), with a screen point.
    const auto [child, point] = backend.child_at(id, {to_pixel(a.x), to_pixel(a.y)});
    // The point that came back with the child belongs to that child, so it has to be converted
    // with the child's id and not with the id of the top window.
    const ClientPoint screen = backend.client_to_screen(child, point);
    // A diagonal scroll becomes two messages, vertical first. If the first post fails, the
    // horizontal one is not sent.
    for (const auto& [delta, message] : {std::pair{a.dy, ws::WM_MOUSEWHEEL}, std::pair{a.dx, ws::WM_MOUSEHWHEEL}}) {
        // Skips an axis with no movement; written as a negation, it skips NaN too.
        if (!(std::fabs(delta) > std::numeric_limits<double>::epsilon())) continue;
        // One wheel notch is 120 units, so a delta of 1.5 becomes 180. The clamp keeps the value
        // within 16 signed bits, a limit reached just above 273 notches.
        const double units = std::clamp(std::trunc(delta * 120.0), -32768.0, 32767.0);
        // The signed amount sits in the high word. Going through uint16_t stops sign extension:
        // -120 becomes 0xFF88 and then 0xFF880000, with no button flags below it.
        const auto wheel = std::uint64_t(std::uint16_t(std::int16_t(units))) << 16;
        if (auto posted = backend.post({child, message, wheel, point_lparam(screen)}); !posted) return posted;
    }
    return {};
}

// The first point of the action that lies outside the window's client area.
// Posted there, the input would land on nothing the person can see, and the
// action would report success all the same.
std::optional<ClientPoint> point_outside(const BackendWindow& window, const AppMouseAction& a) {
    // Uses the same rounding as the posting code, so the check and the message agree: x 799.5 in a
    // window 800 wide rounds to 800 and counts as outside.
    const auto outside = [&](double x, double y) -> std::optional<ClientPoint> {
        const ClientPoint p{to_pixel(x), to_pixel(y)};
        // Width and height are exclusive bounds. The sign tests come first, since a negative value
        // cast to unsigned would turn into a huge one.
        if (p.x >= 0 && p.y >= 0 && std::uint32_t(p.x) < window.width && std::uint32_t(p.y) < window.height)
            return std::nullopt;
        return p;
    };
    // Checking the two ends is enough: the moves between them lie on a straight line, which cannot
    // leave a rectangle that holds both ends.
    if (a.kind == AppMouseAction::Kind::Drag) {
        if (auto p = outside(a.from_x, a.from_y)) return p;
        return outside(a.to_x, a.to_y);
    }
    return outside(a.x, a.y);
}

std::string_view mouse_action_name(AppMouseAction::Kind kind) {
    using Kind = AppMouseAction::Kind;
    switch (kind) {
        case Kind::Move: return "move";
        case Kind::Down: return "down";
        case Kind::Up: return "up";
        case Kind::Click: return "click";
        case Kind::Drag: return "drag";
        case Kind::Scroll: return "scroll";
    }
    return "move";
}

// ---- keyboard ----------------------------------------------------------------

struct NamedKey {
    // Must be lower case, because look_up_key lowers the request and then compares exactly.
    std::string_view name;
    std::uint32_t vk;
    bool types_char;  // a WM_CHAR carrying the key code follows the key-down
};
// Where the flag is true, the virtual key code is also the character code, such as 13 for Return
// or 9 for Tab. Delete and the arrows must stay false: their codes, read as characters, are
// punctuation such as '.' and '&'.
constexpr NamedKey kNamedKeys[] = {
    {"return", ws::VK_RETURN, true}, {"enter", ws::VK_RETURN, true},  {"tab", ws::VK_TAB, true},
    {"escape", ws::VK_ESCAPE, true}, {"esc", ws::VK_ESCAPE, true},    {"space", ws::VK_SPACE, true},
    {"backspace", ws::VK_BACK, true}, {"delete", ws::VK_DELETE, false}, {"del", ws::VK_DELETE, false},
    {"up", ws::VK_UP, false},        {"down", ws::VK_DOWN, false},    {"left", ws::VK_LEFT, false},
    {"right", ws::VK_RIGHT, false},  {"home", ws::VK_HOME, false},    {"end", ws::VK_END, false},
    {"pageup", ws::VK_PRIOR, false}, {"pagedown", ws::VK_NEXT, false},
};

// The virtual key that types `c` on the US layout (shifted or not), if any.
std::optional<std::uint32_t> vk_for_char(char32_t c) {
    // Refused before the search, so that a layout result of 0 can never count as a match.
    if (c == 0) return std::nullopt;
    // The lowest key code that gives the character wins. Whether Shift was needed is not reported,
    // so the caller gets the key alone.
    for (std::uint32_t vk = 1; vk < 0x100; ++vk)
        for (bool shift : {false, true})
            if (ws::us_layout_char(vk, shift, false) == c) return vk;
    return std::nullopt;
}

// Set-1 scan codes of the US keyboard, for the key messages' lParam.
std::uint32_t scan_code(std::uint32_t vk) {
    // One byte per letter, in order from A to Z, indexed by the distance from 'A'; the table must
    // keep exactly 26 entries in that order.
    static constexpr std::string_view kLetters = "\x1e\x30\x2e\x20\x12\x21\x22\x23\x17\x24\x25\x26\x32\x31\x18\x19"
                                                 "\x10\x13\x1f\x14\x16\x2f\x11\x2d\x15\x2c";
    if (vk >= 'A' && vk <= 'Z') return std::uint8_t(kLetters[vk - 'A']);
    // The digit row runs on from '1' at 2 to '9' at 10. '0' sits after '9' on the keyboard, not
    // before '1', and so needs its own line.
    if (vk >= '1' && vk <= '9') return vk - '1' + 0x02;
    if (vk == '0') return 0x0B;
    struct Row {
        std::uint32_t vk, scan;
    };
    static constexpr Row kRows[] = {
        {ws::VK_RETURN, 0x1C}, {ws::VK_TAB, 0x0F},      {ws::VK_ESCAPE, 0x01},    {ws::VK_SPACE, 0x39},
        {ws::VK_BACK, 0x0E},   {ws::VK_DELETE, 0x53},   {ws::VK_UP, 0x48},        {ws::VK_DOWN, 0x50},
        {ws::VK_LEFT, 0x4B},   {ws::VK_RIGHT, 0x4D},    {ws::VK_HOME, 0x47},      {ws::VK_END, 0x4F},
        {ws::VK_PRIOR, 0x49},  {ws::VK_NEXT, 0x51},     {ws::VK_CONTROL, 0x1D},   {ws::VK_SHIFT, 0x2A},
        {ws::VK_MENU, 0x38},   {ws::VK_OEM_1, 0x27},    {ws::VK_OEM_PLUS, 0x0D},  {ws::VK_OEM_COMMA, 0x33},
        {ws::VK_OEM_MINUS, 0x0C}, {ws::VK_OEM_PERIOD, 0x34}, {ws::VK_OEM_2, 0x35}, {ws::VK_OEM_3, 0x29},
        {ws::VK_OEM_4, 0x1A},  {ws::VK_OEM_5, 0x2B},    {ws::VK_OEM_6, 0x1B},     {ws::VK_OEM_7, 0x28},
    };
    for (const auto& r : kRows)
        if (r.vk == vk) return r.scan;
    // A key without a row gets scan code 0; its messages are still built and posted.
    return 0;
}

// Command and Control both press the Control key, and Option presses Alt, whose virtual key is
// VK_MENU.
std::uint32_t modifier_vk(KeyModifier m) {
    switch (m) {
        case KeyModifier::Shift: return ws::VK_SHIFT;
        case KeyModifier::Option: return ws::VK_MENU;
        case KeyModifier::Command:
        case KeyModifier::Control: break;
    }
    return ws::VK_CONTROL;
}

struct PressedKey {
    std::uint32_t vk = 0;
    std::optional<std::uint64_t> typed;  // the WM_CHAR after the key-down
};

// Names are tried before single characters and ignore ASCII case, so "Enter" and "enter" are the
// same key. A single character keeps its case in the typed value: "A" is looked up as given and
// types 'A'.
std::expected<PressedKey, PlatformError> look_up_key(const std::string& key) {
    std::string lowered = key;
    for (char& c : lowered) c = base::ascii_lower(c);
    for (const auto& named : kNamedKeys)
        if (named.name == lowered)
            return PressedKey{named.vk, named.types_char ? std::optional<std::uint64_t>(named.vk) : std::nullopt};
    // One character, typed as given (shift state aside): the table holds ASCII only.
    if (key.size() == 1)
        if (auto vk = vk_for_char(char32_t(static_cast<unsigned char>(key[0]))))
            return PressedKey{*vk, std::uint64_t(static_cast<unsigned char>(key[0]))};
    // An empty key ends here, and so does a non-ASCII character, which takes more than one byte in
    // UTF-8. The message quotes the key as the caller wrote it.
    return std::unexpected(PlatformError::platform(fmt::format("unknown key '{}'", key)));
}

// The marker in the upper half tells the window system that the WM_CHAR is
// posted with the key, so its loop does not translate the key-down a second time.
constexpr std::int64_t kInjectedKey = std::int64_t(kInjectedInputMarker) << 32;
// The low half holds a repeat count of 1 and the scan code from bit 16 up: for Return, 0x1C, that
// is 0x1C0001.
std::int64_t key_down_lparam(std::uint32_t vk) { return kInjectedKey | std::int64_t(scan_code(vk)) << 16 | 1; }
// Bits 30 and 31 mark a key that was down and is being released, so Return gives 0xC01C0001. The
// value is built unsigned before it is widened; a signed one would fill the upper half with ones
// and destroy the marker.
std::int64_t key_up_lparam(std::uint32_t vk) { return kInjectedKey | std::int64_t(0xC0000001u | scan_code(vk) << 16); }

}  // namespace

std::vector<WindowInfo> list_process_windows(WindowBackend& backend) {
    std::vector<BackendWindow> listed;
    // Windows without an area are left out, so a window can be resolved as a target and still be
    // absent from this list.
    for (auto& w : backend.windows())
        if (w.width > 0 && w.height > 0) listed.push_back(std::move(w));
    // Foreground comes first, then visible windows, then titles in order. The id settles equal
    // titles, so the result does not depend on the order the backend used.
    std::sort(listed.begin(), listed.end(), [](const BackendWindow& a, const BackendWindow& b) {
        if (a.foreground != b.foreground) return a.foreground;
        if (a.visible != b.visible) return a.visible;
        if (a.title != b.title) return a.title < b.title;
        return id_less(a.id, b.id);
    });
    std::vector<WindowInfo> out;
    for (const auto& w : listed) out.push_back(info_of(w));
    return out;
}

// A given id either matches or fails; there is no fallback to another window. Without an id the
// best candidate is chosen.
std::expected<BackendWindow, PlatformError> resolve_target_window(WindowBackend& backend,
                                                                  const std::optional<std::string>& window_id) {
    auto windows = backend.windows();
    if (window_id) {
        const std::string id(base::trim_white_space(*window_id));
        const auto number = parse_window_number(id);
        if (!number) return std::unexpected(PlatformError::invalid_parameter(
                         fmt::format("window id must be a numeric HWND, got {}", *window_id)));
        // Compares values and not text, so "007" finds window "7". A window whose own id is not a
        // number cannot match, as an empty optional never equals a filled one.
        for (auto& w : windows)
            if (parse_window_number(w.id) == number) return std::move(w);
        return std::unexpected(PlatformError::invalid_parameter(fmt::format("window id is not a live HWND: {}", id)));
    }
    // The preferences run in order, and each one searches the full list before the next is tried.
    // The unary plus turns the lambdas into plain function pointers, giving the list the single
    // element type it needs.
    for (auto pick : {+[](const BackendWindow& w) { return w.visible && w.hosts_live_webview; },
                      +[](const BackendWindow& w) { return w.foreground; },
                      +[](const BackendWindow& w) { return w.visible; }}) {
        const auto found = std::find_if(windows.begin(), windows.end(), pick);
        if (found != windows.end()) return std::move(*found);
    }
    // Reached with an empty list, but also when windows exist and all of them are hidden and in
    // the background.
    return std::unexpected(PlatformError::platform("no visible Linux app window available to screenshot"));
}

std::expected<WindowInfo, PlatformError> resolve_window_info(WindowBackend& backend,
                                                             const std::optional<std::string>& window_id) {
    auto target = resolve_target_window(backend, window_id);
    if (!target) return std::unexpected(std::move(target.error()));
    // Reads the windows a second time, so the target may have closed in between. A target with
    // zero width or height is filtered from the list and ends in the same error.
    for (auto& info : list_process_windows(backend))
        if (info.id == target->id) return std::move(info);
    return std::unexpected(PlatformError::platform(fmt::format("resolved window {} disappeared", target->id)));
}

// On success returns the id of the window that was resolved, not of the child that got the
// messages, together with the name of the action.
std::expected<std::pair<std::string, std::string>, PlatformError> send_mouse_action(
    WindowBackend& backend, const std::optional<std::string>& window_id, const AppMouseAction& action,
    const Pause& pause) {
    auto target = resolve_target_window(backend, window_id);
    if (!target) return std::unexpected(std::move(target.error()));
    // Comes before the first post, so a drag that would end outside is refused whole and never
    // leaves the button pressed.
    if (const auto p = point_outside(*target, action))
        return std::unexpected(PlatformError::invalid_parameter(
            fmt::format("point ({}, {}) is outside window {}, whose content area is {}x{}", p->x, p->y, target->id,
                        target->width, target->height)));
    std::pair<std::string, std::string> done{target->id, std::string(mouse_action_name(action.kind))};
    if (action.kind == AppMouseAction::Kind::Scroll) {
        if (auto sent = send_wheel(backend, target->id, action); !sent) return std::unexpected(std::move(sent.error()));
        return done;
    }
    for (const auto& step : mouse_steps(action)) {
        if (step.pause.count() > 0) {
            pause(step.pause);
            continue;
        }
        // The child is looked up again for each step, so a drag that crosses from one child window
        // to another posts each message to the one under the point at that moment, in that child's
        // coordinates.
        const auto [child, point] = backend.child_at(target->id, {to_pixel(step.x), to_pixel(step.y)});
        // The marker sits above the low word, which holds the button flags, so the two do not
        // overlap.
        const std::uint64_t wparam = (std::uint64_t(kInjectedInputMarker) << 16) | step.buttons;
        if (auto posted = backend.post({child, step.message, wparam, point_lparam(point)}); !posted)
            return std::unexpected(std::move(posted.error()));
    }
    return done;
}

std::expected<KeyboardOutcome, PlatformError> press_key_by_name(WindowBackend& backend,
                                                                const AppKeyboardRequest& request) {
    const auto& action = request.action;
    // Any kind other than Press is handled as text to type.
    const bool press = action.kind == AppKeyboardAction::Kind::Press;
    // An unknown key fails before anything is posted.
    std::optional<PressedKey> key;
    if (press) {
        auto found = look_up_key(action.text);
        if (!found) return std::unexpected(std::move(found.error()));
        key = *found;
    }
    auto target = resolve_target_window(backend, request.window_id);
    if (!target) return std::unexpected(std::move(target.error()));
    // Messages go to the window id that focus_window returns, while the outcome reports the window
    // that was resolved.
    const std::string to = backend.focus_window(target->id);
    auto post = [&](std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
        return backend.post({to, message, wparam, lparam});
    };
    KeyboardOutcome outcome{target->id, press ? "press" : "type", std::nullopt};
    if (!press) {
        // One message per UTF-16 unit, so U+1F600 goes out as the pair 0xD83D, 0xDE00. Empty text
        // posts nothing and succeeds, and modifiers play no part when typing.
        for (char16_t unit : ws::utf8_to_utf16(action.text))
            if (auto posted = post(ws::WM_CHAR, unit, 1); !posted) return std::unexpected(std::move(posted.error()));
        return outcome;
    }
    // Collected first, so the nesting is plain to see: Control+Tab gives Control down, Tab down,
    // WM_CHAR 9, Tab up, Control up.
    std::vector<std::tuple<std::uint32_t, std::uint64_t, std::int64_t>> messages;
    for (auto m : action.modifiers) messages.emplace_back(ws::WM_KEYDOWN, modifier_vk(m), key_down_lparam(modifier_vk(m)));
    messages.emplace_back(ws::WM_KEYDOWN, key->vk, key_down_lparam(key->vk));
    if (key->typed) messages.emplace_back(ws::WM_CHAR, *key->typed, 1);
    messages.emplace_back(ws::WM_KEYUP, key->vk, key_up_lparam(key->vk));
    // Modifiers are released in reverse, so the first one pressed is held the longest.
    for (auto m = action.modifiers.rbegin(); m != action.modifiers.rend(); ++m)
        messages.emplace_back(ws::WM_KEYUP, modifier_vk(*m), key_up_lparam(modifier_vk(*m)));
    for (const auto& [message, wparam, lparam] : messages)
        if (auto posted = post(message, wparam, lparam); !posted) return std::unexpected(std::move(posted.error()));
    // Set only when modifiers were asked for; a plain key leaves the field empty.
    if (!action.modifiers.empty()) outcome.modifier_reliability = "best_effort";
    return outcome;
}

// Both parameters are unnamed because neither is used: the call fails the same way for every
// window.
std::expected<WindowInfo, PlatformError> raise_window(WindowBackend&, const std::optional<std::string>&) {
    return std::unexpected(
        PlatformError::not_supported("raising an app window is not implemented for this platform"));
}

}  // namespace orvane::control_runtime
