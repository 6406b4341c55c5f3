#pragma once
// Preparing a logic context for a mini-app instance on its worker: the
// binding record, the script classes and bootstrap scripts through which app,
// page and plugin definitions register, the event bus, the runtime modules,
// the sealed `Vesk` namespace and the registered script extensions.
//
// Globals a prepared context holds: `Vesk` (frozen, non-writable,
// non-configurable), `OvAppSvc`, `registerApp`, `__registerApp`, `App`,
// `getApp`, `PageSvc` (host method `_setData` on its prototype),
// `__registerPage`, `Page`, `PageInstance`, `__OV_CREATE_PAGE__`,
// `__OV_PLUGIN_REGISTRY__`, `registerPlugin`, `requirePlugin`, the module
// globals and `ov` (an empty object the extensions fill).
//
// Threads: all on the worker thread that owns `runtime`.
#include <array>
#include <string_view>

#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/context.h>
#include <vesk/runtime.h>

namespace orvane::ovapp::appservice {

// The runtime modules every logic context enables.
inline constexpr std::array<std::string_view, 14> kLogicModules = {
    "timer", "cron", "event", "exception", "abort", "encoding", "console",
    "url",   "buffer", "stream", "http",  "compression", "storage", "crypto"};

// Registers the class `OvAppSvc` and evaluates the app script.
vesk::Result<void> install_app_runtime(const vesk::Context& context);

// Registers the class `PageSvc` with its host method `_setData` and
// evaluates the page script.
vesk::Result<void> install_page_runtime(const vesk::Context& context);

// Evaluates the plugin script. `requirePlugin` loads through the global
// `__OV_REQUIRE_PLUGIN__` when one is defined.
vesk::Result<void> install_plugin_runtime(const vesk::Context& context);

// Creates a context on `runtime` and prepares it for `instance`. Every failing
// step is logged as "[Worker {}] Failed to ...: {}" (error) and fails the
// preparation; the new context is released then. Logs "[Worker {}] Created JS
// context" when done. Extensions run under the registry's lock: all of them
// for a Regular instance, else only those registered for all instances; a
// failing one is logged and the next runs.
vesk::Result<vesk::Context> prepare_logic_context(vesk::Runtime& runtime, const InstanceRef& instance,
                                                  WorkerId worker);

}  // namespace orvane::ovapp::appservice
