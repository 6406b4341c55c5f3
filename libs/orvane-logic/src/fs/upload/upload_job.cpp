#include "fs/upload/upload_job.h"

#include <algorithm>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "fs/download/download_records.h"
#include "orvane/messaging/blocking_pool.h"

namespace orvane::logic::fs {
namespace {

using transfer::TransferFailureClass;
using transfer::UploadFailure;
using transfer::UploadResponse;
using UploadCompletion = std::optional<messaging::OneshotSender<UploadOutcome>>;

void settle_upload(UploadCompletion& completion, UploadOutcome outcome) {
    if (completion) (void)completion->send(std::move(outcome));
}

std::string_view upload_step_kind_name(UploadStep::Kind kind) {
    switch (kind) {
        case UploadStep::Kind::Progress: return "progress";
        case UploadStep::Kind::Canceled: return "canceled";
        case UploadStep::Kind::Completed: return "completed";
    }
    return "progress";
}

// The final event, sent after `result` settled. The wait holds only the
// sender: when the script drops the job its receiver goes and the wait ends.
asio::awaitable<void> send_final(messaging::AsyncSender<UploadEvent> events, UploadEvent event) {
    auto sending = events.send(std::move(event));
    (void)co_await std::move(sending);
}

}  // namespace

std::optional<double> upload_progress_ratio(std::uint64_t uploaded, std::uint64_t total) {
    if (total == 0) return std::nullopt;
    return std::min(1.0, static_cast<double>(uploaded) / static_cast<double>(total));
}

ApiError upload_canceled_error() {
    ApiError error = vesk::host_error("E_ABORT", "uploadFile canceled");
    error.name = "AbortError";
    return error;
}

ApiError upload_error_to_js_error(const UploadFailure& failure) {
    switch (failure.failure_class) {
        case TransferFailureClass::Timeout: return js_error_with_code(5002, failure.message);
        case TransferFailureClass::Network: return js_error_with_code(5001, failure.message);
        case TransferFailureClass::HttpStatus: return js_error_with_code(5003, failure.message);
        case TransferFailureClass::Connection: return js_error_with_code(5004, failure.message);
        case TransferFailureClass::PermissionDenied: return js_error_with_code(3000, failure.message);
        case TransferFailureClass::InvalidRequest:
        case TransferFailureClass::Conflict: return js_error_with_code(1002, failure.message);
        case TransferFailureClass::Canceled: {
            ApiError error = vesk::host_error("E_ABORT", failure.message);
            error.name = "AbortError";
            return error;
        }
        case TransferFailureClass::Other: break;
    }
    return js_error_with_code(1005, "upload failed: " + failure.message);
}

vesk::Result<vesk::Value> upload_result_to_js(const vesk::Context& context, const UploadResponse& result) {
    auto object = context.new_object();
    if (auto done = object.set("statusCode", context.number(result.status_code)); !done)
        return std::unexpected(done.error());
    if (auto done = object.set("data", context.string(result.body)); !done) return std::unexpected(done.error());
    return object;
}

vesk::Result<vesk::Value> upload_step_to_js(const vesk::Context& context, const std::optional<UploadStep>& step) {
    auto object = context.new_object();
    if (auto done = object.set("done", context.boolean(!step)); !done) return std::unexpected(done.error());
    if (!step) return object;
    auto value = context.new_object();
    if (auto done = value.set("kind", context.string(upload_step_kind_name(step->kind))); !done)
        return std::unexpected(done.error());
    if (auto done = set_byte_count(context, value, "uploadedBytes", step->uploaded); !done) return std::unexpected(done.error());
    if (step->total)
        if (auto done = set_byte_count(context, value, "totalBytes", *step->total); !done) return std::unexpected(done.error());
    if (step->progress)
        if (auto done = value.set("progress", context.number(*step->progress)); !done) return std::unexpected(done.error());
    if (step->result) {
        auto result = upload_result_to_js(context, *step->result);
        if (!result) return result;
        if (auto done = value.set("result", *result); !done) return std::unexpected(done.error());
    }
    if (auto done = object.set("value", value); !done) return std::unexpected(done.error());
    return object;
}

UploadJob::UploadJob(asio::any_io_executor executor, transfer::UploadRequest request)
    : executor_(std::move(executor)), request_(std::move(request)) {
    auto [tx, rx] = messaging::async_channel<UploadEvent>();
    events_ = std::move(tx);
    events_rx_.emplace(std::move(rx));
}

UploadJob::Started UploadJob::start(asio::any_io_executor executor, transfer::UploadRequest request,
                                    const std::function<void(asio::awaitable<void>)>& spawn) {
    auto job = std::make_shared<UploadJob>(std::move(executor), std::move(request));
    auto [tx, rx] = messaging::oneshot<UploadOutcome>();
    job->completion_ = std::move(tx);  // nothing runs yet
    if (spawn) spawn(run_task(job));
    else asio::co_spawn(job->executor_, run_task(job), asio::detached);
    return {std::move(job), std::move(rx)};
}

UploadCompletion UploadJob::take_completion() { return std::exchange(completion_, std::nullopt); }

asio::awaitable<void> UploadJob::run_task(std::shared_ptr<UploadJob> self) {
    std::stop_token stop;
    messaging::AsyncSender<UploadEvent> events;
    {
        auto guard = co_await self->mutex_.lock();
        // A cancel that came first: nothing is sent.
        if (self->state_ != UploadJobState::Running) co_return;
        self->abort_.emplace();
        stop = self->abort_->get_token();
        events = self->events_;
    }
    std::move_only_function<std::expected<UploadResponse, UploadFailure>()> transfer_job;
    if (!self->request_.network_access) {
        transfer_job = [] {
            return std::expected<UploadResponse, UploadFailure>(
                std::unexpected(UploadFailure{"network access policy unavailable", TransferFailureClass::Other}));
        };
    } else {
        transfer_job = [request = self->request_, stop, progress = events, settled = self->settled_]() mutable {
            // Never waits: a full stream drops the event; none once `result` has settled.
            const transfer::UploadProgressSink sink = [&](const transfer::UploadProgress& p) {
                if (!settled->load()) (void)progress.try_send(UploadEvent(p));
            };
            return transfer::run_upload(request, sink, stop);
        };
    }
    auto transferring = messaging::on_blocking_pool<std::expected<UploadResponse, UploadFailure>>(std::move(transfer_job));
    auto ran = co_await std::move(transferring);
    if (!ran) ran = std::unexpected(UploadFailure{"upload task was dropped", TransferFailureClass::Other});

    UploadCompletion completion;
    UploadEvent final_event = UploadCanceled{};
    {
        auto guard = co_await self->mutex_.lock();
        const bool canceled = !*ran && ran->error().failure_class == TransferFailureClass::Canceled;
        if (!canceled && self->state_ != UploadJobState::Running) co_return;  // a cancel won
        self->abort_.reset();
        if (*ran) {
            self->state_ = UploadJobState::Completed;
            if (self->last_total_) self->last_uploaded_ = *self->last_total_;
            final_event = **ran;
        } else if (canceled) {
            self->state_ = UploadJobState::Canceled;
        } else {
            self->state_ = UploadJobState::Failed;
            final_event = ran->error();
        }
        completion = self->take_completion();
        self->settled_->store(true);
    }
    if (const auto* response = std::get_if<UploadResponse>(&final_event)) settle_upload(completion, *response);
    else if (const auto* failure = std::get_if<UploadFailure>(&final_event)) settle_upload(completion, *failure);
    else settle_upload(completion, UploadCanceled{});
    self.reset();
    co_await send_final(std::move(events), std::move(final_event));
}

asio::awaitable<std::expected<std::optional<UploadStep>, transfer::UploadFailure>> UploadJob::next() {
    auto self = shared_from_this();
    using Next = std::expected<std::optional<UploadStep>, UploadFailure>;
    // Under the lock; a final event ends the stream after it.
    auto deliver = [this](UploadEvent event) -> Next {
        if (const auto* p = std::get_if<transfer::UploadProgress>(&event)) {
            last_uploaded_ = p->uploaded;
            last_total_ = p->total;
            return UploadStep{UploadStep::Kind::Progress, p->uploaded, p->total, upload_progress_ratio(p->uploaded, p->total),
                              std::nullopt};
        }
        terminal_reported_ = true;
        if (std::holds_alternative<UploadCanceled>(event)) {
            state_ = UploadJobState::Canceled;
            return UploadStep{UploadStep::Kind::Canceled, last_uploaded_, last_total_,
                              last_total_ ? upload_progress_ratio(last_uploaded_, *last_total_) : std::nullopt,
                              std::nullopt};
        }
        if (auto* response = std::get_if<UploadResponse>(&event)) {
            state_ = UploadJobState::Completed;
            return UploadStep{UploadStep::Kind::Completed, last_uploaded_, last_total_, 1.0, std::move(*response)};
        }
        state_ = UploadJobState::Failed;
        return std::unexpected(std::get<UploadFailure>(std::move(event)));
    };
    std::optional<messaging::AsyncReceiver<UploadEvent>> receiver;
    {
        auto guard = co_await mutex_.lock();
        if (pending_event_) co_return deliver(*std::exchange(pending_event_, std::nullopt));
        if (terminal_reported_ || consumer_closed_) co_return Next(std::nullopt);
        if (!events_rx_)
            co_return std::unexpected(UploadFailure{"upload iterator receiver unexpectedly missing", TransferFailureClass::Other});
        receiver = std::exchange(events_rx_, std::nullopt);
    }
    // The wait holds no lock: the task and `cancel` go on meanwhile.
    auto event = co_await receiver->receive();
    auto guard = co_await mutex_.lock();
    if (!consumer_closed_) events_rx_ = std::move(receiver);
    if (consumer_closed_ || terminal_reported_) co_return Next(std::nullopt);
    if (pending_event_) {
        // A cancel that found no room overtakes what was queued.
        co_return deliver(*std::exchange(pending_event_, std::nullopt));
    }
    if (!event) {
        terminal_reported_ = true;
        co_return Next(std::nullopt);
    }
    co_return deliver(std::move(*event));
}

asio::awaitable<void> UploadJob::cancel() {
    auto self = shared_from_this();
    UploadCompletion completion;
    {
        auto guard = co_await mutex_.lock();
        if (state_ != UploadJobState::Running) co_return;
        if (abort_) abort_->request_stop();
        abort_.reset();
        state_ = UploadJobState::Canceled;
        terminal_reported_ = false;
        if (auto sent = events_.try_send(UploadEvent(UploadCanceled{})); !sent) pending_event_ = UploadCanceled{};
        completion = take_completion();
        settled_->store(true);
    }
    settle_upload(completion, UploadCanceled{});
}

asio::awaitable<void> UploadJob::close() {
    auto self = shared_from_this();
    auto guard = co_await mutex_.lock();
    consumer_closed_ = true;
    pending_event_.reset();
    events_rx_.reset();
}

}  // namespace orvane::logic::fs
