#pragma once
// The app menu of host windows: a model of menus and items with optional
// accelerator keys, and a command handler run on a thread of its own. Every
// new host window is subclassed so that a plain accelerator key or a menu
// command reaches the handler, and Alt with a menu title's marked letter (or
// F10) opens that menu of the window's menu bar (app_menu_bar.h), which the
// host's chrome keeps over its caption strip while the model has menus.
//
// Both start empty; the window host fills them at start (the host menus
// below). With no model every message goes on to the window's own procedure.
//
// Threads: any for the model and the handler; install_app_menu on the
// window's thread. The model and the handler sit behind their own mutexes;
// a window's previous procedure is a record of its HostWindow.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/winsys/types.h>
#include <orvane/windows/host_backend.h>

namespace orvane::windows {

inline constexpr std::string_view kAppMenuLog = "orvane_windows_sdk::app_menu::native";
// The window system has no menu messages of its own; the command keeps its usual number.
inline constexpr std::uint32_t kMenuCommandMessage = 0x0111;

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
std::vector<AppMenu> app_menu_model();

// The host's menus: "&File" with Exit, "&Help" with About, in the display
// language; labels mark their mnemonic with "&".
inline constexpr std::uint32_t kAppMenuAboutCommand = 0x7201;
inline constexpr std::uint32_t kAppMenuExitCommand = 0x7202;
std::vector<AppMenu> host_app_menus();

// The window whose menu or accelerator last sent a command (the one an About
// box goes over); none before the first.
std::optional<WindowHandle> last_app_menu_window();
// Null removes it.
void set_app_menu_command_handler(std::shared_ptr<const AppMenuCommandHandler> handler);

// Remembers the window and subclasses it once (a failure is logged as a
// warning); a window that is gone is only remembered.
void install_app_menu(WindowHandle window);

// A key-down a page took first: Alt with a title's marked letter, or F10,
// opens that menu of the host window's bar as it does from the window itself.
bool open_app_menu_from_page_key(ostrel::winsys::Hwnd host, std::uint32_t vk);

// Runs the handler with the command on the thread "orvane-windows-menu-" +
// id; false without a handler or when the thread could not start.
bool dispatch_app_menu_command(std::uint32_t command);

}  // namespace orvane::windows
