#pragma once
// Window groups as the window host records them: which host window shows a
// group's main web view (the key-to-window map), which group key a host window
// shows (its owner key), the current group key, and the main that a surface
// covered in a host window (taken by the group-main restore), and which windows
// are the shell's host windows.
//
// Threads: any thread; each registry's lock is held for one lookup or update.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/windows/host_backend.h>


namespace orvane::windows {

class HostWindow;

void register_group_main_host(std::string_view webtag, WindowHandle window);
void register_host_group_key(WindowHandle window, std::string_view webtag);

void set_current_group_key(std::optional<std::string> key);
std::optional<std::string> current_group_key();

struct CoveredMain {
    std::string target;    // the covered main's key
    std::string covering;  // the key of the surface covering it
    friend bool operator==(const CoveredMain&, const CoveredMain&) = default;
};
void record_covered_main(WindowHandle host, CoveredMain record);
// Takes the host's record out.
std::optional<CoveredMain> take_covered_main(WindowHandle host);
// Replaces the host's record with what `change` makes of it (none removes it),
// under the window's lock: `change` must not call back into the registries.
void update_covered_main(WindowHandle host,
                         const std::function<std::optional<CoveredMain>(std::optional<CoveredMain>)>& change);

// Forgets what the registry holds of a destroyed window, its registration too.
void forget_group_window(HostWindow& window);

// ---- the shell's host windows, marked in their HostWindows

// Host windows are registered when created; a window made standalone leaves.
void set_host_window_registered(WindowHandle window, bool registered);
// In the host-window registry, or registered for some key.
bool is_registered_host_window(WindowHandle window);
// In the host-window registry alone (a window made standalone is not).
bool is_host_window(WindowHandle window);
// The live windows of the host-window registry.
std::vector<WindowHandle> host_windows();

}  // namespace orvane::windows
