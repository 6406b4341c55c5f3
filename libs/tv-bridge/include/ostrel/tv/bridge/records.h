#pragma once
// The JSON the bridge reads: the records of the TV's controller and install
// replies, and the option objects scripts hand to TvDevice members and to the
// scan. Every record is read strictly: exact keys (others skipped), a key
// given twice refused, null only where a field is optional, integers whole
// and in range. A reader's error text is the JSON reader's description with
// its " at line L column C". Plain values; any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json_reader.h"
#include "ostrel/tv/address.h"
#include "ostrel/tv/error.h"

namespace vesk {
struct Error;
}

namespace ostrel::tv::bridge {

// One app of a TV's app list.
struct RawApp {
    std::string package_name;             // "PackageName", required
    std::string app_name;                 // "AppName"
    std::optional<std::string> icon_url;  // "IconURL"
    std::optional<std::int64_t> order;    // "Order"
    std::optional<bool> is_used;          // "IsUsed"
    friend bool operator==(const RawApp&, const RawApp&) = default;
};

// The data of "getinstalledapp" / "getlatestusedapp".
struct RawApps {
    std::vector<RawApp> apps;  // "AppInfo"
    friend bool operator==(const RawApps&, const RawApps&) = default;
};

// The data of "gettopappinfo".
struct RawTop {
    std::string app_name;       // "AppName"
    std::string activity_name;  // "ActivityName"
    friend bool operator==(const RawTop&, const RawTop&) = default;
};

// The data of "capturescreen".
struct RawScreenshot {
    std::int32_t code = 0;
    std::string url;
    std::optional<std::string> token;
    friend bool operator==(const RawScreenshot&, const RawScreenshot&) = default;
};

// The install service's session check reply.
struct RawCheckSession {
    std::int32_t data_status = 0;  // required
    friend bool operator==(const RawCheckSession&, const RawCheckSession&) = default;
};

// Options of TvDevice.screenshot.
struct ScreenshotOptions {
    std::optional<std::uint32_t> max_width;  // "maxWidth"
    std::optional<std::uint8_t> quality;     // "quality"
    friend bool operator==(const ScreenshotOptions&, const ScreenshotOptions&) = default;
};

// Options of TvDevice.authorize.
struct AuthorizeOptions {
    std::optional<double> timeout_ms;  // "timeoutMs"
    friend bool operator==(const AuthorizeOptions&, const AuthorizeOptions&) = default;
};

// Options of ov.ostrel.tv.scan.
struct ScanOptions {
    std::optional<std::uint64_t> timeout_ms;        // "timeoutMs"
    std::optional<std::vector<std::string>> hosts;  // "hosts"
    friend bool operator==(const ScanOptions&, const ScanOptions&) = default;
};

// Readers at the reader's position (a value inside a larger document).
orvane::json::Result<RawApp> read_raw_app(orvane::json::Reader& r);
orvane::json::Result<RawApps> read_raw_apps(orvane::json::Reader& r);
orvane::json::Result<RawTop> read_raw_top(orvane::json::Reader& r);
orvane::json::Result<RawScreenshot> read_raw_screenshot(orvane::json::Reader& r);
orvane::json::Result<RawCheckSession> read_raw_check_session(orvane::json::Reader& r);
orvane::json::Result<ScreenshotOptions> read_screenshot_options(orvane::json::Reader& r);
orvane::json::Result<AuthorizeOptions> read_authorize_options(orvane::json::Reader& r);
orvane::json::Result<ScanOptions> read_scan_options(orvane::json::Reader& r);

// A whole document as one record; the error has the reader's description as
// message and `kind`: Protocol for a TV's reply, InvalidArg for a script's
// options.
template <class T>
std::expected<T, TvError> read_json_record(std::string_view text,
                                           orvane::json::Result<T> (*read)(orvane::json::Reader&),
                                           TvErrorKind kind = TvErrorKind::Protocol) {
    auto parsed = orvane::json::parse_document(text, read);
    if (!parsed) return std::unexpected(TvError(kind, parsed.error().to_string()));
    return std::move(*parsed);
}

// Scan values.
inline constexpr std::chrono::milliseconds kScanDefaultTimeout{6000};
inline constexpr std::chrono::milliseconds kScanMinTimeout{500};
inline constexpr std::chrono::milliseconds kScanMaxTimeout{15000};
inline constexpr std::size_t kScanMaxHosts = 16;

// None: 6000 ms; else raised to 500 and lowered to 15000.
std::chrono::milliseconds scan_timeout(std::optional<std::uint64_t> timeout_ms);
// A dotted quad (no blanks, no leading zeros) in 10/8, 172.16/12 or
// 192.168/16. Error: E_TV_INVALID_ARG "not a private IPv4 address: <host>".
std::expected<Ipv4, vesk::Error> check_private_ipv4_host(std::string_view host);
// At most 16 hosts ("at most 16 hosts"), then each in order through
// check_private_ipv4_host; the first failure ends the check.
std::expected<std::vector<Ipv4>, vesk::Error> check_scan_hosts(const std::vector<std::string>& hosts);

}  // namespace ostrel::tv::bridge
