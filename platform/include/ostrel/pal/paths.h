#pragma once
// Per-user folders the host keeps its state in and saves downloads to.
#include <filesystem>
#include <optional>

#include "ostrel/pal/environment.h"

namespace ostrel::pal {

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

// The user's download folder: what `xdg-user-dir DOWNLOAD` prints when it runs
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
