#pragma once
// The dialogs mini-app logic asks its current page to draw: `ov.showModal`,
// `ov.alert`, `ov.confirm` ("ui.showModal"), `ov.showToast`, `ov.hideToast`
// and a toast's `dismiss` ("ui.showToast", "ui.hideToast"), and
// `ov.showActionSheet` ("ui.showActionSheet") with show_action_sheet beneath
// it for other host features. The host draws nothing; the page answers.
//
// Threads: the worker thread of the calling context.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::ui {

// The argument as an options object, else TypeError E_TYPE "Not JS Object".
vesk::Result<vesk::Value> dialog_options(const vesk::Value& argument);

// An action sheet's outcome: none when cancelled, else the chosen index.
using ActionSheetChoice = std::optional<std::size_t>;

// Asks the app's current page to offer `labels`. Errors: 4000 "OvApp is
// closed; actionSheet suppressed"; 1002 "items cannot be empty"; 1005 "WebView
// action sheet failed: " and the call's error; 1005 "ActionSheet callback
// invalid payload: tapIndex <i> is not a cancellation or item index" / "...
// is outside items length <n>".
asio::awaitable<std::expected<ActionSheetChoice, ApiError>> show_action_sheet(
    std::shared_ptr<ovapp::OvApp> app, std::vector<std::string> labels, std::optional<std::string> cancel_text,
    std::optional<std::string> item_color);

void register_modal_operations();
void register_toast_operations();
void register_action_sheet_operations();
// The three above.
inline void register_dialog_operations() {
    register_modal_operations();
    register_toast_operations();
    register_action_sheet_operations();
}

}  // namespace orvane::logic::ui
