#pragma once
// The commands of a sidebar mini-app's menu: the Pin toggle (never pinning the
// home mini-app; a full sidebar shows the "Sidebar Pins" notice), moving the
// app's main page into the side panel, restart, clean cache and restart,
// uninstall, and the app's own entries. Also installs the runtime's handlers
// of the sidebar and aside-panel menus.
//
// Failures are warnings under kRuntimeLogTarget.
//
// Threads: the main thread; restarts and uninstalls run on the blocking pool
// and nothing waits for them.
#include <functional>
#include <string_view>

#include "orvane/shell/runtime/sidebar_menus.h"

namespace orvane::shell::runtime {

void on_sidebar_app_menu_choice(const OvappMenuChoice& choice);

// True when the Pins changed.
bool set_ovapp_pinned(std::string_view owner_app_id, std::string_view app_id, bool pinned);
// True when the app's main now shows in the side panel; an empty target lets
// the app choose the surface. A refusal withdraws the side-panel page again.
bool move_ovapp_main_to_side_panel(std::string_view app_id, std::string_view target_surface_id);
// Start one task each; errors are logged by the task.
void spawn_ovapp_restart(std::string_view app_id, bool clean);
void spawn_sidebar_app_action(std::string_view app_id, std::string_view action);

// Where those tasks run: null restores the process's blocking pool (tests run them inline).
void install_maintenance_spawner(std::function<void(std::function<void()>)> spawner);

// Installs on_sidebar_app_menu_choice, on_aside_tab_menu_choice and
// on_aside_overflow_choice as the menus' handlers (the window host at start-up).
void install_runtime_menu_handlers();

}  // namespace orvane::shell::runtime
