// The control router's runner services and `ovapp.` handler, filled from the
// mini-app runtime (see runner_services_host.h).
#include "orvane/host/runner_services_host.h"

#include "control_browser_methods.h"
#include "control_ovapp_methods.h"
#include "control_page_methods.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/browser/tabs.h"
#include "orvane/control_runtime/browser_routines.h"
#include "orvane/control_runtime/argument_records.h"
#include "orvane/control_runtime/result_records.h"
#include "orvane/control_runtime/router.h"
#include "orvane/control_runtime/runner_services.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/device/device_profiles.h"
#include "orvane/ovapp/instance/automation_lookups.h"
#include "orvane/ovapp/instance/page_listing.h"
#include "orvane/ovapp/instance/runtime_info.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/page_launch.h"

namespace orvane::host {
namespace {
namespace runner_host {

namespace cr = control_runtime;
using control::Json;
using control::JsonValue;

// ---- device profiles ----------------------------------------------------------

cr::Appearance control_appearance(ovapp::DeviceAppearance appearance) {
    switch (appearance) {
        case ovapp::DeviceAppearance::Light: return cr::Appearance::Light;
        case ovapp::DeviceAppearance::Dark: return cr::Appearance::Dark;
        case ovapp::DeviceAppearance::System: break;
    }
    return cr::Appearance::System;
}

ovapp::DeviceAppearance runtime_appearance(cr::Appearance appearance) {
    switch (appearance) {
        case cr::Appearance::Light: return ovapp::DeviceAppearance::Light;
        case cr::Appearance::Dark: return ovapp::DeviceAppearance::Dark;
        case cr::Appearance::System: break;
    }
    return ovapp::DeviceAppearance::System;
}

// A device failure as the runner methods answer it; the desktop host's refusal
// is the same "no service" the router gives while nothing is installed.
cr::MethodError control_device_error(ovapp::DeviceError error) {
    const auto kind = error.kind == ovapp::DeviceError::Kind::Unsupported ? cr::MethodError::Kind::NoService
                                                                          : cr::MethodError::Kind::RequestFailed;
    return cr::MethodError{kind, std::move(error.text)};
}

std::expected<cr::DeviceState, cr::MethodError> control_device(std::expected<ovapp::DeviceState, ovapp::DeviceError> state) {
    if (!state) return std::unexpected(control_device_error(std::move(state.error())));
    return cr::DeviceState{std::move(state->id),  std::move(state->name), std::move(state->group), state->width,
                           state->height,         state->landscape,       control_appearance(state->appearance)};
}

std::expected<std::vector<cr::DeviceEntry>, cr::MethodError> device_entries() {
    auto presets = ovapp::device_presets();
    if (!presets) return std::unexpected(control_device_error(std::move(presets.error())));
    const auto current = ovapp::current_device();
    std::vector<cr::DeviceEntry> out;
    for (auto& preset : *presets) {
        const bool in_use = current && current->id == preset.id;
        out.push_back(cr::DeviceEntry{std::move(preset.id), std::move(preset.name), std::move(preset.group),
                                      preset.width, preset.height, in_use});
    }
    return out;
}

// ---- display language -----------------------------------------------------------

std::string display_language_preference() {
    return ovapp::current_display_language_state().first.preference.value_or("auto");
}

std::uint64_t set_display_language_preference(std::optional<std::string> preference) {
    const auto before = ovapp::current_display_language_state().second;
    ovapp::set_display_language_preference(std::move(preference));
    return before;
}

}  // namespace runner_host
}  // namespace

std::expected<void, HostSetupError> install_host_runner_services() {
    using namespace runner_host;
    // The desktop host simulates no devices: every device request answers its refusal.
    ovapp::install_device_host(nullptr);
    cr::RunnerServices services;
    services.device_presets = &device_entries;
    services.device_state = [] { return control_device(ovapp::current_device()); };
    services.switch_device = [](std::optional<std::string> id, std::optional<bool> landscape,
                                std::optional<cr::Appearance> appearance) {
        std::optional<ovapp::DeviceAppearance> wanted;
        if (appearance) wanted = runtime_appearance(*appearance);
        return control_device(ovapp::change_device_and_wait({std::move(id), landscape, wanted}));
    };
    services.navigate = &control_pages::navigate_for_router;
    services.navigate_back = &control_pages::navigate_back_for_router;
    services.current_display_language = &display_language_preference;
    services.set_display_language_preference = &set_display_language_preference;
    if (auto installed = cr::install_runner_services(std::move(services)); !installed)
        return std::unexpected(HostSetupError{HostSetupError::Kind::IncompleteServices, to_string(installed.error())});
    cr::RouterHandlers handlers;
    handlers.ovapp = &control_ovapps::ovapp_method;
    handlers.ovapp_page = &control_pages::ovapp_page_method;
    handlers.browser_page = &control_browser::browser_page_method;
    handlers.browser = &control_browser::browser_method;
    cr::install_current_browser_tab_lookup([]() -> std::optional<std::string> {
        auto current = browser::current_tab_summary();
        if (!current) return std::nullopt;
        return current->tab_id;
    });
    cr::install_router_handlers(std::move(handlers));
    return {};
}

}  // namespace orvane::host
