#pragma once
// What the file pickers hand back to a script: the `filters` entries of the
// picker options, and each chosen entry mapped to a path the script may use
// (an ov:// URL of the app's own files, a granted platform URI, or the ov://
// URL of a temporary grant) with the name to show.
//
// Threads: the worker of the picker call; the grant tables are process-wide.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::records {

struct FileFilter {
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> extensions;
};
// Both fields optional; the record reader's failures ("Failed to convert
// field 'extensions': ...").
std::expected<FileFilter, ApiError> read_file_filter(const vesk::Value& object);

// One entry as the dialog returned it.
struct ChosenEntry {
    std::string path;
    std::optional<std::string> name;
};
struct PickedFile {
    std::string path;  // what the script uses
    std::string name;  // what it shows
    friend bool operator==(const PickedFile&, const PickedFile&) = default;
};
// Each entry in order; the first failing entry ends the mapping and nothing is
// handed back. Errors: 1005 "pickFile returned an empty path", "pickFile
// failed to grant file access: <error>", "pickFile returned an inaccessible
// path: <path>"; a refused grant of a path beginning with "/" by the
// OvAppError mapping.
std::expected<std::vector<PickedFile>, ApiError> map_picked_files(const ovapp::OvApp& app,
                                                                  std::span<const ChosenEntry> entries);

// A "content:", "datashare:" or "file:" text (scheme in any ASCII case).
bool is_local_scheme_uri(std::string_view text);
// The sanitised dialog name, else the sanitised path, else "file".
std::string display_file_name(const std::optional<std::string>& name, std::string_view path);
// The last segment without invisible or control characters and ':', trimmed
// and cut to 255 bytes; none for "", "." and "..".
std::optional<std::string> sanitize_file_name(std::string_view text);

}  // namespace orvane::logic::records
