#pragma once
// The hover target of a host window's chrome: the rectangle of the interactive
// element under the pointer (header controls, side controls, aside panel
// navigation buttons and tabs), and the chrome state used for windows whose
// panes replace the page and browser bars.
//
// Threads: any thread; reads registries through their own locks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ostrel/winsys/types.h>

#include "chrome_ui/chrome_input.h"
#include "orvane/windows/chrome/shell_window_record.h"

namespace orvane::windows {

// A copy of `state` without the page bar and the browser toolbar (and without a
// bottom bar) when a pane of the snapshot is in a special state; none otherwise.
std::optional<chrome::ShellWindowRecord> derived_chrome_state(const ChromeLayoutSnapshot& snapshot,
                                                              const chrome::ShellWindowRecord& state);

struct KeyedRect {
    std::string key;
    ostrel::winsys::Rect rect;
    friend bool operator==(const KeyedRect&, const KeyedRect&) = default;
};

// Back, home and refresh of an aside header, each when its flag is set: from
// the header's left + 8 px, 44 unscaled pixels wide, as tall as the header.
std::vector<KeyedRect> aside_nav_buttons(const ostrel::winsys::Rect& header, bool back, bool home, bool refresh);

// The tabs of a strip for their labels; none when the strip is narrower than
// 240 px or the tabs do not fit.
std::vector<ostrel::winsys::Rect> layout_strip_tabs(const ostrel::winsys::Rect& strip,
                                                    const std::vector<std::string>& labels);

// The hot rectangle under (x, y); none over no interactive element.
std::optional<ostrel::winsys::Rect> chrome_hover_rect(const ChromeLayoutSnapshot& snapshot, std::int32_t x,
                                                      std::int32_t y);

}  // namespace orvane::windows
