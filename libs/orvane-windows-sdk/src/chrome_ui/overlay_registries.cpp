/*
 * Stores the window handles of each host's caption controls and tab-bar overlay as records of its
 * HostWindow, and destroys those windows on request. Destroying takes the record out first, so
 * messages sent meanwhile no longer find it. Tab-bar overlays that no record names are caught by a
 * sweep over the top-level windows. The remaining code computes caption geometry and replaces the
 * window procedure of the caption buttons, so that a click acts on the host.
 */
#include "chrome_ui/overlay_registries.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_overlays.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// A host's caption controls and tab-bar overlay are records of its HostWindow.
struct OverlayTables {
    std::mutex subclass_lock;
    // One procedure serves all caption buttons, which therefore have to share the same original
    // one. Guarded by subclass_lock.
    std::optional<ws::WindowProc> replaced_button_proc;
};
std::shared_ptr<OverlayTables> tables() { return window_host()->own<OverlayTables>(); }

void destroy_if_window(ws::Hwnd window) {
    // The handle may be stale, since the window system destroys owned and child windows together
    // with their owner or parent.
    if (window != ws::Hwnd::Null && ws::is_window(window)) (void)ws::destroy_window(window);
}

}  // namespace

void register_caption_controls(HostWindow& host, CaptionControls controls) {
    // Only overwrites the record; windows named by an earlier one are not destroyed here.
    host.with<CaptionControls>([&](CaptionControls& r) { r = controls; });
}

std::optional<CaptionControls> caption_controls(HostWindow& host) { return host.copy<CaptionControls>(); }

std::optional<CaptionControls> caption_controls(ws::Hwnd host) { return window_host()->copy<CaptionControls>(host); }

void destroy_caption_controls(HostWindow& host) {
    const auto controls = host.take<CaptionControls>();
    if (!controls) return;
    // The buttons may be children of the overlay, so they go first. A second call finds no record
    // and does nothing.
    for (const auto button : controls->buttons) destroy_if_window(button);
    destroy_if_window(controls->overlay);
}

void destroy_caption_controls(ws::Hwnd host) {
    if (const auto host_window = window_host()->find(host)) destroy_caption_controls(*host_window);
}

void register_tab_bar_overlay(HostWindow& host, TabBarOverlayEntry entry) {
    host.with<TabBarOverlayEntry>([&](TabBarOverlayEntry& r) { r = entry; });
}

std::optional<TabBarOverlayEntry> tab_bar_overlay(HostWindow& host) { return host.copy<TabBarOverlayEntry>(); }

std::optional<TabBarOverlayEntry> tab_bar_overlay(ws::Hwnd host) {
    return window_host()->copy<TabBarOverlayEntry>(host);
}

std::optional<std::pair<ws::Hwnd, TabBarOverlayEntry>> tab_bar_overlay_of(ws::Hwnd overlay) {
    for (const auto& w : window_host()->windows()) {
        std::optional<TabBarOverlayEntry> found;
        w->with_existing<TabBarOverlayEntry>([&](const TabBarOverlayEntry& entry) {
            // Copied inside the callback, so the record is not referred to once with_existing
            // returns.
            if (entry.overlay == overlay) found = entry;
        });
        if (found) return std::pair{w->handle(), *found};
    }
    return std::nullopt;
}

void destroy_tab_bar_overlays(HostWindow& host) {
    if (const auto entry = host.take<TabBarOverlayEntry>()) destroy_if_window(entry->overlay);
    sweep_tab_bar_overlays(host.handle(), ws::Hwnd::Null);
}

void destroy_tab_bar_overlays(ws::Hwnd host) {
    if (const auto host_window = window_host()->find(host)) destroy_tab_bar_overlays(*host_window);
    else sweep_tab_bar_overlays(host, ws::Hwnd::Null);
}

void sweep_tab_bar_overlays(ws::Hwnd owner, ws::Hwnd keep) {
    std::vector<ws::Hwnd> doomed;
    for (const auto window : ws::top_level_windows()) {
        if (window == keep || ws::class_name(window) != kTabBarOverlayClass) continue;
        const ws::Hwnd its_owner = ws::get_window(window, ws::GW_OWNER);
        // Takes this owner's overlays and those whose owner is gone; overlays of another living
        // host stay. A null keep spares none.
        if (its_owner == owner || its_owner == ws::Hwnd::Null || !ws::is_window(its_owner)) doomed.push_back(window);
    }
    // Destroyed only after the enumeration; each handle is checked again, as an earlier
    // destruction may have taken it along.
    for (const auto window : doomed) destroy_if_window(window);
}

std::int32_t caption_height(ws::Hwnd window) {
    // A DPI of zero, as for an invalid window, counts as 96. 144 gives a caption of 42.
    const std::uint32_t dpi = std::max<std::uint32_t>(ws::dpi_for_window(window), 96);
    return std::int32_t(std::lround(double(dpi) * 28.0 / 96.0));
}

CaptionButtonRects caption_button_rects(const ws::Rect& caption) {
    // Buttons keep the proportion 46 to 28: a caption 42 high gives a width of 69.
    const float exact = std::round(float(caption.bottom - caption.top) / 28.0f * 46.0f);
    constexpr float kMax = float(std::numeric_limits<std::int32_t>::max());
    constexpr float kMin = float(std::numeric_limits<std::int32_t>::min());
    // Converting a float outside the integer range is undefined, so the ends are handled first.
    const std::int32_t w = std::isnan(exact) ? 0
                           : exact >= kMax   ? std::numeric_limits<std::int32_t>::max()
                           : exact <= kMin   ? std::numeric_limits<std::int32_t>::min()
                                             : std::int32_t(exact);
    CaptionButtonRects out{w, {}};
    const auto at = [&](std::int64_t n) {
        // The product is 64-bit so it cannot overflow. A caption from 0 to 800, 28 high, gives
        // buttons at 662, 708 and 754; one only 100 wide gives 0, 8 and 54, the first cut to 8
        // pixels.
        return std::int32_t(std::max<std::int64_t>(std::int64_t(caption.right) - std::int64_t(w) * n, caption.left));
    };
    for (std::int64_t k = 0; k < 3; ++k)
        out.buttons[std::size_t(k)] = {at(3 - k), caption.top, at(2 - k), caption.bottom};
    return out;
}

void subclass_caption_button(ws::Hwnd button, std::uintptr_t number) {
    (void)ws::set_user_data(button, number);
    auto replaced = ws::set_window_proc(button, caption_button_proc);
    if (!replaced) return;
    // Declared before the lock, so the table outlives the guard that unlocks its mutex.
    const auto t = tables();
    std::lock_guard lock(t->subclass_lock);
    // Keeps the first procedure only. Subclassing a button twice returns caption_button_proc
    // itself, and saving that would make it call itself without end.
    if (!t->replaced_button_proc) t->replaced_button_proc = std::move(*replaced);
}

std::intptr_t caption_button_proc(ws::Hwnd button, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    if (msg == ws::BM_CLICK) {
        // The standard button never acts by itself.
        const std::uintptr_t number = ws::user_data(button);
        ws::Hwnd target = ws::parent(button);
        // Buttons kept on the caption overlay act on the overlay's host, never on the overlay.
        if (target != ws::Hwnd::Null && ws::class_name(target) == kCaptionOverlayClass)
            target = ws::get_window(target, ws::GW_OWNER);
        // Button numbers 1 to 3 become caption actions 0 to 2; any other number does nothing.
        if (number >= 1 && number <= 3 && target != ws::Hwnd::Null)
            perform_caption_action(target, std::uint8_t(number - 1));
        return 0;
    }
    std::optional<ws::WindowProc> replaced;
    {
        const auto t = tables();
        std::lock_guard lock(t->subclass_lock);
        // Copied so that the lock is free during the call below, which can re-enter this
        // procedure; the mutex is not recursive.
        replaced = t->replaced_button_proc;
    }
    if (replaced) return ws::call_window_proc(*replaced, button, msg, wparam, lparam);
    return ws::def_window_proc(button, msg, wparam, lparam);
}

}  // namespace orvane::windows
