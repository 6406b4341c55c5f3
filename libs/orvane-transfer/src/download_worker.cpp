// One attempt of a download: resume point, request, answer checks, the body
// streamed into the in-progress file, and the commit into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <ostrel/pal/file_replace.h>

#include "download_job.h"
#include "file_probe.h"
#include "orvane/base/text.h"
#include "orvane/base/unique_fd.h"
#include "orvane/log/logging.h"
#include "orvane/transfer/download_store.h"
#include "orvane/transfer/http_stream.h"

namespace orvane::transfer::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManagerLog = "orvane_transfer::download::manager";
constexpr std::uint64_t kReportBytes = 65535;
constexpr std::uint64_t kCheckpointBytes = 256 * 1024;
constexpr auto kReportInterval = std::chrono::milliseconds(120);

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }


std::optional<std::uint64_t> parse_u64(std::string_view text) {
    text = base::trim_white_space(text);
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// "bytes START-END/TOTAL": the start and the total (none for "*").
struct ContentRange {
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> total;
};
ContentRange parse_content_range(std::string_view value) {
    ContentRange out;
    value = base::trim_white_space(value);
    if (const auto slash = value.rfind('/'); slash != std::string_view::npos) {
        const auto total = value.substr(slash + 1);
        if (base::trim_white_space(total) != "*") out.total = parse_u64(total);
        value = value.substr(0, slash);
    }
    if (value.size() > 6 && base::ascii_lower(value.substr(0, 6)) == "bytes ") {
        value.remove_prefix(6);
        out.start = parse_u64(value.substr(0, value.find('-')));
    }
    return out;
}

bool retryable_status(std::uint16_t status) {
    switch (status) {
        case 408: case 425: case 429: case 500: case 502: case 503: case 504: return true;
        default: return false;
    }
}

// The control channel's say: a message when the task should stop.
std::optional<std::string> control_stop(DownloadControlReceiver* control) {
    if (!control) return std::nullopt;
    auto changed = control->watch.try_changed();
    if (!changed && changed.error() == messaging::RecvError::Closed) return "Download canceled";
    switch (control->watch.borrow()) {
        case DownloadControl::Paused: return "Download paused";
        case DownloadControl::Canceled: return "Download canceled";
        case DownloadControl::Running: return std::nullopt;
    }
    return std::nullopt;
}

DownloadFailure failure(const AttemptContext& c, DownloadFailureKind kind, std::string message, bool retryable,
                        std::uint64_t downloaded = 0, std::optional<std::uint64_t> total = std::nullopt) {
    return DownloadFailure{kind, std::move(message), c.job.request_data.url, downloaded, total, retryable};
}

std::expected<void, std::string> write_all(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Moves the finished partial to the target without replacing anything there;
// link + unlink where the file system has no such rename.
std::expected<void, std::string> commit_no_replace(const fs::path& partial, const fs::path& target) {
    auto moved = ostrel::pal::move_file_no_replace(partial, target);
    if (moved) return {};
    if (moved.error() == std::errc::file_exists) return std::unexpected("target already exists");
    if (moved.error() != std::errc::invalid_argument) return std::unexpected("commit failed: " + moved.error().message());
    if (::link(partial.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error == EEXIST) return std::unexpected("target already exists");
        return std::unexpected("commit failed: " + errno_text(error));
    }
    if (::unlink(partial.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        return std::unexpected("commit failed: " + errno_text(error));
    }
    return {};
}

void save_resume_checkpoint(const DownloadJob& job, const ResumeMetadata& resume) {
    if (job.registration) store_resume_metadata(job.registration->store_dir, job.registration->task_id, resume);
}

}  // namespace

DownloadResult run_download_worker(const AttemptContext& c) {
    const DownloadJob& job = c.job;
    const auto& url = job.request_data.url;

    // 1-2: where to resume; a partial that cannot be validated is never resumed.
    ResumeMetadata resume;
    if (job.registration)
        if (auto loaded = load_resume_metadata(job.registration->store_dir, job.registration->task_id);
            loaded && *loaded)
            resume = **loaded;
    std::uint64_t offset = regular_file_size(c.partial).value_or(0);
    if (offset > 0 && !resume.etag && !resume.last_modified) {
        ::unlink(c.partial.c_str());
        offset = 0;
        resume = {};
    }

    // 3: the request. A header that could split the request is refused, never sent.
    HttpStreamRequest request;
    request.url = url;
    auto add = [&](std::string name, std::string value) { request.headers.emplace_back(std::move(name), std::move(value)); };
    const auto& data = job.request_data;
    if (data.user_agent && !base::is_blank(*data.user_agent)) add("user-agent", *data.user_agent);
    else if (job.default_user_agent && !base::is_blank(*job.default_user_agent)) add("user-agent", *job.default_user_agent);
    if (data.cookie && !base::is_blank(*data.cookie)) add("cookie", *data.cookie);
    for (const auto& [name, value] : job.headers)
        if (is_forwardable_header(name)) add(name, value);
    if (offset > 0) {
        add("range", fmt::format("bytes={}-", offset));
        add("if-range", resume.etag ? *resume.etag : *resume.last_modified);
    }
    for (const auto& [name, value] : request.headers)
        if (contains_control_character(name) || contains_control_character(value))
            return std::unexpected(failure(c, DownloadFailureKind::Other,
                                           "build request failed: invalid header " + base::lossy_utf8(name), false));
    request.request_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(job.behavior.request_timeout);
    if (job.behavior.connect_timeout)
        request.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*job.behavior.connect_timeout);

    // 4: a stop asked for before sending.
    if (auto stop = control_stop(c.control))
        return std::unexpected(failure(c, classify_download_error(*stop), *stop, false, offset));

    // The attempt's state while the answer streams in.
    std::optional<std::uint16_t> bad_status;
    std::optional<std::string> range_mismatch;
    std::optional<std::string> open_error;
    base::UniqueFd file;
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = offset;
    std::uint64_t last_report = offset;
    std::uint64_t last_checkpoint = offset;
    std::int32_t best_percent = 0;
    auto last_report_time = c.clock.now();
    bool reported = false;
    bool body_started = false;

    auto report = [&] {
        last_report = downloaded;
        last_report_time = c.clock.now();
        reported = true;
        if (c.sink) c.sink(DownloadProgressEvent{url, downloaded, total});
        job.persist_download_progress(downloaded, total);
    };

    HttpStreamHandlers handlers;
    handlers.interrupt = [&] { return control_stop(c.control); };
    handlers.on_head = [&](const HttpStreamHead& head) -> std::optional<std::string> {
        // 6: only 2xx carries the file.
        if (head.status < 200 || head.status > 299) {
            bad_status = head.status;
            return fmt::format("http status {}", head.status);
        }
        // 7: a resumed answer must continue exactly at the offset.
        const auto range = head.header("content-range").transform(parse_content_range);
        if (head.status == 206) {
            const std::uint64_t start = range && range->start ? *range->start : UINT64_MAX;
            if (start != offset) {
                ::unlink(c.partial.c_str());
                range_mismatch = fmt::format("unexpected content range: the answer starts at {}, expected {}",
                                             range && range->start ? std::to_string(*range->start) : "none", offset);
                return range_mismatch;
            }
        } else {
            offset = 0;
        }
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (offset > 0 ? O_APPEND : O_TRUNC);
        file = base::UniqueFd(::open(c.partial.c_str(), flags, 0644));
        if (!file) {
            open_error = "open temp file failed: " + errno_text(errno);
            return open_error;
        }
        if (range && range->total) total = range->total;
        else if (auto length = head.header("content-length").and_then(parse_u64)) total = offset + *length;
        resume = ResumeMetadata{head.header("etag"), head.header("last-modified"), offset, total};
        save_resume_checkpoint(job, resume);
        if (!c.started_sent) {
            c.started_sent = true;
            DownloadStartedEvent started{total, url, c.file_name, c.target, data.mime_type, offset};
            if (c.sink) c.sink(started);
            job.persist_download_started(started);
        }
        downloaded = last_report = last_checkpoint = offset;
        best_percent = 0;
        if (total && *total > 0)
            best_percent = static_cast<std::int32_t>(std::min<std::uint64_t>(offset * 100 / *total, INT32_MAX));
        last_report_time = c.clock.now();
        body_started = true;
        return std::nullopt;
    };
    handlers.on_body = [&](std::span<const char> chunk) -> std::optional<std::string> {
        if (auto written = write_all(file.get(), chunk); !written) return "write chunk failed: " + written.error();
        downloaded += chunk.size();
        bool due = !reported;
        if (total && *total > 0) {
            const auto percent = static_cast<std::int32_t>(std::min<std::uint64_t>(downloaded * 100 / *total, INT32_MAX));
            if (percent > best_percent) {
                best_percent = percent;
                due = true;
            }
        }
        if (downloaded - last_report > kReportBytes || c.clock.now() - last_report_time >= kReportInterval) due = true;
        if (due) report();
        if (downloaded - last_checkpoint >= kCheckpointBytes) {
            last_checkpoint = downloaded;
            resume.downloaded = downloaded;
            save_resume_checkpoint(job, resume);
        }
        return std::nullopt;
    };

    auto sent = http_stream(request, handlers);
    if (!sent && !body_started) {
        const auto& f = sent.error();
        if (bad_status)
            return std::unexpected(failure(c, DownloadFailureKind::HttpStatus, f.text, retryable_status(*bad_status)));
        if (range_mismatch) return std::unexpected(failure(c, DownloadFailureKind::Other, f.text, true));
        if (open_error) return std::unexpected(failure(c, DownloadFailureKind::Other, f.text, false));
        auto kind = classify_download_error(f.text);
        if (f.refused || kind == DownloadFailureKind::AccessDenied)
            return std::unexpected(failure(c, DownloadFailureKind::AccessDenied, f.text, false, offset));
        return std::unexpected(failure(c, kind, f.text, is_retryable_download_error(f.text), offset));
    }

    // 10: the last bytes are always reported.
    if (downloaded > last_report) report();
    if (!sent) {
        // 11: ended by a message; the partial stays for the next attempt.
        file.reset();
        resume.downloaded = downloaded;
        save_resume_checkpoint(job, resume);
        const auto& message = sent.error().text;
        const bool stopped = message == "Download canceled" || message == "Download paused";
        return std::unexpected(failure(c, classify_download_error(message), message,
                                       !stopped && is_retryable_download_error(message), downloaded, total));
    }
    file.reset();

    // 12-13: into place.
    if (!job.reuse_existing_target && job.replace_existing_target && exists_no_follow(c.target)) {
        std::error_code ec;
        fs::remove(c.target, ec);
        if (ec)
            return std::unexpected(failure(c, DownloadFailureKind::Other, "remove existing target failed: " + ec.message(),
                                           false, downloaded, total));
    }
    if (job.replace_existing_target) {
        if (auto replaced = ostrel::pal::replace_file(c.target, c.partial); !replaced)
            return std::unexpected(failure(c, DownloadFailureKind::Other, "commit failed: " + replaced.error().message(),
                                           false, downloaded, total));
    } else if (auto committed = commit_no_replace(c.partial, c.target); !committed) {
        return std::unexpected(failure(c, DownloadFailureKind::Other, committed.error(), false, downloaded, total));
    }

    // 14: done.
    if (job.registration) (void)clear_resume_metadata(job.registration->store_dir, job.registration->task_id);
    job.persist_download_completed(downloaded, total);
    if (c.sink) c.sink(DownloadCompletedEvent{url, c.file_name, c.target, downloaded, total});
    log::debug(kManagerLog, "[DownloadManager] completed url={} bytes={}", url, downloaded);
    return DownloadOutcome{c.file_name, c.target, downloaded};
}

}  // namespace orvane::transfer::detail
