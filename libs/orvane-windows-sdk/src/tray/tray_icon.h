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

#include "host/launch_config.h"

namespace orvane::windows {

inline constexpr std::uint32_t kTrayCallbackMessage = 0x85B1;  // WM_APP + 0x5B1
inline constexpr std::size_t kTrayTooltipUnits = 127;
// The separator under the update entry: every menu entry needs an id of its own.
inline constexpr std::uint32_t kTrayUpdateSeparator = 0x7003;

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
// Ends and joins the tray's D-Bus thread once what was queued on it has run;
// a later tray call starts it again. Nothing when it is not running.
void stop_tray_thread();
// The activator the item was created for; none without an item.
std::optional<TrayActivator> current_tray_activator();

// ---- the tray menu and flags ------------------------------------------------------

// One item of a mini-app's tray menu.
struct TrayMenuItem {
    std::string label;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// Replaces the tray menu with the items of a JSON array (objects with
// "label", "enabled", "checked", or "separator": true); anything but an array
// clears it.
void set_tray_menu_from_json(std::string_view json);
std::vector<TrayMenuItem> tray_menu_items();
// Whether a left click goes to the mini-app ("ov.tray.click") instead of the activator.
void set_tray_click_to_app(bool to_app);
bool tray_click_to_app();
// Set by the update notice, never cleared; `store` tells the menu's update label.
bool tray_update_pending();
bool tray_update_is_store();

// An entry of the menu the desktop shows: its id, as chosen entries come back.
struct TrayMenuEntry {
    std::uint32_t id = 0;
    std::string label;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    friend bool operator==(const TrayMenuEntry&, const TrayMenuEntry&) = default;
};
// The update entry and a separator when an update is pending; the items
// (ids 1, 2, ... in order, separators counted); "Quit" (kTrayQuitItem) when
// there are no items. No entries at all, so no menu, when there are no items
// and the dock icon is shown.
std::vector<TrayMenuEntry> tray_menu_entries(const std::vector<TrayMenuItem>& items, bool hide_dock_icon,
                                             bool update_pending, bool store_update, bool chinese);
// The menu now: the stored items and flags, the user's locale.
std::vector<TrayMenuEntry> current_tray_menu_entries();

// A locale name (such as "zh-TW") in any letter case beginning with "zh".
bool user_locale_is_chinese(std::string_view locale_name);

// ---- update notices ---------------------------------------------------------------

struct TrayUpdateTexts {
    std::string title;
    std::string text;
    std::string tooltip_suffix;
    friend bool operator==(const TrayUpdateTexts&, const TrayUpdateTexts&) = default;
};
TrayUpdateTexts tray_update_texts(bool store_update, bool chinese);

// The host update service's notice: outside tray mode (hideDockIcon unset)
// false and nothing else. Otherwise the update is marked pending and, when the
// item exists, a notification is shown (org.freedesktop.Notifications; its
// click comes back as TrayEvent::BalloonClick) and the tooltip gains the
// suffix; true.
bool show_tray_update_notice(bool store_update);

bool tray_icon_present();

// True once, at the first ask after the app asked for a tray icon (and did
// not remove it since) that the session could not show (no session bus, or no StatusNotifierWatcher on it):
// the close that would have hidden the window says so on screen instead, and
// the next close quits as a window without a tray does.
bool take_tray_absence_notice();
struct TrayAbsenceTexts {
    std::string title;
    std::string message;
    friend bool operator==(const TrayAbsenceTexts&, const TrayAbsenceTexts&) = default;
};
TrayAbsenceTexts tray_absence_texts(bool chinese);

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
