#pragma once
// The log pipeline: a bounded command queue of 2048 (records to journal and
// manual upload requests) with a shared counter of the records dropped
// because it was full, and the export task that owns the journal. The task
// journals every record, uploads warnings and errors in small OTLP batches
// (an error at once, with the non-info records of the five minutes before
// it), answers manual uploads, backs off 2, 5, 15, then 30 s while the
// service fails, moves the cursor over what was delivered and drops what the
// service refuses for good.
//
// Threads: producers push from any thread without waiting; the journal
// belongs to the export task alone. The task reports its own failures on
// standard error ("[orvane-cloud] ..."), never through the log layer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/messaging/channel.h"
#include "orvane/update/provider.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/log_entries.h"
#include "ostrel/cloud/log_journal.h"
#include "ostrel/cloud/otlp_logs.h"

namespace ostrel::cloud {

inline constexpr std::size_t kLogQueueCapacity = 2048;
inline constexpr std::size_t kAutomaticBatchRecords = 64;
inline constexpr std::uint64_t kAutomaticBatchBytes = 65536;
inline constexpr std::size_t kManualBatchRecords = 500;
inline constexpr std::uint64_t kErrorContextMs = 300000;

using ManualUploadReply = std::function<void(std::expected<void, orvane::update::ProviderError>)>;

struct LogRecordCommand {
    NetworkLogEntry record;
};
struct LogUploadCommand {
    ManualUploadReply reply;  // called once, on the task's thread
};
using LogCommand = std::variant<LogRecordCommand, LogUploadCommand>;

using LogCommandReceiver = orvane::messaging::ChannelReceiver<LogCommand>;

// What producers hold: the queue's sending side and the dropped counter.
class CloudLogSink {
public:
    CloudLogSink(orvane::messaging::ChannelSender<LogCommand> sender, std::shared_ptr<DroppedLogCounter> dropped);

    // Queues the record without waiting; a full queue drops and counts it.
    // False when the record was not queued.
    bool push(NetworkLogEntry record) const;
    // Queues a manual upload; false (and `reply` never called) when the queue
    // is full or closed.
    bool request_upload(ManualUploadReply reply) const;
    // Records a producer lost before it could push them.
    void count_dropped(std::uint64_t count) const;
    std::uint64_t dropped() const;

private:
    mutable orvane::messaging::ChannelSender<LogCommand> sender_;
    std::shared_ptr<DroppedLogCounter> dropped_;
};

struct LogPipeline {
    std::shared_ptr<CloudLogSink> sink;
    LogCommandReceiver receiver;
    std::shared_ptr<DroppedLogCounter> dropped;
};

// A queue of kLogQueueCapacity with its counter at 0.
LogPipeline make_log_pipeline();

// What the task reads from outside: its clock (back-off waits), the time of
// record stamps and exports, the server and the resource description.
struct LogExportEnvironment {
    std::shared_ptr<CloudClock> clock;
    std::function<std::uint64_t()> unix_ms;
    std::function<std::optional<std::string>()> server_base;
    std::function<OtlpAttributes()> resource;
};
// The steady clock, the system time, cloud_server_base and the host's
// resource attributes.
LogExportEnvironment host_log_export_environment();

// The current service environment's cloud server, trimmed and without
// trailing "/"; none when that leaves nothing.
std::optional<std::string> cloud_server_base();

// 0 or 1 failures: 2 s; 2: 5 s; 3: 15 s; more: 30 s.
std::chrono::seconds log_export_delay(std::uint64_t failures);

// A batch and the id the journal is acknowledged through once it is sent.
struct LogBatch {
    std::vector<NetworkLogEntry> records;  // chronological
    std::uint64_t acknowledge_to = 0;
    bool has_error = false;
};
// The automatic batch: the oldest unacknowledged error with the non-info
// records of the five minutes before it, else the unacknowledged warnings and
// errors from the oldest; at most 64 records and about 64 KiB.
LogBatch automatic_log_batch(const LogJournal& journal);
// The newest 500 non-info records, acknowledged or not, chronological.
std::vector<NetworkLogEntry> manual_log_batch(const LogJournal& journal);

// One automatic upload cycle on the journal.
asio::awaitable<void> run_upload_cycle(LogJournalWriter& journal, const LogExportEnvironment& environment);

// The export task: runs until the queue is closed and drained. Spawn it on a
// strand (or a one-thread executor): its delay runs beside its wait.
asio::awaitable<void> run_log_export_task(LogJournal journal, LogCommandReceiver receiver,
                                          std::shared_ptr<DroppedLogCounter> dropped,
                                          LogExportEnvironment environment);

}  // namespace ostrel::cloud
