#pragma once
// Calls from a mini-app's logic into its page's view: one request record
// ("lv_" ids) to the page's current document, answered once by the page, its
// departure, the revocation of its document or the time limit. And the
// pattern every dialog member follows on top of it: the app open, its current
// page, the call, the failure under the dialog's prefix.
//
// Threads: the coroutines run on the calling context's logic worker; the
// reply comes from the bridge on any thread through the pending-call slot.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "orvane/logic/api_error.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {
class OvApp;
class PageInstance;
namespace bridge {
class PageBridgeEndpoint;
}
}  // namespace orvane::ovapp

namespace orvane::logic::ui {

// Every dialog waits this long for the page's answer.
inline constexpr std::chrono::seconds kViewCallTimeout{15};

// Waits for `duration` to pass on the calling coroutine's executor; a wait
// that is cancelled just ends. The default is the steady clock.
using ViewCallSleep = std::function<asio::awaitable<void>(std::chrono::nanoseconds duration)>;
// Replaces the wait of every later view call; an empty one restores the
// steady clock.
void set_view_call_sleep(ViewCallSleep sleep);

// "15s", "1.5s", "250ms", "3µs", "7ns".
std::string duration_text(std::chrono::nanoseconds duration);

// One view call. Errors: the start's own (bridge/view_calls.h); the page's
// error as VeskJSHost {code, message or "View call failed", data};
// ChannelError "View call channel closed"; Bridge "BRIDGE_TIMEOUT: View call
// timed out after <timeout>" (the pending entry completed with
// BRIDGE_CANCELED "View call timed out after <timeout>" and gone).
asio::awaitable<std::expected<nlohmann::json, ovapp::OvAppError>> view_call(
    std::shared_ptr<ovapp::bridge::PageBridgeEndpoint> endpoint, std::string method,
    std::optional<nlohmann::ordered_json> params, std::chrono::nanoseconds timeout);
// The same into `page`; a page without a bridge endpoint has no document:
// Bridge "View bridge has no active document session".
asio::awaitable<std::expected<nlohmann::json, ovapp::OvAppError>> view_call(
    std::shared_ptr<ovapp::PageInstance> page, std::string method, std::optional<nlohmann::ordered_json> params,
    std::chrono::nanoseconds timeout);

// Bridge "Failed to decode view response for '<method>': <message>".
ovapp::OvAppError view_decode_error(std::string_view method, std::string_view message);
// A reply of a call whose result is nothing: only null passes.
std::expected<void, ovapp::OvAppError> decode_unit_reply(std::string_view method, const nlohmann::json& reply);

struct DialogTexts {
    std::string_view closed;          // the 4000 detail while the app is not open
    std::string_view failure_prefix;  // before the error's text in the 1005 detail
};

// 1005 with the prefix and the error's display text.
ApiError dialog_failure(const DialogTexts& texts, const ovapp::OvAppError& error);

// The dialog pattern after the app was resolved: 4000 `closed` unless the
// app's session is open (nothing sent), then the app's current page and the
// view call with kViewCallTimeout; any failure as dialog_failure.
asio::awaitable<std::expected<nlohmann::json, ApiError>> dialog_view_call(std::shared_ptr<ovapp::OvApp> app,
                                                                           DialogTexts texts, std::string method,
                                                                           std::optional<nlohmann::ordered_json> params);

}  // namespace orvane::logic::ui
