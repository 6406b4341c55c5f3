#pragma once
// Applying a downloaded update of the host itself. Nothing of the running
// program is replaced here: the package's digest is checked, the package is
// extracted (every name checked first) into a staging folder of the update
// work folder, the staged update is remembered and the update card offered.
// Once the user confirms, `launch_staged_update` starts the host's own
// executable in its helper mode and asks the host to exit; the helper swaps
// the staged build in beside the install and starts it.
//
// Threads: `apply_host_update` blocks its caller (it extracts the package);
// the staged-update slot is a process-wide lock.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/platform/windows_app_config.h"

namespace orvane::platform {

// The update work folder: "Orvane/app_updates" in the cache folder.
std::filesystem::path update_work_dir(const WindowsAppConfig& config);

struct StagedUpdate {
    std::filesystem::path helper_program;        // our own executable
    std::vector<std::string> helper_arguments;   // its helper mode's arguments
    std::filesystem::path log_path;              // the helper's output, appended
};

// Stages `package` (a zip of the install folder, or an already expanded
// folder) for the running executable and offers it. `expected_sha256` is the
// digest of the offer whose signed manifest the caller verified; a package
// that does not match (or an empty digest) is refused before anything is
// staged. `description` is the verified update description (JSON).
std::expected<void, PlatformError> apply_host_update(const WindowsAppConfig& config,
                                                     const std::filesystem::path& package,
                                                     std::string_view description,
                                                     std::string_view expected_sha256);
// The same for an executable other than the running one (tests).
std::expected<void, PlatformError> apply_host_update_for(const WindowsAppConfig& config,
                                                         const std::filesystem::path& package,
                                                         std::string_view description,
                                                         std::string_view expected_sha256,
                                                         const std::filesystem::path& executable, pid_t host_pid);

// The card's confirmation: takes the staged update, starts its helper in a
// session of its own and asks the host to exit. False (nothing started) when
// nothing is staged; when the helper cannot start, the staged update is put
// back for a later confirmation.
bool launch_staged_update();
// The staged update, if any (a copy).
std::optional<StagedUpdate> staged_update();

// No package identity: not run from a Flatpak or a Snap.
bool is_unpackaged();
// Run from a store's package (a Flatpak or a Snap).
bool is_store_package();
// Opens a store listing with the system's handler; logs and gives false on failure.
bool open_store_listing_url(std::string_view url);
// The description's `storeUrl`, trimmed, when it is a non-empty string.
std::optional<std::string> store_url_from_description(std::string_view description);

}  // namespace orvane::platform
