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
#include "orvane/webview/callbacks.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::browser {

// The web-view host's records: what a page asks (accept values, source page,
// several files, a folder, capture) and the answer (cancelled, failed with
// the platform error's text, or the chosen entries: text holding "://" is a
// URL, anything else a path).
using FileChooserRequest = webview::FileChooserRequest;
using ChosenEntry = webview::ChosenFile;
using FileChooserResult = webview::FileChooserResult;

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

// The answer as the tab's web view takes it: "file://" URLs become paths;
// other URLs cannot be set on a file input and are left out (none left:
// cancelled).
FileChooserResult file_chooser_answer_for_webview(FileChooserResult result);

}  // namespace orvane::browser
