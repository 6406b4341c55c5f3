#pragma once
// Small pure helpers of downloads: file names, the in-progress name, failure
// classes, back-off, forwarded headers and the request fingerprint.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/transfer/download_records.h"

namespace orvane::transfer {

// One byte that callers map to their own error codes.
enum class DownloadFailureKind : std::uint8_t {
    InvalidRequest = 0,
    Internal = 1,
    Timeout = 2,
    Network = 3,
    HttpStatus = 4,
    Connection = 5,
    AccessDenied = 6,
    Canceled = 7,
    Other = 8,
};

// What a download's name is chosen from.
struct DownloadNameSource {
    std::string url;
    std::optional<std::string> suggested_filename;
    std::optional<std::string> content_disposition;
};

// Trimmed; '"', '*', '/', ':', '<', '>', '?', '\\', '|' and NUL become '_';
// trailing dots dropped; "", "." and ".." become "download.bin".
std::string sanitize_download_file_name(std::string_view name);

// The suggested name, else Content-Disposition's filename*= then filename=,
// else the URL path's last segment, else "download.bin"; each sanitised and
// taken when not empty.
std::string download_file_name(const DownloadNameSource& source);

// Split at the last dot; no split when there is none, or it is the first or
// the last character.
std::pair<std::string, std::optional<std::string>> split_stem_extension(std::string_view name);

// The in-progress file of a target: its whole name with ".part" appended
// (report.pdf: report.pdf.part), so no two targets share one.
std::filesystem::path in_progress_path(const std::filesystem::path& target);

DownloadFailureKind classify_download_error(std::string_view message);
bool is_retryable_download_error(std::string_view message);

// base × 2^min(count, 3), at most 5 seconds.
std::chrono::nanoseconds retry_backoff_delay(std::chrono::nanoseconds base, std::uint32_t count);

// False for accept, range, if-range, referer, user-agent and cookie.
bool is_forwardable_header(std::string_view lowercase_name);

// Names trimmed and ASCII-lowercased, values trimmed, empty pairs dropped,
// sorted by name then value.
std::vector<std::pair<std::string, std::string>> normalize_headers(
    const std::vector<std::pair<std::string, std::string>>& headers);

// Two lines: the SHA-256 (lowercase hex) of the trimmed URL and the normalised
// headers, then "rt=..;ct=..;mr=..;rd=..".
std::string request_fingerprint(std::string_view url, const std::vector<std::pair<std::string, std::string>>& headers,
                                const DownloadBehavior& behavior);

// Any character from U+0000 to U+001F or U+007F to U+009F.
bool contains_control_character(std::string_view text);

}  // namespace orvane::transfer
