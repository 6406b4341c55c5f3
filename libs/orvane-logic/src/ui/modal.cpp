// ov.showModal, ov.alert and ov.confirm: one options record, one view call.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calling_app.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "records/view_results.h"
#include "surface/open_surface.h"
#include "ui/dialogs.h"
#include "ui/view_calls.h"

namespace orvane::logic::ui {
namespace {

// Both the view call and the decode failure in show_modal go through these texts, so an unreadable
// reply is reported in the same form as a failed call.
constexpr DialogTexts kModalTexts{"OvApp is closed; modal suppressed", "WebView modal failed: "};
constexpr std::string_view kShowModal = "ui.showModal";

// A field stays empty when the script did not give it. Defaults are filled in by modal_params, not
// here, so ov.alert and ov.confirm can still overrule show_cancel in between.
struct ModalOptions {
    std::optional<std::string> title;
    std::optional<std::string> content;
    std::optional<bool> show_cancel;
    std::optional<std::string> cancel_text;
    std::optional<std::string> cancel_color;
    std::optional<std::string> confirm_text;
    std::optional<std::string> confirm_color;
};

// The argument must first pass dialog_options, and then its members are read one by one. None of
// the seven is required, so an empty object gives a ModalOptions with nothing set.
std::expected<ModalOptions, ApiError> read_modal_options(const vesk::Value& argument) {
    auto object = dialog_options(argument);
    if (!object) return std::unexpected(std::move(object.error()));
    ModalOptions options;
    auto done = RecordReader(*object)
                    .optional<std::string>("title", "title", options.title, convert_text)
                    .optional<std::string>("content", "content", options.content, convert_text)
                    .optional<bool>("showCancel", "show_cancel", options.show_cancel, convert_bool)
                    .optional<std::string>("cancelText", "cancel_text", options.cancel_text, convert_text)
                    .optional<std::string>("cancelColor", "cancel_color", options.cancel_color, convert_text)
                    .optional<std::string>("confirmText", "confirm_text", options.confirm_text, convert_text)
                    .optional<std::string>("confirmColor", "confirm_color", options.confirm_color, convert_text)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return options;
}

// An unset colour is sent as an explicit JSON null, so the page finds the key in every request.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The seven keys in the order the page reads them; the defaults follow the
// display language of the moment.
nlohmann::ordered_json modal_params(const ModalOptions& options) {
    // ordered_json keeps insertion order; plain nlohmann::json would sort the keys and put
    // cancelColor first.
    nlohmann::ordered_json params;
    params["title"] = options.title.value_or("");
    params["content"] = options.content.value_or("");
    // A showModal call without showCancel gets a cancel button. For alert and confirm the value is
    // already set when it arrives here.
    params["showCancel"] = options.show_cancel.value_or(true);
    // Only an absent text falls back to the localized label. An empty string given by the script
    // counts as given and is sent as it is.
    params["cancelText"] = options.cancel_text.value_or(localized_builtin_text(BuiltinTextKey::Cancel));
    params["cancelColor"] = text_or_null(options.cancel_color);
    params["confirmText"] = options.confirm_text.value_or(localized_builtin_text(BuiltinTextKey::Confirm));
    params["confirmColor"] = text_or_null(options.confirm_color);
    return params;
}

// Whether the user confirmed.
asio::awaitable<std::expected<bool, ApiError>> show_modal(vesk::Context context, ModalOptions options) {
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    std::optional<nlohmann::ordered_json> params = modal_params(options);
    auto reply = co_await dialog_view_call(*app, kModalTexts, std::string(kShowModal), std::move(params));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // The decoder takes text, so the reply is serialized again. A reply of the wrong shape ends as
    // a dialog failure that carries the view call's name.
    auto decoded = records::decode_modal_result(reply->dump());
    if (!decoded) co_return std::unexpected(dialog_failure(kModalTexts, view_decode_error(kShowModal, decoded.error())));
    co_return decoded->confirm;
}

// The result of ov.showModal: an object whose status is "ok" for a confirmed dialog and "canceled"
// for any other answer.
vesk::Value status_object(const vesk::Context& context, bool ok) {
    auto object = context.new_object();
    (void)object.set("status", context.string(ok ? "ok" : "canceled"));
    return object;
}

enum class ModalKind { Modal, Alert, Confirm };

// The options are read before the task exists, so a bad argument fails the call itself. A closed
// app, a failed view call or a bad reply surfaces later, through the promise from settle_with.
template <ModalKind Kind>
vesk::Result<vesk::Value> modal_member(const vesk::CallInfo& call) {
    auto options = read_modal_options(call.arg(0));
    if (!options) return std::unexpected(std::move(options.error()));
    // The member's own rule wins over the script: ov.alert with showCancel true still shows no
    // cancel button, and ov.confirm with false still shows one.
    if constexpr (Kind == ModalKind::Alert) options->show_cancel = false;
    if constexpr (Kind == ModalKind::Confirm) options->show_cancel = true;
    // The lambda captures nothing and takes its data by value. The coroutine keeps copies in its
    // own frame and can outlive both this function and the closure object.
    auto task = [](vesk::Context context,
                   ModalOptions options) -> asio::awaitable<std::expected<vesk::Value, ApiError>> {
        auto confirmed = co_await show_modal(context, std::move(options));
        if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
        // An alert has one outcome, so the answer is dropped once the call has succeeded.
        if constexpr (Kind == ModalKind::Alert) co_return context.undefined();
        if constexpr (Kind == ModalKind::Confirm) co_return context.boolean(*confirmed);
        co_return status_object(context, *confirmed);
    };
    return surface::settle_with(call.context, task(call.context, std::move(*options)));
}

}  // namespace

// Accepts an options argument only if it converts to an object. The conversion error is rebuilt as
// a host error with the same code, message and name. The router's members use it as well.
vesk::Result<vesk::Value> dialog_options(const vesk::Value& argument) {
    auto object = convert_object(argument);
    if (object) return std::move(*object);
    auto error = vesk::host_error(object.error().code, object.error().message);
    error.name = object.error().name;
    return std::unexpected(std::move(error));
}

void register_modal_operations() {
    register_ov_operation("showModal", modal_member<ModalKind::Modal>);
    register_ov_operation("alert", modal_member<ModalKind::Alert>);
    register_ov_operation("confirm", modal_member<ModalKind::Confirm>);
}

}  // namespace orvane::logic::ui
