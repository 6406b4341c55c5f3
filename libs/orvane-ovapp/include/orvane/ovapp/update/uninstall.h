#pragma once
// Uninstalling a mini-app's stored records, and the background task the
// capsule menu's "uninstall" hands that work to once the app was shut down.
//
// Threads: uninstall_ovapp_records blocks on the index database (any thread
// but the UI thread); uninstall_in_background is a task for the async runtime.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/index_tables.h"

namespace orvane::ovapp {

class OvApp;

// Removes the app's files of one channel when it has an installed record
// there: the bundle directory (its `install_path`, removed only when it lies
// below the data root's "orvane/ovapps"), then its user data and user cache
// directories; then, when the record is still there, its storage file. The
// user directories and the storage file are named by the app id only when it
// is one plain path component. Nothing is removed through a link, and nothing
// outside those directories. Errors: UnsupportedOperation "cannot uninstall an
// opened app"; the installed record's read error; IoError when the bundle
// directory cannot be removed (the user directories are then kept).
std::expected<void, OvAppError> remove_ovapp_files(std::string_view app_id, ReleaseType channel);

// Removes the app's files for both channels (remove_ovapp_files, results
// dropped), then deletes the app's installed records (release, then draft, the draft one only
// when the release deletion succeeded), its registry record and the memo's
// copy, and its display record and the display cache's copy. Missing rows are
// no error. A failed registry or display deletion is logged as the warning
// "Failed to clear registry cache for {}: {}" or "Failed to clear display
// choice for {}: {}"; a failed installed deletion is dropped. The registry
// row's and the display row's icon files are removed unless another row
// still names them.
// Errors: only UnsupportedOperation "cannot uninstall an opened app" when an
// instance of the app runs opened in the manager (nothing is changed).
std::expected<void, OvAppError> uninstall_ovapp_records(const std::shared_ptr<OvApp>& app, std::string_view app_id);

// The task: makes sure the store's download directory exists, removes the
// app's records (uninstall_ovapp_records) and logs a failure as the error
// "Failed to uninstall app: {error}" with the app id. Nothing is retried or
// reported. Spawn it on the async runtime: co_spawn(executor,
// uninstall_in_background(app, app_id), asio::detached).
asio::awaitable<void> uninstall_in_background(std::shared_ptr<OvApp> app, std::string app_id);

}  // namespace orvane::ovapp
