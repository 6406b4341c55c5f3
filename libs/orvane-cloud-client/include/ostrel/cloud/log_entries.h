#pragma once
// Captured log lines on their way to the cloud service: NetworkLogEntry (one
// line) and StoredLogEntry (the line with its journal sequence number), their
// JSON form (one compact line per record in `records.jsonl`) and the walks
// over the export queue.
//
// Reading is lenient (unknown members skipped, null for an absent optional
// member, `appid` as a second name of `ovappId`, positional arrays accepted)
// and strict where it matters (a member twice, a missing required member, a
// level that is not one of the five names, integers with a fraction, an
// exponent or a sign are errors). Writing is strict: compact, every member,
// in declaration order. Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json_reader.h"
#include "ostrel/cloud/client_error.h"

namespace ostrel::cloud {

enum class NetworkLogLevel : std::uint8_t { Verbose = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "verbose", "debug", "info", "warn", "error".
std::string_view network_log_level_name(NetworkLogLevel level);
// Exact comparison; the error is Malformed, its text naming the five accepted
// words.
std::expected<NetworkLogLevel, CloudClientError> parse_network_log_level(std::string_view text);

struct NetworkLogEntry {
    std::uint64_t timestamp_ms = 0;  // `timestamp_ms`, Unix milliseconds
    NetworkLogLevel level = NetworkLogLevel::Info;
    std::string tag;                     // "OVView", "OVLogic", "Browser", "Native", ...
    std::optional<std::string> ovapp_id;  // `ovappId` (read also as `appid`)
    std::optional<std::string> path;
    std::optional<std::string> target;
    std::string message;

    friend bool operator==(const NetworkLogEntry&, const NetworkLogEntry&) = default;
};

struct StoredLogEntry {
    std::uint64_t id = 0;  // sequence number in the journal; later entries are larger
    NetworkLogEntry log;

    friend bool operator==(const StoredLogEntry&, const StoredLogEntry&) = default;
};

// {"id":..,"log":{"timestamp_ms":..,"level":"..","tag":"..","ovappId":..,
// "path":..,"target":..,"message":".."}} without white space or line end.
std::string write_stored_log_entry(const StoredLogEntry& entry);

// One journal line (its line end removed; trailing white space, a CR
// included, is allowed). Errors are the strict reader's.
orvane::json::Result<StoredLogEntry> read_stored_log_entry(std::string_view line);
// The entry at the reader's position.
orvane::json::Result<NetworkLogEntry> read_network_log_entry(orvane::json::Reader& r);

// The export queue: oldest record first.
using LogQueue = std::deque<StoredLogEntry>;

// Newest first: copies of the entries that are not Info, at most `limit`.
std::vector<NetworkLogEntry> newest_exportable_entries(const LogQueue& queue, std::size_t limit);
// Oldest first: the first record after `acknowledged_id` of level Error.
std::optional<StoredLogEntry> first_pending_error(const LogQueue& queue, std::uint64_t acknowledged_id);
// Oldest first: the first record after `acknowledged_id` of level Warn or Error.
std::optional<StoredLogEntry> first_pending_warning(const LogQueue& queue, std::uint64_t acknowledged_id);

}  // namespace ostrel::cloud
