#pragma once
// Task control of downloads: the process-wide registry from a task id to the
// control channel of its running download, and pause and cancel by task id.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "orvane/messaging/channel.h"
#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

enum class DownloadControl : std::uint8_t { Running = 0, Paused = 1, Canceled = 2 };

// The receiving side of a task's control channel, held by the running download.
// Dropping it leaves the registry entry without a receiver: sends to it are
// then not delivered.
struct DownloadControlReceiver {
    messaging::WatchReceiver<DownloadControl> watch;
    std::shared_ptr<void> alive;
};

// Creates the task's channel (at Running), stores its sending side under the
// id (replacing an earlier one) and gives the receiving side.
DownloadControlReceiver register_download_control(const std::string& task_id);
void unregister_download_control(const std::string& task_id);

// Whether the registry holds an entry for the id.
bool is_download_task_active(const std::string& task_id);

// Sends `value` to the id's entry; false when there is none or it has no
// receiver left (nothing is stored then).
bool send_download_control(const std::string& task_id, DownloadControl value);

// Pause and cancel by task id over the downloads store in `data_dir`.
// Refusals: ResourceNotFound "download not found: {id}", UnsupportedOperation
// "download is not active", "download can no longer be paused" / "canceled".
std::expected<void, TransferError> pause_download(const std::filesystem::path& data_dir, const std::string& task_id);
std::expected<void, TransferError> cancel_download(const std::filesystem::path& data_dir, const std::string& task_id);

}  // namespace orvane::transfer
