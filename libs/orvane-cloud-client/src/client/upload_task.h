#pragma once
// One upload exchange as a task of its own: the facility streams the request
// on the blocking pool and tells the driver what happens, in order (progress,
// then one answer or one failure); the driver passes progress on and takes
// the first terminal event. Leaving the driver stops the task.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "orvane/transfer/http_client.h"

namespace ostrel::cloud {

struct UploadProgress {
    std::uint64_t sent = 0;
    std::optional<std::uint64_t> total;
};
struct UploadResponse {
    std::uint16_t status = 0;
    std::string body;
};
// Progress, the service's answer, or the text of a failed exchange.
using UploadTaskEvent = std::variant<UploadProgress, UploadResponse, std::string>;
using UploadEventSender = std::function<void(UploadTaskEvent)>;
// Runs the exchange to its end; `stopped` turns true once nobody waits.
using UploadFacility = std::function<void(orvane::transfer::HttpExchangeRequest request, const UploadEventSender& send,
                                          const std::atomic<bool>& stopped)>;

// Over the host's HTTP client (no redirect followed, headers checked first).
UploadFacility http_upload_facility();

// The terminal answer, or a failure text ("upload task ended without a
// terminal response" when the facility ended without one).
asio::awaitable<std::expected<UploadResponse, std::string>> drive_upload_task(
    UploadFacility facility, orvane::transfer::HttpExchangeRequest request,
    std::function<void(std::uint64_t sent, std::optional<std::uint64_t> total)> progress);

}  // namespace ostrel::cloud
