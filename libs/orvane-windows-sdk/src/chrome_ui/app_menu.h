#pragma once
// The app menu of host windows: a model of menus and items with optional
// accelerator keys, and a command handler run on a thread of its own. Every
// new host window is subclassed so that a plain accelerator key or a menu
// command reaches the handler. The window system draws no menu bar, so the
// model is not shown; the keys and commands work all the same.
//
// Nothing fills the model or installs a handler yet: both start empty, and
// then every message goes on to the window's own procedure.
//
// Threads: any for the model and the handler; install_app_menu on the
// window's thread. The model and the handler sit behind their own mutexes;
// a window's previous procedure is a record of its HostWindow.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvane/windows/host_backend.h>

namespace orvane::windows {

struct AppMenuItem {
    std::optional<std::string> label;  // none: a separator
    std::optional<std::uint32_t> accelerator;  // a virtual-key code
    std::uint32_t command = 0;
    bool checked = false;
    friend bool operator==(const AppMenuItem&, const AppMenuItem&) = default;
};

struct AppMenu {
    std::string title;
    std::vector<AppMenuItem> items;
    friend bool operator==(const AppMenu&, const AppMenu&) = default;
};

using AppMenuCommandHandler = std::function<void(std::uint32_t)>;

void set_app_menu_model(std::vector<AppMenu> menus);
// Null removes it.
void set_app_menu_command_handler(std::shared_ptr<const AppMenuCommandHandler> handler);

// Remembers the window and subclasses it once (a failure is logged as a
// warning); a window that is gone is only remembered.
void install_app_menu(WindowHandle window);

// Runs the handler with the command on the thread "orvane-windows-menu-" +
// id; false without a handler or when the thread could not start.
bool dispatch_app_menu_command(std::uint32_t command);

}  // namespace orvane::windows
