#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "field_readers.h"
#include "orvane/control_runtime/argument_records.h"

namespace orvane::control_runtime {
namespace {

constexpr std::array<std::string_view, 3> kMouseButtons = {"left", "right", "middle"};
constexpr std::array<std::string_view, 4> kKeyModifiers = {"command", "shift", "option", "control"};
constexpr std::array<std::string_view, 6> kMouseKinds = {"move", "down", "up", "click", "drag", "scroll"};
constexpr std::array<std::string_view, 6> kMouseVariants = {"Move", "Down", "Up", "Click", "Drag", "Scroll"};
constexpr std::array<std::string_view, 2> kKeyboardKinds = {"type", "press"};

// Elements are appended as they are read: nothing is reserved from a length
// the input claims.
Status read_modifiers(Reader& r, std::vector<KeyModifier>& out) {
    return json::read_list_into(r, out, [&] { return json::read_word<KeyModifier>(r, kKeyModifiers); });
}

template <class Action>
Status read_window_request(Reader& r, std::string_view name, std::optional<std::string>& window_id, Action& action,
                           Result<Action> (*read_action)(Reader&)) {
    static constexpr Field kFields[] = {{"window_id"}, {"action", true}};
    const json::RecordSpec shape{name, kFields};
    return json::read_record(r, shape, [&](std::size_t i) -> Status {
        if (i == 0) return fields::opt_text(r, window_id);
        return json::read_into(action, read_action(r));
    });
}

}  // namespace

std::string invalid_args(std::string_view method, std::string_view message) {
    return fmt::format("invalid args for {}: {}", method, message);
}

std::string_view mouse_button_name(MouseButton b) { return kMouseButtons[static_cast<std::size_t>(b)]; }

Result<MouseButton> read_mouse_button(Reader& r) { return json::read_word<MouseButton>(r, kMouseButtons); }

Result<AppMouseAction> read_app_mouse_action(Reader& r) {
    auto content = json::read_tagged_union(r, "kind", kMouseKinds, "internally tagged enum AppMouseAction");
    if (!content) return std::unexpected(content.error());
    AppMouseAction a;
    a.kind = static_cast<AppMouseAction::Kind>(content->tag);
    static constexpr Field kMove[] = {{"x", true}, {"y", true}};
    static constexpr Field kButton[] = {{"x", true}, {"y", true}, {"button"}};
    static constexpr Field kClick[] = {{"x", true}, {"y", true}, {"button"}, {"click_count"}};
    static constexpr Field kDrag[] = {{"from_x", true}, {"from_y", true}, {"to_x", true}, {"to_y", true}, {"button"}};
    static constexpr Field kScroll[] = {{"x", true}, {"y", true}, {"dx", true}, {"dy", true}};
    std::span<const Field> fields;
    std::array<double*, 4> numbers{&a.x, &a.y, &a.dx, &a.dy};
    std::size_t button_at = SIZE_MAX;
    switch (a.kind) {
        case AppMouseAction::Kind::Move: fields = kMove; break;
        case AppMouseAction::Kind::Down:
        case AppMouseAction::Kind::Up: fields = kButton; button_at = 2; break;
        case AppMouseAction::Kind::Click: fields = kClick; button_at = 2; break;
        case AppMouseAction::Kind::Drag:
            fields = kDrag;
            numbers = {&a.from_x, &a.from_y, &a.to_x, &a.to_y};
            button_at = 4;
            break;
        case AppMouseAction::Kind::Scroll: fields = kScroll; break;
    }
    auto st = json::read_variant_fields(*content, "AppMouseAction", kMouseVariants[content->tag], fields,
                                        [&](std::size_t i, Reader& f) -> Status {
                                            if (i == button_at) return json::read_into(a.button, read_mouse_button(f));
                                            if (a.kind == AppMouseAction::Kind::Click && i == 3) {
                                                auto n = f.read_unsigned(UINT8_MAX, "u8");
                                                if (!n) return std::unexpected(n.error());
                                                a.click_count = static_cast<std::uint8_t>(*n);
                                                return {};
                                            }
                                            return fields::number(f, *numbers[i]);
                                        });
    if (!st) return std::unexpected(r.fix_position(st.error()));
    return a;
}

Result<AppKeyboardAction> read_app_keyboard_action(Reader& r) {
    auto content = json::read_tagged_union(r, "kind", kKeyboardKinds, "internally tagged enum AppKeyboardAction");
    if (!content) return std::unexpected(content.error());
    AppKeyboardAction a;
    a.kind = static_cast<AppKeyboardAction::Kind>(content->tag);
    static constexpr Field kType[] = {{"text", true}};
    static constexpr Field kPress[] = {{"key", true}, {"modifiers"}};
    const bool press = a.kind == AppKeyboardAction::Kind::Press;
    auto st = json::read_variant_fields(*content, "AppKeyboardAction", press ? "Press" : "Type",
                                        press ? std::span<const Field>(kPress) : std::span<const Field>(kType),
                                        [&](std::size_t i, Reader& f) -> Status {
                                            if (i == 0) return fields::text(f, a.text);
                                            return read_modifiers(f, a.modifiers);
                                        });
    if (!st) return std::unexpected(r.fix_position(st.error()));
    return a;
}

Decoded<AppMouseRequest> decode_app_mouse_request(const Params& params) {
    AppMouseRequest out;
    auto st = read_params(params, [&](Reader& r) {
        return read_window_request(r, "AppMouseRequest", out.window_id, out.action, &read_app_mouse_action);
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
}

Decoded<AppKeyboardRequest> decode_app_keyboard_request(const Params& params) {
    AppKeyboardRequest out;
    auto st = read_params(params, [&](Reader& r) {
        return read_window_request(r, "AppKeyboardRequest", out.window_id, out.action, &read_app_keyboard_action);
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
}

Decoded<AppScreenshotArgs> decode_app_screenshot_args(const Params& params) {
    static constexpr Field kFields[] = {{"window_id"}};
    static constexpr json::RecordSpec kSpec{"AppScreenshotArgs", kFields};
    return decode_params_record<AppScreenshotArgs>(
        params, kSpec, [](AppScreenshotArgs& out, std::size_t, Reader& r) { return fields::opt_text(r, out.window_id); });
}

}  // namespace orvane::control_runtime
