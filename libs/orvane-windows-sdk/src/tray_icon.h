#pragma once
// The tray item: a StatusNotifierItem with a dbusmenu menu on the session bus,
// registered with the desktop's StatusNotifierWatcher. At most one exists.
//
// The item's owner is a message-only window ("OrvaneTrayIconHost") of the main
// thread: the desktop's clicks arrive there as the tray callback message and
// reach the installed tray event handler (orvane/windows/tray.h). The D-Bus
// side runs on a thread of its own ("orvane-tray") with its own main context.
//
// Threads: create and remove on the main thread; queries from any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/winsys/image.h>

#include "launch_config.h"

namespace orvane::windows {

inline constexpr std::uint32_t kTrayCallbackMessage = 0x85B1;  // WM_APP + 0x5B1
inline constexpr std::size_t kTrayTooltipUnits = 127;

// Who the item says it is: the cleaned app id and the product name.
struct TrayIdentity {
    std::string item_id;
    std::string title;
};

// Creates the item for `activator`, replacing an existing one. The icon is the
// first that loads: the activator's, the app icon file, the app's own icon
// image. Failures (the start logs them as a warning and goes on):
// "failed to create tray window: {error}", "no usable tray icon handle",
// "no session bus: {error}", "no StatusNotifierWatcher on the session bus",
// "StatusNotifierWatcher refused the item: {error}".
std::expected<void, std::string> create_tray_icon(const TrayActivator& activator, const TrayIdentity& identity,
                                                  const std::optional<std::filesystem::path>& app_icon_file,
                                                  const std::optional<ostrel::winsys::Image>& app_icon);

// Takes the item off the bus and destroys its owner window; nothing without one.
void remove_tray_icon();

bool tray_icon_present();

// The first code points of `text` (invalid UTF-8 replaced) that fit in
// `max_units` UTF-16 code units; a character is never split.
std::string cut_to_utf16_units(std::string_view text, std::size_t max_units);

// 8-bit straight RGBA pixels.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// For a dark panel: when the pixels with alpha of at least 32 have a mean
// brightness ((3R + 6G + B) / 10) of at most 140, the colour of every pixel with
// alpha of at least 16 is inverted (alpha kept), so a dark icon shows light.
void invert_for_dark_panel(std::vector<Rgba>& pixels);

// A 32 × 32 tray icon from an image file (raster or SVG), inverted for a dark
// panel when the desktop prefers dark or cannot say; none when it cannot be loaded.
std::optional<ostrel::winsys::Image> tray_icon_from_file(const std::filesystem::path& path, bool light_panel);

}  // namespace orvane::windows
