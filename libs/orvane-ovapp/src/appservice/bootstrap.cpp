#include <orvane/ovapp/appservice/bootstrap.h>

#include <string>
#include <vector>

#include <orvane/log/tagged_log.h>
#include <orvane/ovapp/appservice/event_bus.h>
#include <orvane/ovapp/appservice/extension_registry.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <vesk/modules.h>

#include "log_line.h"

namespace orvane::ovapp::appservice {
namespace {

using log::Level;

// Runs after the page script: keeps the real timer functions for setData
// before application code can replace them, and hides the capture hook.
constexpr std::string_view kCaptureTimersScript =
    "globalThis.__ovCaptureTimers();\n"
    "delete globalThis.__ovCaptureTimers;\n";

constexpr std::string_view kSealVeskScript =
    "Object.defineProperty(globalThis, 'Vesk', {\n"
    "  value: globalThis.Vesk, writable: false, configurable: false\n"
    "});\n"
    "Object.freeze(globalThis.Vesk);\n";

vesk::Result<void> evaluate(const vesk::Context& context, std::string_view source) {
    auto done = context.eval(source);
    if (!done) return std::unexpected(done.error());
    return {};
}

// The logic modules this runtime has built in; the others are logged once.
std::vector<std::string_view> available_logic_modules() {
    std::vector<std::string_view> available;
    std::string missing;
    for (auto name : kLogicModules) {
        if (vesk::is_module_available(name)) {
            available.push_back(name);
        } else {
            missing += missing.empty() ? "" : ", ";
            missing += name;
        }
    }
    static const bool logged = [&] {
        if (!missing.empty()) ovapp::detail::log_service_event(Level::Debug, {}, "Vesk modules not built into this runtime: {}", missing);
        return true;
    }();
    (void)logged;
    return available;
}

void run_extensions(const vesk::Context& context, const InstanceRef& instance, WorkerId worker) {
    if (!extension_registry_created()) return;
    auto guard = lock_extension_registry();
    const bool every = instance->kind() == OvAppKind::Regular;
    std::vector<ScriptExtension*> selected;
    for (const auto& entry : guard.entries()) {
        if (every || entry.all_instances) selected.push_back(entry.extension.get());
    }
    ovapp::detail::log_service_event(Level::Info, {instance->app_id()}, "[Worker {}] Initializing {} user-registered extensions", worker,
             selected.size());
    for (std::size_t index = 0; index < selected.size(); ++index) {
        vesk::Result<void> done;
        try {
            done = selected[index]->initialise(context);
        } catch (const std::exception& e) {
            done = std::unexpected(vesk::host_error(vesk::kCodeInternal, e.what()));
        }
        if (!done) {
            ovapp::detail::log_service_event(Level::Error, {instance->app_id()}, "[Worker {}] Failed to initialize user extension #{}: {}",
                     worker, index, vesk::to_string(done.error()));
        }
    }
}

}  // namespace

vesk::Result<vesk::Context> prepare_logic_context(vesk::Runtime& runtime, const InstanceRef& instance,
                                                  WorkerId worker) {
    const ovapp::detail::LogTags fields{instance->app_id()};
    auto created = runtime.new_context();
    if (!created) {
        ovapp::detail::log_service_event(Level::Error, fields, "[Worker {}] Failed to create JS context: {}", worker,
                 vesk::to_string(created.error()));
        return std::unexpected(created.error());
    }
    vesk::Context context = std::move(*created);
    // A failing step is logged; returning drops the new context.
    auto fatal = [&](std::string_view step, const vesk::Error& error) -> vesk::Result<vesk::Context> {
        ovapp::detail::log_service_event(Level::Error, fields, "[Worker {}] Failed to {}: {}", worker, step, vesk::to_string(error));
        return std::unexpected(error);
    };

    install_runtime_context(context, instance);
    if (auto done = install_app_runtime(context); !done) return fatal("initialize App runtime", done.error());
    if (auto done = install_page_runtime(context); !done) {
        return fatal("initialize PageInstance runtime", done.error());
    }
    if (auto done = install_plugin_runtime(context); !done) return fatal("initialize Plugin runtime", done.error());

    event_bus_registry(context);
    context.set_console_identity(vesk::ConsoleIdentity{instance->app_id(), std::string(log::kLogicScope)});

    const auto modules = available_logic_modules();
    if (auto done = context.enable_modules(modules); !done) {
        return fatal("initialize Vesk modules", done.error());
    }
    if (auto done = evaluate(context, kCaptureTimersScript); !done) {
        return fatal("capture timers for setData", done.error());
    }
    if (auto done = context.set_global("ov", context.new_object()); !done) {
        return fatal("initialize the ov namespace", done.error());
    }
    if (auto done = evaluate(context, kSealVeskScript); !done) {
        return fatal("seal reserved Vesk namespace", done.error());
    }
    run_extensions(context, instance, worker);
    ovapp::detail::log_service_event(Level::Info, fields, "[Worker {}] Created JS context", worker);
    return context;
}

}  // namespace orvane::ovapp::appservice
