#include "orvane/ovapp/session/surface_state.h"

#include <algorithm>
#include <unordered_map>

#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/session/session.h"
#include "session/process_state.h"

namespace orvane::ovapp {
void install_main_surface(SurfaceGraph& graph, SurfaceNode node, SurfaceContent content, std::string title) {
    node.role = SurfaceNodeRole::Main;
    node.hidden = false;
    node.edge.reset();
    node.content = std::move(content);
    auto record = surface::app_main_surface_record(node.content);
    record.title = std::move(title);
    record.renamable = true;
    (void)surface::install_main_surface(graph, std::move(node), std::move(record));
}

std::optional<std::string> surface_title(const SurfaceGraph& graph, std::string_view id) {
    const auto found = graph.records.find(std::string(id));
    if (found == graph.records.end()) return std::nullopt;
    return found->second.title;
}

std::optional<std::string> surface_label(const SurfaceGraph& graph, std::string_view id) {
    const auto found = graph.records.find(std::string(id));
    if (found == graph.records.end()) return std::nullopt;
    return found->second.custom_title ? found->second.custom_title : found->second.title;
}

bool set_surface_record_string(SurfaceGraph& graph, std::string_view id, std::string title) {
    if (!find_surface_node(graph, id)) return false;
    auto& record = graph.records[std::string(id)];
    if (record.title != title) {
        record.title = std::move(title);
        ++graph.generation;
    }
    return true;
}

std::shared_ptr<SurfaceState> surface_state_for(std::string_view surface_id,
                                                const std::shared_ptr<const PlatformHandle>& platform) {
    const detail::SessionStateRef owned;
    auto& table = owned->surface_states;
    std::lock_guard lock(table.mutex);
    auto found = table.states.find(std::string(surface_id));
    if (found != table.states.end()) return found->second;
    auto state = std::make_shared<SurfaceState>(std::string(surface_id), platform);
    table.states.emplace(std::string(surface_id), state);
    return state;
}

void set_main_changed(SurfaceState& state, bool changed) {
    std::lock_guard lock(state.main_changed_mutex);
    state.main_changed = changed;
}

std::size_t SurfaceOperationKeyHash::operator()(const SurfaceOperationKey& key) const {
    const auto h = std::hash<std::string>{}(key.id);
    return key.key ? h ^ (std::hash<std::string>{}(*key.key) * 31 + 1) : h;
}

SurfaceNode primary_surface_entry(const OvApp& app) {
    SurfaceNode node;
    node.id = app.app_id();
    node.role = SurfaceNodeRole::Main;
    return node;
}

void register_primary_surface(const OvApp& app) {
    const auto display_name = ovapp_display_name(app);
    auto state = surface_state_for(kPrimarySurfaceId, app.app_context());
    auto entry = primary_surface_entry(app);
    {
        std::lock_guard lock(state->graph_mutex);
        auto& graph = state->graph;
        const auto* node = find_surface_node(graph, app.app_id());
        if (!node || node->role != SurfaceNodeRole::Main) {
            install_main_surface(graph, std::move(entry), SurfaceContent::ovapp(app.app_id()), display_name);
        } else {
            set_surface_record_string(graph, app.app_id(), display_name);
            (void)surface::activate_main_surface(graph, app.app_id());
        }
        focus_surface(graph, app.app_id());
    }
    set_main_changed(*state, false);
    publish_app_surfaces(*state);
}

SurfaceGraph surface_snapshot_with_titles(SurfaceState& state) {
    SurfaceGraph snapshot;
    {
        std::lock_guard lock(state.graph_mutex);
        snapshot = state.graph;
    }
    for (auto& node : snapshot.nodes) {
        if (node.hidden || !is_ovapp_content(node.content)) continue;
        if (auto name = lookup_app_display_name(node.content.text)) snapshot.records[node.id].title = *name;
    }
    return snapshot;
}

std::optional<SurfaceContent> surface_content(SurfaceState& state, std::string_view surface_id) {
    std::lock_guard lock(state.graph_mutex);
    const auto* node = find_surface_node(state.graph, surface_id);
    if (!node || node->hidden) return std::nullopt;
    return node->content;
}

}  // namespace orvane::ovapp
