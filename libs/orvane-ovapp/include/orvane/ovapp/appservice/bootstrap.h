#pragma once
// Preparing a logic context for a mini-app instance on its worker: the
// wait for its grants, the binding record, the script classes and bootstrap scripts through which app,
// page and plugin definitions register, the event bus, the runtime modules,
// the sealed `Vesk` namespace and the registered script extensions.
//
// Globals a prepared context holds: `Vesk` (frozen, non-writable,
// non-configurable), `OvAppSvc`, `registerApp`, `__registerApp`, `App`,
// `getApp`, `PageSvc` (host method `_setData` on its prototype),
// `__registerPage`, `Page`, `PageInstance`, `__OV_CREATE_PAGE__`,
// `getCurrentPages`, `__ovGetPage`, `__OV_REQUIRE_PLUGIN__`,
// `__OV_PLUGIN_REGISTRY__`, `registerPlugin`, `requirePlugin`, the module
// globals, `ov` (an empty object the extensions fill), and what the logic
// entry defines. The global object itself stays open: logic entries are
// classic scripts whose top-level declarations become its properties.
//
// Threads: all on the worker thread that owns `runtime`.
#include <array>
#include <string_view>

#include <asio/awaitable.hpp>

#include <orvane/ovapp/appservice/logic_worker.h>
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

// Makes sure the plugin `name` registered its API in the context: when
// `__OV_PLUGIN_REGISTRY__` has nothing truthy under the name, evaluates the
// plugin's logic (LogicInstance::plugin_logic_script). Errors: the instance's
// (as E_INTERNAL with its display text, e.g. "Plugin not configured: {}"),
// E_INTERNAL "Plugin logic load check failed: {}" when the logic throws.
vesk::Result<void> ensure_plugin_loaded(const vesk::Context& context, std::string_view name);

// Defines `__OV_REQUIRE_PLUGIN__` (require_plugin_native, plugin_loader.h)
// and evaluates the plugin script. `requirePlugin` loads through the global
// `__OV_REQUIRE_PLUGIN__` when one is defined.
vesk::Result<void> install_plugin_runtime(const vesk::Context& context);

// Steps that need no waiting: creates a context on `runtime`, stores the
// instance's runtime context, installs the app, page and plugin runtimes
// (with `getCurrentPages`, `__ovGetPage` and `__OV_REQUIRE_PLUGIN__`), the
// event bus and console identity, enables the logic modules this runtime has,
// captures the timers for setData, sets `ov` to an empty object, seals
// `Vesk`, runs the extensions (under the registry's lock: all of them for a
// Regular instance, else only those registered for all instances; a failing
// one is logged and the next runs) and logs "[Worker {}] Created JS context".
// A failing step is logged as "[Worker {}] Failed to ...: {}" (error) and
// fails the call; the new context is released then.
vesk::Result<vesk::Context> build_logic_context(vesk::Runtime& runtime, const InstanceRef& instance,
                                                WorkerId worker);

// The steps of build_logic_context that do not depend on the instance (all
// but its runtime context, console identity and extensions): what an idle
// worker prepares ahead as its spare context. Failures are returned, not
// logged.
vesk::Result<vesk::Context> prepare_unbound_logic_context(vesk::Runtime& runtime);

// Finishes a context from prepare_unbound_logic_context for the instance: the
// rest of build_logic_context, with its log lines. Never fails.
vesk::Context bind_logic_context(vesk::Context context, const InstanceRef& instance, WorkerId worker);

// When the worker is idle and has no spare context, prepares one; a failure
// is logged once at debug level and retried at the next idle moment.
void refill_spare_logic_context(LogicWorker& worker);

// The whole bootstrap of the instance's logic context on `worker`:
//  1. waits for the instance's grants, raced against its session's end;
//  2. build_logic_context, from the worker's spare context when it has one;
//  3. finds the logic entry and loads it (raced against the session's end):
//     none logs "[Worker {}] Logic disabled; skipping JS bootstrap"; an entry
//     that is not a .js file, a missing file or an unreadable asset logs
//     "[Worker {}] Failed to load logic source: {}" and skips to the install;
//  4. awaits `globalThis.__ovWaitForDevMocks?.()` (raced); a throw or
//     rejection logs "[Worker {}] Logic was not started: {}" and tears the
//     context down without installing it;
//  5. evaluates the logic: "[Worker {}] Successfully loaded logic JS", or
//     "[Worker {}] eval logic JS failed: {file}:{line}: {error}" (the line when
//     the engine gives one); the context is kept, the instance is told
//     (logic_failed) and the app and its pages are registered empty, so that
//     the pages open and show the failure;
//  6. installs the context as the worker's current one, releasing the one
//     before.
// When the session ends while a step waits, the step is dropped, the new
// context (if any) torn down and the worker keeps its previous context.
asio::awaitable<void> prepare_logic_context(LogicWorker& worker, InstanceRef instance);

}  // namespace orvane::ovapp::appservice
