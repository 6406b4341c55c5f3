/*
 * Carries out what is picked in a sidebar app's menu. Pinning and the move into the side panel run
 * on the caller's thread, while restart and uninstall are handed to the installed maintenance
 * spawner or, without one, to the blocking pool. Such tasks own copies of their strings and look
 * the app up again when they run, because it may have stopped in the meantime.
 * install_runtime_menu_handlers connects the menus to the functions that act on their choices.
 */
#include "orvane/shell/runtime/sidebar_app_menu.h"

#include <mutex>
#include <utility>
#include <variant>

#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/shell/runtime/aside_panel_menus.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"
#include "orvane/windows/chrome/support.h"
#include "runtime_internal.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

// Copies the spawner under the lock and calls it after release, so a spawner that runs the task at
// once, or a task that spawns more work, does not meet a held mutex.
void spawn_maintenance(std::function<void()> task) {
    std::function<void(std::function<void()>)> spawn;
    {
        const detail::StateRef ref;
        std::lock_guard lock(ref->maintenance_spawner.mutex);
        spawn = ref->maintenance_spawner.spawn;
    }
    if (spawn) return spawn(std::move(task));
    messaging::post_blocking(std::move(task));
}

// The page the app shows now: its current page, else the page at its recorded path.
std::optional<std::string> shown_page_path(const RunningOvapp& app) {
    // A recorded path counts only while a page view exists for it. With current page "b" that has
    // no view and initial page "a" that has one, the result is "a"; if neither has a view, there
    // is none.
    auto services = shell_services();
    if (app.current_page_path && services->ovapps->page_view(app.app_id, *app.current_page_path))
        return *app.current_page_path;
    if (!app.initial_page_path.empty() && services->ovapps->page_view(app.app_id, app.initial_page_path))
        return app.initial_page_path;
    return std::nullopt;
}

// After a move into the side panel: the home control mini-app's main shows again.
void present_home_main() {
    const auto home = windows::chrome::home_control_app_id();
    auto services = shell_services();
    if (!home || !services->ovapps->find_running_ovapp(*home)) return;
    for (const auto& entry : services->ovapps->app_surface_entries(*home)) {
        // Only the first entry that is both in the main area and current is presented. A failure
        // is logged, and the relayout after the loop still runs.
        if (!entry.main_area || !entry.current) continue;
        if (const auto error = activate_and_present_main_surface(*home, entry.surface_id))
            log::warn(kRuntimeLogTarget, "failed to present successor main surface {}: {}", entry.surface_id, *error);
        break;
    }
    services->windows->relayout_app_surface(*home);
}

}  // namespace

// Replaces any earlier spawner. An empty function brings back the fallbacks, since callers test it
// before use.
void install_maintenance_spawner(std::function<void(std::function<void()>)> spawn) {
    const detail::StateRef ref;
    std::lock_guard lock(ref->maintenance_spawner.mutex);
    ref->maintenance_spawner.spawn = std::move(spawn);
}

// Returns true only if the Pins were changed, which callers use to decide on a relayout. The home
// app is refused for pinning only; a request to unpin it goes through.
bool set_ovapp_pinned(std::string_view owner_app_id, std::string_view app_id, bool pinned) {
    if (pinned && detail::is_home_app(app_id)) {
        log::warn(kRuntimeLogTarget, "ignoring Pin request for home ovapp '{}'", app_id);
        return false;
    }
    auto services = shell_services();
    const auto changed = services->host->mutate_pins(ShellPinTarget::ovapp(std::string(app_id)), pinned);
    if (changed) return true;
    // A full sidebar is an expected outcome, so the user gets a notice in the owner's window
    // instead of a log line. Without a window, nothing is shown and the result is still false.
    if (changed.error().kind == ShellError::Kind::PinLimit) {
        if (const auto window = shell_host_window(owner_app_id))
            services->windows->show_sidebar_full_notice(*window,
                                               windows::chrome::chrome_builtin_text(logic::kBuiltinTextSidebarPins),
                                               windows::chrome::chrome_builtin_text(logic::kBuiltinTextSidebarFull));
        return false;
    }
    log::warn(kRuntimeLogTarget, "failed to update ovapp Pin '{}': {}", app_id, to_string(changed.error()));
    return false;
}

// Needs a running app with placement 0 and a page that has a view; otherwise it returns false with
// nothing changed.
bool move_ovapp_main_to_side_panel(std::string_view app_id, std::string_view target_surface_id) {
    auto services = shell_services();
    const auto app = services->ovapps->find_running_ovapp(app_id);
    if (!app || app->placement != 0) return false;
    const auto page = shown_page_path(*app);
    if (!page) return false;
    const auto name = services->ovapps->lookup_app_display_name(app_id).value_or(std::string(app_id));
    // Registered before the demotion, and withdrawn again if that is refused, so a failed move
    // leaves no registration behind.
    services->windows->register_aside_panel_page(app_id, *page, name);
    // An empty target id becomes nullopt, meaning that the caller names no particular surface.
    const auto target = target_surface_id.empty() ? std::nullopt : std::optional(target_surface_id);
    if (auto demoted = services->ovapps->demote_app_main_to_aside(app_id, target); !demoted) {
        log::warn(kRuntimeLogTarget, "main demotion refused for {}: {}", app_id, to_string(demoted.error()));
        (void)services->windows->withdraw_aside_panel_page(app_id);
        return false;
    }
    present_home_main();
    return true;
}

// Unlike spawn_maintenance, the fallback is a thread of its own, and the name is used only there.
// With a spawner installed, true says the task was handed over, not that it has finished.
bool detail::spawn_named_maintenance(std::string name, std::function<void()> task) {
    std::function<void(std::function<void()>)> spawn;
    {
        const detail::StateRef ref;
        std::lock_guard lock(ref->maintenance_spawner.mutex);
        spawn = ref->maintenance_spawner.spawn;
    }
    if (spawn) {
        spawn(std::move(task));
        return true;
    }
    return windows::chrome::spawn_named_thread(std::move(name), std::move(task));
}

void spawn_ovapp_restart(std::string_view app_id, bool clean) {
    spawn_maintenance([app_id = std::string(app_id), clean] {
        auto services = shell_services();
        // Wrapped in a lambda so that each failure leaves by the same way and is logged once
        // below.
        const auto run = [&]() -> std::expected<void, ShellError> {
            if (!services->ovapps->find_running_ovapp(app_id))
                return std::unexpected(ShellError::refused("ovapp is not active: " + app_id));
            if (clean) {
                // The cache goes before the restart, so the new start does not find the old one.
                // If clearing fails, the restart is skipped.
                if (auto cleared = services->ovapps->clear_ovapp_cache_dir(app_id); !cleared) return cleared;
            }
            return services->ovapps->restart_ovapp(app_id);
        };
        if (auto done = run(); !done)
            log::warn(kRuntimeLogTarget, "failed to {} sidebar ovapp {}: {}", clean ? "clean cache + restart" : "restart",
                      app_id, to_string(done.error()));
    });
}

// The action name is passed on as it stands and also fills the log texts. The function returns
// before the outcome is known, so failures show up only in the log.
void spawn_sidebar_app_action(std::string_view app_id, std::string_view action) {
    spawn_maintenance([app_id = std::string(app_id), action = std::string(action)] {
        auto services = shell_services();
        if (!services->ovapps->find_running_ovapp(app_id)) {
            log::warn(kRuntimeLogTarget, "failed to {} sidebar ovapp {}: ovapp is not active", action, app_id);
            return;
        }
        // Checked again here: the menu's choice may come from any caller.
        if (action == "uninstall" && detail::is_home_app(app_id)) {
            log::warn(kRuntimeLogTarget, "ignoring Uninstall request for home ovapp '{}'", app_id);
            return;
        }
        if (!services->ovapps->run_capsule_action(app_id, 1, action))
            log::warn(kRuntimeLogTarget, "failed to {} sidebar ovapp {}", action, app_id);
    });
}

void on_sidebar_app_menu_choice(const OvappMenuChoice& choice) {
    auto services = shell_services();
    // A string is the id of one of the app's own menu entries, in the form ovapp_menu_entry_id
    // builds, such as "more:5:2". The shell's own commands come as the enum. An entry of an app
    // that has since stopped is dropped without a log line.
    if (const auto* entry = std::get_if<std::string>(&choice.action)) {
        if (services->ovapps->find_running_ovapp(choice.app_id)) (void)services->ovapps->run_capsule_action(choice.app_id, 1, *entry);
        return;
    }
    switch (std::get<OvappMenuCommand>(choice.action)) {
        case OvappMenuCommand::TogglePin:
            // choice.pinned is the state at the time the menu was built, so the request matches
            // the label the user clicked, even if the Pins changed while the menu was open.
            if (set_ovapp_pinned(choice.owner, choice.app_id, !choice.pinned))
                services->windows->relayout_app_surface(choice.owner);
            break;
        case OvappMenuCommand::OpenInSidePanel:
            (void)move_ovapp_main_to_side_panel(choice.app_id, {});
            break;
        case OvappMenuCommand::Restart:
            spawn_ovapp_restart(choice.app_id, false);
            break;
        case OvappMenuCommand::CleanCacheRestart:
            spawn_ovapp_restart(choice.app_id, true);
            break;
        case OvappMenuCommand::Uninstall:
            spawn_sidebar_app_action(choice.app_id, "uninstall");
            break;
    }
}

// Until this has run, hand_over finds no handler for these menus and drops their choices with a
// log line. Running it again just replaces the handlers.
void install_runtime_menu_handlers() {
    install_ovapp_menu_handler(
        std::make_shared<const OvappMenuHandler>([](OvappMenuChoice c) { on_sidebar_app_menu_choice(c); }));
    install_aside_tab_menu_handler(
        std::make_shared<const AsideTabMenuHandler>([](AsideTabChoice c) { on_aside_tab_menu_choice(c); }));
    install_aside_overflow_handler(
        std::make_shared<const AsideOverflowHandler>([](AsideOverflowChoice c) { on_aside_overflow_choice(c); }));
}

}  // namespace orvane::shell::runtime
