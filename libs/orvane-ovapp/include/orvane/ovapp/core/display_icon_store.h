#pragma once
// The shared store of the icons apps choose for themselves: files in
// display_icons_dir() named by the `icon_file` of `app_display` rows. The
// writers (the app-display call and uninstall) hold the store's lock while
// they change a row, then delete the icon file the change left behind unless
// another row still names it.
//
// Store files are named "<SHA-256 of the bytes, 64 lowercase hex digits>.<png|
// jpg|webp|svg>"; unfinished stores lie beside them as "<uuid>.part".
//
// Threads: blocking file and database work; any thread but a script worker.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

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

// Whether `name` has the form the store gives its files (see above).
bool is_display_icon_name(std::string_view name);

// Deletes `icon_dir`/`name` when `name` has the store's form and `referenced`
// does not hold it. Names of any other form (a row may hold anything) are
// never touched; a link is removed as a link. Failures are ignored.
void remove_orphaned_display_icon(const std::filesystem::path& icon_dir, std::string_view name,
                                  const std::set<std::string>& referenced);

// The window host's handler of display-row changes: (app id, changed). One at
// most; installing replaces it, null removes it.
void install_app_display_changed_handler(std::function<void(const std::string& app_id, bool changed)> handler);
// Calls the installed handler with (app id, true), copied out of the lock;
// nothing without one. Called after an app's display row was written.
void notify_app_display_changed(std::string_view app_id);

}  // namespace orvane::ovapp
