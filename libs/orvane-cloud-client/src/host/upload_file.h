#pragma once
// Where a cloud upload may read from: a mini-app only inside its own four
// folders (the bundle, user data, user cache, session temp), the command-line
// worker anything it can name.
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "ostrel/cloud/host_adapter.h"

namespace ostrel::cloud {

// E_PERMISSION_DENIED "Cloud upload filePath must stay inside the ovapp sandbox.".
ApiError upload_outside_sandbox_error();

// `roots` in order: bundle, user data (relative paths are taken against it),
// user cache, temp. ov:// URIs, absolute paths and texts with ":" go through
// `resolve`; a relative path may not climb ("..") or carry a root. The check
// runs on the opened file's real path.
CloudResult<UploadFile> resolve_app_upload_file(std::string_view input, std::span<const std::filesystem::path> roots,
                                                const std::function<CloudResult<std::filesystem::path>(std::string_view)>& resolve);
// Absolute, or against the current folder.
CloudResult<UploadFile> resolve_worker_upload_file(std::string_view input);

}  // namespace ostrel::cloud
