#pragma once
// The file chooser of browser tabs: a page's file input (or directory picker)
// becomes one platform dialog on a thread of its own ("ov-file-dialog"); its
// answer goes back to the page as chosen entries, a cancellation or a
// failure. A failure is also told to the browser app's logic as the app event
// "FileChooserFailed".
//
// Threads: run_file_chooser returns at once and never blocks; `done` runs on
// the dialog's thread (or the caller's when no thread could be started).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/platform/file_dialog.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::browser {

struct FileChooserRequest {
    std::vector<std::string> accept_types;  // each may hold several comma-separated items
    std::optional<std::string> source_page_url;
    bool allow_multiple = false;
    bool allow_directories = false;  // wins over allow_multiple
    bool capture = false;
};

// A chosen entry: text holding "://" is a URL, anything else a path.
struct ChosenEntry {
    std::optional<std::string> path;
    std::optional<std::string> url;
    friend bool operator==(const ChosenEntry&, const ChosenEntry&) = default;
};

struct FileChooserResult {
    enum class Kind : std::uint8_t { Cancelled, Failed, Selected };
    Kind kind = Kind::Cancelled;
    std::string error;                 // Failed: the platform error's text
    std::vector<ChosenEntry> entries;  // Selected: at least one
};

// The sorted, distinct, lower-case extensions (without dot) of the accept
// values: ".ext" and bare "ext" items, and the MIME types and families of
// the extension table; other MIME items add nothing.
std::vector<std::string> accept_type_extensions(const std::vector<std::string>& values);

// The dialog request for a chooser request: a folder, or files with one
// "Files" filter (none for an empty extension list).
platform::FileDialogRequest file_chooser_dialog_request(const FileChooserRequest& request,
                                                        std::optional<std::string> owner_key);

// The "FileChooserFailed" payload, compact JSON with its keys in order.
std::string file_chooser_failed_payload(const FileChooserRequest& request, std::string_view error);

// The chosen texts, none when cancelled, or the platform's error.
using FileDialogOutcome = std::expected<std::optional<std::vector<std::string>>, platform::PlatformError>;
using FileDialogDone = std::move_only_function<void(FileDialogOutcome)>;
// Shows a dialog and answers `done` exactly once.
using FileDialogHook = std::function<void(platform::FileDialogRequest, FileDialogDone done)>;
// Replaces the dialog the chooser shows; an empty hook restores the platform's
// own dialog (the default).
void set_file_dialog_hook(FileDialogHook hook);

// Shows the dialog on a thread "ov-file-dialog" and answers `done` once.
void run_file_dialog(platform::FileDialogRequest request, FileDialogDone done);

// Answers a page's request: the platform's dialog, owned by the browser app's
// current page window when it has one. A platform failure publishes
// "FileChooserFailed" to "app.orvane.browser" and logs one warning.
void run_file_chooser(const std::shared_ptr<ovapp::OvApp>& browser_app, FileChooserRequest request,
                      std::move_only_function<void(FileChooserResult)> done);

}  // namespace orvane::browser
