/*
 * Moves log records from callers through a bounded queue into the journal and uploads them in
 * batches. The sink pushes commands without waiting, and one coroutine takes them in order, writes
 * records to the journal and runs the upload cycles. That coroutine owns the journal writer, so
 * journal changes need no lock here; the counter of dropped records is the state it shares with
 * the sink. Automatic uploads move the acknowledged id forward, while manual uploads leave it
 * alone.
 */
#include "ostrel/cloud/log_export.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "orvane/app_context/service_env.h"
#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/messaging/async_receive.h"

namespace ostrel::cloud {
namespace {
// Named apart: unity builds share one anonymous namespace between files.
namespace log_export_detail {

using orvane::messaging::RecvError;
using orvane::messaging::RecvResult;

std::uint64_t system_unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system clock set before the epoch gives 0, since a negative count would turn into a huge
    // unsigned one.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_ns(const LogExportEnvironment& environment) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t ms = environment.unix_ms();
    // Milliseconds above 18446744073709 would overflow once multiplied, so they saturate at the
    // maximum; 5 ms gives 5000000.
    return ms > kMax / 1000000 ? kMax : ms * 1000000;
}

// Takes candidates (newest or oldest first) under the batch limits: the
// first always, then while fewer than `max_records` are taken and the sizes
// so far stay within `max_bytes`.
struct BatchLimit {
    std::size_t max_records;
    std::uint64_t max_bytes;
    std::uint64_t total = 0;
    std::size_t taken = 0;
    bool admit(const NetworkLogEntry& record) {
        if (taken >= max_records) return false;
        // The size is added before the test, so a refused record stays in `total` and callers stop
        // at the first refusal. With a limit of 1000, sizes 400, 500 and 200 admit two records,
        // while a lone record of 1500 is still admitted.
        total += estimate_record_size(record);
        if (taken > 0 && total > max_bytes) return false;
        ++taken;
        return true;
    }
};

// A command, the queue's end, or none when the delay ran out first. Records
// already queued are taken without waiting; a command that arrives as the
// delay ends is still received, never lost.
asio::awaitable<std::optional<RecvResult<LogCommand>>> next_command(LogCommandReceiver& receiver,
                                                                    std::shared_ptr<CloudClock> clock,
                                                                    std::chrono::nanoseconds delay) {
    // A closed queue also returns here, as an error other than Empty, so the end is reported
    // without waiting for the delay.
    if (auto ready = receiver.try_receive(); ready || ready.error() != RecvError::Empty) co_return ready;
    auto executor = co_await asio::this_coro::executor;
    // Both signals are held by shared pointers because the detached timer may outlive this
    // coroutine's wait, or end before it.
    auto cancel = std::make_shared<asio::cancellation_signal>();
    auto stop = std::make_shared<AbortSignal>();
    // The lambda takes its state as parameters, not captures: the lambda object is gone after this
    // statement, while the coroutine frame keeps its own copies of the parameters.
    asio::co_spawn(
        executor,
        [](std::shared_ptr<CloudClock> clock, std::chrono::nanoseconds delay, std::shared_ptr<AbortSignal> stop,
           std::shared_ptr<asio::cancellation_signal> cancel) -> asio::awaitable<void> {
            if (co_await clock->sleep(delay, stop) && !stop->fired()) cancel->emit(asio::cancellation_type::terminal);
        }(std::move(clock), delay, stop, cancel),
        asio::detached);
    auto result = co_await orvane::messaging::async_receive(
        receiver, asio::bind_cancellation_slot(cancel->slot(), asio::use_awaitable));
    // Ends the timer once the receive is over, whichever way it ended, so that a sleep still
    // running does not go on to cancel anything.
    stop->fire();
    if (!result && result.error() == RecvError::Cancelled) co_return std::nullopt;
    co_return result;
}

// Sends the newest exportable records at once and answers the caller once on each return path.
// Neither the acknowledged id nor the failure count is touched, so the automatic cycle later works
// as if this upload had not happened.
asio::awaitable<void> manual_upload(LogJournalWriter& journal, const LogExportEnvironment& environment,
                                    const ManualUploadReply& reply) {
    using orvane::update::ProviderError;
    const auto answer = [&reply](std::expected<void, ProviderError> result) {
        if (reply) reply(std::move(result));
    };
    auto base = environment.server_base();
    if (!base) {
        answer(std::unexpected(ProviderError{ProviderError::Kind::NotFound,
                                             "orvaneServer is not configured for OTLP log export"}));
        co_return;
    }
    // Records that were acknowledged earlier are included, since the manual batch does not look at
    // the acknowledged id.
    auto batch = manual_log_batch(journal.journal());
    if (batch.empty()) {
        answer({});
        co_return;
    }
    OtlpExportRequest request{std::move(batch), UploadReason::Manual, orvane::base::uuid_v4(), std::move(*base)};
    auto resource = environment.resource();
    const std::uint64_t now = now_ns(environment);
    auto outcome = co_await export_otlp_logs(std::move(request), std::move(resource), now);
    if (!outcome) {
        answer(std::unexpected(ProviderError{outcome.error().kind, outcome.error().message}));
        co_return;
    }
    report_partial_success(*outcome);
    answer({});
}

}  // namespace log_export_detail
}  // namespace

CloudLogSink::CloudLogSink(orvane::messaging::ChannelSender<LogCommand> sender,
                           std::shared_ptr<DroppedLogCounter> dropped)
    : sender_(std::move(sender)), dropped_(std::move(dropped)) {}

bool CloudLogSink::push(NetworkLogEntry record) const {
    auto sent = sender_.try_send(LogCommand{LogRecordCommand{std::move(record)}});
    if (sent) return true;
    // Only a full queue counts as a drop. The export task later turns the count into a notice in
    // the journal, which it could not do for a queue that is closed.
    if (sent.error().error == orvane::messaging::SendError::Full) count_dropped(1);
    return false;
}

bool CloudLogSink::request_upload(ManualUploadReply reply) const {
    // A refused request is reported by the return value alone: the reply is not called here and
    // the drop counter stays as it is.
    return sender_.try_send(LogCommand{LogUploadCommand{std::move(reply)}}).has_value();
}

void CloudLogSink::count_dropped(std::uint64_t count) const { dropped_->fetch_add(count); }

std::uint64_t CloudLogSink::dropped() const { return dropped_->load(); }

LogPipeline make_log_pipeline() {
    auto [sender, receiver] = orvane::messaging::bounded_channel<LogCommand>(kLogQueueCapacity);
    auto dropped = std::make_shared<DroppedLogCounter>(0);
    // The sink and the pipeline hold the same counter, so drops counted on the sending side are
    // visible to the task that journals the notice.
    return LogPipeline{std::make_shared<CloudLogSink>(std::move(sender), dropped), std::move(receiver), dropped};
}

std::optional<std::string> cloud_server_base() {
    auto server = orvane::app_context::service_server_url();
    if (!server) return std::nullopt;
    // White space goes first, then trailing slashes, so ` base// ` gives `base`. A value of
    // slashes alone becomes empty and counts as no server at all.
    std::string_view text = orvane::base::trim_white_space(*server);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

LogExportEnvironment host_log_export_environment() {
    return LogExportEnvironment{steady_cloud_clock(), log_export_detail::system_unix_ms, cloud_server_base,
                                otlp_resource_attributes};
}

std::chrono::seconds log_export_delay(std::uint64_t failures) {
    // The delay is both the pause between idle cycles and the back-off after failures. Counts 0
    // and 1 give 2 seconds, 2 gives 5, 3 gives 15, and higher counts stay at 30.
    if (failures <= 1) return std::chrono::seconds(2);
    if (failures == 2) return std::chrono::seconds(5);
    if (failures == 3) return std::chrono::seconds(15);
    return std::chrono::seconds(30);
}

// Chooses between two kinds of batch. A pending error brings the records leading up to it as
// context; without one, pending warnings are taken from oldest to newest. `acknowledge_to` is the
// id to store once the batch is dealt with, and it equals the current one when nothing is chosen.
LogBatch automatic_log_batch(const LogJournal& journal) {
    LogBatch batch;
    batch.acknowledge_to = journal.acknowledged;
    const auto& queue = journal.entries;
    const auto trigger = std::ranges::find_if(queue, [&](const StoredLogEntry& e) {
        return e.id > journal.acknowledged && e.log.level == NetworkLogLevel::Error;
    });
    if (trigger != queue.end()) {
        log_export_detail::BatchLimit limit{kAutomaticBatchRecords, kAutomaticBatchBytes};
        // Stops at 0 so that the unsigned subtraction cannot wrap: if the context were 1000 ms, an
        // error at 300 would start the window at 0.
        const std::uint64_t since =
            trigger->log.timestamp_ms < kErrorContextMs ? 0 : trigger->log.timestamp_ms - kErrorContextMs;
        for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
            // The acknowledged id is not tested here, so the context may repeat records that went
            // out with an earlier batch.
            if (it->id > trigger->id || it->log.timestamp_ms < since || it->log.level == NetworkLogLevel::Info) continue;
            // The walk runs from newest to oldest, which puts the error itself first and lets the
            // limits cut the oldest context.
            if (!limit.admit(it->log)) break;
            batch.records.push_back(it->log);
        }
        std::ranges::reverse(batch.records);
        // Pending records up to the error are acknowledged with it, including those left out by
        // the window, the level or the limits.
        batch.acknowledge_to = trigger->id;
    } else {
        log_export_detail::BatchLimit limit{kAutomaticBatchRecords, kAutomaticBatchBytes};
        for (const auto& entry : queue) {
            // No error is pending in this branch, so the records that pass are warnings.
            if (entry.id <= journal.acknowledged || entry.log.level < NetworkLogLevel::Warn) continue;
            if (!limit.admit(entry.log)) break;
            batch.records.push_back(entry.log);
            // Follows the last record taken, so a warning refused by the limits stays pending for
            // the next cycle.
            batch.acknowledge_to = entry.id;
        }
    }
    batch.has_error = std::ranges::any_of(batch.records, [](const NetworkLogEntry& e) {
        return e.level == NetworkLogLevel::Error;
    });
    return batch;
}

std::vector<NetworkLogEntry> manual_log_batch(const LogJournal& journal) {
    std::vector<NetworkLogEntry> batch = newest_exportable_entries(journal.entries, kManualBatchRecords);
    // The selection comes newest first; the batch is sent oldest first, as the automatic one is.
    std::ranges::reverse(batch);
    return batch;
}

asio::awaitable<void> run_upload_cycle(LogJournalWriter& journal, const LogExportEnvironment& environment) {
    auto base = environment.server_base();
    // Without a server the records simply stay pending in the journal, and the failure count keeps
    // its value.
    if (!base) co_return;
    auto batch = automatic_log_batch(journal.journal());
    if (batch.records.empty()) {
        journal.export_failures = 0;
        co_return;
    }
    const UploadReason reason = batch.has_error ? UploadReason::ErrorTrigger : UploadReason::Continuous;
    // The records are moved out here; after this, only `acknowledge_to` is still read from the
    // batch.
    OtlpExportRequest request{std::move(batch.records), reason, std::nullopt, std::move(*base)};
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    auto resource = environment.resource();
    const std::uint64_t now = log_export_detail::now_ns(environment);
    auto outcome = co_await export_otlp_logs(std::move(request), std::move(resource), now);
    if (outcome) {
        report_partial_success(*outcome);
        // The id is stored only after the export has succeeded. If the process stops in between,
        // the batch is sent again and not lost.
        if (auto saved = journal.acknowledge_through(batch.acknowledge_to); !saved)
            report_log_failure("persist OTLP log acknowledgement failed: " + to_string(saved.error()));
        journal.export_failures = 0;
    } else if (outcome.error().retryable) {
        // The acknowledged id stays put, so these records are candidates again, and the higher
        // count lengthens the next delay.
        report_log_failure("OTLP log export failed: " + outcome.error().message);
        if (journal.export_failures < std::numeric_limits<std::uint64_t>::max()) ++journal.export_failures;
    } else {
        report_log_failure("dropping permanently rejected OTLP log batch: " + outcome.error().message);
        // A rejected batch is acknowledged as well; otherwise the same records would be chosen and
        // rejected on each cycle and hold back those behind them.
        if (auto saved = journal.acknowledge_through(batch.acknowledge_to); !saved)
            report_log_failure("persist rejected log acknowledgement failed: " + to_string(saved.error()));
        journal.export_failures = 0;
    }
}

asio::awaitable<void> run_log_export_task(LogJournal journal, LogCommandReceiver receiver,
                                          std::shared_ptr<DroppedLogCounter> dropped,
                                          LogExportEnvironment environment) {
    using namespace log_export_detail;
    LogJournalWriter writer(std::move(journal));
    // Records left pending by an earlier run are tried at once, before any command is read.
    co_await run_upload_cycle(writer, environment);
    for (;;) {
        const auto delay = log_export_delay(writer.export_failures);
        auto clock = environment.clock;
        auto next = co_await next_command(receiver, std::move(clock), delay);
        // The delay ran out with no command. Lines still held in the writer's buffer reach the
        // file here, before the upload.
        if (!next) {
            writer.journal_dropped_notice(*dropped, environment.unix_ms());
            if (auto flushed = writer.flush_journal(); !flushed)
                report_log_failure("flush log journal failed: " + to_string(flushed.error()));
            co_await run_upload_cycle(writer, environment);
            continue;
        }
        if (!*next) {
            // Closed: every sender is gone.
            if (auto flushed = writer.flush_journal(); !flushed)
                report_log_failure("flush log journal during shutdown failed: " + to_string(flushed.error()));
            // One last attempt for pending records; its outcome does not keep the task alive.
            co_await run_upload_cycle(writer, environment);
            co_return;
        }
        // The notice goes in ahead of the command's own record and so gets the lower id.
        writer.journal_dropped_notice(*dropped, environment.unix_ms());
        if (auto* record = std::get_if<LogRecordCommand>(&**next)) {
            // Read before the record is moved into the journal.
            const bool error = record->record.level == NetworkLogLevel::Error;
            if (auto appended = writer.append_record(std::move(record->record)); !appended)
                report_log_failure("persist log record failed: " + to_string(appended.error()));
            // An error is uploaded without waiting for the delay; other levels wait for a later
            // cycle.
            if (error) co_await run_upload_cycle(writer, environment);
        } else {
            co_await manual_upload(writer, environment, std::get<LogUploadCommand>(**next).reply);
        }
    }
}

}  // namespace ostrel::cloud
