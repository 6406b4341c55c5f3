// The surface context menu and the routing of its entries.
#include "orvane/shell/runtime/surface_menu.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include <ostrel/winsys/window_system.h>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/sidebar_app_menu.h"
#include "orvane/shell/runtime/sidebar_menus.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/surface_commands.h"
#include "orvane/shell/surface_menu.h"
#include "orvane/windows/chrome/support.h"
#include "runtime_internal.h"

namespace orvane::shell::runtime {
namespace {

namespace chrome = windows::chrome;
using logic::BuiltinTextKey;
using Kind = SurfaceMenuAction::Kind;

std::string surface_menu_text(BuiltinTextKey key) { return chrome::chrome_builtin_text(std::to_underlying(key)); }

struct MenuRow {
    PopupMenuItem item;
    SurfaceMenuAction action;
};

MenuRow command(Kind kind, std::uint8_t sub_kind) {
    struct Row {
        BuiltinTextKey text;
        std::uint8_t icon;
    };
    static constexpr Row kTab[] = {{BuiltinTextKey::RenameTab, 44},   {BuiltinTextKey::ResetTabName, 44},
                                   {BuiltinTextKey::CloseTab, 22},    {BuiltinTextKey::Close, 22},
                                   {BuiltinTextKey::CloseOthers, 14}, {BuiltinTextKey::CloseBelow, 15}};
    static constexpr Row kApp[] = {{BuiltinTextKey::PinToSidebar, 8}, {BuiltinTextKey::Unpin, 10},
                                   {BuiltinTextKey::OpenInSidePanel, 34}, {BuiltinTextKey::Restart, 42},
                                   {BuiltinTextKey::ClearCache, 41},  {BuiltinTextKey::Uninstall, 43}};
    const auto& row = kind == Kind::Tab ? kTab[sub_kind] : kApp[sub_kind];
    return {{surface_menu_text(row.text), true, false, false, row.icon}, {kind, sub_kind, {}, {}, 0}};
}

SurfaceMenuEntry ovapp_entry(std::uint8_t code) { return {std::nullopt, std::nullopt, {SurfaceMenuCommand::Ovapp{code}}, true}; }

// A built entry as the popup shows it and as its choice is routed.
MenuRow menu_row(const SurfaceMenuEntry& entry) {
    const auto& c = entry.command.value;
    if (const auto* tab = std::get_if<SurfaceMenuCommand::Tab>(&c)) return command(Kind::Tab, std::to_underlying(tab->action));
    if (const auto* app = std::get_if<SurfaceMenuCommand::Ovapp>(&c)) return command(Kind::App, app->code);
    if (const auto* own = std::get_if<SurfaceMenuCommand::Custom>(&c))
        return {{entry.label.value_or(std::string())}, {Kind::Custom, 0, own->first, own->second, own->number}};
    return {{entry.label.value_or(std::string()), entry.enabled}, {}};
}

// The row's title as the sidebar shows it: a mini-app's display name unless
// the row was named, else its name, else the surface id.
std::string row_title(const ShellServices& services, std::string_view owner, std::string_view surface_id) {
    for (const auto& entry : services.ovapps->app_surface_entries(owner)) {
        if (entry.surface_id != surface_id) continue;
        if ((entry.kind == 0 || entry.kind == 1) && !entry.named)
            return services.ovapps->lookup_app_display_name(entry.app_id).value_or(std::string(surface_id));
        if (!base::is_blank(entry.name)) return entry.name;
    }
    return std::string(surface_id);
}

constexpr std::string_view kRowUnavailable = "sidebar row is unavailable for inline surface rename";

struct RenameRetry {
    windows::WindowHandle window;
    std::string key;
    std::string initial;
    AddressCommitHandler commit;
    std::uint8_t attempts;
};

void retry_inline_surface_rename(RenameRetry retry) {
    // Painting the sidebar registers its rows.
    (void)ostrel::winsys::update_window(static_cast<ostrel::winsys::Hwnd>(static_cast<std::uintptr_t>(retry.window)));
    if (shell_services()->windows->start_inline_surface_rename(retry.window, retry.key, retry.initial, retry.commit)) return;
    if (retry.attempts < 2) {
        log::warn(kRuntimeLogTarget, "{}", kRowUnavailable);
        return;
    }
    (void)schedule_inline_surface_rename(retry.window, retry.key, retry.initial, std::move(retry.commit),
                                         static_cast<std::uint8_t>(retry.attempts - 1));
}

}  // namespace

void show_surface_context_menu(std::string_view owner_app_id, std::string_view surface_id_text,
                               std::optional<windows::WindowHandle> source_window, std::int32_t x, std::int32_t y) {
    auto services = shell_services();
    if (!services->ovapps->find_running_ovapp(owner_app_id)) return;
    const auto rows = main_workspace_entries();
    const std::string surface_id(base::trim_white_space(surface_id_text));
    if (surface_id.empty()) return;
    const auto content = services->ovapps->find_app_surface(owner_app_id, surface_id);

    // The mini-app's own sections lead; Open in Side Panel is the app section,
    // Uninstall the trailing one.
    SurfaceMenuGroups groups;
    const auto* app = content ? std::get_if<chrome::OvappContent>(&*content) : nullptr;
    if (app && services->ovapps->find_running_ovapp(app->app_id)) {
        const auto& app_id = app->app_id;
        const bool home = detail::is_home_app(app_id);
        const auto info = services->ovapps->ovapp_info(app_id);
        auto display = services->ovapps->lookup_app_display_name(app_id);
        if (!display && info) display = info->name;
        const auto label = ovapp_menu_label(app_id, display, info ? std::optional(info->version) : std::nullopt,
                                            info ? std::optional(info->channel) : std::nullopt);
        groups.leading.push_back({{label, std::nullopt, {}, false}});
        if (!home) groups.leading.push_back({ovapp_entry(detail::ovapp_pinned(app_id) ? 1 : 0)});
        if (const auto entries = services->ovapps->ovapp_menu_entries(app_id)) {
            std::vector<SurfaceMenuEntry> own;
            for (std::size_t i = 0; i < entries->labels.size(); ++i)
                own.push_back({entries->labels[i], std::nullopt,
                               {SurfaceMenuCommand::Custom{std::to_string(i), app_id, entries->revision}}, true});
            groups.leading.push_back(std::move(own));
        }
        groups.leading.push_back({ovapp_entry(3), ovapp_entry(4)});
        groups.close_label = 1;
        if (!home) {
            groups.app.push_back(ovapp_entry(2));
            groups.trailing.push_back(ovapp_entry(5));
        }
    }

    const auto graph = services->ovapps->surface_graph_snapshot(owner_app_id);
    if (!graph) return;
    const auto node = std::ranges::find(graph->nodes, surface_id, &SurfaceGraphNodeInfo::surface_id);
    if (node == graph->nodes.end()) return;
    // Which other rows may close: the tab strip's flags when it shows the surface, else the graph's.
    std::vector<SurfaceMenuItem> siblings;
    const auto row = std::ranges::find_if(rows, [&](const auto& r) { return surface_id_of_key(r.first) == surface_id; });
    if (row != rows.end()) {
        for (const auto& r : rows) siblings.push_back({std::string(surface_id_of_key(r.first)), r.second != 0});
    } else {
        for (const auto& n : graph->nodes) siblings.push_back({n.surface_id, n.closable});
    }
    SurfaceMenuContext context;
    context.key = surface_id;
    context.closable = node->closable;
    context.renamable = node->renamable;
    context.custom_name = node->custom_title;
    const auto menu = build_surface_menu(refine_surface_menu_context(std::move(context), siblings), std::move(groups));

    auto window = source_window;
    if (!window) window = shell_host_window(owner_app_id);
    if (!window) {
        log::warn(kRuntimeLogTarget, "no source window for surface context menu {}", surface_id);
        return;
    }

    auto selection = std::make_shared<SurfaceMenuSelection>();
    std::vector<PopupMenuItem> items;
    for (const auto& section : menu.sections) {
        if (!items.empty()) {
            items.push_back(popup_separator());
            selection->actions.emplace_back();
        }
        for (const auto& entry : section.entries) {
            auto shown = menu_row(entry);
            items.push_back(std::move(shown.item));
            selection->actions.push_back(std::move(shown.action));
        }
    }
    selection->owner = std::string(owner_app_id);
    selection->surface_id = surface_id;
    selection->row_title = row_title(*services, owner_app_id, surface_id);
    selection->generation = graph->generation;
    selection->window = *window;
    show_popup_menu({*window, x, y, std::move(items),
                     [selection](std::size_t index) { on_surface_menu_choice(*selection, index); }});
}

void on_surface_menu_choice(const SurfaceMenuSelection& s, std::size_t index) {
    if (index >= s.actions.size() || s.actions[index].kind == Kind::None) return;
    const auto& action = s.actions[index];
    auto services = shell_services();
    const auto shown_app = [&]() -> std::optional<std::string> {
        if (!services->ovapps->find_running_ovapp(s.owner)) return std::nullopt;
        const auto content = services->ovapps->find_app_surface(s.owner, s.surface_id);
        const auto* app = content ? std::get_if<chrome::OvappContent>(&*content) : nullptr;
        if (!app) return std::nullopt;
        return app->app_id;
    };
    if (action.kind == Kind::App && action.sub_kind <= 1) {
        if (const auto app = shown_app(); app && set_ovapp_pinned(s.owner, *app, action.sub_kind == 0))
            services->windows->relayout_app_surface(s.owner);
        return;
    }
    if (action.kind == Kind::App && action.sub_kind == 2) {
        if (const auto app = shown_app()) (void)move_ovapp_main_to_side_panel(*app, {});
        return;
    }
    if (action.kind == Kind::Tab && (action.sub_kind == 4 || action.sub_kind == 5)) {
        close_main_entries_beside(s.owner, s.surface_id, action.sub_kind == 5);
        return;
    }
    if (action.kind == Kind::Tab && action.sub_kind == 0) {
        auto commit = std::make_shared<const std::function<void(std::string)>>(
            [owner = s.owner, surface = s.surface_id, generation = s.generation](std::string text) {
                commit_surface_rename(owner, surface, generation, text);
            });
        const std::string key = "surface:" + s.surface_id;
        if (services->windows->start_inline_surface_rename(s.window, key, s.row_title, commit)) return;
        // A collapsed sidebar shown as a peek has no row under the window: open the sidebar and wait for its rows.
        if (services->windows->end_sidebar_peek(s.window)) {
            toggle_sidebar_mode(s.owner);
            (void)schedule_inline_surface_rename(s.window, key, s.row_title, std::move(commit), 3);
            return;
        }
        log::warn(kRuntimeLogTarget, "{}", kRowUnavailable);
        return;
    }
    apply_surface_command(s.owner, {s.surface_id, std::nullopt, action, s.generation});
}

bool schedule_inline_surface_rename(windows::WindowHandle window, std::string_view key, std::string_view initial,
                                    AddressCommitHandler commit, std::uint8_t attempts) {
    RenameRetry retry{window, std::string(key), std::string(initial), std::move(commit), attempts};
    const bool posted =
        ostrel::winsys::post_task(static_cast<ostrel::winsys::Hwnd>(static_cast<std::uintptr_t>(window)),
                                  [retry = std::move(retry)]() mutable { retry_inline_surface_rename(std::move(retry)); });
    if (!posted) log::warn(kRuntimeLogTarget, "failed to schedule inline surface rename");
    return posted;
}

void commit_surface_rename(std::string_view owner_app_id, std::string_view surface_id, std::uint64_t generation,
                           std::string_view committed) {
    const auto title = base::trim_white_space(committed);
    if (title.empty()) return;
    apply_surface_command(owner_app_id, {std::string(surface_id), std::string(title), {Kind::Tab, 0, {}, {}, 0}, generation});
}

}  // namespace orvane::shell::runtime
