#include "ostrel/cloud/log_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "orvane/messaging/async_receive.h"

namespace ostrel::cloud {
namespace {
// Named apart: unity builds share one anonymous namespace between files.
namespace log_export_detail {

constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > kLast - b ? kLast : a + b; }

void report(std::string_view message) {
    std::fputs(fmt::format("[orvane-cloud] {}\n", message).c_str(), stderr);
    std::fflush(stderr);
}

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

// The whole buffer, retried after an interruption or a short write.
std::expected<void, int> write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::uint64_t unix_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace log_export_detail
}  // namespace

CloudLogSink::CloudLogSink(orvane::messaging::ChannelSender<LogCommand> sender,
                           std::shared_ptr<DroppedLogCounter> dropped)
    : sender_(std::move(sender)), dropped_(std::move(dropped)) {}

bool CloudLogSink::push(NetworkLogEntry record) const {
    auto sent = sender_.try_send(LogCommand{std::move(record)});
    if (sent) return true;
    if (sent.error().error == orvane::messaging::SendError::Full) count_dropped(1);
    return false;
}

void CloudLogSink::count_dropped(std::uint64_t count) const { dropped_->fetch_add(count); }

std::uint64_t CloudLogSink::dropped() const { return dropped_->load(); }

LogPipeline make_log_pipeline() {
    auto [sender, receiver] = orvane::messaging::bounded_channel<LogCommand>(kLogQueueCapacity);
    auto dropped = std::make_shared<DroppedLogCounter>(0);
    return LogPipeline{std::make_shared<CloudLogSink>(std::move(sender), dropped), std::move(receiver), dropped};
}

LogJournalWriter::LogJournalWriter(LogJournal journal) : journal_(std::move(journal)) {}

LogJournalWriter::~LogJournalWriter() { close_descriptor(); }

void LogJournalWriter::close_descriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<std::uint64_t, std::string> LogJournalWriter::append(NetworkLogEntry record) {
    using namespace log_export_detail;
    StoredLogEntry entry{journal_.next_id, std::move(record)};
    journal_.next_id = add_saturating(journal_.next_id, 1);
    const std::string line = write_stored_log_entry(entry);
    std::optional<std::string> failure;
    if (journal_.records_path) {
        if (fd_ < 0) fd_ = ::open(journal_.records_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            failure = system_text(errno);
        } else if (auto written = write_fully(fd_, line + '\n'); !written) {
            failure = system_text(written.error());
        } else if (entry.log.level >= NetworkLogLevel::Warn && ::fdatasync(fd_) != 0) {
            failure = system_text(errno);
        }
    }
    journal_.byte_total = add_saturating(journal_.byte_total, line.size() + 1);
    const std::uint64_t id = entry.id;
    journal_.entries.push_back(std::move(entry));

    while (!journal_.entries.empty() &&
           (journal_.entries.size() > kJournalMaxEntries || journal_.byte_total > kJournalMaxBytes)) {
        const std::uint64_t length = write_stored_log_entry(journal_.entries.front()).size() + 1;
        journal_.byte_total -= std::min(journal_.byte_total, length);
        journal_.entries.pop_front();
        trimmed_since_rewrite_ = add_saturating(trimmed_since_rewrite_, 1);
    }
    if (trimmed_since_rewrite_ >= kJournalCompactAfter) {
        // The appending descriptor would keep writing to the replaced file.
        close_descriptor();
        if (auto rewritten = rewrite_log_journal(journal_); !rewritten) failure = std::move(rewritten.error());
        else trimmed_since_rewrite_ = 0;
    }
    if (failure) return std::unexpected(std::move(*failure));
    return id;
}

void LogJournalWriter::notice_dropped(DroppedLogCounter& dropped) {
    using namespace log_export_detail;
    const std::uint64_t count = dropped.exchange(0);
    if (count == 0) return;
    NetworkLogEntry notice;
    notice.timestamp_ms = unix_millis();
    notice.level = NetworkLogLevel::Warn;
    notice.tag = "Native";
    notice.target = "orvane.cloud.logs";
    notice.message = fmt::format("Dropped {} log records before journaling because the command queue was full", count);
    if (auto appended = append(std::move(notice)); !appended) {
        report(fmt::format("persist dropped-log notice failed: {}", appended.error()));
        dropped.fetch_add(count);
    }
}

asio::awaitable<void> run_log_export(LogJournal journal, LogCommandReceiver receiver,
                                     std::shared_ptr<DroppedLogCounter> dropped) {
    LogJournalWriter writer(std::move(journal));
    for (;;) {
        auto command = co_await orvane::messaging::async_receive(receiver, asio::use_awaitable);
        if (!command) break;
        writer.notice_dropped(*dropped);
        if (auto appended = writer.append(std::move(command->record)); !appended)
            log_export_detail::report(fmt::format("persist log record failed: {}", appended.error()));
    }
    writer.notice_dropped(*dropped);
}

}  // namespace ostrel::cloud
