/*
 * Keeps the log queue in memory and mirrors it to a file of JSON lines, with the acknowledged id
 * in a separate cursor file. Opening reads both files, trims the queue to its limits and rewrites
 * the records file if lines were dropped. After that the writer appends through a buffer, trims
 * the oldest entries from memory and now and then compacts the file to match. Disk failures are
 * reported to the caller, but records stay in the memory queue, so uploading can go on without a
 * usable file.
 */
#include "ostrel/cloud/log_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/asset_reader.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "ostrel/pal/durable_io.h"
#include "ostrel/pal/file_replace.h"

namespace ostrel::cloud {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Sticks at the maximum: with `b` at 10, any `a` above kMax - 10 gives kMax instead of wrapping to
// a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

std::string error_text(int error) { return std::error_code(error, std::system_category()).message(); }

CloudClientError io_error(int error) { return CloudClientError{CloudClientError::Kind::Io, error_text(error)}; }

// With no paths set, the writer skips its file work and keeps entries in memory only.
LogJournal in_memory() { return LogJournal{}; }

// Opening never fails for the caller: the error is logged and an empty journal without files takes
// over.
LogJournal failed(const std::string& error) {
    report_log_failure(fmt::format("open persistent log journal failed: {}", error));
    return in_memory();
}

// The whole buffer through the durable write, retried after an interruption
// or a short write.
std::expected<void, CloudClientError> write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = pal::durable_write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// `text` written to `temporary`, then renamed over `target` with the file
// and the folder flushed. The temporary is removed on failure.
std::expected<void, CloudClientError> replace_with(const fs::path& target, const fs::path& temporary,
                                              const std::function<std::expected<void, CloudClientError>(int)>& fill) {
    // O_TRUNC clears a temporary left by an interrupted run, and mode 0600 limits the new file to
    // its owner.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(io_error(errno));
    auto written = fill(fd);
    ::close(fd);
    if (written) {
        if (auto replaced = pal::replace_file(target, temporary); !replaced)
            written = std::unexpected(CloudClientError{CloudClientError::Kind::Io, replaced.error().message()});
    }
    if (!written) {
        std::error_code ignored;
        // The removal's own error is discarded so that the first failure is the one returned.
        fs::remove(temporary, ignored);
    }
    return written;
}

// A cursor file holds one number and its line end; a longer one is not ours.
constexpr std::size_t kMaxCursorBytes = 4096;

// The acknowledged id; 0 when the file is missing, unreadable, too long or not a number.
std::uint64_t read_cursor(const fs::path& path) {
    const auto text = orvane::base::read_file_bytes(path, kMaxCursorBytes);
    if (!text) return 0;
    const std::string value(orvane::base::trim_white_space(*text));
    std::uint64_t cursor = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), cursor);
    // The whole trimmed text must be a number in range: `42` and a line end give 42, while `42x`
    // or a value beyond 64 bits gives 0. With 0, no entry with a positive id counts as
    // acknowledged.
    return ec == std::errc() && !value.empty() && end == value.data() + value.size() ? cursor : 0;
}

// The entries read so far.
struct Reading {
    LogQueue entries;
    std::uint64_t byte_total = 0;
    // Set when a line was left out, which tells open_log_journal to rewrite the file without it.
    bool rewrite = false;

    void take(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!orvane::base::is_valid_utf8(line)) {
            rewrite = true;
            // One bad line costs only itself; reading goes on with the next.
            return;
        }
        auto entry = read_stored_log_entry(line);
        if (!entry) {
            rewrite = true;
            return;
        }
        entries.push_back(std::move(*entry));
        // The extra byte is the line end, the same count that append_record and trim_journal use.
        byte_total = saturating_add(byte_total, line.size() + 1);
    }
};

// Reads the records line by line; a line over the limit is skipped as it
// streams past: the journal may be far larger than what is kept of it.
// Error: the read that failed.
std::expected<void, std::error_code> read_records(orvane::platform::AssetReader& in, Reading& reading) {
    std::vector<char> buffer(64 * 1024);
    std::string line;
    bool skipping = false;
    for (;;) {
        const auto n = in.read(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        std::string_view rest(buffer.data(), *n);
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            // A line may span several reads, so the part held so far counts too: with a limit of
            // 10, 6 bytes held and 7 more start the skipping.
            if (!skipping && line.size() + part.size() > kJournalMaxLine) {
                skipping = true;
                reading.rewrite = true;
                line.clear();
                // Gives the memory of the long line back at once, since clear alone keeps the
                // capacity.
                line.shrink_to_fit();
            }
            if (!skipping) line.append(part);
            // No line end in this chunk: the part stays in `line`, or is skipped, and the next
            // read continues it.
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
            if (!skipping) reading.take(line);
            // The line end closes the skipped line, so the one after it is read normally.
            skipping = false;
            line.clear();
        }
    }
    // The last line may lack its line end, for instance after an interrupted write; it is kept if
    // it parses.
    if (!line.empty() && !skipping) reading.take(line);
    return {};
}

// Whether the file ends in a line end (or is empty); false when unreadable.
bool ends_with_line_end(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // An empty file needs no line end in front of the first record; a failed seek gives -1 and so
    // false.
    if (size <= 0) return size == 0;
    char last = 0;
    return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

}  // namespace

void report_log_failure(std::string_view message) {
    std::fputs(fmt::format("[orvane-cloud] {}\n", message).c_str(), stderr);
    std::fflush(stderr);
}

std::uint64_t estimate_record_size(const NetworkLogEntry& record) {
    // An estimate for the batch limits, not the encoded length. A tag of 5 bytes, a message of 20
    // and a path of 10 give 163.
    std::uint64_t size = record.tag.size() + record.message.size() + 128;
    for (const auto* text : {&record.ovapp_id, &record.path, &record.target})
        if (*text) size += (*text)->size();
    return size;
}

LogJournal open_log_journal(const std::optional<fs::path>& data_dir) {
    if (!data_dir) {
        report_log_failure("platform data directory is unavailable; using an in-memory log journal");
        return in_memory();
    }
    const fs::path folder = *data_dir / "orvane-cloud" / "logs";
    LogJournal journal;
    journal.records_path = folder / "records.jsonl";
    journal.cursor_path = folder / "cursor";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failed(ec.message());
    journal.acknowledged = read_cursor(*journal.cursor_path);

    Reading reading;
    auto records = orvane::platform::open_file_reader(*journal.records_path);
    // A missing records file is the normal first start and leaves the queue empty; other errors
    // switch to the in-memory journal.
    if (!records && records.error() != std::errc::no_such_file_or_directory)
        return failed(records.error().message());
    if (records) {
        if (auto read = read_records(*records, reading); !read) return failed(read.error().message());
    }
    const std::uint64_t last = reading.entries.empty() ? 0 : reading.entries.back().id;
    // The cursor can be ahead of the file when acknowledged records are no longer in it. With a
    // last id of 7 and a cursor of 12, the next id is 13; 8 would count as acknowledged and never
    // be uploaded.
    journal.next_id = saturating_add(std::max(last, journal.acknowledged), 1);
    journal.entries = std::move(reading.entries);
    journal.byte_total = reading.byte_total;

    LogJournalWriter writer(std::move(journal));
    const bool trimmed = writer.trim_journal() > 0;
    if (trimmed || reading.rewrite) {
        if (auto compacted = writer.compact_journal(); !compacted) return failed(to_string(compacted.error()));
    }
    // Hands back a copy of the trimmed state. This writer ends here, and the export task builds
    // its own from the result.
    return writer.journal();
}

LogJournalWriter::LogJournalWriter(LogJournal journal) : journal_(std::move(journal)) {
    buffer_.reserve(kJournalBufferBytes);
    // `lines_` runs parallel to the entries, one written line for each, and the two must be pushed
    // and popped together. Trimming takes sizes from it and compaction writes it out.
    for (const auto& entry : journal_.entries) lines_.push_back(write_stored_log_entry(entry));
}

LogJournalWriter::~LogJournalWriter() {
    (void)write_buffer();
    close_descriptor();
}

void LogJournalWriter::close_descriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<void, CloudClientError> LogJournalWriter::write_buffer() {
    if (buffer_.empty() || fd_ < 0) return {};
    auto written = write_fully(fd_, buffer_);
    // Cleared after a failure too. The lines are still in `lines_`, so a later compaction can
    // write those that have not been trimmed by then.
    buffer_.clear();
    // After a failed write the file may end in a torn line: reopen, and a line
    // end is put behind it first.
    if (!written) close_descriptor();
    return written;
}

// Adds the record to the file buffer and the memory queue, then trims. A disk failure does not
// stop the record from being queued and using up its id; the error is returned at the end, after
// the memory state is consistent again.
std::expected<std::uint64_t, CloudClientError> LogJournalWriter::append_record(NetworkLogEntry record) {
    StoredLogEntry entry{journal_.next_id, std::move(record)};
    journal_.next_id = saturating_add(journal_.next_id, 1);
    const std::string line = write_stored_log_entry(entry);
    std::optional<CloudClientError> failure;
    if (journal_.records_path) {
        if (fd_ < 0) {
            // Read access is needed by ends_with_line_end, which looks at the last byte. O_APPEND
            // sends writes to the end whatever position its seek leaves.
            fd_ = ::open(journal_.records_path->c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0) failure = io_error(errno);
            else if (!ends_with_line_end(fd_)) buffer_.push_back('\n');
        }
        if (fd_ >= 0) {
            // Makes room first. A line longer than the whole buffer still goes in after this, and
            // the size test below then writes it at once.
            if (buffer_.size() + line.size() + 1 > kJournalBufferBytes) {
                if (auto flushed = write_buffer(); !flushed) failure = flushed.error();
            }
            // Tested again because a failed write_buffer closes the descriptor. This line then
            // stays in memory only, and the next append opens the file anew.
            if (fd_ >= 0) {
                buffer_ += line;
                buffer_.push_back('\n');
                // Warnings and errors are written and synced straight away, along with the lines
                // buffered before them. Lower levels wait for a full buffer or a flush.
                if (entry.log.level >= NetworkLogLevel::Warn || buffer_.size() >= kJournalBufferBytes) {
                    if (auto flushed = write_buffer(); !flushed) {
                        if (!failure) failure = flushed.error();
                    } else if (entry.log.level >= NetworkLogLevel::Warn && pal::durable_fsync(fd_) != 0) {
                        if (!failure) failure = io_error(errno);
                    }
                }
            } else {
                buffer_.clear();
            }
        } else {
            buffer_.clear();
        }
    }
    journal_.byte_total = saturating_add(journal_.byte_total, line.size() + 1);
    const std::uint64_t id = entry.id;
    journal_.entries.push_back(std::move(entry));
    lines_.push_back(line);
    // Trimming touches memory only, so the file keeps the old lines until enough of them have
    // piled up to be worth a rewrite. If compaction fails the count stays, and the next append
    // tries again.
    trimmed_since_rewrite_ = saturating_add(trimmed_since_rewrite_, trim_journal());
    if (trimmed_since_rewrite_ >= kJournalCompactAfter) {
        if (auto compacted = compact_journal(); !compacted) failure = std::move(compacted.error());
    }
    if (failure) return std::unexpected(std::move(*failure));
    return id;
}

std::uint64_t LogJournalWriter::trim_journal() {
    std::uint64_t trimmed = 0;
    while (!journal_.entries.empty() &&
           (journal_.entries.size() > kJournalMaxEntries || journal_.byte_total > kJournalMaxBytes)) {
        // The total read at opening counts the lines as they stood in the file, which may differ
        // in length from the rewritten ones. The minimum stops it at 0; a wrapped total would
        // empty the whole queue.
        journal_.byte_total -= std::min(journal_.byte_total, lines_.front().size() + 1);
        journal_.entries.pop_front();
        lines_.pop_front();
        trimmed = saturating_add(trimmed, 1);
    }
    return trimmed;
}

std::expected<void, CloudClientError> LogJournalWriter::compact_journal() {
    if (!journal_.records_path) {
        trimmed_since_rewrite_ = 0;
        return {};
    }
    // Buffered lines go to the old file first, so it is up to date if the replacement fails.
    auto flushed = write_buffer();
    // The appending descriptor would keep writing to the replaced file.
    close_descriptor();
    if (!flushed) return flushed;
    const std::uint64_t before = journal_.byte_total;
    std::uint64_t written_bytes = 0;
    // The temporary sits in the same folder because a rename cannot cross file systems.
    auto replaced = replace_with(*journal_.records_path, journal_.records_path->parent_path() / "journal.tmp",
                                 [this, &written_bytes](int fd) -> std::expected<void, CloudClientError> {
                                     std::string chunk;
                                     chunk.reserve(kJournalBufferBytes * 2);
                                     for (const auto& line : lines_) {
                                         chunk += line;
                                         chunk.push_back('\n');
                                         written_bytes = saturating_add(written_bytes, line.size() + 1);
                                         // Writes in pieces, so that memory use does not grow with
                                         // the journal.
                                         if (chunk.size() >= kJournalBufferBytes) {
                                             if (auto w = write_fully(fd, chunk); !w) return w;
                                             chunk.clear();
                                         }
                                     }
                                     return write_fully(fd, chunk);
                                 });
    if (!replaced) {
        // The old file is still there; the queue's count keeps the limits true.
        journal_.byte_total = before;
        return replaced;
    }
    // Replaces the running total with the exact size of the new file.
    journal_.byte_total = written_bytes;
    trimmed_since_rewrite_ = 0;
    return {};
}

std::expected<void, CloudClientError> LogJournalWriter::acknowledge_through(std::uint64_t id) {
    // The acknowledged id only moves forward; an equal or lower id writes nothing.
    if (id <= journal_.acknowledged) return {};
    // Memory is updated before the file. If the cursor write fails, this run goes on from the new
    // id, while a restart reads whatever the cursor file then holds.
    journal_.acknowledged = id;
    if (!journal_.cursor_path) return {};
    const std::string text = std::to_string(id);
    return replace_with(*journal_.cursor_path, journal_.cursor_path->parent_path() / "cursor.tmp",
                        [&text](int fd) { return write_fully(fd, text); });
}

std::expected<void, CloudClientError> LogJournalWriter::flush_journal() { return write_buffer(); }

void LogJournalWriter::journal_dropped_notice(DroppedLogCounter& dropped, std::uint64_t now_ms) {
    // Reading and zeroing is one atomic step, so a drop counted meanwhile stays for the next
    // notice.
    const std::uint64_t count = dropped.exchange(0);
    if (count == 0) return;
    NetworkLogEntry notice;
    notice.timestamp_ms = now_ms;
    notice.level = NetworkLogLevel::Warn;
    notice.tag = "Native";
    notice.target = "orvane.cloud.logs";
    notice.message = fmt::format("Dropped {} log records before journaling because the command queue was full", count);
    if (auto appended = append_record(std::move(notice)); !appended) {
        report_log_failure(fmt::format("persist dropped-log notice failed: {}", to_string(appended.error())));
        // Added back, not stored, so that drops counted since the exchange are kept.
        dropped.fetch_add(count);
    }
}

}  // namespace ostrel::cloud
