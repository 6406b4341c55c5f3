#pragma once
// The launch: the last step of the app start. It reads ui.json's launch
// section, fixes the home control mini-app (the one whose surfaces the host
// shows as its main content), records the declared native asides and main
// surfaces, then opens the first surface (or the tray float, or starts the
// home mini-app's logic). Every failure ends the start; steps already done stay.
//
// Threads: the main thread, once, at the end of the start.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/launch_config.h"
#include "orvane/host/host_errors.h"
#include "orvane/windows/host_backend.h"

namespace orvane::windows {

// The mini-app that owns the host's declared surfaces when `app.json` names no home.
inline constexpr std::string_view kHostSurfaceOwnerId = "app.orvane.host-surface-owner";

std::expected<void, host::AppStartError> apply_launch(const std::filesystem::path& asset_dir,
                                                      const std::optional<std::string>& home_id);

// After `window` was shown (its thread): when it is the main window, the
// launch's work that waited for its first show runs.
void main_window_shown(WindowHandle window);

// What the launch recorded (any thread).
std::optional<std::string> home_control_app_id();
std::vector<chrome::HostSurfaceDeclaration> declared_main_surfaces();
std::vector<NativeAside> declared_native_asides();

}  // namespace orvane::windows
