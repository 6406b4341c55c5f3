// The control router's runner services and `ovapp.` handler, filled from the
// mini-app runtime (see runner_services_host.h).
#include "orvane/host/runner_services_host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/control_runtime/argument_records.h"
#include "orvane/control_runtime/result_records.h"
#include "orvane/control_runtime/router.h"
#include "orvane/control_runtime/runner_services.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/navigation_routes.h"
#include "orvane/ovapp/bridge/session.h"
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

std::expected<cr::DeviceState, std::string> control_device(std::expected<ovapp::DeviceState, std::string> state) {
    if (!state) return std::unexpected(std::move(state.error()));
    return cr::DeviceState{std::move(state->id),  std::move(state->name), std::move(state->group), state->width,
                           state->height,         state->landscape,       control_appearance(state->appearance)};
}

std::expected<std::vector<cr::DeviceEntry>, std::string> device_entries() {
    auto presets = ovapp::device_presets();
    if (!presets) return std::unexpected(std::move(presets.error()));
    const auto current = ovapp::current_device();
    std::vector<cr::DeviceEntry> out;
    for (auto& preset : *presets) {
        const bool in_use = current && current->id == preset.id;
        out.push_back(cr::DeviceEntry{std::move(preset.id), std::move(preset.name), std::move(preset.group),
                                      preset.width, preset.height, in_use});
    }
    return out;
}

// ---- page records -------------------------------------------------------------

std::string_view render_state_name(ovapp::DocumentLoadState state) {
    switch (state) {
        case ovapp::DocumentLoadState::Started: return "loading";
        case ovapp::DocumentLoadState::Loaded: return "finished";
        case ovapp::DocumentLoadState::NotStarted: break;
    }
    return "unstarted";
}

cr::PageOwner control_owner(const ovapp::PageRouteOwner& owner) {
    if (const auto* scene = std::get_if<ovapp::SceneOwner>(&owner)) return {cr::PageOwner::Kind::Scene, scene->scene_id};
    if (const auto* page = std::get_if<ovapp::PageOwner>(&owner)) return {cr::PageOwner::Kind::Page, page->page_instance_id};
    return {cr::PageOwner::Kind::Host, {}};
}

// The record of one open page, from the app's page listing.
cr::OvAppDevPageInfo page_record(const ovapp::OvApp& app, const ovapp::PageInstance& page) {
    std::vector<cr::DeclaredPage> declared;
    {
        auto manifest = app.lock_manifest();
        for (const auto& entry : manifest->manifest.pages) declared.push_back({entry.name, entry.path});
    }
    std::vector<cr::SurfaceShowing> surfaces;
    for (auto& surface : ovapp::list_surface_entries(app))
        surfaces.push_back({std::move(surface.surface_id), std::move(surface.page_instance_id)});

    cr::PageInstanceSnapshot snapshot;
    snapshot.instance_id = page.instance_id;
    snapshot.path = page.path;
    auto status = ovapp::page_status_snapshot(page);
    for (auto& summary : ovapp::list_page_instances(app)) {
        if (summary.instance_id != page.instance_id) continue;
        snapshot.stack_position = summary.stack_position;
        snapshot.owner = control_owner(summary.owner);
        snapshot.lifecycle = std::move(summary.lifecycle);
        snapshot.name = std::move(summary.name);
        snapshot.current = summary.current;
        snapshot.presentation = summary.presentation;
        status = std::move(summary.status);
        break;
    }
    snapshot.webview_attached = status.webview_attached;
    snapshot.webview_ready = status.webview_ready;
    snapshot.webview_error = std::move(status.webview_error);
    // A query decoded from a route may hold bytes that are not UTF-8.
    snapshot.query = JsonValue(Json::parse(status.query.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                           nullptr, false));
    {
        std::lock_guard lock(page.state_mutex);
        snapshot.ready = page.state.ready_delivered;
        snapshot.bridge_ready = page.state.bridge_connected;
        snapshot.render_state = std::string(render_state_name(page.state.document_load_state));
    }
    return cr::dev_page_info_for_instance(app.app_id(), declared, surfaces, snapshot);
}

// ---- page-stack navigation ----------------------------------------------------

// How long a navigation waits for the page it ends on to be ready, and how
// often it looks while the page's web view is ready but its onReady not yet out.
constexpr std::chrono::milliseconds kPageReadyWait{15000};
constexpr std::chrono::milliseconds kPageReadyPoll{50};
using Deadline = std::chrono::steady_clock::time_point;

struct RouteAnswer {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::expected<ovapp::HostResponse, ovapp::OvAppError>> result;
};

// Runs the page bridge's navigation method on the app's page stack, as a
// call from its logic, and waits for its answer (it answers once the page it
// ended on has a ready web view).
std::expected<void, std::string> run_navigation_route(const std::shared_ptr<ovapp::OvApp>& app,
                                                      std::string_view method, const Json& params, Deadline deadline) {
    auto route = ovapp::page_bridge_route_method("navigation", method);
    if (!route) return std::unexpected(fmt::format("navigation.{} is not a page bridge method", method));
    auto answer = std::make_shared<RouteAnswer>();
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    auto done = [answer](std::expected<ovapp::HostResponse, ovapp::OvAppError> result) {
        {
            std::lock_guard lock(answer->mutex);
            answer->result = std::move(result);
        }
        answer->arrived.notify_all();
    };
    route->call(ovapp::bridge::HostCall{ovapp::bridge::host_call_context_for_app(app), std::nullopt, app},
                params.dump(-1, ' ', false, Json::error_handler_t::replace), cancel, std::move(done));
    std::unique_lock lock(answer->mutex);
    if (!answer->arrived.wait_until(lock, deadline, [&] { return answer->result.has_value(); })) {
        lock.unlock();
        // The route stops waiting; what it changed on the stack stays.
        cancel->fire();
        return std::unexpected(
            fmt::format("timed out after {}ms waiting for the page to become ready", kPageReadyWait.count()));
    }
    if (!*answer->result) return std::unexpected(ovapp::to_string(answer->result->error()));
    return {};
}

// Waits until the page's onReady went out: its web view failing or the page
// leaving the app ends the wait, and so does the deadline.
std::expected<void, std::string> wait_page_ready(const ovapp::OvApp& app, const ovapp::PageInstance& page,
                                                 Deadline deadline) {
    for (;;) {
        {
            std::lock_guard lock(page.state_mutex);
            if (page.state.webview_failure)
                return std::unexpected("page WebView failed before runtime became ready: " + *page.state.webview_failure);
            if (page.state.ready_delivered) return {};
        }
        if (!ovapp::find_page_instance(app, page.instance_id)) {
            return std::unexpected(fmt::format(
                "page instance {} ({}) was disposed before runtime became ready; current page is {}",
                page.instance_id, page.path, ovapp::current_page_path(app).value_or("none")));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::unexpected(fmt::format("timed out after {}ms waiting for page {} to become ready",
                                               kPageReadyWait.count(), page.instance_id));
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPageReadyPoll, deadline - now));
    }
}

// The record of the page a navigation ended on (the app's current page), once it is ready.
std::expected<cr::OvAppDevPageInfo, std::string> arrived_page_record(const ovapp::OvApp& app, Deadline deadline) {
    auto page = ovapp::current_page_instance(app);
    if (!page) return std::unexpected(ovapp::to_string(page.error()));
    if (auto ready = wait_page_ready(app, **page, deadline); !ready) return std::unexpected(std::move(ready.error()));
    return page_record(app, **page);
}

std::string_view route_method(cr::PageNavKind kind) {
    switch (kind) {
        case cr::PageNavKind::Redirect: return "redirectTo";
        case cr::PageNavKind::SwitchTab: return "switchTab";
        case cr::PageNavKind::Relaunch: return "reLaunch";
        case cr::PageNavKind::To: break;
    }
    return "navigateTo";
}

std::expected<cr::OvAppDevPageInfo, std::string> navigate(cr::PageNavKind kind,
                                                          const cr::ovapp_args::PageNavArgs& args) {
    auto app = ovapp::resolve_automation_app(args.appid.value_or(std::string()));
    if (!app) return std::unexpected(std::move(app.error()));
    // The page is a configured page name; a control client gets the names it could use.
    const auto name = base::trim_white_space(args.page);
    if (name.empty()) return std::unexpected(std::string("page name is required"));
    if (!ovapp::resolve_page_path(**app, name)) return std::unexpected(ovapp::unknown_page_name_message(**app, name));
    Json params{{"page", std::string(name)}};
    if (args.query) params["query"] = args.query->get();
    const auto deadline = std::chrono::steady_clock::now() + kPageReadyWait;
    if (auto done = run_navigation_route(*app, route_method(kind), params, deadline); !done)
        return std::unexpected(std::move(done.error()));
    return arrived_page_record(**app, deadline);
}

std::expected<cr::OvAppDevPageInfo, std::string> navigate_back(std::optional<std::string> appid, std::uint32_t delta) {
    auto app = ovapp::resolve_automation_app(appid.value_or(std::string()));
    if (!app) return std::unexpected(std::move(app.error()));
    const auto deadline = std::chrono::steady_clock::now() + kPageReadyWait;
    if (auto done = run_navigation_route(*app, "navigateBack", Json{{"delta", delta}}, deadline); !done)
        return std::unexpected(std::move(done.error()));
    return arrived_page_record(**app, deadline);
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

// ---- the `ovapp.` methods -----------------------------------------------------------

// Takes `key` out of the object; the last key moves into its place.
void swap_remove(Json& object, std::string_view key) {
    std::vector<std::pair<std::string, Json>> items;
    for (auto& [name, value] : object.items()) items.emplace_back(name, std::move(value));
    const auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.first == key; });
    if (found == items.end()) return;
    *found = std::move(items.back());
    items.pop_back();
    object = Json::object();
    for (auto& [name, value] : items) object[name] = std::move(value);
}

cr::HandlerOutput ovapp_info(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::ovapp_args::decode_app_args(params);
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
    const auto id = base::trim_white_space(args->appid);
    if (id.empty()) return std::unexpected(std::string("appid is required"));
    auto app = ovapp::resolve_automation_app(base::ascii_lower(id) == "current" ? std::string_view("current") : id);
    if (!app) return std::unexpected(std::move(app.error()));
    std::string text;
    try {
        text = ovapp::runtime_info_json(ovapp::ovapp_runtime_info(**app));
    } catch (const nlohmann::json::exception& e) {
        // The writer refuses text that is not UTF-8 (a folder name, for one).
        return std::unexpected(fmt::format("the ovapp description cannot be written: {}", e.what()));
    }
    auto info = Json::parse(text, nullptr, false);
    if (info.is_discarded()) return std::unexpected(std::string("the ovapp description is not valid JSON"));
    for (const auto* key : {"session_id", "current_page", "initial_route", "pages_count", "page_entries", "page_stack"})
        swap_remove(info, key);
    return JsonValue(std::move(info));
}

constexpr std::string_view kOvappMethodsNotBuilt[] = {"ovapp.list",  "ovapp.doctor",  "ovapp.current",
                                                      "ovapp.pages", "ovapp.eval",    "ovapp.open",
                                                      "ovapp.close", "ovapp.restart", "ovapp.uninstall"};

cr::HandlerResult ovapp_method(std::string_view method, std::optional<JsonValue> params) {
    if (method == "ovapp.info") return ovapp_info(method, params);
    if (std::find(std::begin(kOvappMethodsNotBuilt), std::end(kOvappMethodsNotBuilt), method) !=
        std::end(kOvappMethodsNotBuilt))
        return cr::HandlerOutput(std::unexpected(fmt::format("(unsupported): {} is not available in this build", method)));
    return cr::HandlerOutput(std::unexpected(fmt::format("unknown ovapp handler: {}", method)));
}

}  // namespace runner_host
}  // namespace

std::expected<void, std::string> install_host_runner_services() {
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
    services.navigate = &navigate;
    services.navigate_back = &navigate_back;
    services.current_display_language = &display_language_preference;
    services.set_display_language_preference = &set_display_language_preference;
    if (auto installed = cr::install_runner_services(std::move(services)); !installed) return installed;
    cr::RouterHandlers handlers;
    handlers.ovapp = &ovapp_method;
    cr::install_router_handlers(std::move(handlers));
    return {};
}

}  // namespace orvane::host
