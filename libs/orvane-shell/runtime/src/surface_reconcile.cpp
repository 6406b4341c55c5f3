#include "orvane/shell/runtime/surface_reconcile.h"

#include <algorithm>
#include <mutex>

#include <orvane/windows/host_backend.h>

#include "orvane/log/logging.h"
#include "orvane/shell/runtime/asides.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/host_hooks.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/side_panels.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/windows/chrome/support.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

struct NativeAside {
    std::string id;
    std::string title;
    std::uint8_t edge = 3;
};

// The webtag of the app's page: its current page, else its initial page; none
// without a page or its web view.
std::optional<std::string> main_page_webtag(const RunningOvapp& app) {
    auto services = shell_services();
    std::optional<PageView> page;
    if (app.current_page_path && !app.current_page_path->empty())
        page = services->ovapps->page_view(app.app_id, *app.current_page_path);
    if (!page && !app.initial_page_path.empty()) page = services->ovapps->page_view(app.app_id, app.initial_page_path);
    if (!page || page->webtag.empty() || !services->windows->has_webview(page->webtag)) return std::nullopt;
    return page->webtag;
}

void reconcile_main(const PublishedPresentation& presentation) {
    if (!presentation.main_surface_id) return;
    const auto entry = std::ranges::find(presentation.main_entries, *presentation.main_surface_id,
                                         &PresentationMainEntry::surface_id);
    if (entry == presentation.main_entries.end() || entry->content_kind != 0) return;
    const std::string x = entry->app_id;
    {
        const detail::StateRef ref;
        std::lock_guard lock(ref->role_marker.mutex);
        if (ref->role_marker.app_id && *ref->role_marker.app_id != x) ref->role_marker.app_id.reset();
    }
    auto services = shell_services();
    const auto app = services->ovapps->find_running_ovapp(x);
    if (!app) return;
    if (!main_page_webtag(*app)) {
        log::debug(kRuntimeLogTarget, "ovapp main not ready to reconcile yet: {}", x);
        return;
    }
    const bool marked = take_role_change_marker(x);
    const auto main_tag = services->windows->current_main_webtag();
    const bool shown = main_tag && main_tag->find(':') != std::string::npos &&
                       std::string_view(*main_tag).substr(0, main_tag->find(':')) == x;
    bool present = false;
    if (presented_browser_tab_id()) {
        if (!marked) return;
        (void)dismiss_browser_presentation();
        present = true;
    } else if (!shown) {
        present = true;
    } else if (!marked) {
        return;
    }
    if (present && !present_current_ovapp_main(x)) {
        log::warn(kRuntimeLogTarget, "failed to reconcile Windows ovapp main from layout: {}", x);
        return;
    }
    if (!marked) return;
    if (const auto owner = windows::chrome::home_control_app_id()) relayout_after_main_activation(*owner, x);
    if (const auto main = services->windows->main_window_if_usable()) services->windows->show_host_window(*main);
}

void reconcile_native_asides(const PublishedPresentation& presentation) {
    auto services = shell_services();
    std::vector<NativeAside> admitted;
    auto has = [&](std::string_view id) { return std::ranges::any_of(admitted, [&](auto& a) { return a.id == id; }); };
    for (const auto& panel : services->host->declared_terminal_panels()) admitted.push_back({panel.id, panel.title, panel.edge});
    if (services->host->terminal_capability() && !has(kShellTerminalKey))
        admitted.push_back({std::string(kShellTerminalKey), "Terminal", 3});
    const auto group = std::ranges::find_if(presentation.aside_groups, &PresentationAsideGroup::visible);
    const bool visible = group != presentation.aside_groups.end();
    const std::uint8_t group_edge = visible ? group->edge : kNoPanelEdge;
    // Only a native group's ids are native asides: a mini-app group's ids are
    // the surfaces the aside panel has just shown, which closing would hide.
    if (visible && group->kind == 1) {
        const std::string title = "Terminal";  // the built-in table has no entry for it yet
        for (const auto& id : group->surface_ids)
            if (!has(id)) admitted.push_back({id, title, group_edge == kNoPanelEdge ? std::uint8_t{3} : group_edge});
    }
    std::optional<std::string> active;
    if (visible && group->kind == 1) {
        if (group->selected)
            active = group->selected;
        else if (!group->surface_ids.empty())
            active = group->surface_ids.back();
    }
    for (const auto& aside : admitted) {
        if (aside.id == active) {
            const auto title = aside.title.empty() ? std::string("Terminal") : aside.title;
            const auto edge = group_edge == kNoPanelEdge ? aside.edge : group_edge;
            if (auto error = present_terminal_panel(aside.id, title, edge))
                log::warn(kRuntimeLogTarget, "failed to show Windows native aside {}: {}", aside.id, *error);
        } else if (services->windows->backend_has_surface(aside.id)) {
            if (auto closed = services->windows->backend_close_surface(aside.id); !closed)
                log::warn(kRuntimeLogTarget, "failed to hide non-admitted native aside {}: {}", aside.id,
                          windows::to_string(closed.error()));
        }
    }
}

}  // namespace

void present_surfaces(const PublishedPresentation& presentation) {
    reconcile_main(presentation);
    sync_aside_panel_chrome();
    reconcile_native_asides(presentation);
    if (const auto owner = windows::chrome::home_control_app_id()) sync_shell_layout_for(*owner);
}

void mark_surface_role_change(std::string_view app_id) {
    const detail::StateRef ref;
    std::lock_guard lock(ref->role_marker.mutex);
    ref->role_marker.app_id = std::string(app_id);
}

bool take_role_change_marker(std::string_view app_id) {
    const detail::StateRef ref;
    std::lock_guard lock(ref->role_marker.mutex);
    if (ref->role_marker.app_id != app_id) return false;
    ref->role_marker.app_id.reset();
    return true;
}

std::optional<std::string> backend_ops::main_webtag() { return windows::backend_main_window_owner_key(); }

}  // namespace orvane::shell::runtime
