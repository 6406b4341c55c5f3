/*
 * Converts network log entries to and from JSON and selects entries from the log queue. Reading is
 * driven by field tables: the record reader passes a callback the index of a member, and the
 * callback stores that member's value. A stored entry wraps a network entry with an id, so its
 * reader calls the entry reader for the nested object. Writing gives one line of the same shape,
 * and the queue helpers return copies and leave the queue as it was.
 */
#include "ostrel/cloud/log_entries.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "client/json_fields.h"

namespace ostrel::cloud {
namespace {

using orvane::json::Field;
using orvane::json::Reader;
using orvane::json::RecordSpec;
using orvane::json::Result;
using orvane::json::Status;

// A position here is the numeric value of NetworkLogLevel: `warn` at index 3 is cast straight to
// the enum when parsed, and naming goes the other way. The order must therefore match the enum.
constexpr std::array<std::string_view, 5> kLevelNames{"verbose", "debug", "info", "warn", "error"};

// The object form leaves the optional members out at will; the array form
// gives all seven.
constexpr Field kEntryFields[] = {{"timestamp_ms", true}, {"level", true},
                                  {"tag", true},          {"ovappId", false, "appid"},
                                  {"path"},               {"target"},
                                  {"message", true}};
constexpr Field kEntryArrayFields[] = {{"timestamp_ms", true}, {"level", true},  {"tag", true},
                                       {"ovappId", true},      {"path", true},   {"target", true},
                                       {"message", true}};
constexpr RecordSpec kEntrySpec{"NetworkLogEntry", kEntryFields};
constexpr RecordSpec kEntryArraySpec{"NetworkLogEntry", kEntryArrayFields};

constexpr Field kStoredFields[] = {{"id", true}, {"log", true}};
constexpr RecordSpec kStoredSpec{"StoredLogEntry", kStoredFields};

std::string json_string(std::string_view text) {
    // The `replace` handler substitutes invalid UTF-8 where the default handler would throw. Line
    // ends inside the text come out escaped, which keeps a stored entry on one line.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string_or_null(const std::optional<std::string>& text) { return text ? json_string(*text) : "null"; }

}  // namespace

std::string_view network_log_level_name(NetworkLogLevel level) {
    const auto index = static_cast<std::size_t>(level);
    // A value outside the enum is named `info`.
    return index < kLevelNames.size() ? kLevelNames[index] : kLevelNames[2];
}

std::expected<NetworkLogLevel, CloudClientError> parse_network_log_level(std::string_view text) {
    for (std::size_t i = 0; i < kLevelNames.size(); ++i)
        if (kLevelNames[i] == text) return static_cast<NetworkLogLevel>(i);
    return std::unexpected(
        malformed(fmt::format("unknown variant `{}`, expected {}", text, orvane::json::expected_list(kLevelNames))));
}

Result<NetworkLogEntry> read_network_log_entry(Reader& r) {
    NetworkLogEntry entry;
    const auto& shape = r.peek() == orvane::json::Token::Array ? kEntryArraySpec : kEntrySpec;
    // The index is the position in the field table. Both tables list the members in the same
    // order, so one switch serves the object and the array form; a reordered table needs the cases
    // reordered too.
    auto read = orvane::json::read_record(r, shape, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return orvane::json::read_into(entry.timestamp_ms, r.read_unsigned());
            case 1: return orvane::json::read_into(entry.level, orvane::json::read_word<NetworkLogLevel>(r, kLevelNames));
            case 2: return orvane::json::read_into(entry.tag, r.read_string());
            case 3: return read_optional_text(r, entry.ovapp_id);
            case 4: return read_optional_text(r, entry.path);
            case 5: return read_optional_text(r, entry.target);
            default: return orvane::json::read_into(entry.message, r.read_string());
        }
    });
    if (!read) return std::unexpected(read.error());
    return entry;
}

Result<StoredLogEntry> read_stored_log_entry(std::string_view line) {
    return orvane::json::parse_document(line, [](Reader& r) -> Result<StoredLogEntry> {
        StoredLogEntry stored;
        auto read = orvane::json::read_record(r, kStoredSpec, [&](std::size_t i) -> Status {
            if (i == 0) return orvane::json::read_into(stored.id, r.read_unsigned());
            return orvane::json::read_into(stored.log, read_network_log_entry(r));
        });
        if (!read) return std::unexpected(read.error());
        return stored;
    });
}

std::string write_stored_log_entry(const StoredLogEntry& entry) {
    const auto& log = entry.log;
    // Doubled braces are literal braces to fmt. The level needs no escaping because it comes from
    // kLevelNames, while the free text goes through json_string.
    return fmt::format(
        R"({{"id":{},"log":{{"timestamp_ms":{},"level":"{}","tag":{},"ovappId":{},"path":{},"target":{},"message":{}}}}})",
        entry.id, log.timestamp_ms, network_log_level_name(log.level), json_string(log.tag), json_string_or_null(log.ovapp_id),
        json_string_or_null(log.path), json_string_or_null(log.target), json_string(log.message));
}

// Info entries are passed over and do not count towards `limit`. With error, info, warn from
// oldest to newest and a limit of 2, the result is warn, error: newest first.
std::vector<NetworkLogEntry> newest_exportable_entries(const LogQueue& queue, std::size_t limit) {
    std::vector<NetworkLogEntry> out;
    for (auto it = queue.rbegin(); it != queue.rend() && out.size() < limit; ++it)
        if (it->log.level != NetworkLogLevel::Info) out.push_back(it->log);
    return out;
}

namespace {

template <class Matches>
std::optional<StoredLogEntry> first_pending(const LogQueue& queue, std::uint64_t acknowledged_id, Matches matches) {
    for (const auto& record : queue)
        if (record.id > acknowledged_id && matches(record.log.level)) return record;
    return std::nullopt;
}

}  // namespace

std::optional<StoredLogEntry> first_pending_error(const LogQueue& queue, std::uint64_t acknowledged_id) {
    return first_pending(queue, acknowledged_id, [](NetworkLogLevel level) { return level == NetworkLogLevel::Error; });
}

std::optional<StoredLogEntry> first_pending_warning(const LogQueue& queue, std::uint64_t acknowledged_id) {
    // An error also counts as a pending warning, so this may return the same entry as
    // first_pending_error.
    return first_pending(queue, acknowledged_id, [](NetworkLogLevel level) {
        return level == NetworkLogLevel::Warn || level == NetworkLogLevel::Error;
    });
}

}  // namespace ostrel::cloud
