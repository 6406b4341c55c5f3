#pragma once
// What a host window's chrome draws that assistive programs must find, as the
// window's accessible items (ostrel/winsys/accessibility.h): the caption
// buttons it draws itself ("Minimize", "Maximize" or "Restore", "Close"), the
// toolbar's buttons by their tooltips' names (Back, Refresh, ...), and the
// expanded sidebar's entries (the main workspace's row and its pages, the
// rows) as list items by their titles. A press acts as a click in the item's
// middle does. The entry a person chose last (clicked, or pressed through the
// bus) is marked focused, so a reader says which one it is; a click elsewhere
// on the chrome takes the mark away.
//
// Threads: sync runs on the window's thread at each chrome paint, where the
// layout and its DPI scale are at hand; the bridge reads the items kept then
// from its own thread, and a press it asks for is posted to the window.
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <ostrel/winsys/accessibility.h>

#include <orvane/windows/chrome/chrome_frame.h>

namespace orvane::windows {

// The id of the item holding the sidebar's entries (the list, or the bottom bar's page tab list).
inline constexpr std::uint32_t kSidebarListItem = 99;

// Items a window draws, kept by the window's thread for the bridge to read; a
// press posts `press` with the item to the window's thread.
class DrawnItems final : public ostrel::winsys::AccessibleItems {
public:
    using Press = std::function<void(ostrel::winsys::Hwnd, const ostrel::winsys::AccessibleItem&)>;
    explicit DrawnItems(Press press) : press_(std::move(press)) {}

    std::vector<ostrel::winsys::AccessibleItem> items(ostrel::winsys::Hwnd window) const override;
    bool activate(ostrel::winsys::Hwnd window, std::uint32_t id) override;
    // Replaces the items (the chosen entry keeps its mark); tells the bridge when they changed.
    void update(ostrel::winsys::Hwnd window, std::vector<ostrel::winsys::AccessibleItem> items);
    // The sidebar's entry at a client point is chosen (the focus is on it
    // now), or none when no entry is there.
    void choose_at(ostrel::winsys::Hwnd window, ostrel::winsys::Point point);

private:
    void mark_chosen();  // under the lock

    Press press_;
    mutable std::mutex mutex_;
    std::vector<ostrel::winsys::AccessibleItem> items_;
    std::optional<std::uint32_t> chosen_;
};

// Keeps the items of the frame's window as the frame lays them out, telling
// the bridge when they change.
void sync_chrome_accessible_items(const chrome::ChromeFrame& frame);
// A click (or a bus press) at a client point of the chrome: a sidebar entry
// there takes the focus for assistive programs, anything else takes it away.
// Nothing while no bridge listens. Window's thread.
void note_chrome_click(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);

}  // namespace orvane::windows
