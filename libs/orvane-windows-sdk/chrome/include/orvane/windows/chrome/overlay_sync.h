#pragma once
// The window layout pass asks the chrome to keep a host window's caption and
// tab-bar overlays in step with its chrome model: created, moved, repainted
// or destroyed; with no owner key they are removed. The chrome's windows
// installs the synchroniser; until then the request does nothing.
//
// Threads: called on the host window's thread, with the window's HostWindow
// (the pass has it already); the slot has its own lock, held only to copy the
// synchroniser.
#include <functional>
#include <optional>
#include <string_view>

#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/window_host.h"

namespace orvane::windows::chrome {

using WindowOverlaySync = std::function<void(HostWindow&, std::optional<std::string_view>)>;

// Replaces the synchroniser; empty removes it.
void install_window_overlay_sync(WindowOverlaySync sync);
void sync_window_overlays(HostWindow& window, std::optional<std::string_view> owner_key);

}  // namespace orvane::windows::chrome
