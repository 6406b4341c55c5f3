#pragma once
// The shared store of the icons apps choose for themselves: files in
// display_icons_dir() named by the `icon_file` of `app_display` rows. The
// writers (the app-display call and uninstall) hold the store's lock while
// they change a row, then delete the icon file the change left behind unless
// another row still names it.
//
// Threads: blocking file and database work; any thread but a script worker.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

inline constexpr std::size_t kMaxDisplayIconBytes = 1048576;

// InvalidParameter "icon must be at most 1048576 bytes".
OvAppError icon_too_large_error();

// The process-wide lock of the icon directory and the `app_display` table.
std::unique_lock<std::mutex> lock_display_icon_store();

// The icon file names the `app_display` rows reference. A row that does not
// read is skipped (it protects nothing). Errors: metadata_database's; Runtime
// "metadata database {context} failed: {error}" with "begin read
// transaction", "open app display table", "iterate app display records".
std::expected<std::set<std::string>, OvAppError> read_app_display_records();

// Deletes each candidate the set does not hold, inside `icon_dir` only: a
// candidate that is not one safe path component is never touched, and a link
// is removed as a link. Failures are ignored (a missing file is fine).
void remove_unreferenced_display_icons(const std::filesystem::path& icon_dir, std::span<const std::string> candidates,
                                       const std::set<std::string>& referenced);

}  // namespace orvane::ovapp
