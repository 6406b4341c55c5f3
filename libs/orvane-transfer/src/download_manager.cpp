#include "orvane/transfer/download_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "download_job.h"
#include "file_probe.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/transfer/download_store.h"
#include "sharded_map.h"

namespace orvane::transfer {

namespace fs = std::filesystem;

namespace detail {
namespace {

constexpr std::string_view kPersistLog = "orvane_transfer::download::manager";

// Runs `change` on the task's stored record and writes it back; false when the
// job is not persisted, there is no record, or a store step failed (logged).
template <class F>
bool persist(const DownloadJob& job, std::string_view what, DownloadChangeKind kind, F&& change) {
    if (!job.persisted()) return false;
    const auto& reg = *job.registration;
    auto fail = [&](const TransferError& e) {
        log::warn(kPersistLog, "[DownloadManager] failed to persist {} task_id={} url={} error={}", what, reg.task_id,
                  job.request_data.url, to_string(e));
        return false;
    };
    auto store = open_downloads_store(reg.store_dir);
    if (!store) return fail(store.error());
    auto record = (*store)->record(reg.task_id);
    if (!record) return false;
    change(*record);
    record->updated_at = unix_millis_now();
    if (auto put = put_download_record(**store, *record, kind); !put) return fail(put.error());
    return true;
}

}  // namespace

bool DownloadJob::persist_download_started(const DownloadStartedEvent& s) const {
    return persist(*this, "started", DownloadChangeKind::Started, [&](DownloadRecord& r) {
        r.url = s.url;
        r.file_name = s.file_name;
        r.target_path = base::lossy_utf8(s.target_path.native());
        r.mime_type = s.mime_type;
        r.status = DownloadStatus::Downloading;
        r.downloaded_bytes = s.resumed_bytes;
        r.total_bytes = s.total;
        r.resumed_bytes = s.resumed_bytes;
        r.retry = false;
        r.error.reset();
        r.completed_at.reset();
    });
}
bool DownloadJob::persist_download_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) const {
    return persist(*this, "progress", DownloadChangeKind::Progress, [&](DownloadRecord& r) {
        r.downloaded_bytes = downloaded;
        r.total_bytes = total;
    });
}
bool DownloadJob::persist_download_completed(std::uint64_t downloaded, std::optional<std::uint64_t> total) const {
    return persist(*this, "completed", DownloadChangeKind::Completed, [&](DownloadRecord& r) {
        r.status = DownloadStatus::Completed;
        r.downloaded_bytes = downloaded;
        r.total_bytes = total;
        r.retry = false;
        r.error.reset();
        r.completed_at = unix_millis_now();
    });
}
bool DownloadJob::persist_download_paused(std::uint64_t downloaded, std::optional<std::uint64_t> total) const {
    return persist(*this, "paused", DownloadChangeKind::Paused, [&](DownloadRecord& r) {
        r.status = DownloadStatus::Paused;
        r.downloaded_bytes = downloaded;
        r.total_bytes = total;
        r.retry = true;
        r.error.reset();
        r.completed_at.reset();
    });
}
bool DownloadJob::persist_download_failed(const std::string& error, std::uint64_t downloaded,
                                          std::optional<std::uint64_t> total) const {
    return persist(*this, "failed", DownloadChangeKind::Failed, [&](DownloadRecord& r) {
        r.status = DownloadStatus::Failed;
        r.error = error;
        r.downloaded_bytes = downloaded;
        r.total_bytes = total;
    });
}

}  // namespace detail

namespace {

DownloadFailure refusal(DownloadFailureKind kind, std::string message, const std::string& url) {
    return DownloadFailure{kind, std::move(message), url, 0, std::nullopt, false};
}

// The outcome of a running download without a task id, for identical requests
// that joined it.
struct SharedOutcome {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<DownloadResult> result;
    bool closed = false;

    void publish(const DownloadResult& r) {
        {
            std::lock_guard lock(mutex);
            result = r;
            closed = true;
        }
        ready.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_all();
    }
    std::optional<DownloadResult> wait() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return closed; });
        return result;
    }
};

struct TargetEntry {
    std::string fingerprint;
    std::shared_ptr<SharedOutcome> outcome;
};

// ActiveTargetPaths: one start operation per target path in the process.
detail::ShardedMap<TargetEntry>& active_target_paths() {
    static auto* paths = new detail::ShardedMap<TargetEntry>();
    return *paths;
}


DownloadClock::WaitEnd wait_on_control(std::chrono::nanoseconds delay, DownloadControlReceiver* control) {
    using WaitEnd = DownloadClock::WaitEnd;
    if (!control) {
        std::this_thread::sleep_for(delay);
        return WaitEnd::Elapsed;
    }
    auto current = [&] {
        switch (control->watch.borrow()) {
            case DownloadControl::Paused: return std::optional(WaitEnd::Paused);
            case DownloadControl::Canceled: return std::optional(WaitEnd::Canceled);
            case DownloadControl::Running: return std::optional<WaitEnd>{};
        }
        return std::optional<WaitEnd>{};
    };
    if (auto end = current()) return *end;
    const auto deadline = std::chrono::steady_clock::now() + delay;
    while (true) {
        auto changed = control->watch.changed_until(deadline);
        if (!changed) return WaitEnd::Elapsed;  // the time is up, or nobody can steer the task any more
        if (auto end = current()) return *end;
    }
}

// Whether another stored download keeps its partial file at `partial`.
bool partial_owned_elsewhere(const fs::path& data_dir, const fs::path& target,
                             const std::optional<DownloadTaskRegistration>& registration) {
    auto store = open_downloads_store(registration ? registration->store_dir : data_dir);
    if (!store) return false;
    const std::string text = base::lossy_utf8(target.native());
    for (const auto& r : (*store)->records()) {
        if (registration && r.task_id == registration->task_id) continue;
        if (r.target_path != text) continue;
        if (r.status == DownloadStatus::Paused || r.status == DownloadStatus::Failed ||
            r.status == DownloadStatus::Downloading)
            return true;
    }
    return false;
}

}  // namespace

std::expected<fs::path, std::string> reserve_unique_download_path(const fs::path& directory,
                                                                 const std::string& file_name) {
    const auto [stem, extension] = split_stem_extension(file_name);
    for (std::uint64_t n = 0; n <= UINT32_MAX; ++n) {
        std::string name = file_name;
        if (n > 0) name = fmt::format("{} ({}){}", stem, n, extension ? "." + *extension : std::string());
        const fs::path candidate = directory / name;
        if (detail::exists_no_follow(candidate)) continue;
        const fs::path partial = in_progress_path(candidate);
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(std::error_code(errno, std::system_category()).message());
        }
        ::close(fd);
        // Someone may have committed the name meanwhile.
        if (detail::exists_no_follow(candidate)) {
            ::unlink(partial.c_str());
            continue;
        }
        return candidate;
    }
    return std::unexpected("download filename suffix overflow");
}

DownloadClock DownloadClock::real() {
    return DownloadClock{[] { return std::chrono::steady_clock::now(); }, &wait_on_control};
}

std::expected<std::shared_ptr<DownloadManager>, TransferError> DownloadManager::open(fs::path data_dir,
                                                                                     DownloadClock clock) {
    auto store = open_downloads_store(data_dir);
    if (!store) return std::unexpected(store.error());
    return std::make_shared<DownloadManager>(std::move(data_dir), std::move(clock));
}

DownloadManager::DownloadManager(fs::path data_dir, DownloadClock clock)
    : data_dir_(std::move(data_dir)), clock_(std::move(clock)) {}

std::expected<void, TransferError> DownloadManager::pause(const std::string& task_id) const {
    return pause_download(data_dir_, task_id);
}
std::expected<void, TransferError> DownloadManager::cancel(const std::string& task_id) const {
    return cancel_download(data_dir_, task_id);
}
std::expected<std::vector<DownloadRecord>, TransferError> DownloadManager::list() const {
    return list_downloads(data_dir_);
}

DownloadResult DownloadManager::start_download(DownloadRequest request) {
    using detail::DownloadJob;
    const std::string url(base::trim_white_space(request.url));
    auto emit = [&](const DownloadEvent& e) {
        if (request.sink) request.sink(e);
    };
    // 1-2.
    if (url.empty())
        return std::unexpected(refusal(DownloadFailureKind::InvalidRequest, "download url cannot be empty", url));
    const fs::path target = request.target_path;
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string fingerprint = request_fingerprint(url, request.headers, request.behavior);
    const std::string target_key = base::lossy_utf8(target.native());

    // 3: claim the target, or join an identical download already on it.
    enum class Claim { Claimed, Joined, Busy };
    std::shared_ptr<SharedOutcome> outcome;
    const Claim claim = active_target_paths().with_exclusive(target_key, [&](auto& map) {
        if (auto it = map.find(target_key); it != map.end()) {
            if (request.registration || it->second.fingerprint != fingerprint) return Claim::Busy;
            outcome = it->second.outcome;
            return Claim::Joined;
        }
        outcome = std::make_shared<SharedOutcome>();
        map.emplace(target_key, TargetEntry{fingerprint, outcome});
        return Claim::Claimed;
    });
    if (claim == Claim::Busy)
        return std::unexpected(refusal(DownloadFailureKind::Internal, "download target path is already in use: " + target_key, url));
    if (claim == Claim::Joined) {
        if (auto shared = outcome->wait()) return *shared;
        return std::unexpected(
            refusal(DownloadFailureKind::Internal, "download channel closed unexpectedly", url));
    }

    // 4-5.
    DownloadJob job;
    job.request_data.url = url;
    job.request_data.suggested_filename = target.filename().string();
    job.request_data.cookie = request.cookie;
    job.request_data.mime_type = request.mime_type;
    job.directory = directory;
    job.target_path = target;
    job.headers = normalize_headers(request.headers);
    job.default_user_agent = request.user_agent;
    job.behavior = request.behavior;
    job.registration = request.registration;
    job.replace_existing_target = !job.persisted();

    std::optional<DownloadControlReceiver> control;
    if (job.registration) control = register_download_control(job.registration->task_id);

    auto finish = [&](DownloadResult result) {
        // 12.
        if (job.registration) unregister_download_control(job.registration->task_id);
        if (!job.registration) outcome->publish(result);
        else outcome->close();
        active_target_paths().erase(target_key);
        return result;
    };
    auto fail_early = [&](DownloadFailure f) {
        emit(DownloadFailedEvent{url, f.message, 0, std::nullopt});
        return finish(std::unexpected(std::move(f)));
    };

    // 6-7.
    const std::string file_name = download_file_name(
        {url, job.request_data.suggested_filename, job.request_data.content_disposition});
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec)
        return fail_early(
            refusal(DownloadFailureKind::Other, "create download dir failed: " + ec.message(), url));

    // 8-9: an existing target without a partial beside it counts as done.
    const fs::path partial = in_progress_path(target);
    if (job.reuse_existing_target && detail::exists_no_follow(target) && !detail::exists_no_follow(partial)) {
        std::error_code size_ec;
        const auto size = fs::file_size(target, size_ec);
        return finish(DownloadOutcome{file_name, target, size_ec ? 0 : size});
    }
    // A task never touches a partial that another stored download owns.
    if (detail::exists_no_follow(partial) && partial_owned_elsewhere(data_dir_, target, job.registration))
        return fail_early(refusal(DownloadFailureKind::Other,
                                  "in-progress file belongs to another download: " + base::lossy_utf8(partial.native()),
                                  url));

    // 10-11: attempts with back-off.
    bool started_sent = false;
    std::uint32_t retries = 0;
    const detail::AttemptContext context{job,      target,       partial, file_name, request.sink,
                                         control ? &*control : nullptr, started_sent, clock_};
    auto end_with = [&](const DownloadFailure& f) {
        if (f.message == "Download paused") {
            job.persist_download_paused(f.downloaded, f.total);
            emit(DownloadPausedEvent{url, f.downloaded, f.total});
        } else {
            job.persist_download_failed(f.message, f.downloaded, f.total);
            emit(DownloadFailedEvent{url, f.message, f.downloaded, f.total});
        }
        return finish(std::unexpected(f));
    };
    while (true) {
        auto attempt = detail::run_download_worker(context);
        if (attempt) return finish(std::move(*attempt));
        const DownloadFailure& f = attempt.error();
        if (f.message == "Download paused" || !f.retryable || retries >= job.behavior.max_retries) return end_with(f);
        const auto delay = retry_backoff_delay(job.behavior.retry_delay, retries);
        ++retries;
        log::warn("orvane_transfer::download::manager", "[DownloadManager] retrying download attempt={} url={} downloaded_bytes={} reason={}",
                  retries, url, f.downloaded, f.message);
        if (delay.count() <= 0) continue;
        const auto waited = clock_.wait(delay, control ? &*control : nullptr);
        if (waited == DownloadClock::WaitEnd::Elapsed) continue;
        const std::string message = waited == DownloadClock::WaitEnd::Paused ? "Download paused" : "Download canceled";
        return end_with(DownloadFailure{classify_download_error(message), message, url, f.downloaded, f.total, false});
    }
}

}  // namespace orvane::transfer
