#include "ostrel/tv/bridge/records.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "ostrel/tv/bridge/errors.h"
#include "ostrel/tv/discovery.h"
#include "vesk/value.h"

namespace ostrel::tv::bridge {
namespace {

namespace json = orvane::json;

json::Status text(json::Reader& r, std::string& out) { return json::read_into(out, r.read_string()); }

json::Status optional_text(json::Reader& r, std::optional<std::string>& out) {
    return json::read_optional(r, out, [&] { return r.read_string(); });
}

// A whole number from 0 to T's largest value.
template <class T>
json::Result<T> narrow_unsigned(json::Reader& r, std::string_view expected) {
    auto v = r.read_unsigned(std::numeric_limits<T>::max(), expected);
    if (!v) return std::unexpected(v.error());
    return static_cast<T>(*v);
}

json::Status i32(json::Reader& r, std::int32_t& out) {
    auto v = r.read_signed(INT32_MIN, INT32_MAX, "i32");
    if (!v) return std::unexpected(v.error());
    out = static_cast<std::int32_t>(*v);
    return {};
}

// A record of `shape` read into a T whose field i `field(i, record)` reads.
template <class T, class F>
json::Result<T> read_as(json::Reader& r, const json::RecordSpec& shape, F&& field) {
    T record;
    auto st = json::read_record(r, shape, [&](std::size_t i) -> json::Status { return field(i, record); });
    if (!st) return std::unexpected(st.error());
    return record;
}

}  // namespace

json::Result<RawApp> read_raw_app(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"PackageName", true}, {"AppName"}, {"IconURL"}, {"Order"}, {"IsUsed"}};
    static constexpr json::RecordSpec kSpec{"RawApp", kFields};
    return read_as<RawApp>(r, kSpec, [&](std::size_t i, RawApp& app) -> json::Status {
        switch (i) {
            case 0:
                return text(r, app.package_name);
            case 1:
                return text(r, app.app_name);
            case 2:
                return optional_text(r, app.icon_url);
            case 3:
                return json::read_optional(r, app.order, [&] { return r.read_signed(INT64_MIN, INT64_MAX, "i64"); });
            default:
                return json::read_optional(r, app.is_used, [&] { return r.read_bool(); });
        }
    });
}

json::Result<RawApps> read_raw_apps(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"AppInfo"}};
    static constexpr json::RecordSpec kSpec{"RawApps", kFields};
    return read_as<RawApps>(r, kSpec, [&](std::size_t, RawApps& apps) {
        return json::read_list_into(r, apps.apps, [&] { return read_raw_app(r); });
    });
}

json::Result<RawTop> read_raw_top(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"AppName"}, {"ActivityName"}};
    static constexpr json::RecordSpec kSpec{"RawTop", kFields};
    return read_as<RawTop>(
        r, kSpec, [&](std::size_t i, RawTop& top) { return text(r, i == 0 ? top.app_name : top.activity_name); });
}

json::Result<RawScreenshot> read_raw_screenshot(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"code"}, {"url"}, {"token"}};
    static constexpr json::RecordSpec kSpec{"RawScreenshot", kFields};
    return read_as<RawScreenshot>(r, kSpec, [&](std::size_t i, RawScreenshot& shot) -> json::Status {
        switch (i) {
            case 0:
                return i32(r, shot.code);
            case 1:
                return text(r, shot.url);
            default:
                return optional_text(r, shot.token);
        }
    });
}

json::Result<RawCheckSession> read_raw_check_session(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"data_status", true}};
    static constexpr json::RecordSpec kSpec{"RawCheckSession", kFields};
    return read_as<RawCheckSession>(r, kSpec,
                                    [&](std::size_t, RawCheckSession& session) { return i32(r, session.data_status); });
}

json::Result<ScreenshotOptions> read_screenshot_options(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"maxWidth"}, {"quality"}};
    static constexpr json::RecordSpec kSpec{"Options", kFields};
    return read_as<ScreenshotOptions>(r, kSpec, [&](std::size_t i, ScreenshotOptions& options) {
        if (i == 0)
            return json::read_optional(r, options.max_width, [&] { return narrow_unsigned<std::uint32_t>(r, "u32"); });
        return json::read_optional(r, options.quality, [&] { return narrow_unsigned<std::uint8_t>(r, "u8"); });
    });
}

json::Result<AuthorizeOptions> read_authorize_options(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"timeoutMs"}};
    static constexpr json::RecordSpec kSpec{"Options", kFields};
    return read_as<AuthorizeOptions>(r, kSpec, [&](std::size_t, AuthorizeOptions& options) {
        return json::read_optional(r, options.timeout_ms, [&] { return r.read_float(); });
    });
}

json::Result<ScanOptions> read_scan_options(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"timeoutMs"}, {"hosts"}};
    static constexpr json::RecordSpec kSpec{"ScanOptions", kFields};
    return read_as<ScanOptions>(r, kSpec, [&](std::size_t i, ScanOptions& options) {
        if (i == 0) return json::read_optional(r, options.timeout_ms, [&] { return r.read_unsigned(); });
        // Unlike timeoutMs, hosts may not be null.
        auto hosts = json::read_string_list(r);
        if (!hosts) return json::Status(std::unexpected(hosts.error()));
        options.hosts = std::move(*hosts);
        return json::Status{};
    });
}

std::chrono::milliseconds scan_timeout(std::optional<std::uint64_t> timeout_ms) {
    if (!timeout_ms) return kScanDefaultTimeout;
    const auto min = static_cast<std::uint64_t>(kScanMinTimeout.count());
    const auto max = static_cast<std::uint64_t>(kScanMaxTimeout.count());
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(*timeout_ms, min, max)));
}

std::expected<Ipv4, vesk::Error> check_private_ipv4_host(std::string_view host) {
    auto address = Ipv4::parse(host);
    if (!address || !is_private_ipv4(*address))
        return std::unexpected(tv_api_error(kCodeInvalidArg, fmt::format("not a private IPv4 address: {}", host)));
    return *address;
}

std::expected<std::vector<Ipv4>, vesk::Error> check_scan_hosts(const std::vector<std::string>& hosts) {
    if (hosts.size() > kScanMaxHosts)
        return std::unexpected(tv_api_error(kCodeInvalidArg, fmt::format("at most {} hosts", kScanMaxHosts)));
    std::vector<Ipv4> out;
    out.reserve(hosts.size());
    for (const auto& host : hosts) {
        auto address = check_private_ipv4_host(host);
        if (!address) return std::unexpected(std::move(address.error()));
        out.push_back(*address);
    }
    return out;
}

}  // namespace ostrel::tv::bridge
