// The shell's questions to the mini-app manager, its pages and surfaces.
#include "shell/shell_services_host.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "host/layout_pass.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/surface_close.h"
#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/common/shutdown_gate.h"
#include "orvane/ovapp/core/app_display_icon.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/instance/instance_helpers.h"
#include "orvane/ovapp/instance/ui_events.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/shell/runtime/open_preparation.h"
#include "orvane/shell/runtime/service_error.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/webtag.h"
#include "chrome_ui/sidebar_width.h"

namespace orvane::windows {
namespace {

// The owner's primary surface state; null when the owner does not run.
std::shared_ptr<ovapp::SurfaceState> owner_surfaces(std::string_view owner) {
    // The shared pointer keeps the state alive for the caller even if the app stops meanwhile. It
    // does not lock anything: code here that reads state->graph directly takes graph_mutex first.
    const auto app = ovapp::lookup_ovapp(owner);
    if (!app) return nullptr;
    return ovapp::primary_surface_state(*app);
}

// Mini-app content splits in two: with `extra` it becomes one page of the app, without it the app
// as a whole. The switch has no default, so a compiler that checks enum switches can point out a
// new kind; until it is handled, such content yields nothing.
std::optional<chrome::HostSurfaceContent> host_content(const ovapp::SurfaceContent& content) {
    using Kind = ovapp::SurfaceContent::Kind;
    switch (content.kind) {
        case Kind::Ovapp:
            if (content.extra) return chrome::PageContent{content.text, *content.extra};
            return chrome::OvappContent{content.text, std::nullopt};
        case Kind::Url: return chrome::BrowserContent{content.text, false};
        case Kind::Browser: return chrome::BrowserContent{content.text, content.has_url};
        case Kind::Declared: return chrome::NativeContent{content.text, content.extra};
    }
    return std::nullopt;
}

// The pointer leads into the graph, so use it only while the caller still holds the graph's mutex.
// Asides and hidden nodes count as not found.
const ovapp::SurfaceNode* shown_main(const ovapp::SurfaceGraph& graph, std::string_view id) {
    const auto* node = ovapp::find_surface_node(graph, id);
    if (!node || node->hidden || node->role != ovapp::SurfaceNodeRole::Main) return nullptr;
    return node;
}

shell::ShellError root_refusal(std::string_view id) {
    return shell::ShellError::refused(fmt::format("root main surface '{}' cannot be closed", id));
}

shell::ShellError not_running(std::string_view app_id) { return shell::ShellError::not_running(std::string(app_id)); }

bool shown_on_desktop(const ovapp::TabBarItem& item) {
    // An absent list means shown on every host, while a list that is present but empty means shown
    // on none, the desktop included.
    return !item.show_on || std::ranges::find(*item.show_on, ovapp::TabBarHost::Desktop) != item.show_on->end();
}

// The first shown surface of the home control mini-app's graph that `match` accepts.
std::optional<std::string> home_surface_where(const std::function<bool(const ovapp::SurfaceNode&)>& match) {
    const auto home = chrome::home_control_app_id();
    if (!home) return std::nullopt;
    const auto state = owner_surfaces(*home);
    if (!state) return std::nullopt;
    // `match` runs with this mutex held, so a predicate must decide from the node alone and must
    // not lock the graph again. The id is returned by value and stays usable after the unlock.
    std::lock_guard lock(state->graph_mutex);
    for (const auto& node : state->graph.nodes) {
        if (!node.hidden && match(node)) return node.id;
    }
    return std::nullopt;
}

// Places `aside` in the app's primary graph, the app's own main first when the
// graph has none, and publishes.
void place_app_aside(const ovapp::OvApp& app, ovapp::SurfaceNode aside) {
    const auto state = ovapp::primary_surface_state(app);
    // The main entry is prepared before the lock is taken and goes unused when the graph already
    // has a main.
    auto main = ovapp::primary_surface_entry(app);
    main.content = ovapp::SurfaceContent::ovapp(app.app_id());
    // Copied now because `main` is moved into the graph before the record that needs its id is
    // written.
    const std::string main_id = main.id;
    {
        std::lock_guard lock(state->graph_mutex);
        if (ovapp::main_surface_nodes(state->graph).empty()) {
            (void)ovapp::place_window_surface(state->graph, std::move(main));
            (void)ovapp::set_surface_record_string(state->graph, main_id, ovapp::ovapp_display_name(app));
        }
        // `held` points into the graph and is read only before the placement below, which may
        // change the nodes. Declared content is never replaced by what the node held, so a native
        // panel can take over the id of a mini-app aside.
        if (const auto* held = ovapp::find_surface_node(state->graph, aside.id);
            held && !surface::declared_surface_of(aside.content) && ovapp::is_ovapp_content(held->content))
            aside.content = held->content;  // a mini-app aside keeps what it shows
        (void)ovapp::place_window_surface(state->graph, std::move(aside));
    }
    // Publishing waits until the block above has released the mutex, since a surface presenter may
    // lock the graph to read it.
    ovapp::publish_app_surfaces(*state);
}

// The parameters are owned strings, not views, because the coroutine can outlive the call that
// started it.
asio::awaitable<void> open_main_and_report(std::string app_id, std::string page_path, std::string owner,
                                           std::string surface_id, std::function<void(OpenOutcome)> done) {
    auto opening = shell::runtime::open_main_ovapp_task(std::move(app_id), std::move(page_path), std::move(owner),
                                                        std::move(surface_id));
    // The awaited result holds the refusal's text, so a value means failure and an empty result
    // means the app opened. The callback may be empty, in which case the outcome is dropped.
    const auto refused = co_await std::move(opening);
    if (done) done(refused ? OpenOutcome{false, *refused} : OpenOutcome{true, {}});
}

}  // namespace


// Gathers one description from several sources: the session, the instance state, the manifest and
// the display records. They are read one after another and not under a common lock, so the result
// is not a single atomic snapshot.
std::optional<shell::runtime::RunningOvapp> HostShellOvapps::find_running_ovapp(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    shell::runtime::RunningOvapp running;
    running.app_id = app->app_id();
    running.session_id = app->session_id();
    running.status = base::ascii_lower(ovapp::session_state_name(app->session_state()));
    {
        // The instance lock covers only these reads and is released before the calls below, which
        // are handed the whole app and may need its locks.
        auto state = app->lock_instance_state();
        running.placement = state->role_lock == ovapp::SurfaceRole::Aside ? 1 : 0;
        // An empty id is not copied, so the field keeps its default and a reader can tell "no
        // surface" from a surface id.
        if (!state->options.surface_id.empty()) running.current_surface_id = state->options.surface_id;
    }
    // The guard is a temporary that lasts until the end of this statement, which is as long as the
    // manifest is read.
    running.runtime_name = app->lock_manifest()->manifest.app_name;
    running.display_name = ovapp::lookup_app_display_name(running.app_id);
    running.icon_path = app_icon_path(running.app_id);
    running.is_configured_home = app->is_home();
    running.session_role = std::uint8_t(ovapp::bridge::app_session_role(*app));
    running.current_page_path = ovapp::current_page_path(*app);
    running.initial_page_path = ovapp::entry_page_path(*app);
    return running;
}

std::vector<RunningOvapp> HostShellOvapps::collect_running_ovapps() {
    std::vector<RunningOvapp> out;
    for (const auto& app : ovapp::running_ovapps()) {
        // Each app is looked up again by id, so one that stopped after the list was taken drops
        // out instead of appearing half filled.
        if (auto running = find_running_ovapp(app->app_id())) out.push_back(std::move(*running));
    }
    // The host-surface owner leads, as the sidebar lists it first.
    std::ranges::stable_partition(out, [](const RunningOvapp& a) { return a.app_id == ovapp::kHostSurfaceOwner; });
    return out;
}

// Answers only when the app runs and has a page instance at that path; otherwise the result is
// empty, not a view with default values.
std::optional<PageView> HostShellOvapps::page_view(std::string_view app_id, std::string_view path) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    const auto page = ovapp::find_page_instance_by_path(*app, path);
    if (!page) return std::nullopt;
    PageView view;
    view.webtag = page->webtag;
    const auto colours = ovapp::navigation_bar_colors(*app, page->path);
    // The shift drops the lowest byte of the packed colour and keeps the three above it:
    // 0x11223344 becomes 0x112233. The tab bar's colours below are cut the same way.
    view.background = colours.background >> 8;
    view.foreground = colours.text >> 8;
    {
        // Title and button flags are read under one lock, so they belong to the same moment of the
        // page's state. The colours were fetched before it, outside this lock.
        std::lock_guard lock(page->state_mutex);
        const auto& state = page->state;
        view.title = ovapp::localized_text_for_language(state.view_state.title, ovapp::current_display_language());
        view.bar_shown = !state.view_state.custom_navigation;
        // The page's request for a home button is not enough: a view state of Hidden overrides it.
        view.home = state.home_button && state.view_state.home_button != ovapp::HomeButtonVisibility::Hidden;
        view.back = state.back_button;
        view.refresh_enabled = state.view_state.pull_down_refresh;
    }
    return view;
}

// Describes the whole bar, with items in the bar's own order. Items not meant for the desktop stay
// in the list and are marked, whereas app_tab_group leaves them out, so positions in the two lists
// can differ.
std::optional<TabBarInfo> HostShellOvapps::current_tab_bar(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    const auto bar = ovapp::current_tab_bar(*app);
    if (!bar) return std::nullopt;
    TabBarInfo info;
    for (const auto& item : bar->items) {
        shell::runtime::TabBarItemInfo out;
        out.page_path = item.page_path;
        // An override counts as soon as it is set, even to an empty string; the display text is
        // used only when there is no override.
        out.text = item.text_override ? item.text_override : std::optional<std::string>(item.display_text);
        out.icon_path = item.current_icon_path ? item.current_icon_path : item.icon_path;
        out.badge = item.badge;
        out.red_dot = item.red_dot;
        out.shown_on_desktop = shown_on_desktop(item);
        info.items.push_back(std::move(out));
    }
    info.immersive = bar->presentation == ovapp::TabBarPresentation::Immersive;
    info.visibility = static_cast<std::uint8_t>(bar->visibility_override);
    info.default_shown = bar->shown;
    // Without colours for this app the fields keep their defaults, and has_colours is not set from
    // here.
    if (const auto colours = ovapp::tab_bar_colors(*app)) {
        info.text_colour = colours->color >> 8;
        info.selected_colour = colours->selected_color >> 8;
        info.background = colours->background >> 8;
        info.divider = colours->border >> 8;
        info.has_colours = colours->has_background;
    }
    // The mask keeps bits 0, 1 and 3 and clears the rest, so flags of 0x0F arrive as 0x0B.
    info.colour_flags = static_cast<std::uint8_t>(ovapp::tab_bar_chrome_flags(*app) & 0x0B);
    return info;
}

std::string HostShellOvapps::page_title(std::string_view app_id, std::string_view path) {
    return url_page_title(app_id, path);
}

std::vector<shell::runtime::SurfaceEntryInfo> HostShellOvapps::app_surface_entries(std::string_view owner) {
    const auto state = owner_surfaces(owner);
    if (!state) return {};
    // The loop works on a snapshot, so graph_mutex is not held here while labels are looked up and
    // entries are built.
    const auto graph = ovapp::surface_snapshot_with_titles(*state);
    std::vector<shell::runtime::SurfaceEntryInfo> entries;
    for (const auto& node : graph.nodes) {
        if (node.hidden || node.role != ovapp::SurfaceNodeRole::Main) continue;
        shell::runtime::SurfaceEntryInfo entry;
        entry.surface_id = node.id;
        entry.kind = ovapp::content_code(node.content);
        if (ovapp::is_ovapp_content(node.content)) entry.app_id = node.content.text;
        if (const auto declared = surface::declared_surface_of(node.content)) entry.capability = declared->name;
        const auto record = graph.records.find(node.id);
        // `named` tells only whether a custom title is set. `name` is filled apart from it, so a
        // surface can have a label and still not count as named.
        entry.named = record != graph.records.end() && record->second.custom_title.has_value();
        entry.name = ovapp::surface_label(graph, node.id).value_or(std::string());
        // With no current main the comparison is false for every node, so no entry is marked
        // current.
        entry.current = graph.current_main == node.id;
        entry.main_area = true;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<shell::runtime::SurfacePresentation> HostShellOvapps::app_surface_presentation(
    std::string_view owner) {
    const auto state = owner_surfaces(owner);
    if (!state) return std::nullopt;
    shell::runtime::SurfacePresentation out;
    // Held to the end of the method, because the graph is read by reference through the whole
    // loop.
    std::lock_guard lock(state->graph_mutex);
    const auto& graph = state->graph;
    const auto presentation = surface::build_surface_presentation(graph);
    // The shown main, then each lane's active aside, unless its layer is collapsed.
    std::vector<std::string> shown;
    // The order matters: the main goes first and then the lanes in turn, and visible_slots keeps
    // that order. With main m and a focused aside a that shows app x, the result is slots {m, a},
    // focused surface a and aside app x.
    if (const auto main = ovapp::shown_main_of(graph)) shown.push_back(*main);
    for (const auto& lane : presentation.lanes)
        if (lane.active) shown.push_back(*lane.active);
    for (const auto& id : shown) {
        // An id that cannot take focus is left out entirely: it fills no slot and can supply
        // neither the focused surface nor the aside app.
        if (!ovapp::can_focus(graph, id)) continue;
        out.visible_slots.push_back(id);
        if (graph.focused == id && !out.focused_surface) out.focused_surface = id;
        const auto* node = ovapp::find_surface_node(graph, id);
        // Once an aside app is found, later asides no longer change it, so the first lane showing
        // a mini-app wins. Asides with other content are passed over.
        if (out.aside_app_id || !node || node->role != ovapp::SurfaceNodeRole::Aside) continue;
        if (ovapp::is_ovapp_content(node->content)) out.aside_app_id = node->content.text;
    }
    return out;
}

std::optional<chrome::HostSurfaceContent> HostShellOvapps::find_app_surface(std::string_view owner,
                                                                              std::string_view surface_id) {
    const auto state = owner_surfaces(owner);
    // Trimmed before the lookup, so an id of blanks alone counts as empty and finds nothing.
    const auto id = base::trim_white_space(surface_id);
    if (!state || id.empty()) return std::nullopt;
    std::lock_guard lock(state->graph_mutex);
    const auto* node = shown_main(state->graph, id);
    if (!node) return std::nullopt;
    // Converted before the lock is released, since the node still belongs to the graph here.
    return host_content(node->content);
}

std::optional<std::string> HostShellOvapps::home_surface_app() { return windows::home_surface_app(); }

std::optional<windows::chrome::SidebarRowTarget> HostShellOvapps::app_tab_group(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    const auto bar = ovapp::current_tab_bar(*app);
    if (!bar) return std::nullopt;
    chrome::SidebarRowTarget group;
    group.text = app->app_id();
    for (const auto& item : bar->items) {
        if (shown_on_desktop(item)) group.list.push_back(item.page_path);
    }
    // The index is worked out against the filtered list and not the full bar, so `number` must be
    // read together with group.list. An app that has no current page yet is treated as being on
    // its entry page.
    group.number = chrome::selected_tab_index(group.list,
                                              ovapp::current_page_path(*app).value_or(ovapp::entry_page_path(*app)));
    return group;
}

// Reads the home control app's graph, not that of the app in question. The result is empty when no
// home app is known or running, when there is no current main, and also when that main shows
// something other than a mini-app, such as a URL.
std::optional<std::string> HostShellOvapps::current_main_ovapp_id() {
    const auto home = chrome::home_control_app_id();
    if (!home) return std::nullopt;
    const auto state = owner_surfaces(*home);
    if (!state) return std::nullopt;
    std::lock_guard lock(state->graph_mutex);
    if (!state->graph.current_main) return std::nullopt;
    const auto* node = ovapp::find_surface_node(state->graph, *state->graph.current_main);
    // current_main is only an id, so its node is checked for null before its content is read.
    if (!node || !ovapp::is_ovapp_content(node->content)) return std::nullopt;
    return node->content.text;
}

bool HostShellOvapps::run_capsule_action(std::string_view app_id, std::uint8_t kind, std::string_view data) {
    const auto app = ovapp::lookup_ovapp(app_id);
    // The number is checked before the cast, so a code above PullDownRefresh is turned down and
    // never becomes an enum value without a name.
    if (!app || kind > static_cast<std::uint8_t>(ovapp::UiEventKind::PullDownRefresh)) return false;
    return ovapp::dispatch_ui_event(app, static_cast<ovapp::UiEventKind>(kind), data);
}

void HostShellOvapps::bring_ovapp_forward(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return;
    // An aside keeps its place beside the main; only a main app takes the main area.
    if (app->lock_instance_state()->role_lock != ovapp::SurfaceRole::Aside) ovapp::register_primary_surface(*app);
    ovapp::raise_ovapp_in_stack(app_id);
}

void HostShellOvapps::clear_app_surface_focus(std::string_view app_id) {
    if (const auto app = ovapp::lookup_ovapp(app_id)) (void)ovapp::clear_app_surface_focus(*app);
}

// A Pin names the app alone; the home control mini-app's surface that shows it is its place.
std::optional<std::string> HostShellOvapps::pinned_ovapp_surface_id(std::string_view app_id) {
    return home_surface_where([&](const ovapp::SurfaceNode& node) {
        // Compares the app id alone, so a surface that shows a particular page of the app matches
        // too, and so does an aside.
        return ovapp::is_ovapp_content(node.content) && node.content.text == app_id;
    });
}

std::optional<std::string> HostShellOvapps::lookup_app_display_name(std::string_view app_id) {
    return ovapp::lookup_app_display_name(app_id);
}

std::optional<OvappInfo> HostShellOvapps::ovapp_info(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    auto info = ovapp::ovapp_info(*app);
    return OvappInfo{std::move(info.name), std::move(info.version), std::move(info.channel)};
}

std::optional<shell::runtime::OvappMenuEntries> HostShellOvapps::ovapp_menu_entries(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    // Items and revision come from one snapshot. The caller passes the revision back to
    // dispatch_more_action with the chosen index, which ties the choice to the menu that was
    // shown.
    auto [items, revision] = ovapp::more_actions_snapshot(*app);
    // An app without actions gives no result at all, so callers need not handle a menu with no
    // labels.
    if (items.empty()) return std::nullopt;
    shell::runtime::OvappMenuEntries entries;
    entries.revision = revision;
    // Labels keep the order of the items, because a label's position is the index that
    // dispatch_more_action expects.
    for (auto& item : items) entries.labels.push_back(std::move(item.text));
    return entries;
}

std::string HostShellOvapps::app_icon_path(std::string_view app_id) {
    const auto icon = ovapp::app_display_info(app_id);
    // For a host icon the chrome's fallback image is preferred. If there is none, the lookup goes
    // on to the ordinary path below, and an empty string means that no icon was found.
    if (icon.kind == ovapp::AppDisplayIcon::Kind::HostIcon) {
        if (const auto host = chrome::chrome_fallback_icon_path()) return host->string();
    }
    return ovapp::display_icon_path(icon).value_or("");
}

std::string HostShellOvapps::resolve_action_icon(std::string_view app_id, std::string_view icon) {
    const auto app = ovapp::lookup_ovapp(app_id);
    const auto text = base::trim_white_space(icon);
    // Storage roots hold no bundled resources; anything but a plain relative path leaves the bundle.
    if (!app || text.empty() || text.starts_with("ov://") || !ovapp::is_app_reference(text)) return {};
    // The active bundle folder takes precedence, and the app's own bundle_dir is used only when
    // there is no active one.
    const auto bundle = ovapp::ovapp_active_bundle_dir(*app).value_or(app->bundle_dir());
    // Normalising works on the text of the path alone and does not touch the disk: "img/./a.png"
    // under the bundle becomes "img/a.png" there.
    const auto file = (bundle / std::filesystem::path(text)).lexically_normal();
    std::error_code ec;
    // With the error-code overload a path that cannot be examined counts as no file and does not
    // throw. Folders are turned down as well, since only a regular file can be an icon.
    if (!std::filesystem::is_regular_file(file, ec)) return {};
    return file.string();
}

void HostShellOvapps::open_main_ovapp(std::string_view app_id, std::string_view page_path, std::string_view owner,
                                      std::string_view surface_id, std::function<void(OpenOutcome)> done) {
    // Returns at once. The views are turned into strings first because they may dangle by the time
    // the coroutine runs, and since the task is detached, `done` is the only way to learn how the
    // opening ended.
    asio::co_spawn(ovapp::shared_runtime(),
                   open_main_and_report(std::string(app_id), std::string(page_path), std::string(owner),
                                        std::string(surface_id), std::move(done)),
                   asio::detached);
}

std::optional<shell::runtime::SurfaceGraphInfo> HostShellOvapps::surface_graph_snapshot(std::string_view owner) {
    const auto state = owner_surfaces(owner);
    if (!state) return std::nullopt;
    std::lock_guard lock(state->graph_mutex);
    const auto& graph = state->graph;
    shell::runtime::SurfaceGraphInfo info;
    // Read under the same lock as the nodes, so the number belongs to exactly this list and can be
    // compared later to notice a change.
    info.generation = graph.generation;
    info.current_main = graph.current_main;
    for (const auto& node : graph.nodes) {
        const bool main = node.role == ovapp::SurfaceNodeRole::Main;
        const auto record = graph.records.find(node.id);
        // The first flag holds only for a main that is visible and not a stable root; the second
        // tells mains from asides. An aside therefore has false for both, and a visible root main
        // has false and then true.
        info.nodes.push_back({node.id, main && !node.hidden && !ovapp::is_stable_root(graph, node.id), main,
                              record != graph.records.end() && record->second.custom_title.has_value()});
    }
    return info;
}

bool HostShellOvapps::set_surface_title(std::string_view owner, std::string_view surface_id,
                                          std::optional<std::string> title) {
    const auto state = owner_surfaces(owner);
    if (!state) return false;
    // Only the record is changed under this lock; showing the new title is a separate step through
    // publish_app_surfaces.
    std::lock_guard lock(state->graph_mutex);
    return ovapp::set_main_custom_title(state->graph, surface_id, std::move(title));
}

std::expected<std::vector<std::string>, ShellError> HostShellOvapps::close_main_surface(
    std::string_view owner, std::string_view surface_id) {
    const auto state = owner_surfaces(owner);
    if (!state) return std::unexpected(not_running(owner));
    ovapp::SurfaceCloseOutcome outcome;
    {
        std::lock_guard lock(state->graph_mutex);
        const auto* node = ovapp::find_surface_node(state->graph, surface_id);
        // The role is checked first, so an id that is unknown or names an aside leaves the graph
        // untouched and the outcome as constructed. Check and close share one lock, so the node
        // cannot change in between.
        if (node && node->role == ovapp::SurfaceNodeRole::Main) outcome = ovapp::close_main_surface(state->graph, surface_id);
    }
    if (outcome.tag == ovapp::SurfaceCloseOutcome::Tag::Refused) return std::unexpected(root_refusal(surface_id));
    if (outcome.tag != ovapp::SurfaceCloseOutcome::Tag::Closed)
        return std::unexpected(shell::ShellError::refused(fmt::format("surface '{}' is not a main surface", surface_id)));
    // On success the caller gets the ids of the surfaces that were removed, moved out of the local
    // outcome. This method neither publishes nor notifies; those are calls of their own.
    return std::move(outcome.removed);
}

void HostShellOvapps::mark_surface_main_changed(std::string_view owner) {
    if (const auto state = owner_surfaces(owner)) ovapp::set_main_changed(*state, true);
}

bool HostShellOvapps::dispatch_more_action(std::string_view app_id, std::uint64_t revision, std::size_t index) {
    const auto app = ovapp::lookup_ovapp(app_id);
    // A running app is not enough: the call below must also return something other than zero for
    // the action to count as dispatched.
    return app && ovapp::dispatch_more_action(app, revision, index) != 0;
}

void HostShellOvapps::surface_closed(std::string_view surface_id, std::string_view reason) {
    (void)logic::notify_surface_closed(surface_id, reason);
}

bool HostShellOvapps::activate_app_main_surface(std::string_view owner, std::string_view surface_id) {
    const auto app = ovapp::lookup_ovapp(owner);
    // Only a surface with role code 0 goes on, so any other role answers false before activation
    // is tried.
    if (!app || ovapp::app_surface_role(*app, surface_id) != 0) return false;
    // Already the current main counts as activated.
    (void)ovapp::activate_app_main_surface(*app, surface_id);
    return true;
}

std::expected<std::vector<std::string>, ShellError> HostShellOvapps::close_app_surface_for_reason(
    std::string_view owner, std::string_view surface_id, std::string_view reason) {
    const auto state = owner_surfaces(owner);
    if (!state) return std::unexpected(not_running(owner));
    const auto id = base::trim_white_space(surface_id);
    // A blank id succeeds with nothing removed. The owner is checked before it, so the same blank
    // id is an error when the app does not run.
    if (id.empty()) return std::vector<std::string>{};
    // Takes the whole state with no lock held here, unlike close_main_surface, which locks and
    // edits the graph itself.
    auto outcome = ovapp::finish_surface_close(*state, id, reason);
    // Only a refusal becomes an error. Any other outcome counts as success and returns its list of
    // removed ids, which may be empty.
    if (outcome.tag == ovapp::SurfaceCloseOutcome::Tag::Refused) return std::unexpected(root_refusal(id));
    return std::move(outcome.removed);
}

std::expected<void, ShellError> HostShellOvapps::close_ovapp(std::string_view app_id) {
    if (auto closed = ovapp::close_ovapp(app_id); !closed) return std::unexpected(shell::runtime::shell_error_from(closed.error()));
    return {};
}

bool HostShellOvapps::ovapp_shown_in_home_main(std::string_view app_id) {
    return home_surface_where([&](const ovapp::SurfaceNode& node) {
               // Stricter than pinned_ovapp_surface_id: the surface must be a main, and its
               // content as a whole must equal that of the plain app, not just its app id.
               return node.role == ovapp::SurfaceNodeRole::Main && node.content == ovapp::SurfaceContent::ovapp(std::string(app_id));
           })
        .has_value();
}

bool HostShellOvapps::set_surface_record_text(std::string_view owner, std::string_view surface_id,
                                              std::string_view text) {
    const auto state = owner_surfaces(owner);
    if (!state) return false;
    std::lock_guard lock(state->graph_mutex);
    // Remembered so that the result says whether anything changed, not merely whether the write
    // was accepted. Both readings happen under one lock, so a change made by another thread is not
    // mistaken for this one.
    const auto before = state->graph.generation;
    return ovapp::set_surface_record_string(state->graph, surface_id, std::string(text)) &&
           state->graph.generation != before;
}

void HostShellOvapps::publish_app_surfaces(std::string_view owner) {
    if (const auto state = owner_surfaces(owner)) ovapp::publish_app_surfaces(*state);
}

std::expected<void, ShellError> HostShellOvapps::promote_ovapp_aside(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(not_running(app_id));
    // Does not wait: if an opening or another move holds the lock, the caller gets a conflict
    // error at once. The guard lives to the end of the method, so the move below runs under it.
    std::unique_lock guard(app->move_lock(), std::try_to_lock);
    if (!guard.owns_lock())
        return std::unexpected(shell::runtime::shell_error_from(
            ovapp::OvAppError::surface_conflict(fmt::format("ovapp '{}' is being opened or moved", app_id))));
    if (auto moved = ovapp::move_aside_to_main(app); !moved) return std::unexpected(shell::runtime::shell_error_from(moved.error()));
    return {};
}

void HostShellOvapps::place_aside_surface(std::string_view app_id, std::string_view surface_id,
                                          std::string_view edge, bool native) {
    const auto app = ovapp::lookup_ovapp(app_id);
    const auto id = base::trim_white_space(surface_id);
    if (!app || id.empty()) return;
    ovapp::SurfaceNode aside;
    aside.id = std::string(id);
    aside.role = ovapp::SurfaceNodeRole::Aside;
    aside.edge = ovapp::aside_edge_from_word(edge);
    // Without `native` the surface id doubles as the app id, so an aside with id "notes" shows the
    // app "notes". With it, the content is the declared terminal, whatever the id says.
    aside.content = native ? ovapp::SurfaceContent::declared("terminal") : ovapp::SurfaceContent::ovapp(aside.id);
    place_app_aside(*app, std::move(aside));
}

void HostShellOvapps::focus_app_surface(std::string_view app_id, std::string_view surface_id) {
    if (const auto app = ovapp::lookup_ovapp(app_id)) ovapp::focus_app_surface(*app, surface_id);
}

void HostShellOvapps::raise_app_in_stack(std::string_view app_id) { ovapp::raise_ovapp_in_stack(app_id); }

std::vector<std::string> HostShellOvapps::visible_aside_surfaces(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return {};
    std::vector<std::string> out;
    for (auto& aside : ovapp::app_surface_presentation(*app).asides) out.push_back(std::move(aside.id));
    return out;
}

bool HostShellOvapps::is_home_native_panel(std::string_view panel_id) {
    const auto id = base::trim_white_space(panel_id);
    // All conditions must hold for the same node: this id, the aside role and the native layer.
    // Hidden nodes are already passed over by the search, so a hidden panel answers false.
    return !id.empty() && home_surface_where([&](const ovapp::SurfaceNode& node) {
                              return node.id == id && node.role == ovapp::SurfaceNodeRole::Aside &&
                                     ovapp::node_layer(node) == ovapp::AsideLayer::Native;
                          }).has_value();
}

void HostShellOvapps::notify_page_surface_closed(std::string_view page_instance_id, std::uint8_t reason) {
    // Codes 0-4 name the reasons; anything else is unknown.
    const auto code = std::min<std::uint8_t>(reason, static_cast<std::uint8_t>(ovapp::LifecycleReason::Unknown));
    // A surface's record names its page by the page's webtag.
    const auto id = windows::parse_webtag(page_instance_id).value_or(std::string(page_instance_id));
    // The method returns nothing, so a failed delivery shows up only in the debug log;
    // notify_page_visibility hands its error back to the caller.
    if (auto disposed = ovapp::dispose_page_instance_by_id(id, static_cast<ovapp::LifecycleReason>(code)); !disposed)
        log::debug(kWindowHostTarget, "page surface close not delivered to {}: {}", page_instance_id,
                   to_string(disposed.error()));
}

std::expected<void, ShellError> HostShellOvapps::notify_page_visibility(std::string_view page_instance_id,
                                                                         bool visible) {
    // The caller gives no reason for hiding, so the event carries Unknown.
    const auto event = visible ? ovapp::PageInstanceEvent::visible()
                               : ovapp::PageInstanceEvent::hidden(ovapp::LifecycleReason::Unknown);
    // A surface's record names its page by the page's webtag.
    const auto id = windows::parse_webtag(page_instance_id).value_or(std::string(page_instance_id));
    if (auto delivered = ovapp::notify_page_instance_by_id(id, event); !delivered)
        return std::unexpected(shell::runtime::shell_error_from(delivered.error()));
    return {};
}

std::optional<std::string> HostShellOvapps::active_ovapp_id() {
    auto active = ovapp::active_page_location();
    // An empty app id means that no page is active and becomes an empty result, so callers never
    // receive an empty id.
    if (active.app_id.empty()) return std::nullopt;
    return std::move(active.app_id);
}

// The script API's listeners of the surface are the host bootstrap's surface-closed callback.
void HostShellOvapps::dispatch_surface_closed_event(std::string_view surface_id, std::string_view reason) {
    surface_closed(surface_id, reason);
}

// The graph's suppressed layers are its collapsed lanes, its focused layer the maximised one.
void HostShellOvapps::set_layer_collapsed(std::string_view app_id, std::string_view layer, bool collapsed) {
    if (const auto app = ovapp::lookup_ovapp(app_id)) ovapp::set_layer_suppressed(*app, layer, collapsed);
}

bool HostShellOvapps::layer_maximized(std::string_view app_id, std::string_view layer) {
    const auto app = ovapp::lookup_ovapp(app_id);
    return app && ovapp::is_focused_layer(*app, layer);
}

void HostShellOvapps::set_layer_maximized(std::string_view app_id, std::string_view layer, bool maximized) {
    if (const auto app = ovapp::lookup_ovapp(app_id)) (void)ovapp::set_focused_layer(*app, layer, maximized);
}

// The session the windows belonged to is closed when it is still the app's
// and in use: its state cleared, its page stack emptied.
bool HostShellOvapps::release_hidden_presentation(std::string_view app_id, std::uint64_t owner_token) {
    const auto app = ovapp::lookup_ovapp(app_id);
    return app && ovapp::finish_ovapp_close(*app, owner_token);
}

void HostShellOvapps::fire_app_hidden(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return;
    // Sent directly: the released session no longer counts as shown for the visibility notice.
    if (auto hidden = ovapp::dispatch_app_service_event(
            app, ovapp::AppServiceEventKind::Hide, ovapp::app_service_event_json(false, ovapp::AppServiceReason::Background));
        !hidden)
        log::error(kWindowHostTarget, "Failed to trigger onHide service: {}", to_string(hidden.error()));
    // Runs even when the hide event failed, since that failure is only logged.
    ovapp::spawn_page_revision_task(app);
}

std::expected<void, ShellError> HostShellOvapps::demote_app_main_to_aside(std::string_view app_id,
                                                                           std::optional<std::string_view> target) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(not_running(app_id));
    // The app's main moves under its own surface id; another target cannot be honoured.
    if (target && !base::is_blank(*target) && base::trim_white_space(*target) != app_id)
        return std::unexpected(shell::runtime::shell_error_from(ovapp::OvAppError::invalid_parameter(
            fmt::format("ovapp '{}' moves into the side panel as surface '{}', not '{}'", app_id, app_id, *target))));
    // Reached when the target is absent, blank or the app's own id with surrounding white space
    // ignored: " notes " passes for app "notes", while "other" was turned down above.
    if (auto moved = ovapp::move_main_to_aside_guarded(app, std::nullopt); !moved)
        return std::unexpected(shell::runtime::shell_error_from(moved.error()));
    return {};
}

std::expected<void, ShellError> HostShellOvapps::clear_ovapp_cache_dir(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(not_running(app_id));
    // A reference into the app object, which `app` keeps available for the rest of the method.
    const auto& dir = app->user_cache_dir();
    // Never clear a path that is not the app's own cache folder.
    if (dir.empty() || !dir.is_absolute())
        return std::unexpected(shell::ShellError::refused(fmt::format("ovapp '{}' has no cache folder", app_id)));
    std::error_code ec;
    // A folder that does not exist is already clear and counts as success; only a failure to find
    // out is an error.
    if (!std::filesystem::exists(dir, ec)) {
        if (ec) return std::unexpected(shell::ShellError::failed(fmt::format("failed to clear {}: {}", dir.string(), ec.message())));
        return {};
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // Each removal has its own error code, so it cannot overwrite `ec`. The first failure ends
        // the method, with earlier entries already removed. Only the contents go; the cache folder
        // itself stays.
        std::error_code removing;
        std::filesystem::remove_all(entry.path(), removing);
        if (removing)
            return std::unexpected(
                shell::ShellError::failed(fmt::format("failed to clear {}: {}", entry.path().string(), removing.message())));
    }
    // If the folder could not be opened, the loop above runs zero times, and this check keeps that
    // from passing as success.
    if (ec) return std::unexpected(shell::ShellError::failed(fmt::format("failed to clear {}: {}", dir.string(), ec.message())));
    return {};
}

std::expected<void, ShellError> HostShellOvapps::restart_ovapp(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(not_running(app_id));
    if (auto begun = ovapp::begin_restart_transition(app); !begun) return std::unexpected(shell::runtime::shell_error_from(begun.error()));
    return {};
}

std::expected<void, ShellError> HostShellOvapps::open_browser_side_panel_surface(std::string_view app_id,
                                                                                  std::string_view surface_id,
                                                                                  std::string_view tab_id,
                                                                                  std::string_view url) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(not_running(app_id));
    ovapp::SurfaceOpenRequest request;
    request.surface_id = std::string(surface_id);
    request.kind = ovapp::kSurfaceKindOverlay;
    request.role = 1;
    request.content = {ovapp::SurfaceContentRequest::Kind::Url, std::string(url), ""};
    {
        // The side panel's edge when the window has one, else the right.
        const auto state = ovapp::primary_surface_state(*app);
        // The lock covers only the choice of edge and is released before open_app_surface, which
        // gets the whole app and works on its surfaces.
        std::lock_guard lock(state->graph_mutex);
        request.position = ovapp::edge_position(ovapp::side_panel_edge(state->graph).value_or(ovapp::SurfaceEdge::Right));
    }
    if (auto opened = ovapp::open_app_surface(app, std::move(request), 0, false, false, std::string(tab_id)); !opened)
        return std::unexpected(shell::runtime::shell_error_from(opened.error()));
    return {};
}

// No platform surface layer stands between yet: the shell's own handler of the
// surface session hook takes the close.
void HostShellOvapps::invoke_surface_session_hook(std::string_view surface_id, std::string_view reason) {
    shell::runtime::handle_surface_closed(surface_id, reason);
}

}  // namespace orvane::windows
