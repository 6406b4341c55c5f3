#pragma once
// The second pass of a window layout: repaint exactly the chrome regions whose
// content or geometry changed since the window's previous layout. Each window
// keeps a snapshot of its last layout, client rectangle and chrome record, as
// a record of its HostWindow (host/window_host.h).
#include <memory>
#include <optional>
#include <vector>

#include <ostrel/winsys/types.h>

#include <orvane/windows/host_backend.h>

#include "host/message_window.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows {

struct ChromeSnapshot {
    std::optional<chrome::WindowLayout> layout;
    ostrel::winsys::Rect client;
    // The shell runtime's record the chrome was drawn from (the owner's sink).
    std::shared_ptr<const chrome::ShellWindowRecord> record;
};

// The regions to repaint going from `before` (none for a window's first
// layout) to `now`. `primary_without_layout` is the primary surface's
// rectangle when `now` has no layout. Pure, at the thread's DPI scale.
std::vector<ostrel::winsys::Rect> chrome_repaint_regions(const ChromeSnapshot* before, const ChromeSnapshot& now,
                                                         const ostrel::winsys::Rect& primary_without_layout);

// On the window's thread, right after run_window_layout_pass.
void layout_host_window(WindowHandle window);
// The same from inside the window's procedure, at the caller's DPI scope.
void layout_host_window(const MessageWindow& window);
// The window's title follows what it shows: a browser tab's title while its
// owner key is a tab, the title it had before once it shows none (unless it
// was retitled meanwhile). Run by each layout, so every change of the owner
// key is followed, however the window came to show it.
void follow_shown_title(const MessageWindow& window);
// Forgets the window's snapshot (the window is going away).
void forget_chrome_snapshot(HostWindow& window);

// Normalises the rectangle and invalidates it (no erase) when it is not empty.
void invalidate_rect(WindowHandle window, ostrel::winsys::Rect rect);
// Invalidates the whole client area and repaints at once.
void invalidate_and_update_window(WindowHandle window);

}  // namespace orvane::windows
