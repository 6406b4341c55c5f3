#pragma once
// The blocking half of ov.shell.setAppDisplay: stores the chosen icon in the
// display icon store and writes the app's `app_display` row.
//
// Crash safety: an icon file is flushed, renamed into place and its folder
// flushed before the row that names it is committed, so a row never names a
// file a crash lost. Only names of the store's own form are ever deleted
// (ovapp::remove_orphaned_display_icon), whatever a row holds.
//
// Threads: a blocking-pool thread. Every run holds the store's process-wide
// lock (ovapp::lock_display_icon_store) from its first step to its last.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "orvane/ovapp/common/error.h"

namespace orvane::logic::display {

// The validated change of one field of the row.
template <class T>
struct FieldChange {
    enum class Kind : std::uint8_t { Keep, Clear, Set };
    Kind kind = Kind::Keep;
    T value{};  // Set only

    static FieldChange keep() { return {}; }
    static FieldChange clear() { return {Kind::Clear, T{}}; }
    static FieldChange set(T value) { return {Kind::Set, std::move(value)}; }
};

struct AppDisplayPatch {
    std::string app_id;
    FieldChange<std::string> name;            // trimmed, 1 to 64 characters
    FieldChange<std::filesystem::path> icon;  // a local image file
};

// Applies `patch` to the app's row; gives whether a row was written or
// deleted (false when the result equals the stored row: nothing is written
// and nothing announced). In order:
//  - no display icon store yet: Runtime "runtime not ready";
//  - stale "*.part" files of the store are deleted;
//  - the current row is read (read_app_display_record's errors);
//  - an icon to set is checked and stored, as InvalidParameter "icon file
//    not found", "icon must be a file", "icon must be at most 1048576 bytes",
//    "icon file is not readable", "icon must be a PNG, JPEG, WebP or SVG
//    image", "icon has no pixels", "icon could not be decoded: {why}", or
//    IoError with the system's text when storing fails;
//  - the row is written, or deleted when both fields end up empty, in one
//    transaction: Runtime "{step}: {store error}" with the steps "begin write
//    transaction", "open app display table", "delete app display record",
//    "write app display record", "commit app display write"; Bridge for a
//    name that does not encode;
//  - the icon file the change left unnamed is deleted (the previous one after
//    a write, the new one after a failed write), the app's cached row is
//    dropped, and after a write the change is announced
//    (ovapp::notify_app_display_changed).
std::expected<bool, ovapp::OvAppError> apply_app_display_patch(const AppDisplayPatch& patch);

}  // namespace orvane::logic::display
