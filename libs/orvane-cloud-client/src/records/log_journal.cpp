#include "ostrel/cloud/log_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "ostrel/pal/file_replace.h"

namespace ostrel::cloud {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

std::string error_text(int error) { return std::error_code(error, std::system_category()).message(); }

void say(std::string_view message) {
    std::fputs(fmt::format("[orvane-cloud] {}\n", message).c_str(), stderr);
    std::fflush(stderr);
}

LogJournal in_memory() { return LogJournal{}; }

LogJournal failed(const std::string& error) {
    say(fmt::format("open persistent log journal failed: {}", error));
    return in_memory();
}

// The acknowledged id; 0 when the file is missing, unreadable or not a number.
std::uint64_t read_cursor(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    std::stringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    const auto first = value.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return 0;
    value = value.substr(first, value.find_last_not_of(" \t\r\n\f\v") - first + 1);
    std::uint64_t cursor = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), cursor);
    return ec == std::errc() && end == value.data() + value.size() ? cursor : 0;
}

// The entries read so far with their counted lengths.
struct Reading {
    LogQueue entries;
    std::deque<std::uint64_t> lengths;
    std::uint64_t byte_total = 0;
    bool rewrite = false;

    void take(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (orvane::base::lossy_utf8(line) != line) {
            rewrite = true;
            return;
        }
        auto entry = read_stored_log_entry(line);
        if (!entry) {
            rewrite = true;
            return;
        }
        entries.push_back(std::move(*entry));
        lengths.push_back(line.size() + 1);
        byte_total = saturating_add(byte_total, line.size() + 1);
    }
};

// Reads the records line by line; a line over the limit is skipped as it
// streams past. Error: errno of a read that failed (the load then ends, so a
// failure that repeats at one place cannot keep it going).
std::expected<void, int> read_records(int fd, Reading& reading) {
    std::vector<char> buffer(64 * 1024);
    std::string line;
    bool skipping = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        std::string_view rest(buffer.data(), static_cast<std::size_t>(n));
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            if (!skipping && line.size() + part.size() > kJournalMaxLine) {
                skipping = true;
                reading.rewrite = true;
                line.clear();
                line.shrink_to_fit();
            }
            if (!skipping) line.append(part);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
            if (!skipping) reading.take(line);
            skipping = false;
            line.clear();
        }
    }
    if (!line.empty() && !skipping) reading.take(line);
    return {};
}

}  // namespace

std::expected<void, std::string> rewrite_log_journal(const LogJournal& journal) {
    if (!journal.records_path) return {};
    const fs::path target = *journal.records_path;
    const fs::path temporary = target.parent_path() / "journal.tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& entry : journal.entries) out << write_stored_log_entry(entry) << '\n';
        out.flush();
        if (!out) return std::unexpected(fmt::format("cannot write {}", temporary.string()));
    }
    if (auto replaced = pal::replace_file(target, temporary); !replaced) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(replaced.error().message());
    }
    return {};
}

LogJournal load_log_journal(const std::optional<fs::path>& data_dir) {
    if (!data_dir) {
        say("platform data directory is unavailable; using an in-memory log journal");
        return in_memory();
    }
    const fs::path folder = *data_dir / "orvane-cloud" / "logs";
    LogJournal journal;
    journal.records_path = folder / "records.jsonl";
    // The writer's name for it: acknowledgements land in "cursor".
    journal.cursor_path = folder / "cursor";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failed(ec.message());
    journal.acknowledged = read_cursor(*journal.cursor_path);

    Reading reading;
    const int fd = ::open(journal.records_path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) return failed(error_text(errno));
    if (fd >= 0) {
        auto read = read_records(fd, reading);
        ::close(fd);
        if (!read) return failed(error_text(read.error()));
    }

    const std::uint64_t last = reading.entries.empty() ? 0 : reading.entries.back().id;
    journal.next_id = saturating_add(std::max(last, journal.acknowledged), 1);
    bool dropped = false;
    while (reading.entries.size() > kJournalMaxEntries || reading.byte_total > kJournalMaxBytes) {
        reading.byte_total -= std::min(reading.byte_total, reading.lengths.front());
        reading.entries.pop_front();
        reading.lengths.pop_front();
        dropped = true;
    }
    journal.entries = std::move(reading.entries);
    journal.byte_total = reading.byte_total;
    if (dropped || reading.rewrite) {
        if (auto rewritten = rewrite_log_journal(journal); !rewritten) return failed(rewritten.error());
    }
    return journal;
}

}  // namespace ostrel::cloud
