#pragma once
// The HTTP file download of the store (packages, registry icons) over libcurl,
// limited to http and https, redirects included. A transfer runs on the
// blocking pool; its outcome arrives on a one-shot channel. Dropping the
// receiver cancels the transfer.
//
// Failure texts are those the retry rules classify (package_download.h,
// is_permanent_download_error): "http status: {code}" for an answer of 400 or
// more, "request timeout: ..." when a time limit passed, "request failed: ..."
// for connection and transfer faults; anything else (a refused protocol, a
// certificate that does not check out, a local write failure, an unexpected
// range in a resumed answer) is worded without those prefixes.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/messaging/channel.h"

namespace orvane::ovapp::detail {

struct HttpDownloadRequest {
    std::string url;
    std::filesystem::path destination;
    // When set, the body goes into this file, resuming from its size with a
    // byte range (an answer without a range starts it over), and the file is
    // renamed to `destination` once complete. Otherwise the body is written
    // to `destination` directly, replacing its content.
    std::optional<std::filesystem::path> partial;
    std::chrono::seconds request_timeout{0};  // the whole transfer; 0: no limit
    std::chrono::seconds connect_timeout{0};  // 0: the client's default
};

using HttpDownloadOutcome = std::expected<void, std::string>;

// Opens the output file and starts the transfer. Errors (nothing started): the
// file cannot be opened ("{path}: {system error}") or the client cannot be set
// up.
std::expected<messaging::OneshotReceiver<HttpDownloadOutcome>, std::string> start_http_download(
    HttpDownloadRequest request);

}  // namespace orvane::ovapp::detail
