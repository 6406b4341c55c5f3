#pragma once
// The system file dialog: the desktop portal's file chooser, reached over the
// session bus, kept above its owner: the window of the surface that asked
// (owner_key, a webtag) when it is shown, else the program's largest visible
// window, else none. The owner goes to the portal as "x11:<hex id>" and to
// zenity as --attach where that zenity takes it.
//
// pick_paths runs one prepared dialog on a short-lived thread of its own,
// "ov-file-dialog", with its own main context, and hands the outcome to
// `deliver` exactly once: the chosen paths, canceled, or a PlatformError
// ("failed to start file dialog: <error>" when no thread could be started,
// "file dialog thread exited" when the thread ended without an answer,
// "system file dialog failed: <error>" when the bus, the portal or the
// dialog failed). The portal answers with file:// URIs; they are decoded to
// local paths by local_path_from_uri, and a URI naming another host fails
// the dialog. Cancel is not an error. A single-file dialog gives at most one
// path. A start folder that does not exist is logged and left out.
//
// Without a session bus, or with no portal on it, zenity's chooser (found on
// PATH) stands in, in the same mode, title, start folder and filters; when it
// cannot start either, the error is kNoFileChooser, and a failure of its own
// is "the file chooser (zenity) failed: <its first line of errors>".
//
// Threads: pick_paths returns at once; `deliver` runs on the dialog thread
// (or on the caller's when the thread could not start). Nothing is joined.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

inline constexpr std::string_view kNoFileChooser =
    "No file chooser is available: this desktop runs no file chooser portal and zenity is not installed";

enum class FileDialogMode : std::uint8_t { Single = 0, Multiple = 1, Folder = 2 };

struct FileDialogFilter {
    std::optional<std::string> name;
    std::vector<std::string> extensions;
};

struct FileDialogRequest {
    std::vector<FileDialogFilter> filters;
    std::optional<std::string> title;
    std::optional<std::string> start_folder;
    std::optional<std::string> owner_key;
    FileDialogMode mode = FileDialogMode::Single;
};

// A request ready for the dialog: every filter named ("Files" for none).
struct FileDialogJob {
    struct Filter {
        std::string name;
        std::vector<std::string> extensions;
        friend bool operator==(const Filter&, const Filter&) = default;
    };
    std::vector<Filter> filters;
    std::optional<std::string> title;
    std::optional<std::string> start_folder;
    std::optional<std::string> owner_key;
    FileDialogMode mode = FileDialogMode::Single;
    // The owner's X11 window; 0 for none. pick_paths finds it from owner_key
    // when it is 0.
    std::uint32_t owner_window = 0;
};
FileDialogJob prepare_file_dialog(const FileDialogRequest& request);

// The dialog's answer: the chosen local paths, or none when canceled.
using DialogPaths = std::optional<std::vector<std::string>>;

// Shows the dialog and blocks until it closes (on the calling thread).
std::expected<DialogPaths, PlatformError> pick_files(const FileDialogJob& job);

// One chosen entry: its path and its last component (none for the root),
// both as UTF-8 with bad sequences replaced, the name cut to 255 bytes.
struct PickedPath {
    std::string path;
    std::optional<std::string> name;
    friend bool operator==(const PickedPath&, const PickedPath&) = default;
};
PickedPath picked_path(std::string_view path);

// The local path of a "file://" URI or of a plain path: trimmed; without
// the exact prefix "file://" the text is the path; "file:///p" and
// "file://localhost/p" give "/p", percent-decoded (a "%" not followed by two
// hexadecimal digits stays), invalid UTF-8 replaced. Errors:
// InvalidParameter "file uri is empty", "file uri has no path: {uri}",
// "file uri names another host: {uri}".
std::expected<std::string, PlatformError> local_path_from_uri(std::string_view uri);

using PickOutcome = std::expected<std::optional<std::vector<PickedPath>>, PlatformError>;
void pick_paths(FileDialogJob job, std::move_only_function<void(PickOutcome)> deliver);

// Replaces the dialog that pick_paths shows (for tests of its callers); an
// empty function restores the system dialog.
using FileDialogRunner = std::function<std::expected<DialogPaths, PlatformError>(const FileDialogJob&)>;
void set_file_dialog_runner_for_tests(FileDialogRunner runner);

}  // namespace orvane::platform
