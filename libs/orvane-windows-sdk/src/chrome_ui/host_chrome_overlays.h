#pragma once
// Keeps the small owned windows of a host window in step with it, after each
// layout pass and whenever the host is shown, hidden, moved or resized: the
// transparent tab-bar overlay of an immersive bottom tab bar, the full-chrome
// caption with its three accessible caption buttons, and the re-placing of the
// tab-bar overflow sheet. (The layout pass places each surface itself:
// sync_webview_into_window, placement.h.)
//
// Threads: the host window's thread. The registries (overlay_registries.h)
// are locked for one lookup or update; no lock is held across a window call.
#include <optional>
#include <string_view>

#include <ostrel/winsys/types.h>


namespace orvane::windows {

class HostWindow;

// Failures of window calls are swallowed; each step does nothing then.
void sync_host_chrome_overlays(HostWindow& host, std::optional<std::string_view> owner_key);

// The layout pass's overlay synchroniser. Once at start-up.
void install_host_chrome_overlays();

}  // namespace orvane::windows
