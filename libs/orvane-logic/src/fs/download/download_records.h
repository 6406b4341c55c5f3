#pragma once
// The records a script download shares between its job, its placement and
// the script: where it goes, what it produced and how it failed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "orvane/transfer/transfer_error.h"
#include "orvane/transfer/storage_limits.h"

namespace orvane::logic::fs {

enum class DownloadStorage : std::uint8_t { Temp = 0, Userdata = 1, Downloads = 2 };

// "temp", "userdata", "downloads".
std::string_view download_storage_name(DownloadStorage storage);

// The target of a userdata or Downloads destination; none for temp.
struct DownloadOutput {
    std::filesystem::path path;
    DownloadStorage storage = DownloadStorage::Userdata;
};

struct DownloadResult {
    std::filesystem::path path;
    std::optional<std::string> mime_type;  // the response's Content-Type as received
    std::uint64_t size = 0;
    DownloadStorage storage = DownloadStorage::Temp;
};

// A job's failure. Scripts see a quota failure as 1002 with the kind's code
// text, a business failure as its code and text, a message as 1005
// "download failed: <text>", and a failure of the local file (a full disk,
// say) as code E_IO with "download failed: <text>" as its message (bizCode
// 1005 and the same detail in its data), the file system's text not hidden
// behind "Internal error".
struct DownloadQuotaFailure {
    transfer::StorageQuotaErrorKind kind = transfer::StorageQuotaErrorKind::DestinationAlreadyExists;
};
struct DownloadBusinessFailure {
    std::string detail;
    BizCode code = 1005;
};
struct DownloadMessageFailure {
    std::string text;
};
struct DownloadFileFailure {
    std::string text;
};
using DownloadTaskError =
    std::variant<DownloadQuotaFailure, DownloadBusinessFailure, DownloadMessageFailure, DownloadFileFailure>;

ApiError download_task_error_to_js(const DownloadTaskError& error);

// A failed transfer by its class: timeout 5002, network 5001, HTTP status
// 5003, connection 5004, access denied 3000 (each with the message as
// detail); every other class a message failure, or a file failure when the
// transfer could not write the local file (`file_system`).
DownloadTaskError download_failure_from_transfer(transfer::TransferFailureClass failure, std::string message,
                                                 bool file_system = false);

// Sets a byte count on a script object (the engine's number form of the value).
vesk::Result<void> set_byte_count(const vesk::Context& context, const vesk::Value& object, std::string_view key,
                                  std::uint64_t count);

// One delivered event of a download's progress stream.
struct DownloadStep {
    enum class Kind : std::uint8_t { Progress, Paused, Resumed, Canceled, Completed };
    Kind kind = Kind::Progress;
    std::uint64_t downloaded = 0;         // Progress
    std::optional<std::uint64_t> total;   // Progress, when the response gave a length
    std::optional<DownloadResult> result; // Completed
};

// {uri, storage, mimeType?, sizeBytes}; `uri` is the ov:// URI when there is one, else the path.
vesk::Result<vesk::Value> download_result_to_js(const vesk::Context& context, const DownloadResult& result,
                                                const std::optional<std::string>& uri);

// {done, value?: {kind, downloadedBytes?, totalBytes?, progress?, result?}};
// the end of the stream is {done: true}. Byte counts from 2^53 on are
// BigInts. `uri` is the result's ov:// URI, when it has one.
vesk::Result<vesk::Value> download_step_to_js(const vesk::Context& context, const std::optional<DownloadStep>& step,
                                              const std::optional<std::string>& uri);

}  // namespace orvane::logic::fs
