#include "host/screen_reader.h"

#include <algorithm>

#include "orvane/logic/screen_source.h"
#include "ostrel/winsys/window_system.h"

namespace orvane::windows {

void install_window_system_screen_reader() {
    logic::install_screen_reader([] {
        const auto monitors = ostrel::winsys::monitors();
        // The window system always has a monitor; the first stands in when none is marked primary.
        auto chosen = std::ranges::find_if(monitors, [](const auto& m) { return m.primary; });
        if (chosen == monitors.end()) chosen = monitors.begin();
        if (chosen == monitors.end()) return logic::ScreenMetrics{};
        return logic::ScreenMetrics{chosen->bounds.width(), chosen->bounds.height(), chosen->dpi};
    });
}

}  // namespace orvane::windows
