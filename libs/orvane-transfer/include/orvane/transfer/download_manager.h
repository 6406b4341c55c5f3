#pragma once
// The download manager: one task per target file, run as attempts of the
// worker with retries and back-off, reported to an event sink, and, for a task
// registered with an id, pausable and cancellable by that id and kept in the
// downloads store.
//
// start_download blocks the calling thread for the whole download: call it on
// the blocking pool or a thread of its own, never on a UI or async-runtime
// thread. Many may run at once; one target path is claimed by one of them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_names.h"
#include "orvane/transfer/download_records.h"
#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

struct DownloadStartedEvent {
    std::optional<std::uint64_t> total;
    std::string url;
    std::string file_name;
    std::filesystem::path target_path;
    std::optional<std::string> mime_type;
    std::uint64_t resumed_bytes = 0;
};
struct DownloadProgressEvent {
    std::string url;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
struct DownloadCompletedEvent {
    std::string url;
    std::string file_name;
    std::filesystem::path path;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
struct DownloadFailedEvent {
    std::string url;
    std::string error;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
struct DownloadPausedEvent {
    std::string url;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
using DownloadEvent = std::variant<DownloadStartedEvent, DownloadProgressEvent, DownloadCompletedEvent,
                                   DownloadFailedEvent, DownloadPausedEvent>;

// Receives the events; called on the download's thread and must not block
// (a sink that cannot pass an event on drops it).
using DownloadEventSink = std::function<void(const DownloadEvent&)>;

struct DownloadFailure {
    DownloadFailureKind kind = DownloadFailureKind::Other;
    std::string message;
    std::string url;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    bool retryable = false;

    friend bool operator==(const DownloadFailure&, const DownloadFailure&) = default;
};

struct DownloadOutcome {
    std::string file_name;
    std::filesystem::path path;
    std::uint64_t bytes = 0;

    friend bool operator==(const DownloadOutcome&, const DownloadOutcome&) = default;
};

using DownloadResult = std::expected<DownloadOutcome, DownloadFailure>;

// A download kept under a task id.
struct DownloadTaskRegistration {
    std::filesystem::path store_dir;  // the host data folder of the downloads store
    std::string task_id;
    DownloadOwner owner;
    bool persist = false;  // keep the store's record up to date
};

// What the request is sent with, besides its headers.
struct DownloadRequestData {
    std::string url;
    std::optional<std::string> user_agent;
    std::optional<std::string> cookie;  // never logged
    std::optional<std::string> suggested_filename;
    std::optional<std::string> content_disposition;
    std::optional<std::string> mime_type;
};

struct DownloadRequest {
    std::filesystem::path target_path;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<DownloadTaskRegistration> registration;
    std::optional<std::string> user_agent;  // used when the request data names none
    DownloadBehavior behavior;
    DownloadEventSink sink;
    // The page's cookie and the answer's MIME type, when the caller knows them.
    std::optional<std::string> cookie;
    std::optional<std::string> mime_type;
};

// Reserves a name for a new download in `directory`: `file_name`, else
// "stem (1).ext", "stem (2).ext", ... (report.pdf, report (1).pdf; notes,
// notes (1); .profile, .profile (1)). A name is taken when neither it nor its
// in-progress file exists; the in-progress file is created empty (exclusively)
// to hold the name. Errors: the file system's, or "download filename suffix
// overflow".
std::expected<std::filesystem::path, std::string> reserve_unique_download_path(const std::filesystem::path& directory,
                                                                               const std::string& file_name);

// How one start operation sees time: progress throttling reads `now`, back-off
// waits go through `wait`.
struct DownloadClock {
    enum class WaitEnd : std::uint8_t { Elapsed, Paused, Canceled };
    std::function<std::chrono::steady_clock::time_point()> now;
    // Waits `delay`, ending early when the control (if any) turns paused or
    // canceled.
    std::function<WaitEnd(std::chrono::nanoseconds delay, DownloadControlReceiver* control)> wait;

    // The steady clock, and waits on the control channel.
    static DownloadClock real();
};

// The host's download manager over the downloads store of one data folder.
class DownloadManager {
public:
    // Opens the downloads store of `data_dir`. Errors are the store's.
    static std::expected<std::shared_ptr<DownloadManager>, TransferError> open(std::filesystem::path data_dir,
                                                                               DownloadClock clock = DownloadClock::real());

    DownloadManager(std::filesystem::path data_dir, DownloadClock clock);

    // The whole start operation; returns once the download ended (completed,
    // failed, paused, canceled) or was refused.
    DownloadResult start_download(DownloadRequest request);

    std::expected<void, TransferError> pause(const std::string& task_id) const;
    std::expected<void, TransferError> cancel(const std::string& task_id) const;
    std::expected<std::vector<DownloadRecord>, TransferError> list() const;

    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
    DownloadClock clock_;
};

}  // namespace orvane::transfer
