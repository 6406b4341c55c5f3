/*
 * Connects the host to an X display if one can be opened, and turns a later loss of that
 * connection into an ordinary end of the message loop. The presenter is given
 * end_host_for_lost_display as its callback when it starts.
 */
#include "host/desktop_window.h"

#include <cstdlib>

#include <ostrel/winsys/x11/presenter.h>

#include "host/desktop_entry.h"
#include "orvane/log/logging.h"
#include "orvane/windows/message_loop.h"

namespace orvane::windows::detail {

namespace ws = ostrel::winsys;

constexpr std::string_view kDesktopLog = "orvane_windows_sdk::window_host";

void end_host_for_lost_display() {
    const char* display = std::getenv("DISPLAY");
    log::error(kDesktopLog, "lost the connection to the X display {}; ending the host (exit code {})",
               display ? display : "", kDisplayLostExitCode);
    post_quit_message(kDisplayLostExitCode);
}

bool start_desktop_presenter(std::string_view app_id) {
    // The static runs this once: later calls get the first result, even a failure, and their
    // app_id is ignored.
    static const bool up = [app_id] {
        // No configured display is a normal headless run, so it logs nothing.
        if (!ws::x11::display_configured()) return false;
        auto presenter = ws::x11::Presenter::start({.display = "",
                                                    .adopt_monitors = true,
                                                    .connection_lost = &end_host_for_lost_display,
                                                    .wm_class = desktop_file_id(app_id)});
        if (!presenter) {
            log::warn(kDesktopLog, "no usable display, running headless: {}", ws::to_string(presenter.error()));
            return false;
        }
        // Leaked on purpose: the presenter runs until the process ends.
        (void)presenter->release();
        return true;
    }();
    return up;
}

}  // namespace orvane::windows::detail
