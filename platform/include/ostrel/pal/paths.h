#pragma once
// Per-user folders the host keeps its state in and saves downloads to.
#include <filesystem>
#include <optional>
#include <string_view>

#include "ostrel/pal/environment.h"

namespace ostrel::pal {

// Names the whole state folder of an isolated or throw-away run: when set and
// not empty, the host's state, desktop files and downloads go under it.
inline constexpr std::string_view kStateRootVariable = "ORVANE_STATE_ROOT";

// $ORVANE_STATE_ROOT when set and not empty (unchanged), else nothing.
std::optional<std::filesystem::path> state_root_override(const EnvLookup& env);

// The user's home folder: $HOME when set and not empty, else the home folder of
// the user's account entry. Nothing when neither is known.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env);

// The base of the per-user state: $XDG_DATA_HOME when it is an absolute path,
// else "<home>/.local/share" (relative values are ignored, as the XDG base
// directory rules ask). Nothing when no home folder is known.
// The folder is not created. Thread safety as for `env`; the overload without
// one reads the process environment.
std::optional<std::filesystem::path> xdg_data_home(const EnvLookup& env);
std::optional<std::filesystem::path> xdg_data_home();

// Where the host writes its desktop entries and icons (the "applications" and
// "icons" folders): under a state root its folder "desktop", which no desktop
// reads (the autostart entry goes there too), so an isolated run shows nothing
// there; else xdg_data_home(). Nothing when neither is known. Not created.
std::optional<std::filesystem::path> desktop_data_home(const EnvLookup& env);
std::optional<std::filesystem::path> desktop_data_home();

// The user's download folder: under a state root its folder "Downloads"
// (nothing asked); else what `xdg-user-dir DOWNLOAD` prints when it runs
// (found on PATH, started without a shell, with the process environment) and
// prints an absolute path other than the home folder (which the user-dirs file
// uses for "not set"); else "<home>/Downloads". Nothing when the program
// gives no answer and no home folder is known. The folder is not created.
// Blocks until the program ends; call it from start-up code or a blocking pool.
std::optional<std::filesystem::path> downloads_dir();

// The executable users start, which other programs and later runs are pointed
// at: the launcher named by set_launcher_executable when the launcher made this
// process the host, else this process's own file (/proc/self/exe). Empty when
// neither can be read. Thread safety: any, once start-up has recorded the launcher.
std::filesystem::path launcher_executable();

// Records the launcher's path; start-up calls it once, before other threads run.
void set_launcher_executable(std::filesystem::path path);

}  // namespace ostrel::pal
