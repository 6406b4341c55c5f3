#pragma once
// The control channel's mini-app methods ("ovapp." names that neither the
// page nor the navigation family takes): list, doctor, current, info, pages,
// eval, open, close, restart and uninstall.
//
// Each method reads its parameter record, looks its app up afresh and runs
// its asynchronous steps on a runtime built for each step
// (block_on_current_thread); the family keeps no state between requests.
//
// Threads: the thread serving the control request, never one that drives an
// async runtime (answered with kRuntimeThreadRefusal).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/control_runtime/async_step.h"
#include "orvane/control_runtime/router.h"
#include "orvane/host/dev_bundle.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::host::control_ovapps {

namespace cr = control_runtime;

// The family's handler: every name that reaches it is answered, an unknown
// one with "unknown ovapp handler: {method}".
cr::HandlerResult ovapp_method(std::string_view method, std::optional<control::JsonValue> params);

// The running app `appid` names (the control id rule), or an installed
// (release) or built-in app opened for it. Errors: the id rule's texts;
// "ovapp '{id}' is not installed"; the opening's display text.
std::expected<std::shared_ptr<ovapp::OvApp>, std::string> resolve_or_open_ovapp(std::string_view appid);

// Evaluates `script` in the app's logic within `limit` (an unrepresentable
// deadline saturates). At the limit the evaluation is cancelled on its worker
// and the answer is "ovapp eval timed out after {ms}ms"; other failures are
// the error's display text.
asio::awaitable<std::expected<control::JsonValue, cr::MethodError>> eval_in_ovapp_logic(std::shared_ptr<ovapp::OvApp> app,
                                                                                    std::string script,
                                                                                    cr::StepDuration limit);

// After an open: at most 15 s by `clock` until the app has a current page
// (a look every 20 ms; "ovapp open timed out waiting for its first page"),
// then the page wait for "ready" with the time left.
asio::awaitable<std::expected<control::JsonValue, cr::MethodError>> wait_first_page(std::shared_ptr<ovapp::OvApp> app,
                                                                                cr::StepClock clock);

// What a restart calls outside the page service: the development bundle's
// resync and the clock its wait reads.
struct RestartSeams {
    std::function<std::expected<void, DevResyncError>(std::string_view app_id)> sync_bundle;
    cr::StepClock clock;
};

// Reloads an opened app after a rebuild: resyncs its bundle, restarts its
// page services on its logic worker (pages and web views stay), reloads the
// documents and waits for its current page to come back ready; answers that
// page's record. The deadline is fixed before the restart and bounds all of
// it: "timed out after {ms}ms waiting for ovapp {id} to reload". Errors also:
// the id rule's; the resync's; "(not_open): ovapp is not open: {id}" (an app
// that is not opened), "ovapp is not active: {id}" (the home app);
// "restart timeout is too large"; "reloaded page WebView failed: {text}";
// the page service's display texts.
asio::awaitable<std::expected<control::JsonValue, cr::MethodError>> restart_ovapp_pages(std::string appid,
                                                                                    cr::StepDuration timeout,
                                                                                    RestartSeams seams);

// Whether two routes match once each is cut at its first "?" or "#" and
// every "/" at both ends of the rest is removed.
bool page_routes_match(std::string_view a, std::string_view b);

}  // namespace orvane::host::control_ovapps
