/*
 * Starts the presenter at most once and remembers the outcome, so a missing or unusable display is
 * not tried again later in the process.
 */
#include "desktop_window.h"

#include <ostrel/winsys/x11/presenter.h>

#include "orvane/log/logging.h"

namespace orvane::windows::detail {

namespace ws = ostrel::winsys;

bool start_desktop_presenter() {
    // A local static is initialised by one thread while others wait; later calls just read the
    // stored result.
    static const bool up = [] {
        if (!ws::x11::display_configured()) return false;
        auto presenter = ws::x11::Presenter::start();
        if (!presenter) {
            log::warn("orvane_windows_sdk::window_host", "no usable display, running headless: {}",
                      ws::to_string(presenter.error()));
            return false;
        }
        // Leaked on purpose: the presenter runs until the process ends.
        (void)presenter->release();
        return true;
    }();
    return up;
}

}  // namespace orvane::windows::detail
