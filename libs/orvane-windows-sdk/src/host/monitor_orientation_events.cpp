/*
 * Follows the rotation of the monitor under the main window and hands each turn to a publisher.
 * The caller owns the returned watch and keeps it for as long as turns should be reported; null
 * means rotation is not followed, which callers must accept as a normal outcome.
 */
#include "host/monitor_orientation_events.h"

#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include "host/host_window.h"
#include "orvane/log/logging.h"
#include "orvane/logic/monitor_orientation.h"

namespace orvane::windows {

namespace ws = ostrel::winsys;

std::unique_ptr<ws::x11::MonitorRotationWatch> start_monitor_orientation_events() {
    if (!ws::x11::display_configured()) return nullptr;
    // Shared because the callback below keeps using it after this function has returned.
    auto publisher = std::make_shared<logic::MonitorOrientationPublisher>();
    auto watch = ws::x11::MonitorRotationWatch::start(
        "",
        []() -> std::optional<ws::Rect> {
            // The main window is the one the person turns the monitor under.
            const auto window = main_window_handle();
            // Looked up on each call, so a main window that appears, moves or is hidden later is
            // taken into account.
            if (!window || !ws::is_window_visible(to_hwnd(*window))) return std::nullopt;
            return ws::window_rect(to_hwnd(*window));
        },
        [publisher](const ws::x11::MonitorRotation& turn) {
            publisher->report({turn.degrees, turn.width, turn.height});
        });
    // A failed start is only logged.
    if (!watch) {
        log::info("orvane_windows_sdk", "the monitor's rotation is not followed: {}", ws::to_string(watch.error()));
        return nullptr;
    }
    log::info("orvane_windows_sdk", "the monitor's rotation is followed");
    return std::move(*watch);
}

}  // namespace orvane::windows
