#pragma once
// Light or dark: the host's appearance override, the system theme flag, and
// the questions "is the host dark now" and "is an app with this preference
// dark now". An app's scheme reaches its web views through the platform's
// apply_appearance_to_webviews (orvane/platform/webview_appearance.h).
//
// Threads: any thread. The override sits behind a process-wide reader-writer
// lock; the system flag is one byte read and written without a lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/manifest/manifest.h"

namespace orvane::ovapp {

// The user's choice for the host: 0 follow the system, 1 light, 2 dark.
enum class HostAppearanceOverride : std::uint8_t { None = 0, Light = 1, Dark = 2 };

// The override as stored (any byte; values past 2 count as dark).
std::uint8_t host_appearance_override();
// Writes the override (the settings code's setter; takes the write lock).
void write_host_appearance_override(std::uint8_t value);
inline void write_host_appearance_override(HostAppearanceOverride value) {
    write_host_appearance_override(static_cast<std::uint8_t>(value));
}

// The system's dark theme flag. The window host sets it whenever it refreshes
// its colours; false until then.
bool system_prefers_dark();
void set_system_prefers_dark(bool dark);

// Override light: false; dark (or any other non-zero value): true; none: the
// system flag while the platform handle is published (current_platform), false
// before (early start-up, command-line runs).
bool host_prefers_dark();

// An app's appearance preference (the manifest's `appearance`: 0 auto, 1 light,
// 2 dark): auto follows host_prefers_dark(), light is false, anything else true.
bool appearance_is_dark(std::uint8_t preference);
inline bool appearance_is_dark(AppearanceMode mode) { return appearance_is_dark(static_cast<std::uint8_t>(mode)); }

}  // namespace orvane::ovapp
