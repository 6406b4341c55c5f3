#pragma once
// Reaching a TV: the airkan controller request and the envelope of its JSON
// replies, the system information, and the identity probe a scan runs on
// every TV it finds (over airkan or ADB).
//
// Every call blocks its thread for the exchange: run it on the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json_reader.h"
#include "ostrel/tv/address.h"
#include "ostrel/tv/client.h"
#include "ostrel/tv/error.h"

namespace ostrel::tv::bridge {

// "/controller?action=" + action.
std::string action_path(std::string_view action);

// GET of the link's control base URL + `path` on the client's controller HTTP
// client (`timeout` 0: its own whole-request time-out); gives the body.
// Errors: the HTTP client's, named by `action`; Rejected
// "<action>: HTTP <status and reason>: <body>" for a status outside 2xx.
std::expected<std::string, TvError> controller_get(const Tv& link, std::string_view action, std::string_view path,
                                                   std::chrono::milliseconds timeout = {});

// An envelope without its data: what reading the body found.
struct EnvelopeHead {
    std::int32_t status = 0;
    std::string msg;
    bool has_data = false;  // data present and not null
};

// Reads `body` as {status, msg, data}; `read_data` reads a data value that is
// present and not null. Error: Protocol
// "<action>: unexpected response (<parser message>): <body>".
std::expected<EnvelopeHead, TvError> read_envelope(std::string_view action, std::string_view body,
                                                   const std::function<orvane::json::Status(orvane::json::Reader&)>& read_data);
// A reply with data succeeds whatever its status. Without data: Rejected
// "<action>: TV returned status <n>: <msg>" for a non-zero status, else (when
// `data_required`) Protocol "<action>: TV returned no data".
std::expected<void, TvError> check_envelope(std::string_view action, const EnvelopeHead& head, bool data_required);

// The data of a reply read by `read` and judged by check_envelope; without
// data (when not required) a default record.
template <class T>
std::expected<T, TvError> read_envelope_record(std::string_view action, std::string_view body,
                                               orvane::json::Result<T> (*read)(orvane::json::Reader&),
                                               bool data_required) {
    T record{};
    auto head = read_envelope(action, body, [&](orvane::json::Reader& r) -> orvane::json::Status {
        auto value = read(r);
        if (!value) return std::unexpected(value.error());
        record = std::move(*value);
        return {};
    });
    if (!head) return std::unexpected(std::move(head.error()));
    if (auto checked = check_envelope(action, *head, data_required); !checked)
        return std::unexpected(std::move(checked.error()));
    return record;
}

// The data of "getsysteminfo"; a missing key keeps its default.
struct RawSystem {
    std::string devicename;
    std::string deviceid;
    std::int64_t ptf = 0;
    std::int64_t codever = 0;
    std::string wifimac;
    std::string ethmac;
    friend bool operator==(const RawSystem&, const RawSystem&) = default;
};

std::expected<RawSystem, TvError> get_system_info(const Tv& link, std::chrono::milliseconds timeout = {});

// One TV a scan found, before it becomes a TvDevice.
struct TvCandidate {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string transport;  // "adb" or "airkan"
    Ipv4 address;
    std::uint16_t port = 0;
    bool authorized = false;
    bool unresponsive = false;
    friend bool operator==(const TvCandidate&, const TvCandidate&) = default;
};

// The time each probe may take, connecting included.
struct ProbeLimits {
    std::chrono::milliseconds adb{5000};
    std::chrono::milliseconds airkan{2000};
};

// The android id in the output of "settings get secure android_id": trimmed;
// none for empty text, "null" in any case, or text containing "not found".
std::optional<std::string> android_id_from_output(std::string_view output);

// Reads the TV's identity and never fails. airkan: system information gives
// the name and "airkan:<deviceid>". adb: connects with the process's key
// (never offering it, so no TV prompts its user), takes the banner's
// ro.product.model as the name when it has none, and runs
// "settings get secure android_id": authorized and "adb:<id>"; a port that
// accepts but never answers the handshake in time is marked unresponsive.
// Without a result the id is cleared; an unresponsive candidate comes back
// unchanged.
TvCandidate probe_tv_identity(TvCandidate candidate, const ProbeLimits& limits = {});
// probe_tv_identity on the process's blocking pool; `done` runs on a pool thread.
void probe_tv_identity_on_pool(TvCandidate candidate, std::move_only_function<void(TvCandidate)> done,
                               ProbeLimits limits = {});

}  // namespace ostrel::tv::bridge
