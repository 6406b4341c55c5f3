#include "app/app_display.h"

#include "calling_app.h"
#include "object_keys.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>
#include <vesk/async.h>

#include "app/app_display_patch.h"
#include "orvane/base/text.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/app_relative_path.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic::display {
namespace {

constexpr std::size_t kMaxNameCharacters = 64;

using NameChange = FieldChange<std::string>;
using IconChange = FieldChange<std::filesystem::path>;

// The blocking task's answer; the outer error is the text of a failure that
// escaped it.
using TaskResult = std::expected<std::expected<bool, ovapp::OvAppError>, std::string>;

ApiError task_failed(std::string_view why) { return js_error_internal(fmt::format("ov.shell.setAppDisplay failed: {}", why)); }


// A patch member: none for undefined, null and ""; else the string as given.
vesk::Result<std::optional<std::string>> read_patch_string(const vesk::Value& patch, std::string_view key) {
    auto value = patch.get(key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_nullish()) return std::optional<std::string>();
    auto text = value->as_string();
    if (!text) return std::unexpected(js_error_invalid_arg(fmt::format("ov.shell.setAppDisplay {} must be a string", key)));
    if (text->empty()) return std::optional<std::string>();
    return text;
}

// The code point at the start of valid UTF-8 `text` and its length in bytes.
std::pair<char32_t, std::size_t> first_code_point(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length && i < text.size(); ++i) code = (code << 6) | (text[i] & 0x3F);
    return {code, std::min(length, text.size())};
}

bool breaks_the_line(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

std::expected<NameChange, ApiError> name_change(const std::optional<std::string>& raw) {
    if (!raw) return NameChange::clear();
    const auto name = base::trim_white_space(*raw);
    if (name.empty()) return NameChange::clear();
    // Every character is scanned before the length counts: a broken line wins.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size(); ++characters) {
        const auto [code, length] = first_code_point(name.substr(at));
        if (breaks_the_line(code)) return std::unexpected(js_error_invalid_arg("name must be a single line"));
        at += length;
    }
    if (characters > kMaxNameCharacters) return std::unexpected(js_error_invalid_arg("name must be 1 to 64 characters"));
    return NameChange::set(std::string(name));
}

std::expected<IconChange, ApiError> icon_change(const ovapp::OvApp& app, const std::optional<std::string>& raw) {
    if (!raw) return IconChange::clear();
    if (ovapp::is_app_relative_or_ov_uri(*raw))
        if (auto path = ovapp::resolve_api_path(app, *raw)) return IconChange::set(std::move(*path));
    return std::unexpected(
        js_error_invalid_arg(fmt::format("ov.shell.setAppDisplay icon '{}' is not an accessible local file", *raw)));
}

// The patch argument checked and read.
std::expected<AppDisplayPatch, ApiError> read_patch(const vesk::CallInfo& call, const ovapp::OvApp& app) {
    const auto argument = call.arg(0);
    if (!argument.is_object()) return std::unexpected(js_error_invalid_arg("ov.shell.setAppDisplay patch must be an object"));
    auto keys = own_enumerable_keys(call.context, argument);
    if (!keys) return std::unexpected(std::move(keys.error()));
    if (keys->empty()) return std::unexpected(js_error_invalid_arg("ov.shell.setAppDisplay patch must not be empty"));
    bool has_name = false, has_icon = false;
    for (const auto& key : *keys) {
        if (key == "name") has_name = true;
        else if (key == "icon") has_icon = true;
        else return std::unexpected(js_error_invalid_arg(fmt::format("unknown ov.shell.setAppDisplay field '{}'", key)));
    }
    AppDisplayPatch patch{app.app_id(), NameChange::keep(), IconChange::keep()};
    if (has_name) {
        auto raw = read_patch_string(argument, "name");
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto change = name_change(*raw);
        if (!change) return std::unexpected(std::move(change.error()));
        patch.name = std::move(*change);
    }
    if (has_icon) {
        auto raw = read_patch_string(argument, "icon");
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto change = icon_change(app, *raw);
        if (!change) return std::unexpected(std::move(change.error()));
        patch.icon = std::move(*change);
    }
    return patch;
}

TaskResult run_patch_task(const AppDisplayPatch& patch) {
    try {
        return TaskResult(std::in_place, apply_app_display_patch(patch));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Runs the patch on the blocking pool and settles the promise on the worker.
asio::awaitable<void> apply_and_settle(vesk::PromiseCapability capability, AppDisplayPatch patch) {
    std::move_only_function<TaskResult()> job = [patch = std::move(patch)] { return run_patch_task(patch); };
    auto result = co_await messaging::on_blocking_pool<TaskResult>(std::move(job));
    const auto context = vesk::Context::from(capability.promise.js_context());
    if (!context) co_return;
    if (!result) (void)capability.reject(task_failed("the task was cancelled"));
    else if (!*result) (void)capability.reject(task_failed(result->error()));
    else if (!**result) (void)capability.reject(ovapp_error_to_js_error((*result)->error()));
    else (void)capability.resolve(context.undefined());
}

vesk::Result<vesk::Value> set_app_display(const vesk::CallInfo& call) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    vesk::Value promise = capability->promise;
    auto app = calling_app(call.context);
    auto patch = app ? read_patch(call, **app) : std::expected<AppDisplayPatch, ApiError>(std::unexpected(app.error()));
    if (!patch) {
        (void)capability->reject(patch.error());
        return promise;
    }
    if (!vesk::spawn_tracked(call.context, apply_and_settle(*capability, std::move(*patch))))
        (void)capability->reject(task_failed("the script context is closing"));
    return promise;
}

}  // namespace

void register_app_display_operations() {
    register_ov_operation("shell.setAppDisplay", set_app_display);
}

}  // namespace orvane::logic::display
