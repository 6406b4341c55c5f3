#pragma once
// The download manager: turns one download request into one outcome. A start
// validates the request, lets one download hold a target path at a time (an
// identical anonymous request joins it and gets its outcome), registers
// tracked downloads so that pause and cancel reach them, runs fetch attempts
// with back-off, and keeps the paused and failed states in the downloads store.
//
// A start blocks the calling thread for the whole download: call it on the
// blocking pool or a thread of its own, never on a UI or async-runtime thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_records.h"
#include "orvane/transfer/network_access.h"
#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What is downloaded, as described by the caller.
struct DownloadDescription {
    std::string url;  // trimmed before every use
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::string> user_agent;
    std::optional<std::string> content_disposition;
    std::optional<std::string> mime_type;
    std::optional<std::string> suggested_filename;
    std::optional<std::string> source_page_url;
    std::optional<std::string> cookie;  // never logged
};

// A tracked download's task: where its store is, its id, who owns it, and
// whether its record is kept up to date.
struct DownloadTaskContext {
    std::optional<std::filesystem::path> base_dir;
    std::string task_id;
    DownloadOwner owner;
    bool persist = false;
    // Asked about every request of every attempt of the task (redirect hops
    // and connected addresses included); none: the client alone decides.
    std::shared_ptr<const NetworkAccessHook> network_access = {};
};

struct DownloadRequest {
    DownloadDescription description;
    std::filesystem::path folder;
    HeaderList headers;  // normalised (normalize_headers)
    std::optional<std::string> default_user_agent;
    // Used unchanged when present; else a unique name is reserved in `folder`.
    std::optional<std::filesystem::path> target_path;
    std::optional<DownloadTaskContext> task;
    std::optional<ResumeMetadata> resume;
    DownloadBehavior behavior;
    // An existing target without an in-progress file finishes the download at once.
    bool reuse_existing = true;
    // False: the finished file never replaces one at the target ("target already exists").
    bool untracked = true;
};

struct DownloadCompleted {
    std::string file_name;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::optional<std::string> content_type = {};  // the answer's, as received; none for a reused file

    friend bool operator==(const DownloadCompleted&, const DownloadCompleted&) = default;
};

// A download that ran and failed, was paused ("Download paused") or refused.
struct DownloadFailure {
    std::string url;
    std::string message;
    TransferFailureClass failure_class = TransferFailureClass::Other;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    // The local file could not be made, written or put in place: `message`
    // ends with the file system's text (a full disk, say), not a network fault.
    bool file_system = false;

    friend bool operator==(const DownloadFailure&, const DownloadFailure&) = default;
};

using DownloadOutcome = std::expected<DownloadCompleted, DownloadFailure>;

struct TransferStarted {
    std::optional<std::uint64_t> total;
    std::string url;
    std::string file_name;
    std::filesystem::path target_path;
    std::optional<std::string> mime_type;
    std::uint64_t resumed_bytes = 0;
};
struct TransferProgress {
    std::optional<std::uint64_t> total;
    std::string url;
    std::uint64_t downloaded = 0;
};
struct TransferCompleted {
    std::optional<std::uint64_t> total;
    std::string url;
    std::string file_name;
    std::filesystem::path path;
    std::uint64_t downloaded = 0;
};
struct TransferFailed {
    std::optional<std::uint64_t> total;
    std::string url;
    std::string error;
    std::uint64_t downloaded = 0;
};
struct TransferPaused {
    std::optional<std::uint64_t> total;
    std::string url;
    std::uint64_t downloaded = 0;
};
using TransferEvent = std::variant<TransferStarted, TransferProgress, TransferCompleted, TransferFailed, TransferPaused>;

// Receives a run's events on the download's thread; the download waits for
// each call, so it must not block.
using TransferEventSink = std::function<void(const TransferEvent&)>;

// How a start sees time: progress throttling reads `now`, waits between
// attempts go through `wait`.
struct DownloadClock {
    enum class WaitEnd : std::uint8_t { Elapsed, Paused, Canceled };
    std::function<std::chrono::steady_clock::time_point()> now;
    // Waits `delay`, ending early when the control (if any) turns paused or canceled.
    std::function<WaitEnd(std::chrono::nanoseconds delay, DownloadTaskControl::Watcher* control)> wait;

    // The steady clock, and waits on the control.
    static const DownloadClock& real();
};

// Names trimmed and ASCII-lowercased, values trimmed, empty pairs dropped,
// sorted by name then value.
HeaderList normalize_headers(const HeaderList& headers);
// SHA-256 (lowercase hex) of the trimmed url and the normalised headers.
std::string request_fingerprint(std::string_view url, const HeaderList& headers);
// The fingerprint, a newline, and "rt={};ct={};mr={};rd={}" in milliseconds.
std::string download_request_key(std::string_view url, const HeaderList& headers, const DownloadBehavior& behavior);

// retry_delay × 2^min(n, 3), at most 5 seconds.
std::chrono::nanoseconds retry_backoff_delay(std::chrono::nanoseconds retry_delay, std::uint32_t retries_made);

// The whole start: refusals ("download url cannot be empty", "download target
// path is already in use: {path}", "download channel closed unexpectedly")
// raise no event.
DownloadOutcome start_download(std::string_view url, const std::filesystem::path& target_path, const HeaderList& headers,
                               std::optional<std::string> default_user_agent, std::optional<DownloadTaskContext> task,
                               const DownloadBehavior& behavior, const TransferEventSink& sink,
                               const DownloadClock& clock = DownloadClock::real());

// The download run for a caller that built the request and registered the
// task itself (and unregisters it afterwards).
DownloadOutcome start_registered_download(DownloadRequest request, std::optional<DownloadTaskControl> control,
                                          const TransferEventSink& sink,
                                          const DownloadClock& clock = DownloadClock::real());

// The downloads page's retry of a failed and resume of a paused download owned
// by a mini-app, from its stored record and request context. Log their failure.
void retry_download(const std::filesystem::path& base_dir, const std::string& task_id, const DownloadRecord& record,
                    const DownloadRequestContext& context, const DownloadClock& clock = DownloadClock::real());
void resume_download(const std::filesystem::path& base_dir, const std::string& task_id, const DownloadRecord& record,
                     const DownloadRequestContext& context, const DownloadClock& clock = DownloadClock::real());

// The network-access hook of a mini-app's stored download, by the app's id;
// none when the app is not running. The script API fills it at start-up;
// while it is empty, or gives none, the downloads page's retry and resume of
// a mini-app's download are refused (logged), never run without the app's policy.
using OvAppNetworkAccess = std::function<std::shared_ptr<const NetworkAccessHook>(const std::string& app_id)>;
void set_ovapp_network_access(OvAppNetworkAccess provider);

// The slot the browser shell fills once at start-up; false when it was filled.
using BrowserDownloadRetryHandler = std::expected<void, TransferError> (*)(const std::string& task_id);
bool set_browser_download_retry_handler(BrowserDownloadRetryHandler handler);
// The handler's answer, or UnsupportedOperation "browser download retry
// handler is unavailable" while the slot is empty.
std::expected<void, TransferError> dispatch_browser_download_retry(const std::string& task_id);

// The host's download manager over the downloads store of one base folder.
class DownloadManager {
public:
    // Opens the downloads store of `base_dir`. Errors are the store's.
    static std::expected<std::shared_ptr<DownloadManager>, TransferError> open(std::filesystem::path base_dir);

    explicit DownloadManager(std::filesystem::path base_dir);

    std::expected<void, TransferError> pause(const std::string& task_id) const;
    std::expected<void, TransferError> cancel(const std::string& task_id) const;
    std::expected<std::vector<DownloadRecord>, TransferError> list() const;

    const std::filesystem::path& base_dir() const { return base_dir_; }

private:
    std::filesystem::path base_dir_;
};

}  // namespace orvane::transfer
