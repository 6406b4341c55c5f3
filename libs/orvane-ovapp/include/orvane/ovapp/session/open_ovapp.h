#pragma once
// Opening a mini-app by id from outside its pages (App Links, the host's
// navigation openers): make the app's instance ready under its per-app
// operation lock, then open (or re-target) its session.
//
// Threads: open_ovapp_locked blocks (a waiting update may be extracted): call
// it on a blocking thread, never on a runtime or UI thread. open_ovapp is a
// coroutine for any Asio executor; it runs the blocking part on the store's
// blocking pool and resumes on the caller's executor.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/appservice/ovapp_kind.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/startup_options.h"

namespace orvane::ovapp {

class OvApp;
class OvApps;

// The kind an app is made ready as: Home for the configured home app id,
// else the running instance's kind, else Regular.
OvAppKind app_host_kind(std::string_view app_id);

// Passes the opening gate (check_opening_allowed), takes the app's per-app
// operation lock, makes the instance ready (ensure_ovapp_ready with `draft`
// as the requested channel and app_host_kind), then releases the lock, drops
// its map entry when unused, and releases the gate guard.
// Errors: the gate's and ensure_ovapp_ready's, unchanged.
std::expected<std::shared_ptr<OvApp>, OvAppError> open_ovapp_locked(OvApps& manager, std::string_view app_id,
                                                                     bool draft);

// Opens the app with `options`: the manager (Runtime "OvApps manager not
// initialized" without one), open_ovapp_locked with the options' channel,
// then open_ovapp_session (session.h). Errors of both pass unchanged; Runtime
// "OvApp open was cancelled" when the process ends before the work ran.
asio::awaitable<std::expected<std::shared_ptr<OvApp>, OvAppError>> open_ovapp(std::string app_id,
                                                                              StartupOptions options);

}  // namespace orvane::ovapp
