#pragma once
// The value records of downloads and their fixed JSON forms: the stored
// DownloadRecord (also what the downloads page receives), its owner, the stored
// request a paused or failed download resumes from, the per-download behaviour
// and the resume data of a partial file.
//
// Writing is compact JSON with keys in declared order. Reading ignores unknown
// keys, takes keys in any order or the positional array form, and fails on a
// missing required key, a key given twice or a value of the wrong type.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

enum class DownloadStatus : std::uint8_t { Downloading, Paused, Completed, Failed, Removed };
// "downloading", "paused", "completed", "failed", "removed".
std::string_view to_string(DownloadStatus status);

enum class DownloadOwnerKind : std::uint8_t { Browser, OvApp };

struct DownloadOwner {
    DownloadOwnerKind kind = DownloadOwnerKind::Browser;
    std::string appid;
    std::optional<std::string> page_path;
    std::optional<std::string> tab_id;

    friend bool operator==(const DownloadOwner&, const DownloadOwner&) = default;
};

struct DownloadRecord {
    std::string task_id;
    DownloadOwner owner;
    std::string tab_id;
    std::string url;
    std::string file_name;
    std::string target_path;
    std::optional<std::string> mime_type;
    DownloadStatus status = DownloadStatus::Downloading;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::uint64_t resumed_bytes = 0;
    bool retry = false;
    std::optional<std::string> error;
    std::int64_t created_at = 0;  // Unix milliseconds
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> completed_at;

    friend bool operator==(const DownloadRecord&, const DownloadRecord&) = default;
};

// Durations are kept in nanoseconds; stored ones beyond that range saturate.
struct DownloadBehavior {
    std::chrono::nanoseconds request_timeout = std::chrono::seconds(90);
    std::optional<std::chrono::nanoseconds> connect_timeout;
    std::uint32_t max_retries = 3;
    std::chrono::nanoseconds retry_delay = std::chrono::milliseconds(750);

    friend bool operator==(const DownloadBehavior&, const DownloadBehavior&) = default;
};

struct ResumeMetadata {
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;

    bool empty() const { return !etag && !last_modified && downloaded == 0 && !total; }
    friend bool operator==(const ResumeMetadata&, const ResumeMetadata&) = default;
};

// What a download was started with. Holds the page's cookie: never log it.
struct DownloadRequestContext {
    DownloadOwner owner;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> user_agent;
    std::optional<std::string> suggested_filename;
    std::optional<std::string> source_page_url;
    std::optional<std::string> cookie;
    DownloadBehavior behavior;
    ResumeMetadata resume;

    friend bool operator==(const DownloadRequestContext&, const DownloadRequestContext&) = default;
};

// Compact JSON texts (invalid UTF-8 in texts is replaced).
std::string encode_download_record(const DownloadRecord& record);
std::string encode_download_request(const DownloadRequestContext& request);
std::string encode_download_behavior(const DownloadBehavior& behavior);

// Reads a record from JSON bytes; the error is Json with the JSON error's
// text, naming the key.
std::expected<DownloadRecord, TransferError> decode_download_record(std::string_view json);
std::expected<DownloadRequestContext, TransferError> decode_download_request(std::string_view json);
std::expected<DownloadBehavior, TransferError> decode_download_behavior(std::string_view json);

// Unix milliseconds of the system clock; 0 before 1970.
std::int64_t unix_millis_now();

}  // namespace orvane::transfer
