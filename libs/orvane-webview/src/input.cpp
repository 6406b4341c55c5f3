#include <orvane/webview/input.h>

#include <orvane/webview/queries.h>

#include <orvane/base/text.h>

#include "input_click_script.h"
#include "input_fill_script.h"
#include "input_helper_script.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

// g++ 12 pairs Asio's aligned frame allocation with the wrong delete when it
// inlines a frame's early return (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvane::webview {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::chrono::milliseconds kScrollPassPause{80};
constexpr int kScrollPasses = 12;
constexpr double kMaxScrollStep = 900.0;

// Installs window.__OrvaneInput unless present; see input.h.
constexpr std::string_view kHelperScript = kInputHelperScript;

constexpr std::string_view kClickScript = kInputClickScript;

constexpr std::string_view kFillScript = kInputFillScript;

struct KeyRow {
    std::array<std::string_view, 2> names;
    InputKey key;
};

constexpr std::array<KeyRow, 14> kKeys = {{
    {{"enter", "return"}, {"Enter", "Enter", 13}},
    {{"tab", ""}, {"Tab", "Tab", 9}},
    {{"space", ""}, {" ", "Space", 32}},
    {{"backspace", "delete"}, {"Backspace", "Backspace", 8}},
    {{"forwarddelete", ""}, {"Delete", "Delete", 46}},
    {{"escape", "esc"}, {"Escape", "Escape", 27}},
    {{"home", ""}, {"Home", "Home", 36}},
    {{"end", ""}, {"End", "End", 35}},
    {{"pageup", ""}, {"PageUp", "PageUp", 33}},
    {{"pagedown", ""}, {"PageDown", "PageDown", 34}},
    {{"arrowleft", "left"}, {"ArrowLeft", "ArrowLeft", 37}},
    {{"arrowup", "up"}, {"ArrowUp", "ArrowUp", 38}},
    {{"arrowright", "right"}, {"ArrowRight", "ArrowRight", 39}},
    {{"arrowdown", "down"}, {"ArrowDown", "ArrowDown", 40}},
}};

WebViewInputError input_error(WebViewInputError::Kind kind, std::string text) {
    WebViewInputError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

WebViewInputError eval_failure(WebViewEvalError error) {
    WebViewInputError e;
    e.kind = WebViewInputError::Kind::Eval;
    e.eval = std::move(error);
    return e;
}

using Kind = WebViewInputError::Kind;

// A JSON string literal; invalid UTF-8 is refused.
std::expected<std::string, std::string> json_literal(std::string_view text) {
    try {
        return json(std::string(text)).dump();
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string index_literal(std::optional<std::uint64_t> index) { return index ? std::to_string(*index) : "null"; }

std::string helper_call(std::string_view call) { return fmt::format("(() => {{ {} return {}; }})()", kHelperScript, call); }


std::size_t scalar_count(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Decodes one optional field; false when present with the wrong type.
template <class Get>
bool field(const json& obj, std::string_view key, Get&& get, std::string& error) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!get(*it)) {
        error = fmt::format("invalid type for field `{}`: {}", key, it->type_name());
        return false;
    }
    return true;
}

// The action scripts' answer: ok, or why not.
InputResult action_outcome(const json& value) {
    if (value.is_object()) {
        auto ok = value.find("ok");
        if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) return {};
    }
    std::string message = "input action failed";
    bool not_interactable = false;
    if (value.is_object()) {
        if (auto e = value.find("error"); e != value.end() && e->is_string()) message = e->get<std::string>();
        if (auto i = value.find("interactable"); i != value.end() && i->is_boolean() && !i->get<bool>())
            not_interactable = true;
    }
    return std::unexpected(input_error(not_interactable ? Kind::NotInteractable : Kind::ElementNotFound, message));
}

asio::awaitable<InputResult> run_input_action_script(WebViewAddress view, std::string script) {
    auto value = co_await async_evaluate_script(std::move(view), std::move(script));
    if (!value) co_return std::unexpected(eval_failure(value.error()));
    co_return action_outcome(*value);
}

asio::awaitable<InputResult> insert_text(WebViewAddress view, std::string text) {
    ordered_json params;
    params["text"] = std::move(text);
    co_return co_await run_input_devtools_method(std::move(view), "Input.insertText", std::move(params));
}

asio::awaitable<InputResult> press_key(WebViewAddress view, std::string key, std::optional<std::string> selector,
                                       std::optional<std::uint64_t> index) {
    if (selector) {
        auto box = co_await scroll_element_into_view(view, *selector, index);
        if (!box) co_return std::unexpected(box.error());
        auto focused = co_await focus_input_element(view, *selector, index);
        if (!focused) co_return focused;
    }
    const auto row = lookup_input_key(base::ascii_lower(orvane::base::trim_white_space(key)));
    if (!row) {
        if (scalar_count(key) == 1) co_return co_await insert_text(std::move(view), std::move(key));
        co_return std::unexpected(input_error(Kind::Unsupported, "unsupported Windows key name"));
    }
    ordered_json down;
    down["type"] = "rawKeyDown";
    down["key"] = row->key;
    down["code"] = row->code;
    down["windowsVirtualKeyCode"] = row->virtual_key_code;
    down["nativeVirtualKeyCode"] = row->virtual_key_code;
    ordered_json up = down;
    up["type"] = "keyUp";
    if (auto text = key_text_for_code(row->code)) {
        down["type"] = "keyDown";
        down["text"] = *text;
    }
    auto pressed = co_await run_input_devtools_method(view, "Input.dispatchKeyEvent", std::move(down));
    if (!pressed) co_return pressed;
    co_return co_await run_input_devtools_method(std::move(view), "Input.dispatchKeyEvent", std::move(up));
}

// An element's box from the helper's `method` (its arguments the selector,
// the index and `more`); a missing element, or an answer that does not
// decode, fails.
asio::awaitable<std::expected<InputHelperElementResult, WebViewInputError>> helper_box(
    WebViewAddress view, std::string selector, std::optional<std::uint64_t> index, std::string_view method,
    std::string_view more) {
    auto literal = json_literal(selector);
    if (!literal) co_return std::unexpected(input_error(Kind::Platform, fmt::format("Invalid selector: {}", literal.error())));
    auto value = co_await async_evaluate_script(
        std::move(view),
        helper_call(fmt::format("window.__OrvaneInput.{}({}, {}{})", method, *literal, index_literal(index), more)));
    if (!value) co_return std::unexpected(eval_failure(value.error()));
    auto result = decode_input_helper_result(*value);
    if (!result)
        co_return std::unexpected(
            input_error(Kind::Platform, fmt::format("Failed to decode input helper element result: {}", result.error().text)));
    if (result->ok) co_return *result;
    if (result->error) co_return std::unexpected(input_error(Kind::ElementNotFound, *result->error));
    co_return std::unexpected(input_error(
        Kind::ElementNotFound, fmt::format("selector matched {} element(s), index {} is unavailable: {}", result->count,
                                           result->index, selector)));
}

asio::awaitable<std::expected<InputHelperElementResult, WebViewInputError>> query_typing_box(
    WebViewAddress view, std::string selector, std::optional<std::uint64_t> index, bool clear) {
    co_return co_await helper_box(std::move(view), std::move(selector), index, "typing_box", clear ? ", true" : ", false");
}

asio::awaitable<InputResult> type_into_element(WebViewAddress view, std::string selector,
                                               std::optional<std::uint64_t> index, std::string text, bool clear) {
    auto first = co_await query_typing_box(view, selector, index, clear);
    if (!first) co_return std::unexpected(first.error());
    InputHelperElementResult box = *first;
    if (!box.visible) {
        auto scrolled = co_await scroll_element_into_view(view, selector, index);
        if (!scrolled) co_return std::unexpected(scrolled.error());
        box = *scrolled;
    }
    if (!box.editable)
        co_return std::unexpected(input_error(Kind::NotInteractable, fmt::format("Element is not editable: {}", selector)));
    // A fill of the field that has the keys already needs no press (its text
    // is selected); typing clicks, which also places the caret.
    if (!(clear && box.selected)) {
        // The click's answer comes once the page has handled it, focus moved included.
        auto clicked = co_await click_at(view, box.center_x, box.center_y);
        if (!clicked) co_return clicked;
    }
    if (clear) {
        if (!box.selected) {
            auto selected = co_await async_evaluate_script(view, "document.execCommand('selectAll')");
            if (!selected) co_return std::unexpected(eval_failure(selected.error()));
        }
        if (text.empty()) co_return co_await press_key(std::move(view), "backspace", std::nullopt, std::nullopt);
    }
    if (text.empty()) co_return InputResult{};
    co_return co_await insert_text(std::move(view), std::move(text));
}

}  // namespace

std::string to_string(const WebViewInputError& e) {
    switch (e.kind) {
        case Kind::Eval: return to_string(e.eval);
        case Kind::ElementNotFound: return fmt::format("Element not found: {}", e.text);
        case Kind::NotInteractable: return fmt::format("Element not interactable: {}", e.text);
        case Kind::Unsupported: return fmt::format("Input unsupported: {}", e.text);
        case Kind::Destroyed: return "WebView destroyed during input handling";
        case Kind::NavigationChanged: return "Navigation changed during input handling";
        case Kind::Platform: break;
    }
    return fmt::format("Platform input error: {}", e.text);
}

std::expected<InputHelperElementResult, WebViewInputError> decode_input_helper_result(const json& value) {
    static constexpr std::array<std::string_view, 12> kFields = {
        "ok",           "error",          "count",   "index",    "centerX", "centerY",
        "viewportWidth", "viewportHeight", "visible", "editable", "focused", "selected"};
    json obj;
    if (value.is_object()) {
        obj = value;
    } else if (value.is_array()) {
        if (value.size() > kFields.size())
            return std::unexpected(input_error(
                Kind::Platform,
                fmt::format("invalid length {}, expected at most {} elements", value.size(), kFields.size())));
        obj = json::object();
        for (std::size_t i = 0; i < value.size(); ++i) obj[std::string(kFields[i])] = value[i];
    } else {
        return std::unexpected(input_error(
            Kind::Platform, fmt::format("invalid type: {}, expected struct InputHelperElementResult", value.type_name())));
    }
    InputHelperElementResult r;
    auto ok = obj.find("ok");
    if (ok == obj.end()) return std::unexpected(input_error(Kind::Platform, "missing field `ok`"));
    if (!ok->is_boolean())
        return std::unexpected(
            input_error(Kind::Platform, fmt::format("invalid type for field `ok`: {}", ok->type_name())));
    r.ok = ok->get<bool>();
    std::string error;
    const auto text = [&](std::optional<std::string>& out) {
        return [&out](const json& v) {
            if (!v.is_string()) return false;
            out = v.get<std::string>();
            return true;
        };
    };
    const auto unsigned_number = [](std::uint64_t& out) {
        return [&out](const json& v) {
            if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)) return false;
            out = v.get<std::uint64_t>();
            return true;
        };
    };
    const auto number = [](double& out) {
        return [&out](const json& v) {
            if (!v.is_number()) return false;
            out = v.get<double>();
            return true;
        };
    };
    const auto boolean = [](bool& out) {
        return [&out](const json& v) {
            if (!v.is_boolean()) return false;
            out = v.get<bool>();
            return true;
        };
    };
    if (!field(obj, "error", text(r.error), error) || !field(obj, "count", unsigned_number(r.count), error) ||
        !field(obj, "index", unsigned_number(r.index), error) || !field(obj, "centerX", number(r.center_x), error) ||
        !field(obj, "centerY", number(r.center_y), error) ||
        !field(obj, "viewportWidth", number(r.viewport_width), error) ||
        !field(obj, "viewportHeight", number(r.viewport_height), error) ||
        !field(obj, "visible", boolean(r.visible), error) || !field(obj, "editable", boolean(r.editable), error) ||
        !field(obj, "focused", boolean(r.focused), error) || !field(obj, "selected", boolean(r.selected), error))
        return std::unexpected(input_error(Kind::Platform, error));
    return r;
}

std::optional<InputKey> lookup_input_key(std::string_view name) noexcept {
    if (name.empty()) return std::nullopt;
    for (const auto& row : kKeys)
        if (row.names[0] == name || row.names[1] == name) return row.key;
    return std::nullopt;
}

std::optional<std::string_view> key_text_for_code(std::string_view code) noexcept {
    if (code == "Enter") return "\r";
    if (code == "Tab") return "\t";
    if (code == "Space") return " ";
    return std::nullopt;
}

double centered_offset_clamped(double center, double extent) noexcept {
    if (!std::isfinite(center) || !std::isfinite(extent) || !(extent > 0)) return 0;
    return std::clamp(center - extent / 2, -kMaxScrollStep, kMaxScrollStep);
}

std::string_view input_helper_script() noexcept { return kHelperScript; }

namespace {

// A web view without the method says so; page automation then falls back to its own events.
WebViewInputError devtools_failure(const orvane::windows::WebViewError& error) {
    if (error.kind == orvane::windows::WebViewError::Kind::Unsupported) return input_error(Kind::Unsupported, error.text);
    return input_error(Kind::Platform, orvane::windows::to_string(error));
}

}  // namespace

asio::awaitable<InputResult> run_input_devtools_method(WebViewAddress view, std::string method, ordered_json params) {
    auto r = co_await async_run_devtools_method(std::move(view), std::move(method), std::move(params));
    if (!r) co_return std::unexpected(devtools_failure(r.error()));
    co_return InputResult{};
}

namespace {

// Input methods sent at once, their answers awaited in order: one round trip,
// as the browser hands a view's input events to the page in the order it gets
// them. The first failure is the answer; the later methods were sent all the same.
// `person_move`: each is a move of the person's own pointer (CallDevToolsMethod says what that changes).
asio::awaitable<InputResult> run_input_devtools_methods(WebViewAddress view,
                                                        std::vector<std::pair<std::string, ordered_json>> calls,
                                                        bool person_move = false) {
    using Reply = std::expected<std::string, orvane::windows::WebViewError>;
    if (on_webview_ui_thread() && ui_command_in_progress(view.ui_key))
        co_return std::unexpected(devtools_failure(webview_call_error(CallFailure::BusyOnUiThread, kDevToolsLabel)));
    std::vector<messaging::OneshotReceiver<Reply>> replies;
    replies.reserve(calls.size());
    for (auto& [method, params] : calls) {
        auto [tx, rx] = messaging::oneshot<Reply>();
        post_webview_command(view.queue, view.ui_key,
                             command::CallDevToolsMethod{std::move(method), params.dump(), std::move(tx), person_move});
        replies.push_back(std::move(rx));
    }
    for (auto& rx : replies) {
        auto got = co_await async_wait_reply(std::move(rx), Clock::now() + webview_time_limits().devtools_reply);
        if (!got)
            co_return std::unexpected(devtools_failure(webview_call_error(call_failure_of(got.error()), kDevToolsLabel)));
        if (!*got) co_return std::unexpected(devtools_failure(got->error()));
    }
    co_return InputResult{};
}

}  // namespace

namespace {

ordered_json mouse_event_params(std::string type, double x, double y, std::string button, std::uint8_t buttons,
                                std::uint32_t click_count) {
    ordered_json params;
    params["type"] = std::move(type);
    params["x"] = x;
    params["y"] = y;
    params["button"] = std::move(button);
    params["buttons"] = buttons;
    params["clickCount"] = click_count;
    return params;
}

}  // namespace

asio::awaitable<InputResult> dispatch_mouse_event(WebViewAddress view, std::string type, double x, double y,
                                                  std::string button, std::uint8_t buttons, std::uint32_t click_count) {
    auto params = mouse_event_params(std::move(type), x, y, std::move(button), buttons, click_count);
    co_return co_await run_input_devtools_method(std::move(view), "Input.dispatchMouseEvent", std::move(params));
}

asio::awaitable<InputResult> dispatch_person_move(WebViewAddress view, double x, double y) {
    std::vector<std::pair<std::string, ordered_json>> calls;
    calls.emplace_back("Input.dispatchMouseEvent", mouse_event_params("mouseMoved", x, y, "none", 0, 0));
    co_return co_await run_input_devtools_methods(std::move(view), std::move(calls), true);
}

asio::awaitable<InputResult> dispatch_pen_event(WebViewAddress view, std::string type, double x, double y,
                                                std::string button, std::uint8_t buttons, std::uint32_t click_count,
                                                double force) {
    auto params = mouse_event_params(std::move(type), x, y, std::move(button), buttons, click_count);
    params["pointerType"] = "pen";
    params["force"] = std::isfinite(force) ? std::clamp(force, 0.0, 1.0) : 0.0;
    co_return co_await run_input_devtools_method(std::move(view), "Input.dispatchMouseEvent", std::move(params));
}

ordered_json drag_event_params(std::string type, double x, double y,
                               const std::vector<std::pair<std::string, std::string>>& items,
                               const std::vector<std::string>& files, std::uint32_t operations, int modifiers) {
    ordered_json list = ordered_json::array();
    for (const auto& [mime, value] : items) list.push_back({{"mimeType", mime}, {"data", value}});
    ordered_json data = {{"items", std::move(list)}, {"dragOperationsMask", operations}};
    if (!files.empty()) data["files"] = files;
    ordered_json params;
    params["type"] = std::move(type);
    params["x"] = x;
    params["y"] = y;
    params["data"] = std::move(data);
    params["modifiers"] = modifiers;
    return params;
}

asio::awaitable<InputResult> dispatch_touch_event(WebViewAddress view, std::string type,
                                                  std::vector<TouchPoint> points) {
    ordered_json list = ordered_json::array();
    for (const auto& p : points) {
        ordered_json point;
        point["x"] = p.x;
        point["y"] = p.y;
        point["id"] = p.id;
        point["force"] = std::isfinite(p.force) ? std::clamp(p.force, 0.0, 1.0) : 0.0;
        list.push_back(std::move(point));
    }
    ordered_json params;
    params["type"] = std::move(type);
    params["touchPoints"] = std::move(list);
    co_return co_await run_input_devtools_method(std::move(view), "Input.dispatchTouchEvent", std::move(params));
}

asio::awaitable<InputResult> dispatch_mouse_wheel(WebViewAddress view, double x, double y, double delta_x,
                                                  double delta_y) {
    ordered_json params;
    params["type"] = "mouseWheel";
    params["x"] = x;
    params["y"] = y;
    params["deltaX"] = delta_x;
    params["deltaY"] = delta_y;
    co_return co_await run_input_devtools_method(std::move(view), "Input.dispatchMouseEvent", std::move(params));
}

asio::awaitable<InputResult> click_at(WebViewAddress view, double x, double y) {
    std::vector<std::pair<std::string, ordered_json>> calls;
    calls.emplace_back("Input.dispatchMouseEvent", mouse_event_params("mousePressed", x, y, "left", 1, 1));
    calls.emplace_back("Input.dispatchMouseEvent", mouse_event_params("mouseReleased", x, y, "left", 0, 1));
    co_return co_await run_input_devtools_methods(std::move(view), std::move(calls));
}

asio::awaitable<InputResult> click_at(WebViewAddress view, double x, double y, std::string button,
                                      std::uint8_t buttons, std::uint32_t count) {
    std::vector<std::pair<std::string, ordered_json>> calls;
    calls.emplace_back("Input.dispatchMouseEvent", mouse_event_params("mouseMoved", x, y, "none", 0, 0));
    for (std::uint32_t i = 1; i <= std::max<std::uint32_t>(count, 1); ++i) {
        calls.emplace_back("Input.dispatchMouseEvent", mouse_event_params("mousePressed", x, y, button, buttons, i));
        calls.emplace_back("Input.dispatchMouseEvent", mouse_event_params("mouseReleased", x, y, button, 0, i));
    }
    co_return co_await run_input_devtools_methods(std::move(view), std::move(calls));
}

asio::awaitable<std::expected<InputHelperElementResult, WebViewInputError>> query_input_element_box(
    WebViewAddress view, std::string selector, std::optional<std::uint64_t> index) {
    co_return co_await helper_box(std::move(view), std::move(selector), index, "query_box", "");
}

asio::awaitable<InputResult> focus_input_element(WebViewAddress view, std::string selector,
                                                 std::optional<std::uint64_t> index) {
    auto literal = json_literal(selector);
    if (!literal) co_return std::unexpected(input_error(Kind::Platform, fmt::format("Invalid selector: {}", literal.error())));
    auto value = co_await async_evaluate_script(
        std::move(view), helper_call(fmt::format("window.__OrvaneInput.focus({}, {})", *literal, index_literal(index))));
    if (!value) co_return std::unexpected(eval_failure(value.error()));
    auto result = decode_input_helper_result(*value);
    if (!result)
        co_return std::unexpected(
            input_error(Kind::Platform, fmt::format("Failed to decode input focus result: {}", result.error().text)));
    if (result->ok) co_return InputResult{};
    co_return std::unexpected(input_error(
        Kind::NotInteractable, result->error.value_or(fmt::format("Element cannot be focused: {}", selector))));
}

asio::awaitable<std::expected<InputHelperElementResult, WebViewInputError>> scroll_element_into_view(
    WebViewAddress view, std::string selector, std::optional<std::uint64_t> index) {
    for (int pass = 0; pass < kScrollPasses; ++pass) {
        auto box = co_await query_input_element_box(view, selector, index);
        if (!box || box->visible) co_return box;
        const double dx = centered_offset_clamped(box->center_x, box->viewport_width);
        const double dy = centered_offset_clamped(box->center_y, box->viewport_height);
        if (std::abs(dx) < 1 && std::abs(dy) < 1) break;  // as centred as scrolling can make it
        auto wheeled =
            co_await dispatch_mouse_wheel(view, box->viewport_width * 0.5, box->viewport_height * 0.5, dx, dy);
        if (!wheeled) co_return std::unexpected(wheeled.error());
        co_await pause(kScrollPassPause);
    }
    auto box = co_await query_input_element_box(view, selector, index);
    if (!box || box->visible) co_return box;
    co_return std::unexpected(input_error(Kind::NotInteractable, fmt::format("Element not visible: {}", selector)));
}

asio::awaitable<InputResult> click(WebViewAddress view, std::string selector, std::optional<std::uint64_t> index,
                                   bool force) {
    if (!force) {
        auto box = co_await scroll_element_into_view(view, selector, index);
        if (!box) co_return std::unexpected(box.error());
        co_return co_await click_at(std::move(view), box->center_x, box->center_y);
    }
    auto literal = json_literal(selector);
    if (!literal) co_return std::unexpected(input_error(Kind::Platform, fmt::format("Invalid selector: {}", literal.error())));
    co_return co_await run_input_action_script(
        std::move(view), fmt::format("{}({}, {}, true)", kClickScript, *literal, index.value_or(0)));
}

asio::awaitable<InputResult> fill(WebViewAddress view, std::string selector, std::optional<std::uint64_t> index,
                                  std::string text, bool force) {
    if (!force) co_return co_await type_into_element(std::move(view), std::move(selector), index, std::move(text), true);
    auto sel = json_literal(selector);
    if (!sel) co_return std::unexpected(input_error(Kind::Platform, fmt::format("Invalid selector: {}", sel.error())));
    auto literal = json_literal(text);
    if (!literal) co_return std::unexpected(input_error(Kind::Platform, fmt::format("Invalid text: {}", literal.error())));
    co_return co_await run_input_action_script(
        std::move(view), fmt::format("{}({}, {}, {}, true)", kFillScript, *sel, index.value_or(0), *literal));
}

asio::awaitable<InputResult> type_text(WebViewAddress view, std::string selector, std::optional<std::uint64_t> index,
                                       std::string text, bool clear) {
    co_return co_await type_into_element(std::move(view), std::move(selector), index, std::move(text), clear);
}

asio::awaitable<InputResult> press(WebViewAddress view, std::string key, std::optional<std::string> selector,
                                   std::optional<std::uint64_t> index) {
    if (index && !selector)
        co_return std::unexpected(input_error(Kind::Platform, "press index requires a selector"));
    co_return co_await press_key(std::move(view), std::move(key), std::move(selector), index);
}

asio::awaitable<InputResult> scroll_by(WebViewAddress view, double dx, double dy) {
    auto size = co_await async_evaluate_script(view, "({w: window.innerWidth, h: window.innerHeight})");
    if (!size) co_return std::unexpected(eval_failure(size.error()));
    double x = 0, y = 0;
    if (size->is_object()) {
        if (auto w = size->find("w"); w != size->end() && w->is_number()) x = w->get<double>() * 0.5;
        if (auto h = size->find("h"); h != size->end() && h->is_number()) y = h->get<double>() * 0.5;
    }
    co_return co_await dispatch_mouse_wheel(std::move(view), x, y, dx, dy);
}

asio::awaitable<InputResult> scroll_to(WebViewAddress view, std::string selector, std::optional<std::uint64_t> index) {
    auto box = co_await scroll_element_into_view(std::move(view), std::move(selector), index);
    if (!box) co_return std::unexpected(box.error());
    co_return InputResult{};
}

}  // namespace orvane::webview

#pragma GCC diagnostic pop
