#pragma once
// The commands of the browser's internal downloads page over the transfer
// layer's downloads store of the app data directory: the list, the settings,
// the change stream, and opening, pausing and retrying one download.
//
// Threads: any; the request commands block on the store (and downloads.open
// on the opener, off its thread, until it ends or the caller cancels).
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

}  // namespace orvane::browser_shell
