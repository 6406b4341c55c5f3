#pragma once
// Starting the program when the user signs in: one XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/<cleaned app id>.desktop", whose Exec line
// names the program to launch (quoted by the desktop entry rules, no
// arguments). The entry counts as on when it exists, is not Hidden=true and
// its Exec line is exactly the one this program would write.
//
// Threads: blocking file work; run on the blocking pool.
#include <expected>
#include <filesystem>
#include <string>

#include "orvane/base/platform_error.h"
#include "orvane/platform/windows_app_config.h"
#include "ostrel/pal/environment.h"

namespace orvane::platform {

// The entry's file name: the program's identity (sanitize_id_part of
// app_user_model_id) with every character other than ASCII letters, digits,
// ".", "_" and "-" as "-", then ".desktop"; one path component always.
std::string autostart_entry_name(const WindowsAppConfig& config);

// The autostart folder: under a state root (ostrel::pal::desktop_data_home)
// "<state root>/desktop/autostart", which no session starts; else
// $XDG_CONFIG_HOME when absolute, else "<home>/.config", then "autostart".
// Platform "cannot find the autostart folder: no home folder" when neither is known.
std::expected<std::filesystem::path, PlatformError> autostart_dir(const ostrel::pal::EnvLookup& env);

// The program to launch (toast_activator_executable: the running one, or a
// portable build's ORVANE_PORTABLE_EXECUTABLE). Platform "cannot resolve app
// executable: <text>" when it cannot be found, is not UTF-8 or holds a
// control character (no Exec line could name it).
std::expected<std::filesystem::path, PlatformError> resolve_launch_executable(const std::filesystem::path& running,
                                                                              const ostrel::pal::EnvLookup& env);

// The Exec value for `executable`, as written in the entry.
std::string autostart_exec_value(const std::filesystem::path& executable);
// The whole entry.
std::string autostart_entry_text(std::string_view name, const std::filesystem::path& executable);

// Whether the entry at `entry` starts `executable`; a missing or unreadable
// entry is off.
bool autostart_entry_enabled(const std::filesystem::path& entry, const std::filesystem::path& executable);

// Writes the entry atomically (folder created): Platform "cannot write
// autostart entry: <path>: <error>".
std::expected<void, PlatformError> write_autostart_entry(const std::filesystem::path& entry, std::string_view name,
                                                         const std::filesystem::path& executable);
// Removes the entry; a missing one is success. Platform "cannot delete
// autostart entry: <path>: <error>".
std::expected<void, PlatformError> remove_autostart_entry(const std::filesystem::path& entry);

// The two jobs of the script functions, for the installed configuration, the
// running executable and the process environment.
std::expected<bool, PlatformError> autostart_enabled();
std::expected<void, PlatformError> set_autostart_enabled(bool enabled);

}  // namespace orvane::platform
