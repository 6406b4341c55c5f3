#include "chrome_ui/app_menu.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/app_menu_bar.h"
#include "host/host_window.h"
#include "host/window_host.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/platform/localized_text.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;


template <class T>
struct MenuGuarded {
    std::mutex mutex;
    T value;
};

std::shared_ptr<MenuGuarded<std::vector<AppMenu>>> model() { return window_host()->own<MenuGuarded<std::vector<AppMenu>>>(); }
std::shared_ptr<MenuGuarded<std::shared_ptr<const AppMenuCommandHandler>>> command_handler_slot() {
    return window_host()->own<MenuGuarded<std::shared_ptr<const AppMenuCommandHandler>>>();
}
std::shared_ptr<MenuGuarded<std::vector<ws::Hwnd>>> menu_windows() {
    return window_host()->own<MenuGuarded<std::vector<ws::Hwnd>>>();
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
    const auto m = model();
    std::lock_guard lock(m->mutex);
    for (const auto& menu : m->value)
        for (const auto& item : menu.items)
            if (match(item)) return item.command;
    return std::nullopt;
}

// The last window a command came from, a record of the host as a whole.
struct LastMenuWindow {
    std::atomic<ws::Hwnd> window{ws::Hwnd::Null};
};

constexpr std::uint32_t kF10Key = 0x79;

bool dispatch_from(ws::Hwnd hwnd, std::uint32_t command) {
    window_host()->own<LastMenuWindow>()->window.store(hwnd);
    return dispatch_app_menu_command(command);
}

bool modifier_down() {
    return ws::key_state(ws::VK_CONTROL) < 0 || ws::key_state(ws::VK_SHIFT) < 0 || ws::key_state(ws::VK_MENU) < 0;
}

// Alt + a title's letter, or F10 alone, opens that menu of the window's bar.
bool open_bar_menu_from_key(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w) {
    std::optional<std::size_t> index;
    // The window system reports F10 as a plain key.
    if ((msg == ws::WM_KEYDOWN || msg == ws::WM_SYSKEYDOWN) && w == kF10Key && ws::key_state(ws::VK_CONTROL) >= 0 &&
        ws::key_state(ws::VK_SHIFT) >= 0)
        index = 0;
    else if (msg == ws::WM_SYSKEYDOWN && ws::key_state(ws::VK_MENU) < 0 && ws::key_state(ws::VK_CONTROL) >= 0)
        index = app_menu_for_mnemonic(app_menu_model(), static_cast<std::uint32_t>(w));
    if (!index || !app_menu_bar_of(hwnd)) return false;
    return post_window_task(to_handle(hwnd), [hwnd, at = *index] { run_app_menu_bar(hwnd, at); });
}

}  // namespace

bool open_app_menu_from_page_key(ws::Hwnd host, std::uint32_t vk) {
    return open_bar_menu_from_key(host, ws::key_state(ws::VK_MENU) < 0 ? ws::WM_SYSKEYDOWN : ws::WM_KEYDOWN, vk);
}

namespace {

ws::LResult app_menu_window_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    if (msg == ws::WM_KEYDOWN && !modifier_down()) {
        if (open_bar_menu_from_key(hwnd, msg, w)) return 0;
        const auto command = find_command([&](const AppMenuItem& item) { return item.accelerator == w; });
        if (command && dispatch_from(hwnd, *command)) return 0;
    } else if (msg == ws::WM_SYSKEYDOWN) {
        if (open_bar_menu_from_key(hwnd, msg, w)) return 0;
    } else if (msg == kMenuCommandMessage) {
        const auto source = (w >> 16) & 0xFFFF;  // 0 a menu, 1 an accelerator
        const auto id = static_cast<std::uint32_t>(w & 0xFFFF);
        if (source <= 1 && id != 0) {
            const auto command = find_command([&](const AppMenuItem& item) { return item.command == id; });
            if (command && dispatch_from(hwnd, *command)) return 0;
        }
    }
    std::optional<ws::WindowProc> previous;
    if (msg == ws::WM_NCDESTROY) {
        if (auto subclass = window_host()->take<MenuSubclass>(hwnd)) previous = std::move(subclass->previous);
        if (previous) (void)ws::set_window_proc(hwnd, *previous);
    } else {
        previous = previous_proc(hwnd);
    }
    const auto result = previous ? ws::call_window_proc(*previous, hwnd, msg, w, l) : ws::def_window_proc(hwnd, msg, w, l);
    // The bar follows the window: shown, moved or resized outside a layout pass.
    if (msg == ws::WM_SHOWWINDOW || msg == ws::WM_WINDOWPOSCHANGED) sync_app_menu_bar(hwnd);
    return result;
}

}  // namespace

void set_app_menu_model(std::vector<AppMenu> menus) {
    const auto m = model();
    std::lock_guard lock(m->mutex);
    m->value = std::move(menus);
}

std::vector<AppMenu> app_menu_model() {
    const auto m = model();
    std::lock_guard lock(m->mutex);
    return m->value;
}

std::vector<AppMenu> host_app_menus() {
    // A label's own ampersands are doubled so that they stay text.
    const auto escaped = [](std::string_view text) {
        std::string out;
        for (const char c : text) out += c == '&' ? std::string("&&") : std::string(1, c);
        return out;
    };
    // A label that starts with a Latin letter is chosen by it; any other
    // (a Chinese one) by the English letter after it, as "退出(&X)".
    const auto marked = [&](std::string_view text, char letter) {
        const bool latin = !text.empty() && static_cast<unsigned char>(text.front()) < 0x80 &&
                           std::isalpha(static_cast<unsigned char>(text.front()));
        return latin ? "&" + escaped(text) : escaped(text) + "(&" + std::string(1, letter) + ")";
    };
    const auto about = platform::localized_text_or("common.about", "About");
    const auto exit = platform::localized_text_or("common.exit", "Exit");
    // The menu titles have no entry in the shared text table: their two languages live here.
    const auto tag = ovapp::current_display_language();
    const bool chinese = base::ascii_lower(std::string_view(tag).substr(0, tag.find_first_of("-_"))) == "zh";
    return {AppMenu{chinese ? marked("文件", 'F') : "&File",
                    {AppMenuItem{exit == "Exit" ? std::string("E&xit") : marked(exit, 'X'), std::nullopt,
                                 kAppMenuExitCommand, false}}},
            AppMenu{chinese ? marked("帮助", 'H') : "&Help",
                    {AppMenuItem{marked(about, 'A'), std::nullopt, kAppMenuAboutCommand, false}}}};
}

std::optional<WindowHandle> last_app_menu_window() {
    const auto window = window_host()->own<LastMenuWindow>()->window.load();
    if (window == ws::Hwnd::Null) return std::nullopt;
    return to_handle(window);
}

void set_app_menu_command_handler(std::shared_ptr<const AppMenuCommandHandler> handler) {
    const auto h = command_handler_slot();
    std::lock_guard lock(h->mutex);
    h->value = std::move(handler);
}

void install_app_menu(WindowHandle window) {
    const ws::Hwnd hwnd = to_hwnd(window);
    {
        const auto list = menu_windows();
        std::lock_guard lock(list->mutex);
        if (std::ranges::find(list->value, hwnd) == list->value.end()) list->value.push_back(hwnd);
    }
    if (!ws::is_window(hwnd) || previous_proc(hwnd)) return;
    auto previous = ws::set_window_proc(hwnd, app_menu_window_proc);
    if (!previous) {
        log::warn(kAppMenuLog, "failed to subclass Windows app menu host window");
        return;
    }
    window_host()->put(hwnd, MenuSubclass{std::move(*previous)});
    // The bar itself follows the window's chrome (sync_app_menu_bar after each layout).
}

bool dispatch_app_menu_command(std::uint32_t command) {
    std::shared_ptr<const AppMenuCommandHandler> handler;
    {
        const auto h = command_handler_slot();
        std::lock_guard lock(h->mutex);
        handler = h->value;
    }
    if (!handler || !*handler) return false;
    return chrome::spawn_named_thread("orvane-windows-menu-" + std::to_string(command),
                                      [handler, command] { (*handler)(command); });
}

}  // namespace orvane::windows
