/*
 * Keeps what links web view keys, group keys and host windows. The key-to-window map and the owner
 * keys belong to the host window code and are reached through its functions; the current group key
 * sits in a Groups object behind a mutex. Covered mains and the host-window mark are records of
 * each HostWindow, which forget_group_window takes out when the window is destroyed.
 */
#include "host/group_registry.h"

#include <algorithm>
#include <mutex>

#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

struct Groups {
    std::mutex mutex;
    std::optional<std::string> current;
};
// Marks a registered host window in its HostWindow.
struct RegisteredHostWindow {};

// The main a surface covers in a host window, as a record of its HostWindow.
struct CoveredMainRecord {
    std::optional<CoveredMain> main;
};
std::shared_ptr<Groups> groups() { return window_host()->own<Groups>(); }

}  // namespace

void register_group_main_host(std::string_view webtag, WindowHandle window) {
    register_window_for_key(std::string(webtag), window);
}

// window_owner_key prefers this key to the window's own, and a window whose two keys differ stops
// drawing its own page.
void register_host_group_key(WindowHandle window, std::string_view webtag) {
    register_window_owner_key(window, std::string(webtag));
}

void set_current_group_key(std::optional<std::string> key) {
    const auto g = groups();
    std::lock_guard lock(g->mutex);
    g->current = std::move(key);
}

std::optional<std::string> current_group_key() {
    const auto g = groups();
    std::lock_guard lock(g->mutex);
    return g->current;
}

void record_covered_main(WindowHandle host, CoveredMain record) {
    window_host()->put(to_hwnd(host), CoveredMainRecord{std::move(record)});
}

std::optional<CoveredMain> take_covered_main(WindowHandle host) {
    if (const auto taken = window_host()->take<CoveredMainRecord>(to_hwnd(host))) return std::move(taken->main);
    return std::nullopt;
}

void update_covered_main(WindowHandle host,
                         const std::function<std::optional<CoveredMain>(std::optional<CoveredMain>)>& change) {
    // The old value is moved into change, so its result must carry over whatever is to stay. None
    // leaves a record with no main, which take_covered_main also reports as none.
    window_host()->window(to_hwnd(host))->with<CoveredMainRecord>([&](CoveredMainRecord& r) {
        r.main = change(std::move(r.main));
    });
}

void forget_group_window(HostWindow& window) {
    (void)window.take<CoveredMainRecord>();
    (void)window.take<RegisteredHostWindow>();
}

void set_host_window_registered(WindowHandle window, bool registered) {
    if (registered) (void)window_host()->window(to_hwnd(window))->make<RegisteredHostWindow>();
    else (void)window_host()->take<RegisteredHostWindow>(to_hwnd(window));
}

bool is_host_window(WindowHandle window) {
    const auto w = window_host()->find(to_hwnd(window));
    return w && w->has<RegisteredHostWindow>();
}

bool is_registered_host_window(WindowHandle window) {
    if (is_host_window(window)) return true;
    // A window without the mark still counts while some key maps to it.
    const auto keyed = registered_key_windows();
    return std::ranges::find(keyed, window) != keyed.end();
}

std::vector<WindowHandle> host_windows() {
    std::vector<WindowHandle> out;
    for (const auto& w : window_host()->windows())
        if (w->has<RegisteredHostWindow>()) out.push_back(to_handle(w->handle()));
    // A handle may outlast its window, so dead ones are dropped.
    std::erase_if(out, [](WindowHandle w) { return !ws::is_window(to_hwnd(w)); });
    return out;
}

}  // namespace orvane::windows
