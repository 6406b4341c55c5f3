#pragma once
// The store's HTTP file downloads (packages, registry icons): the host's HTTP
// client (orvane/transfer/http_client.h, its failure texts included) run on
// the blocking pool, the outcome arriving on a one-shot channel. Dropping the
// receiver cancels the transfer, and so does the end of the process.
#include <expected>
#include <string>

#include "orvane/messaging/channel.h"
#include "orvane/transfer/http_client.h"

namespace orvane::ovapp::detail {

using HttpDownloadRequest = transfer::HttpDownloadRequest;
using HttpDownloadOutcome = transfer::HttpDownloadOutcome;

// Opens the output file and starts the transfer. Errors (nothing started): the
// file cannot be opened ("{path}: {system error}") or the client cannot be set
// up.
std::expected<messaging::OneshotReceiver<HttpDownloadOutcome>, std::string> start_http_download(
    HttpDownloadRequest request);

}  // namespace orvane::ovapp::detail
