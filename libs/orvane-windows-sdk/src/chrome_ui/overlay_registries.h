#pragma once
// The registries of the chrome's caption and tab-bar overlay windows of each
// host window, their teardown and sweep, the caption metrics, and the
// subclass procedure of the caption overlay's accessible buttons.
//
// Threads: a host's caption controls and tab-bar overlay are records of its
// HostWindow (host/window_host.h) and may be read and written from any
// thread; destroying and subclassing windows happens on the host window's
// thread.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <ostrel/winsys/types.h>


namespace orvane::windows {

class HostWindow;

// ---- caption controls: host -> the caption overlay and its three buttons

struct CaptionControls {
    ostrel::winsys::Hwnd overlay = ostrel::winsys::Hwnd::Null;
    std::array<ostrel::winsys::Hwnd, 3> buttons{};  // minimise, maximise or restore, close
    friend bool operator==(const CaptionControls&, const CaptionControls&) = default;
};

void register_caption_controls(HostWindow& host, CaptionControls controls);
std::optional<CaptionControls> caption_controls(HostWindow& host);
// For callers outside the host's procedure: the host is found once.
std::optional<CaptionControls> caption_controls(ostrel::winsys::Hwnd host);
// Drops the host's entry and destroys each of its windows that still exists.
void destroy_caption_controls(HostWindow& host);
void destroy_caption_controls(ostrel::winsys::Hwnd host);

// ---- tab-bar overlays: host -> the tab bar's rectangle and its overlay

struct TabBarOverlayEntry {
    ostrel::winsys::Rect rect;  // the tab bar in the host's client pixels
    ostrel::winsys::Hwnd overlay = ostrel::winsys::Hwnd::Null;
    friend bool operator==(const TabBarOverlayEntry&, const TabBarOverlayEntry&) = default;
};

void register_tab_bar_overlay(HostWindow& host, TabBarOverlayEntry entry);
std::optional<TabBarOverlayEntry> tab_bar_overlay(HostWindow& host);
std::optional<TabBarOverlayEntry> tab_bar_overlay(ostrel::winsys::Hwnd host);
// The host and entry whose overlay is `overlay`.
std::optional<std::pair<ostrel::winsys::Hwnd, TabBarOverlayEntry>> tab_bar_overlay_of(ostrel::winsys::Hwnd overlay);
// Drops the host's entry, destroys its overlay, then sweeps for the host.
void destroy_tab_bar_overlays(HostWindow& host);
void destroy_tab_bar_overlays(ostrel::winsys::Hwnd host);
// Destroys every tab-bar overlay of this process (but `keep`) owned by
// `owner`, and every one whose owner is missing or gone.
void sweep_tab_bar_overlays(ostrel::winsys::Hwnd owner, ostrel::winsys::Hwnd keep);

// ---- caption metrics

// round(max(dpi, 96) × 28 / 96): never below 28 pixels.
std::int32_t caption_height(ostrel::winsys::Hwnd window);

struct CaptionButtonRects {
    std::int32_t width = 0;
    std::array<ostrel::winsys::Rect, 3> buttons{};  // minimise, maximise or restore, close
};
// Three buttons at the caption's right edge, each 46 px wide per 28 px of height.
CaptionButtonRects caption_button_rects(const ostrel::winsys::Rect& caption);

// ---- the caption buttons' subclass

// Makes `button` (a "BUTTON" child of the caption overlay) act as caption
// button `number` (1 minimise, 2 maximise or restore, 3 close) on BM_CLICK.
void subclass_caption_button(ostrel::winsys::Hwnd button, std::uintptr_t number);
std::intptr_t caption_button_proc(ostrel::winsys::Hwnd button, std::uint32_t msg, std::uintptr_t wparam,
                                  std::intptr_t lparam);

}  // namespace orvane::windows
