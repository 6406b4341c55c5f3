#pragma once
// Output files of video operations (compressVideo, extractVideoThumbnail),
// whose bytes a platform video runtime writes outside the worker: where the
// output goes and that it is not the source, before the job; after it, that
// the file the runtime reports is the expected one, a regular file inside
// the app's managed storage reached through no link, and within that
// storage's limits.
//
// Texts (<label> is the operation's script name):
//   1002 "<label> outputPath must not target a symlink"
//   1002 "<label> outputPath must target a regular file"
//   1005 "<label> failed to inspect outputPath: <e>"
//   1005 "Failed to prepare directory <folder>: <e>"
//   1002 "<label> outputPath must be different from source path"
//   1005 "video runtime returned unexpected output path: expected <p>, got <q>"
//   1005 "video runtime output is missing or unreadable at <p>: <e>"
//   1005 "video runtime output is not a regular file: <p>"
//   1005 "failed to resolve video output path: <e>"
//   1005 "video output path is outside its storage root"
//   1005 "failed to inspect video output ancestor <p>: <e>"
//   1005 "video output path must not pass through a symlink: <p>"
//   1005 "video output path is outside Orvane-managed storage"
//   1002 the storage-limit code text (the file is deleted)
// plus the path rules of script_paths.h for a given outputPath.
//
// Threads: the worker of the calling context.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/logic/api_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::fs {

// The text itself when it is an ov:// URI (the output is reported as the
// script gave it); else none.
std::optional<std::string> ov_uri_output_text(const std::optional<std::string>& text);

std::expected<std::filesystem::path, ApiError> resolve_given_output_path(const ovapp::OvApp& app, std::string_view text,
                                                                         std::string_view label);

// <folder>/<prefix>_<unix ms>_<counter>.<extension>; the folder is created.
std::expected<std::filesystem::path, ApiError> default_video_output_path(const std::filesystem::path& folder,
                                                                         std::string_view prefix,
                                                                         std::string_view extension,
                                                                         std::atomic<std::uint64_t>& counter);

// Equal comparison forms (ASCII case ignored), or one file by device and
// inode, refuse the output.
std::expected<void, ApiError> check_output_differs_from_source(const std::filesystem::path& source,
                                                               const std::filesystem::path& output,
                                                               std::string_view label);

std::expected<void, ApiError> check_video_runtime_output(const ovapp::OvApp& app, const std::filesystem::path& expected,
                                                         const std::filesystem::path& returned);

}  // namespace orvane::logic::fs
