// ov.showActionSheet and show_action_sheet: a list of labelled choices with a
// cancel entry, drawn and answered by the page.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calling_app.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/core/ovapp.h"
#include "records/view_results.h"
#include "surface/open_surface.h"
#include "ui/dialogs.h"
#include "ui/view_calls.h"

namespace orvane::logic::ui {
namespace {

constexpr DialogTexts kSheetTexts{"OvApp is closed; actionSheet suppressed", "WebView action sheet failed: "};
constexpr std::string_view kShowActionSheet = "ui.showActionSheet";
constexpr std::string_view kDefaultItemColor = "#007AFF";

struct SheetOptions {
    std::vector<ActionSheetItem> items;
    std::optional<std::string> item_color;
};

asio::awaitable<std::expected<vesk::Value, ApiError>> show_items(vesk::Context context, SheetOptions options) {
    std::set<std::string, std::less<>> ids;
    for (const auto& item : options.items)
        if (item.id.empty() || item.label.empty() || !ids.insert(item.id).second)
            co_return std::unexpected(js_error_invalid_arg("Action items need unique non-empty ids and non-empty labels"));
    std::vector<std::string> labels;
    for (const auto& item : options.items) labels.push_back(item.label);
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    auto choice = co_await show_action_sheet(*app, std::move(labels), std::nullopt, std::move(options.item_color));
    if (!choice) co_return std::unexpected(std::move(choice.error()));
    auto result = context.new_object();
    if (!*choice) {
        (void)result.set("status", context.string("canceled"));
        co_return result;
    }
    if (**choice >= options.items.size())
        co_return std::unexpected(js_error_internal(
            fmt::format("ActionSheet answer {} is outside items length {}", **choice, options.items.size())));
    (void)result.set("status", context.string("ok"));
    (void)result.set("id", context.string(options.items[**choice].id));
    co_return result;
}

vesk::Result<vesk::Value> show_action_sheet_member(const vesk::CallInfo& call) {
    auto object = dialog_options(call.arg(0));
    if (!object) return std::unexpected(std::move(object.error()));
    SheetOptions options;
    const Converter<std::vector<ActionSheetItem>> items = [](const vesk::Value& value) {
        return convert_list<ActionSheetItem>(value, record_converter<ActionSheetItem>(read_action_sheet_item));
    };
    auto done = RecordReader(*object)
                    .required<std::vector<ActionSheetItem>>("items", "items", options.items, items)
                    .optional<std::string>("itemColor", "item_color", options.item_color, convert_text)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return surface::settle_with(call.context, show_items(call.context, std::move(options)));
}

}  // namespace

asio::awaitable<std::expected<ActionSheetChoice, ApiError>> show_action_sheet(
    std::shared_ptr<ovapp::OvApp> app, std::vector<std::string> labels, std::optional<std::string> cancel_text,
    std::optional<std::string> item_color) {
    if (app->session_state() != ovapp::SessionState::Opened)
        co_return std::unexpected(js_error_invalid_state(kSheetTexts.closed));
    if (labels.empty()) co_return std::unexpected(js_error_invalid_arg("items cannot be empty"));
    const auto count = labels.size();
    nlohmann::ordered_json params;
    params["itemList"] = std::move(labels);
    params["cancelText"] = cancel_text.value_or(localized_builtin_text(BuiltinTextKey::Cancel));
    params["itemColor"] = item_color.value_or(std::string(kDefaultItemColor));
    std::optional<nlohmann::ordered_json> sent = std::move(params);
    auto reply = co_await dialog_view_call(app, kSheetTexts, std::string(kShowActionSheet), std::move(sent));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto decoded = records::decode_action_sheet_result(reply->dump());
    if (!decoded || !decoded->tap_index)
        co_return std::unexpected(dialog_failure(
            kSheetTexts, view_decode_error(kShowActionSheet, decoded ? "missing field `tapIndex`" : decoded.error())));
    const auto tap = *decoded->tap_index;
    if (tap == -1) co_return ActionSheetChoice{};
    if (tap < -1)
        co_return std::unexpected(js_error_internal(fmt::format(
            "ActionSheet callback invalid payload: tapIndex {} is not a cancellation or item index", tap)));
    if (static_cast<std::uint64_t>(tap) >= count)
        co_return std::unexpected(js_error_internal(
            fmt::format("ActionSheet callback invalid payload: tapIndex {} is outside items length {}", tap, count)));
    co_return ActionSheetChoice{static_cast<std::size_t>(tap)};
}

void register_action_sheet_operations() { register_ov_operation("showActionSheet", show_action_sheet_member); }

}  // namespace orvane::logic::ui
