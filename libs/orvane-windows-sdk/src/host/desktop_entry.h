#pragma once
// The host's freedesktop desktop entry. At start the host writes
// "<data>/applications/<id>.desktop" and its icon
// "<data>/icons/hicolor/256x256/apps/<id>.png" into the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), as a desktop program on Linux does,
// so that launchers and docks list it by name and icon. An isolated run
// (ORVANE_STATE_ROOT) writes them under "<state root>/desktop" instead
// (ostrel::pal::desktop_data_home). Tests point $XDG_DATA_HOME at a temporary folder.
//
// When the desktop-file id is a bus name, the entry is D-Bus activatable
// (DBusActivatable=true) and the session bus's service file for the id,
// "<data>/dbus-1/services/<id>.service", starts the same executable, which
// owns the id while it runs (register_host_activation).
//
// The files go through the atomic file writer and are written only when their
// content changes, so a start with nothing new touches no file. The icon is
// drawn only when it is missing or its source or the program has changed
// since it was drawn, which a hidden file beside it records
// (".<id>.png.source": each one's path, size and time of change).
//
// Threads: start-up code (blocks on the disk).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/thread.h"

namespace orvane::windows {

inline constexpr std::string_view kStartLog = "orvane_windows_sdk";

// The desktop-file id of an app id: each character outside A-Z, a-z, 0-9,
// ".", "_" and "-" replaced by "_". It is also the entry's StartupWMClass and
// the WM_CLASS of the host's windows, by which docks tie them to the entry.
std::string desktop_file_id(std::string_view app_id);

struct DesktopEntry {
    std::string app_id;  // named in the file by its desktop_file_id
    std::string name;                   // what launchers show
    std::filesystem::path executable;   // started without arguments
    std::optional<std::filesystem::path> icon_file;  // the app icon (SVG or raster); none: no Icon key
};

struct DesktopEntryError {
    std::filesystem::path path;  // the file or folder concerned
    std::string message;
};
// "failed to install the desktop entry <path>: <message>"
std::string to_string(const DesktopEntryError& error);

// Writes the entry (its icon, rendered at 256 pixels, and its service file)
// below `data_home`, creating the folders; an executable path with a control
// character gets no service file, and its entry is not D-Bus activatable.
// Errors: an app id with nothing left after cleaning, an executable path that
// is not UTF-8, an icon that does not load (the loader's text), a folder or
// file that cannot be written (the system error).
std::expected<void, DesktopEntryError> install_desktop_entry(const DesktopEntry& entry,
                                                             const std::filesystem::path& data_home);

// The start's step: the entry for this executable in the user's data folder,
// written on a thread of its own, which the caller joins before the host
// ends. The writing begins a second after the host's first page is on the
// screen (ten seconds after the start without one), or at once when told
// EntryStart::Now: at a first start drawing the icon takes tens of
// milliseconds of a processor, which the home page's load would otherwise
// share. A failure is not fatal: it is logged as a warning (target
// "orvane_windows_sdk") and the start goes on. Gives no thread when there is
// nothing to write, or when none could be started (then it is written here).
base::Thread install_host_desktop_entry(std::string_view app_id, std::string_view product_name,
                                        const std::optional<std::filesystem::path>& icon_file);

enum class EntryStart {
    PageShown,  // the host's first page is on the screen
    Now,        // the host ends, or something needs the entry's files
};
// Tells the entry's writing of `when`, for this start and every later one in
// this process. Any thread.
void desktop_entry_may_begin(EntryStart when);

// Has the entry written now (EntryStart::Now) and waits until the last start's
// writing has ended, at most `limit`: true once it has. True at once when no
// writing was started or it has ended. Any thread but the writer's.
bool wait_for_desktop_entry(std::chrono::milliseconds limit);

}  // namespace orvane::windows
