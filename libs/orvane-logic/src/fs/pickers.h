#pragma once
// ov.pickFile and ov.pickDirectory: the person picks one file or one folder in
// the system file dialog; the script receives {status: "ok", uri, name} with
// an ov:// URI (the app's own files by their URI, anything else through a
// read-only transient grant "ov://temp/<uuid>"), or {status: "canceled"}.
//
// The options are converted at the call (failures throw); the rest runs as a
// task of the worker, which stays free while the dialog is open on its own
// thread. Rejections: the start folder's resolution errors (before any dialog
// opens), the dialog's platform errors (1005), the payload checks (1005
// "pickFile invalid payload: ...", "pickDirectory invalid payload: ...",
// "pickDirectory returned an empty path", "pickDirectory returned an
// inaccessible path: <path>"), 6000 for a platform directory reference.
//
// Threads: the worker of the calling context.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vesk/context.h>

#include "orvane/logic/api_error.h"
#include "records/file_picking.h"

namespace orvane::logic::fs {

// None when the person canceled.
using PickedFiles = std::optional<std::vector<records::PickedFile>>;
using PickDone = std::move_only_function<void(std::expected<PickedFiles, ApiError>)>;

// The routine of ov.pickFile (multiple false) and ov.pickFiles (multiple
// true): resolves the start folder, offers the usable filters, shows the
// dialog and maps the chosen paths. `done` runs on the worker, once.
void pick_with_dialog(const vesk::Context& context, std::vector<records::FileFilter> filters,
                      std::optional<std::string> default_path, bool multiple, PickDone done);

// Extensions trimmed, stripped of leading dots and lower-cased; empty ones
// and filters left without any are dropped.
std::vector<records::FileFilter> usable_filters(std::vector<records::FileFilter> filters);

// Registers "pickFile", "pickFiles" (several files: {status: "ok", files:
// [{uri, name}]} or {status: "canceled"}) and "pickDirectory"; once.
void register_picker_operations();

}  // namespace orvane::logic::fs
