#pragma once
// A script download's job: the record that its task, its progress stream and
// its controls share; the task that runs the transfer under the calling app's
// network policy and places the file; pause, resume, cancel and the stream's
// return.
//
// Threads: every coroutine of a job runs on the one executor it was started
// on (the script worker's) and they interleave at their waits; the job's async
// mutex orders their reads and changes. The transfer itself runs on the
// blocking pool; its progress sink only offers events (a full stream drops
// them) and the task's own events never wait for room (a full stream keeps
// the newest in the pending slot), so a stream nobody reads holds up neither
// the transfer, nor the result, nor the task's end.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "fs/download/download_records.h"
#include "orvane/messaging/async_channel.h"
#include "orvane/messaging/async_mutex.h"
#include "orvane/messaging/channel.h"
#include "orvane/transfer/download_manager.h"

namespace orvane::logic::fs {

enum class DownloadJobState : std::uint8_t { Running = 0, Paused = 1, Canceled = 2, Completed = 3, Failed = 4 };
enum class DownloadRequestFlag : std::uint8_t { PauseRequested = 0, CancelRequested = 1, NoRequest = 2 };

// What the stream carries: a step, or the failure that rejects its `next`.
using DownloadEvent = std::variant<DownloadStep, DownloadTaskError>;

struct DownloadCanceled {};
// What `result` settles with, once.
using DownloadOutcome = std::variant<DownloadResult, DownloadTaskError, DownloadCanceled>;

// The Downloads destination's standing: the job's app session is still the
// live one and its grants hold (3005 with its detail otherwise).
using DestinationCheck = std::function<std::expected<void, DownloadBusinessFailure>()>;

// What the entry prepared for one download.
struct DownloadJobPlan {
    std::string app_id;
    std::string task_id;
    std::filesystem::path state_dir;  // whose downloads store tracks the transfer
    std::filesystem::path userdata_dir;
    std::filesystem::path usercache_dir;
    std::filesystem::path temp_dir;
    std::string url;
    transfer::HeaderList headers;
    transfer::DownloadBehavior behavior;
    std::filesystem::path staging_path;  // the transfer writes here for every destination
    std::optional<DownloadOutput> output;          // none: temp
    // The Downloads destination's clean name: a name taken by someone else by
    // the time of placement moves to its next free " (n)" candidate.
    std::string downloads_name;
    std::optional<std::filesystem::path> reserved;  // the entry's reservation (reserve_download_output)
    // The calling app's network policy; a job without one refuses to fetch.
    std::shared_ptr<const transfer::NetworkAccessHook> network_access;
    // Required for the Downloads destination; without it that destination fails.
    DestinationCheck check_destination;
    // Starts the job's task (and each resumed one); none: spawned on the job's executor.
    // A script entry spawns them as tracked tasks of its context, so that the
    // context's teardown waits for them instead of leaving them a dead loop.
    std::function<void(asio::awaitable<void>)> spawn;
};

// The process-wide set of reserved outputs: false when the path is reserved already.
bool reserve_download_output(const std::filesystem::path& path);
void release_output_reservation(const std::optional<std::filesystem::path>& path);
// The first of `clean_name`, "stem (1).ext", "stem (2).ext", ... in `folder`
// that exists neither itself nor as an in-progress file and is not reserved;
// it is reserved before it is returned.
std::filesystem::path reserve_downloads_candidate(const std::filesystem::path& folder, const std::string& clean_name);

class DownloadJob : public std::enable_shared_from_this<DownloadJob> {
public:
    struct Started;
    // Builds the job and spawns its task on `executor`.
    static Started start(asio::any_io_executor executor, DownloadJobPlan plan);

    // The stream's next step; none once it has ended; a failure rejects.
    asio::awaitable<std::expected<std::optional<DownloadStep>, DownloadTaskError>> next();
    // Business failures (3005 at a stale Downloads job; 1005 "download pause failed: ..." and
    // "download cancel failed: ..." when the transfer refused the control).
    asio::awaitable<std::expected<void, DownloadBusinessFailure>> pause();
    asio::awaitable<std::expected<void, DownloadBusinessFailure>> resume();
    asio::awaitable<std::expected<void, DownloadBusinessFailure>> cancel();
    // The stream's return: later events are dropped; the download goes on.
    asio::awaitable<void> close();

    DownloadJob(asio::any_io_executor executor, DownloadJobPlan plan);

private:
    void spawn_task();
    static asio::awaitable<void> run_task(std::shared_ptr<DownloadJob> self);
    std::expected<void, DownloadBusinessFailure> check_destination() const;
    void offer(DownloadEvent event);  // never waits: full keeps it as the pending event
    std::optional<messaging::OneshotSender<DownloadOutcome>> take_completion();
    void release_reservation();

    asio::any_io_executor executor_;
    const DownloadJobPlan plan_;
    messaging::AsyncMutex mutex_;
    // Behind mutex_:
    DownloadJobState state_ = DownloadJobState::Running;
    DownloadRequestFlag request_ = DownloadRequestFlag::NoRequest;
    std::optional<DownloadEvent> pending_event_;
    messaging::AsyncSender<DownloadEvent> events_;
    messaging::AsyncReceiver<DownloadEvent> events_rx_;
    std::optional<messaging::OneshotSender<DownloadOutcome>> completion_;
    bool reservation_held_ = true;
    std::vector<std::filesystem::path> later_reservations_;  // candidates taken at placement
    bool terminal_reported_ = false;
    bool consumer_closed_ = false;
    bool receiving_ = false;  // a next waits on the stream
};

struct DownloadJob::Started {
    std::shared_ptr<DownloadJob> job;
    messaging::OneshotReceiver<DownloadOutcome> result;
};

}  // namespace orvane::logic::fs
