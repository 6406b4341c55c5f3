/*
 * Holds the surface graph of each window id and keeps its main surfaces in step with what the host
 * declares. States sit in one shared table; a state is found or made there under the table's
 * mutex, and its graph is then read or edited under its own graph_mutex. The larger edits work
 * through the surface library's graph operations, and the state is published once graph_mutex is
 * released. An app's main is identified by the declared main that shows the app, or else by the
 * app id itself.
 */
#include "orvane/ovapp/session/surface_state.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/surface_records.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/session/session.h"
#include "session/process_state.h"

namespace orvane::ovapp {
// Role, visibility and edge are overwritten, so the caller needs to fill in only the node's id.
void install_main_surface(SurfaceGraph& graph, SurfaceNode node, SurfaceContent content, std::string title) {
    node.role = SurfaceNodeRole::Main;
    node.hidden = false;
    node.edge.reset();
    node.content = std::move(content);
    // Built from node.content, so it must come after the content moves into the node and before
    // the node moves into the graph.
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

// A custom title wins over the ordinary one; an id without a record gives nullopt.
std::optional<std::string> surface_label(const SurfaceGraph& graph, std::string_view id) {
    const auto found = graph.records.find(std::string(id));
    if (found == graph.records.end()) return std::nullopt;
    return found->second.custom_title ? found->second.custom_title : found->second.title;
}

// True means the node exists, not that the title changed.
bool set_surface_record_string(SurfaceGraph& graph, std::string_view id, std::string title) {
    if (!find_surface_node(graph, id)) return false;
    // A node may lack a record; operator[] then makes an empty one. The generation moves only on a
    // real change, so setting the same title twice counts once.
    auto& record = graph.records[std::string(id)];
    if (record.title != title) {
        record.title = std::move(title);
        ++graph.generation;
    }
    return true;
}

// Lookup and insertion share one lock, so callers racing on the same id get the same state. The
// platform handle counts only for the call that creates the state; later calls get the existing
// one whatever they pass.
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

// Multiplying by 31 and adding 1 keeps a present key apart from an absent one even if the key
// hashes to 0: that gives h ^ 1, not h. A key hash of 2 gives h ^ 63.
std::size_t SurfaceOperationKeyHash::operator()(const SurfaceOperationKey& key) const {
    const auto h = std::hash<std::string>{}(key.id);
    return key.key ? h ^ (std::hash<std::string>{}(*key.key) * 31 + 1) : h;
}

namespace {

// The declared main among `ids` that shows the app itself, if any.
std::optional<std::string> declared_main_of(const SurfaceGraph& graph, const std::vector<std::string>& ids,
                                            std::string_view app_id) {
    for (const auto& id : ids) {
        const auto* node = find_surface_node(graph, id);
        if (node && node->role == SurfaceNodeRole::Main && is_ovapp_content(node->content) &&
            node->content.text == app_id)
            return id;
    }
    return std::nullopt;
}

}  // namespace

// Replaces the whole set of host mains or changes nothing: ids are checked first, and the edits go
// to a copy of the graph that is stored only at the end. An empty list makes all earlier host
// mains leave.
std::expected<void, OvAppError> declare_host_main_surfaces(const std::shared_ptr<const PlatformHandle>& platform,
                                                           std::vector<HostMainSurface> mains) {
    std::vector<std::string> ids;
    for (auto& main : mains) {
        auto id = host_main_surface_id(main.id);
        if (!id) return std::unexpected(std::move(id).error());
        // Compared after host_main_surface_id, so two inputs that yield the same id count as
        // duplicates.
        if (std::ranges::find(ids, *id) != ids.end())
            return std::unexpected(OvAppError::invalid_parameter(fmt::format("duplicate main surface id '{}'", *id)));
        main.id = *id;
        ids.push_back(*std::move(id));
    }
    auto state = surface_state_for(kPrimarySurfaceId, platform);
    {
        std::lock_guard lock(state->graph_mutex);
        SurfaceGraph graph = state->graph;  // committed whole
        for (const auto& main : mains) {
            // An id already held by a main is reused; one held by another role is refused here,
            // while only the copy exists.
            const auto* held = find_surface_node(graph, main.id);
            if (held && held->role != SurfaceNodeRole::Main)
                return std::unexpected(OvAppError::invalid_parameter(fmt::format("surface '{}' is not a main", main.id)));
        }
        // The new mains go in before the old ones leave, so the graph never
        // loses its last main (which would close its asides).
        for (auto& main : mains) {
            SurfaceNode node;
            node.id = main.id;
            node.role = SurfaceNodeRole::Main;
            node.content = std::move(main.content);
            (void)surface::place_surface(graph, std::move(node));
            (void)set_surface_record_string(graph, main.id, std::move(main.title));
        }
        // Each leaving main with the one that takes its place.
        std::vector<std::pair<std::string, std::string>> leaving;
        // With host mains a and b and new ids b and c, only a leaves, and b succeeds it. With no
        // new ids a main is its own successor, which makes the handover below skip it.
        for (const auto& old : state->host_mains)
            if (std::ranges::find(ids, old) == ids.end()) leaving.emplace_back(old, ids.empty() ? old : ids.front());
        for (const auto& id : ids) {
            const auto* node = find_surface_node(graph, id);
            if (!node || !is_ovapp_content(node->content)) continue;
            // The app's own main gives way to the declared one that shows it.
            const auto* own = find_surface_node(graph, node->content.text);
            // The app's own main is the one whose node id equals the app id. If main "home" shows
            // app "demo", node "demo" leaves and "home" succeeds it, unless "demo" is itself
            // declared.
            if (own && own->id != id && own->role == SurfaceNodeRole::Main && is_ovapp_content(own->content) &&
                std::ranges::find(ids, own->id) == ids.end())
                leaving.emplace_back(own->id, id);
        }
        // The list holds copies of the ids, not node pointers, because closing surfaces changes
        // the graph.
        for (const auto& [id, successor] : leaving) {
            // The root main cannot be closed: its place passes on first.
            if (graph.root_main == id && successor != id) graph.root_main = successor;
            if (graph.current_main == id && successor != id) (void)surface::activate_main_surface(graph, successor);
            (void)surface::close_surface(graph, id);
        }
        ++graph.generation;
        state->graph = std::move(graph);
        // Stored under the same lock as the graph, so app_main_surface_id sees a matching pair.
        state->host_mains = std::move(ids);
    }
    // Runs after the block has released graph_mutex.
    publish_app_surfaces(*state);
    return {};
}

std::string app_main_surface_id(std::string_view app_id) {
    std::shared_ptr<SurfaceState> state;
    {
        // A lookup only: the record is made by the first with a platform.
        const detail::SessionStateRef owned;
        auto& table = owned->surface_states;
        std::lock_guard lock(table.mutex);
        const auto found = table.states.find(std::string(kPrimarySurfaceId));
        if (found == table.states.end()) return std::string(app_id);
        state = found->second;
    }
    // The table's lock is gone by now; the shared pointer keeps the state alive, and the two
    // mutexes are never held together here.
    std::lock_guard lock(state->graph_mutex);
    return declared_main_of(state->graph, state->host_mains, app_id).value_or(std::string(app_id));
}

SurfaceNode primary_surface_entry(const OvApp& app) {
    SurfaceNode node;
    node.id = app_main_surface_id(app.app_id());
    node.role = SurfaceNodeRole::Main;
    return node;
}

void register_primary_surface(const OvApp& app) {
    const auto display_name = ovapp_display_name(app);
    auto state = surface_state_for(kPrimarySurfaceId, app.app_context());
    // Must come before graph_mutex is taken: it goes through app_main_surface_id, which locks that
    // same mutex.
    auto entry = primary_surface_entry(app);
    const std::string id = entry.id;
    {
        std::lock_guard lock(state->graph_mutex);
        auto& graph = state->graph;
        const auto* node = find_surface_node(graph, id);
        // A missing node, or one with another role, is installed as main. An existing main keeps
        // its content and only gets the new title and becomes current.
        if (!node || node->role != SurfaceNodeRole::Main) {
            install_main_surface(graph, std::move(entry), SurfaceContent::ovapp(app.app_id()), display_name);
        } else {
            set_surface_record_string(graph, id, display_name);
            (void)surface::activate_main_surface(graph, id);
        }
        focus_surface(graph, id);
    }
    set_main_changed(*state, false);
    publish_app_surfaces(*state);
}

// Names are looked up on the copy after the lock is released, so the lookup never holds up the
// graph and the stored titles stay as they were.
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

// A hidden surface counts as absent. The content is returned by value, so it stays valid after the
// lock ends.
std::optional<SurfaceContent> surface_content(SurfaceState& state, std::string_view surface_id) {
    std::lock_guard lock(state.graph_mutex);
    const auto* node = find_surface_node(state.graph, surface_id);
    if (!node || node->hidden) return std::nullopt;
    return node->content;
}

}  // namespace orvane::ovapp
