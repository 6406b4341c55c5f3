#pragma once
// The commands of the browser's internal downloads page over the transfer
// layer's downloads store of the app data directory: the list, the settings,
// the change stream, and opening, pausing and retrying one download.
//
// Threads: any; the request commands block on the store (and downloads.open
// on the opener, off its thread, until it ends or the caller cancels).
#include <filesystem>
#include <functional>

#include "orvane/base/platform_error.h"
#include "orvane/browser_shell/bookmarks.h"

namespace orvane::transfer {
struct TransferError;
}

namespace orvane::browser_shell {

// InvalidParameter, ResourceNotFound, UnsupportedOperation, Runtime and Io
// keep their text; Json gives Bridge "JSON Processing Error: {text}";
// Settings gives Runtime with its text.
OvAppError transfer_error_to_ovapp_error(const transfer::TransferError& error);

// downloads.list: {"downloadDir","hasActiveDownloads","downloads":[records]},
// every record reconciled at one time, newest update first, then newest
// creation, then task id (input ignored).
CommandResult list_downloads_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
// downloads.getSettings: {"downloadDir","usesDefaultDir","canChooseDirectory":false}.
CommandResult download_settings_command(const CommandContext& context, const CommandInput& input,
                                        CancelSignal cancel);
// downloads.watch: each store event as {"kind"[,"download"][,"taskId"][,"removedCount"]};
// no first message. A watcher that falls behind ends with Bridge "download
// stream lagged by {n} events"; a closed feed sends "null" and ends; a store
// that cannot be opened is the only message.
WatchReceiver watch_downloads(const CommandContext& context, const CommandInput& input, CancelSignal cancel);

// DownloadTaskIdInput {"taskId"}; a blank id fails with InvalidParameter
// "downloads.{open|pause|retry} requires taskId". Answers "null".
// open: a completed record's file to the desktop's default application (a
// regular file nothing would run, else refused); Bridge "Canceled" when the
// caller cancels first; a platform failure through platform_error_to_host_error.
// pause: the transfer layer's pause. retry: a failed, retryable, inactive
// download with a stored request, restarted in the background (a mini-app's)
// or through the browser's retry handler.
CommandResult open_download_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
CommandResult pause_download_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
CommandResult retry_download_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);

// DownloadTaskIdInput as above ("downloads.{cancel|remove|resume|reveal}
// requires taskId"); the id is looked up as given. Answers "null".
// cancel: the transfer layer's cancel of a running download.
// remove: a record that is not running leaves the store (its files stay) with
// one "removed" event; ResourceNotFound "download not found: {id}".
// resume: a paused, inactive download with a stored request, restarted in the
// background (a mini-app's) or through the browser's retry handler.
// reveal: shows the file (or its partial file, or its folder) in the file
// manager; never opens or runs it. Bridge "Canceled" when the caller cancels first.
CommandResult cancel_download_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
CommandResult remove_download_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
CommandResult resume_download_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
CommandResult reveal_download_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
// downloads.clearCompleted -> {"removed":n}: every completed record leaves the
// store in one transaction with one "cleared" event; nothing when there is none.
CommandResult clear_completed_downloads_command(const CommandContext& context, const CommandInput& input,
                                                CancelSignal cancel);

// downloads.chooseDirectory: the folder dialog ("Choose Download Folder",
// starting in the current folder); a chosen folder is stored as `downloadDir`
// in settings.json (other settings kept), a dismissed dialog changes nothing.
// downloads.resetDirectory: removes `downloadDir` (the file is always written).
// Both answer as downloads.getSettings. Errors: Bridge "Canceled"; the
// dialog's through platform_error_to_host_error; Runtime "settings error: {text}".
CommandResult choose_download_directory_command(const CommandContext& context, const CommandInput& input,
                                                CancelSignal cancel);
CommandResult reset_download_directory_command(const CommandContext& context, const CommandInput& input,
                                               CancelSignal cancel);

// Where reveal shows a download: the first of the partial file and the target
// that exists (the partial first while the download is unfinished), else the
// target's folder; the folder to open is that path when it is a folder, else
// its parent. InvalidParameter "download has no parent directory".
struct RevealTarget {
    std::filesystem::path item;    // what is selected
    std::filesystem::path folder;  // where it lies
};
std::expected<RevealTarget, OvAppError> reveal_target(const std::filesystem::path& target_path, bool finished);
// The file manager's ShowItems with the item's file:// URI over the session
// bus; without a file manager, xdg-open of the folder's file:// URI (no
// shell; the child is reaped). Fails with Platform and the system's text.
using RevealLauncher = std::function<std::expected<void, platform::PlatformError>(const RevealTarget& target)>;
void set_reveal_launcher_for_tests(RevealLauncher launcher);

}  // namespace orvane::browser_shell
