#include "ui/app_information.h"

#include <fmt/format.h>

#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/script_classes.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/session.h"

namespace orvane::logic::ui {
namespace {

vesk::Result<vesk::Value> get_app_info(const vesk::CallInfo& call) {
    const auto& context = call.context;
    auto caller = ovapp::appservice::ovapp_from_js_context(context);
    if (!caller) return std::unexpected(std::move(caller.error()));
    const auto app = *caller ? ovapp::lookup_ovapp((*caller)->app_id()) : nullptr;
    if (!app) return std::unexpected(js_error_internal("OvApp has been dropped"));
    const auto info = ovapp::ovapp_info(*app);
    auto object = context.new_object();
    for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"appId", app->app_id()},
                                      {"name", info.name},
                                      {"version", info.version},
                                      {"channel", info.channel}})
        if (auto set = object.set(name, context.string(value)); !set) return std::unexpected(std::move(set.error()));
    return object;
}

vesk::Result<vesk::Value> apply_update(const vesk::CallInfo& call) {
    // Held until the restart has been started.
    auto manager = this_instance<update::JSUpdateManager>(call);
    if (!manager) return std::unexpected(std::move(manager.error()));
    // The app the manager was made for, else the calling one.
    std::string app_id = (*manager)->app_id;
    if (app_id.empty()) {
        auto caller = ovapp::appservice::ovapp_from_js_context(call.context);
        if (!caller) return std::unexpected(std::move(caller.error()));
        if (*caller) app_id = (*caller)->app_id();
    }
    if (app_id.empty()) return std::unexpected(vesk::host_error("E_INTERNAL", "UpdateManager has no bound appid for applyUpdate"));
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(vesk::host_error("E_INTERNAL", fmt::format("OvApp '{}' not found for applyUpdate", app_id)));
    if (auto restarted = ovapp::begin_restart_transition(app); !restarted)
        return std::unexpected(ovapp_error_to_js_error(restarted.error()));
    return call.context.undefined();
}

}  // namespace

void register_app_information_operations() {
    register_ov_operation("getAppInfo", get_app_info);
    register_ov_operation("JSUpdateManager.applyUpdate", apply_update);
}

}  // namespace orvane::logic::ui
