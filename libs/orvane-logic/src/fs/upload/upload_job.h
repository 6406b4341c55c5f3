#pragma once
// A script upload's job: the record its task, its progress stream and its
// `cancel` share; the task that runs the transfer under the calling app's
// network policy and settles the result before its final event.
//
// Threads: the coroutines of a job run on the executor it was started on (the
// script worker's) and interleave at their waits; the job's async mutex
// orders their reads and changes. The transfer runs on the blocking pool; its
// progress sink only offers events (a full stream drops them), so a stream
// nobody reads never holds the transfer or the result up.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "orvane/messaging/async_channel.h"
#include "orvane/messaging/async_mutex.h"
#include "orvane/messaging/channel.h"
#include "orvane/transfer/upload.h"

namespace orvane::logic::fs {

enum class UploadJobState : std::uint8_t { Running = 0, Canceled = 1, Completed = 2, Failed = 3 };

struct UploadCanceled {};
using UploadEvent = std::variant<transfer::UploadProgress, UploadCanceled, transfer::UploadResponse, transfer::UploadFailure>;
// What `result` settles with, once.
using UploadOutcome = std::variant<transfer::UploadResponse, transfer::UploadFailure, UploadCanceled>;

// One delivered event of the progress stream.
struct UploadStep {
    enum class Kind : std::uint8_t { Progress, Canceled, Completed };
    Kind kind = Kind::Progress;
    std::uint64_t uploaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<double> progress;
    std::optional<transfer::UploadResponse> result;  // Completed
};

// uploaded ÷ total, at most 1; none for a total of 0.
std::optional<double> upload_progress_ratio(std::uint64_t uploaded, std::uint64_t total);

// By class: timeout 5002, network 5001, status 5003, connection 5004, access
// 3000 (the message as detail); the request's own refusals 1002; a stop the
// AbortError with the message; anything else 1005 "upload failed: <message>".
ApiError upload_error_to_js_error(const transfer::UploadFailure& failure);
// name "AbortError", code E_ABORT, "uploadFile canceled".
ApiError upload_canceled_error();

// {statusCode, data}.
vesk::Result<vesk::Value> upload_result_to_js(const vesk::Context& context, const transfer::UploadResponse& result);
// {done} at the end, else {done: false, value: {kind, uploadedBytes, totalBytes?, progress?, result?}}.
vesk::Result<vesk::Value> upload_step_to_js(const vesk::Context& context, const std::optional<UploadStep>& step);

class UploadJob : public std::enable_shared_from_this<UploadJob> {
public:
    struct Started;
    // Builds the job and spawns its task on `executor`. The request carries
    // the calling app's network policy; a request without one is refused.
    // `spawn`, when given, starts the task (a script entry's tracked task).
    static Started start(asio::any_io_executor executor, transfer::UploadRequest request,
                         const std::function<void(asio::awaitable<void>)>& spawn = {});

    // The stream's next step; none once it has ended; a failure rejects.
    asio::awaitable<std::expected<std::optional<UploadStep>, transfer::UploadFailure>> next();
    // Stops the transfer and settles `result` as canceled; nothing after the end.
    asio::awaitable<void> cancel();
    // The stream's return: later events are dropped; the upload goes on.
    asio::awaitable<void> close();

    UploadJob(asio::any_io_executor executor, transfer::UploadRequest request);

private:
    static asio::awaitable<void> run_task(std::shared_ptr<UploadJob> self);
    std::optional<messaging::OneshotSender<UploadOutcome>> take_completion();

    asio::any_io_executor executor_;
    const transfer::UploadRequest request_;
    std::shared_ptr<std::atomic<bool>> settled_ = std::make_shared<std::atomic<bool>>(false);
    messaging::AsyncMutex mutex_;
    // Behind mutex_:
    UploadJobState state_ = UploadJobState::Running;
    std::optional<std::stop_source> abort_;
    std::optional<UploadEvent> pending_event_;
    messaging::AsyncSender<UploadEvent> events_;
    std::optional<messaging::AsyncReceiver<UploadEvent>> events_rx_;
    std::optional<messaging::OneshotSender<UploadOutcome>> completion_;
    std::optional<std::uint64_t> last_total_;
    std::uint64_t last_uploaded_ = 0;
    bool terminal_reported_ = false;
    bool consumer_closed_ = false;
};

struct UploadJob::Started {
    std::shared_ptr<UploadJob> job;
    messaging::OneshotReceiver<UploadOutcome> result;
};

}  // namespace orvane::logic::fs
