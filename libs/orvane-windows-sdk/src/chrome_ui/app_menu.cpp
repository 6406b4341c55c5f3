#include "chrome_ui/app_menu.h"

#include <algorithm>
#include <mutex>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "host/window_host.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr std::string_view kAppMenuLog = "orvane_windows_sdk::app_menu::native";
// The window system has no menu messages of its own; the command keeps its usual number.
constexpr std::uint32_t kMenuCommandMessage = 0x0111;

template <class T>
struct Guarded {
    std::mutex mutex;
    T value;
};

Guarded<std::vector<AppMenu>>& model() {
    // Leaked: the web-view UI thread runs the window procedures that read it,
    // and the host's stop leaves that thread running when it outlasts its grace.
    static auto* m = new Guarded<std::vector<AppMenu>>();
    return *m;
}
Guarded<std::shared_ptr<const AppMenuCommandHandler>>& command_handler_slot() {
    // Leaked: the web-view UI thread runs the window procedures that read it,
    // and the host's stop leaves that thread running when it outlasts its grace.
    static auto* h = new Guarded<std::shared_ptr<const AppMenuCommandHandler>>();
    return *h;
}
Guarded<std::vector<ws::Hwnd>>& menu_windows() {
    // Leaked: the web-view UI thread runs the window procedures that read it,
    // and the host's stop leaves that thread running when it outlasts its grace.
    static auto* w = new Guarded<std::vector<ws::Hwnd>>();
    return *w;
}
// The procedure a subclassed window had before, a record of its HostWindow.
struct MenuSubclass {
    ws::WindowProc previous;
};

std::optional<ws::WindowProc> previous_proc(ws::Hwnd hwnd) {
    if (auto subclass = window_host()->copy<MenuSubclass>(hwnd)) return std::move(subclass->previous);
    return std::nullopt;
}

// The first item, in model order, that matches.
template <class Match>
std::optional<std::uint32_t> find_command(Match match) {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    for (const auto& menu : m.value)
        for (const auto& item : menu.items)
            if (match(item)) return item.command;
    return std::nullopt;
}

bool modifier_down() {
    return ws::key_state(ws::VK_CONTROL) < 0 || ws::key_state(ws::VK_SHIFT) < 0 || ws::key_state(ws::VK_MENU) < 0;
}

ws::LResult app_menu_window_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    if (msg == ws::WM_KEYDOWN && !modifier_down()) {
        const auto command = find_command([&](const AppMenuItem& item) { return item.accelerator == w; });
        if (command && dispatch_app_menu_command(*command)) return 0;
    } else if (msg == kMenuCommandMessage) {
        const auto source = (w >> 16) & 0xFFFF;  // 0 a menu, 1 an accelerator
        const auto id = static_cast<std::uint32_t>(w & 0xFFFF);
        if (source <= 1 && id != 0) {
            const auto command = find_command([&](const AppMenuItem& item) { return item.command == id; });
            if (command && dispatch_app_menu_command(*command)) return 0;
        }
    }
    std::optional<ws::WindowProc> previous;
    if (msg == ws::WM_NCDESTROY) {
        if (auto subclass = window_host()->take<MenuSubclass>(hwnd)) previous = std::move(subclass->previous);
        if (previous) (void)ws::set_window_proc(hwnd, *previous);
    } else {
        previous = previous_proc(hwnd);
    }
    if (previous) return ws::call_window_proc(*previous, hwnd, msg, w, l);
    return ws::def_window_proc(hwnd, msg, w, l);
}

}  // namespace

void set_app_menu_model(std::vector<AppMenu> menus) {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    m.value = std::move(menus);
}

void set_app_menu_command_handler(std::shared_ptr<const AppMenuCommandHandler> handler) {
    auto& h = command_handler_slot();
    std::lock_guard lock(h.mutex);
    h.value = std::move(handler);
}

void install_app_menu(WindowHandle window) {
    const ws::Hwnd hwnd = to_hwnd(window);
    {
        auto& list = menu_windows();
        std::lock_guard lock(list.mutex);
        if (std::ranges::find(list.value, hwnd) == list.value.end()) list.value.push_back(hwnd);
    }
    if (!ws::is_window(hwnd) || previous_proc(hwnd)) return;
    auto previous = ws::set_window_proc(hwnd, app_menu_window_proc);
    if (!previous) {
        log::warn(kAppMenuLog, "failed to subclass Windows app menu host window");
        return;
    }
    window_host()->put(hwnd, MenuSubclass{std::move(*previous)});
    // The window system draws no menu bar: the model stays unshown, its keys and commands still run.
}

bool dispatch_app_menu_command(std::uint32_t command) {
    std::shared_ptr<const AppMenuCommandHandler> handler;
    {
        auto& h = command_handler_slot();
        std::lock_guard lock(h.mutex);
        handler = h.value;
    }
    if (!handler || !*handler) return false;
    return chrome::spawn_named_thread("orvane-windows-menu-" + std::to_string(command),
                                      [handler, command] { (*handler)(command); });
}

}  // namespace orvane::windows
