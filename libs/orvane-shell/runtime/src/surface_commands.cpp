// The surface command executor.
#include "orvane/shell/runtime/surface_commands.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/log/logging.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"
#include "runtime_internal.h"

namespace orvane::shell::runtime {
namespace {

namespace chrome = windows::chrome;
using Kind = SurfaceMenuAction::Kind;

struct Outcome {
    bool changed = false;
    std::vector<std::string> removed;
};

// The mini-app shown in the surface when the graph is still the one the menu saw.
std::optional<std::string> current_surface_app(const ShellServices& services, std::string_view owner,
                                               const SurfaceCommand& command) {
    const auto graph = services.ovapps->surface_graph_snapshot(owner);
    if (!graph || graph->generation != command.generation) return std::nullopt;
    const auto content = services.ovapps->find_app_surface(owner, command.surface_id);
    if (!content) return std::nullopt;
    const auto* app = std::get_if<chrome::OvappContent>(&*content);
    if (!app) return std::nullopt;
    return app->app_id;
}

Outcome run_custom(const ShellServices& services, std::string_view owner, const SurfaceCommand& command) {
    const auto app_id = current_surface_app(services, owner, command);
    if (!app_id || *app_id != command.action.app_id) return {};
    const auto& text = command.action.data;
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return {};
    if (!services.ovapps->find_running_ovapp(*app_id)) return {};
    return {services.ovapps->dispatch_more_action(*app_id, command.action.revision, index), {}};
}

Outcome run_maintenance(const ShellServices& services, std::string_view owner, const SurfaceCommand& command,
                        bool clear_cache) {
    const auto app_id = current_surface_app(services, owner, command);
    if (!app_id || !services.ovapps->find_running_ovapp(*app_id)) return {};
    const bool started = detail::spawn_named_maintenance(
        "orvane-ovapp-restart-" + *app_id, [app_id = *app_id, clear_cache] {
            auto services = shell_services();
            auto done = clear_cache ? services->ovapps->clear_ovapp_cache_dir(app_id) : std::expected<void, ShellError>{};
            if (done) done = services->ovapps->restart_ovapp(app_id);
            if (!done)
                log::warn(kRuntimeLogTarget, "Failed to run ovapp surface maintenance: {} (ovapp {})", to_string(done.error()),
                          app_id);
        });
    return {started, {}};
}

Outcome run_uninstall(const ShellServices& services, std::string_view owner, const SurfaceCommand& command) {
    const auto app_id = current_surface_app(services, owner, command);
    if (!app_id || !services.ovapps->find_running_ovapp(*app_id) || detail::is_home_app(*app_id)) return {};
    auto removed = services.ovapps->close_app_surface_for_reason(owner, command.surface_id, "uninstall");
    if (!removed || removed->empty()) return {};
    const bool started =
        detail::spawn_named_maintenance("orvane-ovapp-uninstall-" + *app_id, [app_id = *app_id] {
            if (!shell_services()->ovapps->run_capsule_action(app_id, 1, "uninstall"))
                log::warn(kRuntimeLogTarget, "Failed to uninstall ovapp from the sidebar. (ovapp {})", app_id);
        });
    if (!started) return {};
    return {true, std::move(*removed)};
}

Outcome run_tab_command(const ShellServices& services, std::string_view owner, const SurfaceCommand& command) {
    const auto graph = services.ovapps->surface_graph_snapshot(owner);
    if (!graph || graph->generation != command.generation) return {};
    const auto node = std::find_if(graph->nodes.begin(), graph->nodes.end(),
                                   [&](const auto& n) { return n.surface_id == command.surface_id; });
    if (node == graph->nodes.end()) return {};
    Outcome outcome;
    switch (command.action.sub_kind) {
        case 0:
            if (command.title && !command.title->empty())
                outcome.changed = services.ovapps->set_surface_title(owner, command.surface_id, *command.title);
            break;
        case 1:
            if (node->custom_title) outcome.changed = services.ovapps->set_surface_title(owner, command.surface_id, std::nullopt);
            break;
        case 2:
        case 3:
            if (node->closable) {
                if (auto removed = services.ovapps->close_main_surface(owner, command.surface_id)) {
                    outcome.removed = std::move(*removed);
                    outcome.changed = true;
                }
            }
            break;
        default:
            break;
    }
    const auto after = services.ovapps->surface_graph_snapshot(owner);
    const auto main_after = after ? after->current_main : std::nullopt;
    if (main_after != graph->current_main) services.ovapps->mark_surface_main_changed(owner);
    if (outcome.changed)
        for (const auto& id : outcome.removed) services.ovapps->surface_closed(id, "user");
    return outcome;
}

}  // namespace

void apply_surface_command(std::string_view owner_app_id, SurfaceCommand command) {
    auto services = shell_services();
    if (!services->ovapps->find_running_ovapp(owner_app_id)) return;

    std::unordered_map<std::string, std::optional<chrome::HostSurfaceContent>> before;
    for (const auto& entry : services->ovapps->app_surface_entries(owner_app_id))
        before.emplace(entry.surface_id, services->ovapps->find_app_surface(owner_app_id, entry.surface_id));

    Outcome outcome;
    const auto sub_kind = command.action.sub_kind;
    switch (command.action.kind) {
        case Kind::None:
        case Kind::Link:
            break;
        case Kind::Custom:
            outcome = run_custom(*services, owner_app_id, command);
            break;
        case Kind::App:
            if (sub_kind == 3 || sub_kind == 4) outcome = run_maintenance(*services, owner_app_id, command, sub_kind == 4);
            else if (sub_kind == 5) outcome = run_uninstall(*services, owner_app_id, command);
            break;
        case Kind::Tab:
            if (sub_kind <= 3) outcome = run_tab_command(*services, owner_app_id, command);
            break;
    }
    if (!outcome.changed) return;

    for (const auto& id : outcome.removed) {
        const auto found = before.find(id);
        detail::close_surface_providers(owner_app_id, id,
                                        found == before.end() ? std::nullopt : found->second);
    }
    if (!outcome.removed.empty()) {
        if (const auto next = detail::graph_main_surface(owner_app_id)) {
            if (auto error = activate_and_present_main_surface(owner_app_id, *next))
                log::warn(kRuntimeLogTarget, "failed to present successor main surface {}: {}", *next, *error);
        }
    } else {
        services->ovapps->publish_app_surfaces(owner_app_id);
    }
    services->windows->relayout_app_surface(owner_app_id);
}

}  // namespace orvane::shell::runtime
