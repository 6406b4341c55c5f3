/*
 * Connects notices from the layers below to the shell runtime and reshapes their records into the
 * forms the runtime takes. One install call fills the slots; where the record types differ, the
 * installed lambda converts the list first and then passes it on. Published surfaces take another
 * path: the mini-app runtime gets a presenter function, which finds the primary surface state,
 * builds a runtime presentation from its graph under the graph's mutex, and hands that over once
 * the mutex is free. The conversion functions keep no state of their own.
 */
#include "shell/shell_hook_handlers.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "orvane/browser/tab_hooks.h"
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/ovapp/core/display_icon_store.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/session/language_delivery.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/shell/runtime/display_language_hook.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/shell/runtime/succession.h"
#include "orvane/shell/shell_runtime.h"

namespace orvane::windows {
namespace {

namespace rt = shell::runtime;

void present_published(const surface::SurfacePresentation& presentation) {
    // Every window's surfaces live in the primary state, which the publication came from.
    const auto state = ovapp::surface_state_for(ovapp::kPrimarySurfaceId, nullptr);
    rt::PublishedPresentation published;
    {
        // The lock ends with this block, before present_surfaces runs, so runtime code that needs
        // the graph can take the mutex itself.
        std::lock_guard lock(state->graph_mutex);
        published = published_presentation(presentation, state->graph);
    }
    rt::present_surfaces(published);
}

}  // namespace

rt::PublishedPresentation published_presentation(const surface::SurfacePresentation& presentation,
                                                 const ovapp::SurfaceGraph& graph) {
    rt::PublishedPresentation out;
    out.main_surface_id = presentation.current_main;
    for (const auto& id : presentation.main_ids) {
        const auto* node = ovapp::find_surface_node(graph, id);
        // The graph may have moved on since the presentation was built, so an id that is gone or
        // hidden gets no entry.
        if (!node || node->hidden) continue;
        out.main_entries.push_back({ovapp::content_code(node->content),
                                    ovapp::is_ovapp_content(node->content) ? node->content.text : std::string(), id});
    }
    for (const auto& aside : presentation.asides) {
        const auto edge = ovapp::edge_code(aside.edge);
        // Groups appear in the order their edge is first met. Asides a (left), b (right), c (left)
        // give two groups, {a, c} and {b}.
        auto group = std::ranges::find(out.aside_groups, edge, &rt::PresentationAsideGroup::edge);
        if (group == out.aside_groups.end()) {
            out.aside_groups.push_back(rt::PresentationAsideGroup{{}, std::nullopt, true, 0, edge});
            // Appending may reallocate the vector, so the iterator is taken afresh.
            group = std::prev(out.aside_groups.end());
        }
        group->surface_ids.push_back(aside.id);
    }
    for (auto& group : out.aside_groups) {
        // A group is created together with its first id, so back() has an element. That last id
        // stands unless the recency list, read from its end, names a member: ids {a, b} with
        // recency {b, a, x} skip x and select a.
        group.selected = group.surface_ids.back();
        for (auto it = graph.aside_recency.rbegin(); it != graph.aside_recency.rend(); ++it) {
            if (std::ranges::find(group.surface_ids, *it) == group.surface_ids.end()) continue;
            group.selected = *it;
            break;
        }
        if (const auto* node = ovapp::find_surface_node(graph, *group.selected);
            node && ovapp::node_layer(*node) == ovapp::AsideLayer::Native)
            group.kind = 1;
    }
    return out;
}

std::vector<shell::ShellPinTarget> shell_pin_targets(const std::vector<platform::ShellPinItem>& pins) {
    std::vector<shell::ShellPinTarget> out;
    out.reserve(pins.size());
    for (const auto& pin : pins) {
        // Matching goes by the kind's name, and Pins keep their order.
        for (const auto kind : {shell::ShellPinTarget::Kind::Ovapp, shell::ShellPinTarget::Kind::Bookmark}) {
            if (pin.kind == shell::kind_name(kind)) out.push_back({kind, pin.key});
        }
    }
    return out;
}

std::vector<shell::SidebarAction> shell_sidebar_actions(const std::vector<platform::ShellSidebarActionItem>& actions) {
    std::vector<shell::SidebarAction> out;
    out.reserve(actions.size());
    for (const auto& action : actions) {
        // Every placement text other than "header", an empty one included, lands in the footer.
        const auto placement =
            action.placement == "header" ? shell::SidebarPlacement::Header : shell::SidebarPlacement::Footer;
        out.push_back({action.id, action.label, action.icon, action.value, placement, action.disabled});
    }
    return out;
}

ovapp::SurfacePresenter shell_surface_presenter() { return &present_published; }

std::expected<void, std::string> install_shell_hook_handlers() {
    ovapp::install_ui_update_presenter(&rt::present_ui_update);
    // The listener list only grows: a second start must not answer each change twice.
    static std::once_flag language_listener;
    std::call_once(language_listener,
                   [] { ovapp::add_display_language_state_callback(&rt::handle_display_language_change); });
    ovapp::install_app_metadata_hook([](const std::string&, bool) { rt::relayout_shell_owner(); });
    ovapp::install_app_display_changed_handler([](const std::string&, bool) { rt::relayout_shell_owner(); });
    platform::install_sidebar_actions_hook([](const std::vector<platform::ShellSidebarActionItem>& actions) {
        return rt::handle_sidebar_actions(shell_sidebar_actions(actions));
    });
    platform::install_pins_changed_hook([](const std::vector<platform::ShellPinItem>& pins) {
        return rt::handle_pins_changed(shell_pin_targets(pins));
    });
    // A changed bookmark re-lays out the home control app's surface and chrome.
    browser_shell::install_bookmarks_changed_hook(&rt::relayout_shell_owner);
    // The browser core's slots take one fill for the process; a later start keeps the first.
    (void)browser::set_tab_change_hook(&rt::browser_tabs_changed);
    (void)browser::set_tab_selection_hook(&rt::handle_browser_tab_selected);
    // Comes after the slots are filled, so a notice that this publish sets off already finds its
    // handler.
    shell::publish_shell_state_to_window();
    return {};
}

}  // namespace orvane::windows
