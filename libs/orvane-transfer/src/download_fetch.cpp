// One attempt of a download: resume point, request, answer checks, the body
// streamed into the in-progress file, and the commit into place.
#include "download_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "file_probe.h"
#include "orvane/base/text.h"
#include "orvane/base/unique_fd.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/transfer/download_names.h"
#include "orvane/transfer/download_store.h"
#include "orvane/transfer/http_stream.h"

namespace orvane::transfer::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManagerLog = "orvane_transfer::download::manager";
constexpr std::uint64_t kReportBytes = 65535;
constexpr std::uint64_t kCheckpointBytes = 256 * 1024;
// A commit that flushes the file (a tracked one's) finds the bytes behind
// this many handed to the disk while the body arrived: it then waits for the
// tail only, not the whole file.
constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;
constexpr auto kReportInterval = std::chrono::milliseconds(120);
// While the body arrives, the record's row and the resume checkpoint are each
// written at most this often: every write is a synced commit, and one per
// report held a fast download to a small part of the disk's speed. Reports in
// between still update the store's copy and reach its listeners. A killed
// process leaves rows that lag its in-progress file, never ones past it; and
// whatever a row says, a resume continues from the file's own size.
constexpr auto kStoreWriteInterval = std::chrono::seconds(1);

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// A full disk ends the download without its bytes: a partial file as large as
// the space that was left would fail every later download too.
constexpr std::string_view kNoSpace = "not enough disk space";
bool out_of_space(int error) { return error == ENOSPC || error == EDQUOT; }

// Unsigned decimal, an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isdigit(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    return value;
}

bool visible_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::optional<std::string> visible_header(const HttpStreamHead& head, std::string_view name) {
    auto value = head.header(name);
    if (!value || !visible_ascii(*value)) return std::nullopt;
    return value;
}

// The start of "bytes START-END/TOTAL", none when it has no such form.
std::optional<std::uint64_t> content_range_start(std::string_view value) {
    value = base::trim_white_space(value);
    if (value.size() <= 6 || base::ascii_lower(value.substr(0, 6)) != "bytes ") return std::nullopt;
    value.remove_prefix(6);
    return parse_u64(base::trim_white_space(value.substr(0, value.find('-'))));
}

// The complete length after "/", none for "*" or anything that does not parse.
std::optional<std::uint64_t> content_range_total(std::string_view value) {
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto total = value.substr(slash + 1);
    if (total == "*") return std::nullopt;
    return parse_u64(total);
}

std::int32_t percent_of(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return 0;
    const double percent = static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0;
    if (std::isnan(percent)) return 0;
    return static_cast<std::int32_t>(std::clamp(percent, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// The control's say (or the process's end): a message when the task should stop.
std::optional<std::string> control_stop(DownloadTaskControl::Watcher* control) {
    if (messaging::blocking_pool_stopping()) return std::string(kProcessEndingStop);
    if (!control) return std::nullopt;
    switch (control->state()) {
        case DownloadControl::Paused: return "Download paused";
        case DownloadControl::Canceled: return "Download canceled";
        case DownloadControl::Running: return std::nullopt;
    }
    return std::nullopt;
}

bool is_stop(std::string_view message) {
    return message == "Download paused" || message == "Download canceled" || message == kProcessEndingStop;
}

// The error number of a failed write.
std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool tracked_with_store(const DownloadRequest& request) { return request.task && request.task->base_dir; }
bool persisted(const DownloadRequest& request) { return tracked_with_store(request) && request.task->persist; }

void checkpoint_resume_metadata(const DownloadRequest& request, const ResumeMetadata& resume) {
    if (tracked_with_store(request)) (void)save_resume_metadata(*request.task->base_dir, request.task->task_id, resume);
}

void clear_resume_metadata(const DownloadRequest& request) {
    if (!tracked_with_store(request)) return;
    auto store = open_downloads_store(*request.task->base_dir);
    if (!store) return;
    auto context = get_download_request(**store, request.task->task_id);
    if (!context || context->resume.empty()) return;
    context->resume = {};
    (void)write_download_request(**store, request.task->task_id, std::move(*context));
}

// Runs `change` on the task's stored record and saves it (or, without
// `write_row`, publishes it); nothing when the request is not persisted or has
// no record.
template <class F>
void persist(const DownloadRequest& request, std::string_view what, DownloadEventKind kind, F&& change,
             bool write_row = true) {
    if (!persisted(request)) return;
    const auto& task = *request.task;
    auto fail = [&](const TransferError& e) {
        log::warn(kManagerLog, "[DownloadManager] failed to persist {} task_id={} url={} error={}", what, task.task_id,
                  base::trim_white_space(request.description.url), to_string(e));
    };
    auto store = open_downloads_store(*task.base_dir);
    if (!store) return fail(store.error());
    auto record = get_download_record(**store, task.task_id);
    if (!record) return;
    change(*record);
    record->updated_at = unix_millis_now();
    if (!write_row) return publish_download_record(**store, *record, kind);
    if (auto saved = save_download_record(**store, *record, kind); !saved) fail(saved.error());
}

}  // namespace

void persist_started(const DownloadRequest& request, const TransferStarted& s) {
    if (!persisted(request)) return;
    const auto& task = *request.task;
    auto fail = [&](const TransferError& e) {
        log::warn(kManagerLog, "[DownloadManager] failed to persist started task_id={} url={} error={}", task.task_id,
                  s.url, to_string(e));
    };
    auto store = open_downloads_store(*task.base_dir);
    if (!store) return fail(store.error());
    const auto existing = get_download_record(**store, task.task_id);
    const auto stored = get_download_request(**store, task.task_id);
    DownloadRequestContext context;
    context.owner = task.owner;
    context.headers = request.headers;
    context.user_agent = request.default_user_agent;
    context.suggested_filename = s.file_name;
    context.behavior = request.behavior;
    if (stored) context.resume = stored->resume;
    if (auto written = write_download_request(**store, task.task_id, std::move(context)); !written)
        return fail(written.error());
    const auto now = unix_millis_now();
    DownloadRecord r;
    r.task_id = task.task_id;
    r.owner = task.owner;
    r.url = s.url;
    r.file_name = s.file_name;
    r.target_path = base::lossy_utf8(s.target_path.native());
    r.mime_type = s.mime_type;
    r.status = DownloadStatus::Downloading;
    r.downloaded_bytes = r.resumed_bytes = s.resumed_bytes;
    r.total_bytes = s.total;
    r.created_at = existing ? existing->created_at : now;
    r.updated_at = now;
    if (auto saved = save_download_record(**store, r, DownloadEventKind::Started); !saved) fail(saved.error());
}

void persist_progress(const DownloadRequest& request, std::uint64_t downloaded, std::optional<std::uint64_t> total,
                      bool write_row) {
    persist(
        request, "progress", DownloadEventKind::Progress,
        [&](DownloadRecord& r) {
            r.downloaded_bytes = downloaded;
            r.total_bytes = total;
            r.status = DownloadStatus::Downloading;
            r.retry = false;
        },
        write_row);
}

void persist_completed(const DownloadRequest& request, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    persist(request, "completed", DownloadEventKind::Completed, [&](DownloadRecord& r) {
        r.status = DownloadStatus::Completed;
        r.downloaded_bytes = downloaded;
        r.total_bytes = total;
        r.retry = false;
        r.error.reset();
        r.completed_at = unix_millis_now();
    });
}

void persist_paused(const DownloadRequest& request, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (!persisted(request)) return;
    const auto& task = *request.task;
    if (auto marked = mark_download_paused(*task.base_dir, task.task_id, downloaded, total); !marked)
        log::warn(kManagerLog, "[DownloadManager] failed to persist paused task_id={} url={} error={}", task.task_id,
                  base::trim_white_space(request.description.url), to_string(marked.error()));
}

void persist_failed(const DownloadRequest& request, const std::string& message, std::uint64_t downloaded,
                    std::optional<std::uint64_t> total) {
    persist(request, "failed", DownloadEventKind::Failed, [&](DownloadRecord& r) {
        r.status = DownloadStatus::Failed;
        r.error = message;
        r.downloaded_bytes = downloaded;
        r.total_bytes = total;
    });
}

std::expected<DownloadCompleted, AttemptFailure> run_fetch_attempt(const AttemptContext& c) {
    const DownloadRequest& request = c.request;
    const auto& data = request.description;
    const auto& url = c.url;
    auto fail = [&](std::string message, TransferFailureClass failure_class, bool retryable, std::uint64_t bytes,
                    std::optional<std::uint64_t> known_total = std::nullopt) {
        return std::unexpected(
            AttemptFailure{DownloadFailure{url, std::move(message), failure_class, bytes, known_total}, retryable});
    };
    // The local file's failures: never tried again, marked for the caller.
    auto fail_on_disk = [&](std::string message, std::uint64_t bytes, std::optional<std::uint64_t> known_total) {
        auto failed = fail(std::move(message), TransferFailureClass::Other, false, bytes, known_total);
        failed.error().failure.file_system = true;
        return failed;
    };

    // 1-2: where to resume; bytes on disk are never continued without a validator.
    ResumeMetadata resume;
    if (tracked_with_store(request))
        if (auto loaded = load_resume_metadata(*request.task->base_dir, request.task->task_id); loaded && *loaded)
            resume = **loaded;
    std::uint64_t offset = regular_file_size(c.partial).value_or(0);
    if (offset > 0 && !resume.etag && !resume.last_modified) {
        ::unlink(c.partial.c_str());
        offset = 0;
        resume = {};
    }

    // 3: the request, later headers of one name replacing earlier ones.
    HttpStreamRequest http;
    http.url = url;
    auto set = [&](std::string name, std::string value) {
        std::erase_if(http.headers, [&](const auto& h) { return h.first == name; });
        http.headers.emplace_back(std::move(name), std::move(value));
    };
    set("accept", "*/*");
    if (data.user_agent && !base::is_blank(*data.user_agent)) set("user-agent", *data.user_agent);
    else if (request.default_user_agent && !base::is_blank(*request.default_user_agent))
        set("user-agent", *request.default_user_agent);
    if (data.cookie && !base::is_blank(*data.cookie)) set("cookie", *data.cookie);
    for (const auto& [name, value] : request.headers) {
        auto n = base::ascii_lower(base::trim_white_space(name));
        if (n == "accept" || n == "range" || n == "if-range" || n == "referer" || n == "user-agent" || n == "cookie")
            continue;
        set(std::move(n), std::string(base::trim_white_space(value)));
    }
    if (offset > 0) {
        set("range", fmt::format("bytes={}-", offset));
        set("if-range", resume.etag ? *resume.etag : *resume.last_modified);
    }
    http.request_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(c.request_timeout);
    if (request.behavior.connect_timeout)
        http.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*request.behavior.connect_timeout);
    if (request.task) http.network_access = request.task->network_access;

    // 4: a stop asked for before sending.
    if (auto stop = control_stop(c.control)) return fail(*stop, classify_download_error(*stop), false, offset);

    // 5: the exchange, raced against the control.
    auto stream = HttpStream::start(std::move(http));
    struct WakeOnControl {
        DownloadTaskControl::Watcher* control;
        ~WakeOnControl() {
            if (control) control->set_wake(nullptr);
        }
    } wake_on_control{c.control};
    if (c.control) c.control->set_wake(stream.waker());
    const HttpStream::Stop stop = [&] { return control_stop(c.control); };
    auto head = stream.head(stop);
    if (!head) {
        const auto& f = head.error();
        if (f.stopped) return fail(f.text, classify_download_error(f.text), false, offset);
        if (f.unbuildable) return fail("build request failed: " + f.text, TransferFailureClass::Other, false, offset);
        const auto failure_class = classify_download_error(f.text);
        if (f.refused || failure_class == TransferFailureClass::PermissionDenied)
            return fail(f.text, TransferFailureClass::PermissionDenied, false, offset);
        return fail(f.text, failure_class, classify_transfer_error(f.text), offset);
    }

    // 6.1: only 2xx carries the file.
    if (head->status < 200 || head->status > 299)
        return fail(fmt::format("http status {}", head->status), TransferFailureClass::HttpStatus,
                    is_retryable_http_status(head->status), offset);
    // 6.2: a resumed answer must continue exactly at the offset; any other
    // 206 would corrupt the file, so the bytes and their validator go.
    const auto range = visible_header(*head, "content-range");
    if (head->status == 206 && (!range || content_range_start(*range) != offset)) {
        ::unlink(c.partial.c_str());
        clear_resume_metadata(request);
        return fail(fmt::format("unexpected content range: {}, expected bytes {}-", range.value_or("none"), offset),
                    TransferFailureClass::Other, true, 0);
    }
    const bool resumed = offset > 0 && head->status == 206;
    if (!resumed) offset = 0;
    // 6.3.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (resumed ? O_APPEND : O_TRUNC);
    base::UniqueFd file(::open(c.partial.c_str(), flags, 0644));
    if (!file) return fail_on_disk("open temp file failed: " + errno_text(errno), offset, std::nullopt);
    // 6.4-6.6.
    std::optional<std::uint64_t> total;
    if (auto t = range.and_then(content_range_total)) total = t;
    else if (auto length = visible_header(*head, "content-length").and_then(parse_u64)) total = *length + offset;
    resume = ResumeMetadata{visible_header(*head, "etag"), visible_header(*head, "last-modified"), offset, total};
    checkpoint_resume_metadata(request, resume);
    // 6.7.
    if (!c.started) {
        c.started = true;
        TransferStarted started{total, url, c.file_name, c.target, data.mime_type, offset};
        if (c.sink) c.sink(started);
        persist_started(request, started);
    }
    // 6.8.
    std::uint64_t downloaded = offset;
    std::uint64_t last_report = offset;
    std::uint64_t last_checkpoint = offset;
    std::uint64_t written_back = offset;
    std::int32_t last_percent = percent_of(offset, total);
    auto last_report_time = c.clock.now();
    // The started record and the checkpoint above were just written.
    auto last_row_write = last_report_time;
    auto last_checkpoint_write = last_report_time;
    bool reported = false;
    auto report = [&](std::chrono::steady_clock::time_point now) {
        last_report = downloaded;
        last_report_time = now;
        reported = true;
        if (c.sink) c.sink(TransferProgress{total, url, downloaded});
        const bool write_row = now - last_row_write >= kStoreWriteInterval;
        if (write_row) last_row_write = now;
        persist_progress(request, downloaded, total, write_row);
    };

    // 7: the body, piece by piece, each write raced against the control.
    bool write_failed = false;
    bool no_space = false;
    auto write_download_chunk = [&](std::string_view chunk) -> std::optional<std::string> {
        if (auto written = write_all(file.get(), chunk); !written) {
            write_failed = true;
            no_space = out_of_space(written.error());
            if (no_space) return std::string(kNoSpace);
            return "write chunk failed: " + errno_text(written.error());
        }
        downloaded += chunk.size();
        resume.downloaded = downloaded;
        if (!request.untracked && downloaded - written_back >= kWritebackBytes) {
            // Starts the write-out without waiting for it; the flush at the end reports any failure.
            (void)::sync_file_range(file.get(), static_cast<off_t>(written_back),
                                    static_cast<off_t>(downloaded - written_back), SYNC_FILE_RANGE_WRITE);
            written_back = downloaded;
        }
        const auto now = c.clock.now();
        c.last_progress = now;
        bool due = !reported;
        if (const auto percent = percent_of(downloaded, total); total && *total > 0 && percent > last_percent) {
            last_percent = percent;
            due = true;
        }
        if (downloaded - last_report > kReportBytes || now - last_report_time >= kReportInterval) due = true;
        if (due) report(now);
        if (downloaded - last_checkpoint >= kCheckpointBytes && now - last_checkpoint_write >= kStoreWriteInterval) {
            last_checkpoint = downloaded;
            last_checkpoint_write = now;
            checkpoint_resume_metadata(request, resume);
        }
        return std::nullopt;
    };
    // A body that brings nothing for the run's request timeout ends on our own
    // clock: the client's low-speed check averages over seconds, so a stall
    // after a first burst ran on for several times the timeout.
    const auto run_timeout = request.behavior.request_timeout;
    const HttpStream::Stop body_stop = [&]() -> std::optional<std::string> {
        if (auto text = stop()) return text;
        if (run_timeout > std::chrono::nanoseconds::zero() && c.clock.now() - c.last_progress >= run_timeout)
            return fmt::format("timeout: no data received for {} ms",
                               std::chrono::duration_cast<std::chrono::milliseconds>(run_timeout).count());
        return std::nullopt;
    };
    std::optional<std::string> stopped;
    while (!stopped) {
        auto item = stream.next(body_stop);
        if (!item) stopped = std::move(item.error().text);
        else if (!*item) break;
        else stopped = write_download_chunk(**item);
    }

    // 8.1: the last bytes are always reported.
    if (downloaded > last_report && stopped != kProcessEndingStop) report(c.clock.now());
    // Its bytes go first: the store's own writes need room too.
    auto fail_no_space = [&] {
        file.reset();
        ::unlink(c.partial.c_str());
        clear_resume_metadata(request);
        return fail_on_disk(std::string(kNoSpace), 0, total);
    };
    if (stopped) {
        if (no_space) return fail_no_space();
        // 8.2: the in-progress file stays for the next attempt.
        file.reset();
        resume.downloaded = downloaded;
        checkpoint_resume_metadata(request, resume);
        const auto& message = *stopped;
        if (write_failed) return fail_on_disk(message, downloaded, total);
        return fail(message, classify_download_error(message), !is_stop(message) && classify_transfer_error(message),
                    downloaded, total);
    }
    auto fail_after = [&](std::string message, bool on_disk = true) {
        checkpoint_resume_metadata(request, resume);
        if (on_disk) return fail_on_disk(std::move(message), downloaded, total);
        return fail(std::move(message), TransferFailureClass::Other, false, downloaded, total);
    };
    // 8.3: every byte is handed to the file system by write(2); closing ends it.
    if (::close(file.release()) != 0) {
        if (out_of_space(errno)) return fail_no_space();
        return fail_after("flush failed: " + errno_text(errno));
    }

    // 8.4-8.5: into place.
    if (!request.reuse_existing && request.untracked && exists_no_follow(c.target)) {
        if (::unlink(c.target.c_str()) != 0 && errno != ENOENT)
            return fail_after("remove existing target failed: " + errno_text(errno));
    }
    if (auto committed = commit_download_file(c.partial, c.target, request.untracked); !committed) {
        if (!request.untracked && committed.error() == std::errc::file_exists) return fail_after("target already exists", false);
        return fail_after("commit failed: " + committed.error().message());
    }

    // 8.6: done.
    clear_resume_metadata(request);
    persist_completed(request, downloaded, total);
    if (c.sink) c.sink(TransferCompleted{total, url, c.file_name, c.target, downloaded});
    log::debug(kManagerLog, "[DownloadManager] completed url={} bytes={}", url, downloaded);
    return DownloadCompleted{c.file_name, c.target, downloaded, head->header("content-type")};
}

}  // namespace orvane::transfer::detail
