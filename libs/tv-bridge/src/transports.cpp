#include "ostrel/tv/bridge/transports.h"

#include <fmt/format.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"
#include "ostrel/adb/device.h"
#include "ostrel/tv/bridge/state.h"
#include "ostrel/tv/http.h"

namespace ostrel::tv::bridge {
namespace {

namespace json = orvane::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "ostrel::tv::bridge";

json::Result<RawSystem> read_raw_system(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"devicename"}, {"deviceid"}, {"ptf"},
                                              {"codever"},    {"wifimac"},  {"ethmac"}};
    static constexpr json::RecordSpec kSpec{"RawSystem", kFields};
    RawSystem s;
    auto text = [&](std::string& out) -> json::Status {
        auto v = r.read_string();
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return {};
    };
    auto number = [&](std::int64_t& out) -> json::Status {
        auto v = r.read_signed(INT64_MIN, INT64_MAX, "i64");
        if (!v) return std::unexpected(v.error());
        out = *v;
        return {};
    };
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return text(s.devicename);
            case 1: return text(s.deviceid);
            case 2: return number(s.ptf);
            case 3: return number(s.codever);
            case 4: return text(s.wifimac);
            default: return text(s.ethmac);
        }
    });
    if (!st) return std::unexpected(st.error());
    return s;
}

std::optional<std::string> airkan_identity(const TvCandidate& candidate, std::chrono::milliseconds limit,
                                           std::string* name) {
    auto client = airkan_client();
    if (!client) return std::nullopt;
    auto link = (*client)->tv(candidate.address);
    auto system = get_system_info(*link, limit);
    if (!system) return std::nullopt;
    *name = system->devicename;
    return "airkan:" + system->deviceid;
}

// The android id, or none with `accepted` telling whether the TV ran the command.
// The product model of the banner goes to `model` once the TV took the key;
// `silent` tells a port that accepted the connection but never answered.
std::optional<std::string> adb_identity(const TvCandidate& candidate, std::chrono::milliseconds limit, bool* accepted,
                                        std::optional<std::string>* model, bool* silent) {
    const auto deadline = Clock::now() + limit;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    auto key = adb_key();
    if (!key) return std::nullopt;
    auto device = adb_device_handle(candidate.address.to_string(), candidate.port, **key);
    auto banner = device->banner(left());
    if (!banner) {
        *silent = banner.error().kind == adb::AdbErrorKind::Timeout;
        return std::nullopt;
    }
    *model = adb::banner_property(*banner, "ro.product.model");
    static const std::vector<std::string> kArgs = {"get", "secure", "android_id"};
    auto output = device->shell("settings", kArgs, left());
    if (!output) return std::nullopt;
    *accepted = true;
    auto id = android_id_from_output(*output);
    if (!id) return std::nullopt;
    return "adb:" + *id;
}

}  // namespace

std::string action_path(std::string_view action) { return fmt::format("/controller?action={}", action); }

std::expected<std::string, TvError> controller_get(const Tv& link, std::string_view action, std::string_view path,
                                                   std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.url = link.control_base() + std::string(path);
    request.timeout = timeout;
    orvane::log::debug(kLogTarget, "GET " + request.url);
    auto reply = link.http().send(request);
    if (!reply) return std::unexpected(tv_error_from_http(action, std::move(reply.error())));
    if (!reply->success())
        return std::unexpected(TvError(TvErrorKind::Rejected,
                                       fmt::format("{}: HTTP {}: {}", action, status_text(reply->status), reply->body)));
    return std::move(reply->body);
}

std::expected<EnvelopeHead, TvError> read_envelope(std::string_view action, std::string_view body,
                                                   const std::function<json::Status(json::Reader&)>& read_data) {
    static constexpr json::Field kFields[] = {{"status"}, {"msg"}, {"data"}};
    static constexpr json::RecordSpec kSpec{"Envelope", kFields};
    auto parsed = json::parse_document(body, [&](json::Reader& r) -> json::Result<EnvelopeHead> {
        EnvelopeHead head;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: {
                    auto status = r.read_signed(INT32_MIN, INT32_MAX, "i32");
                    if (!status) return std::unexpected(status.error());
                    head.status = static_cast<std::int32_t>(*status);
                    return {};
                }
                case 1: {
                    auto msg = r.read_string();
                    if (!msg) return std::unexpected(msg.error());
                    head.msg = std::move(*msg);
                    return {};
                }
                default: {
                    auto null = r.try_null();
                    if (!null) return std::unexpected(null.error());
                    head.has_data = !*null;
                    return *null ? json::Status{} : read_data(r);
                }
            }
        });
        if (!st) return std::unexpected(st.error());
        return head;
    });
    if (!parsed)
        return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("{}: unexpected response ({}): {}", action,
                                                                          parsed.error().to_string(), body)));
    return std::move(*parsed);
}

std::expected<void, TvError> check_envelope(std::string_view action, const EnvelopeHead& head, bool data_required) {
    if (head.has_data) return {};
    if (head.status != 0)
        return std::unexpected(
            TvError(TvErrorKind::Rejected, fmt::format("{}: TV returned status {}: {}", action, head.status, head.msg)));
    if (data_required) return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("{}: TV returned no data", action)));
    return {};
}

std::expected<RawSystem, TvError> get_system_info(const Tv& link, std::chrono::milliseconds timeout) {
    constexpr std::string_view kAction = "getsysteminfo";
    auto body = controller_get(link, kAction, action_path(kAction), timeout);
    if (!body) return std::unexpected(body.error());
    return read_envelope_record(kAction, *body, &read_raw_system, true);
}

std::optional<std::string> android_id_from_output(std::string_view output) {
    const auto id = orvane::base::trim_white_space(output);
    if (id.empty() || id.find("not found") != std::string_view::npos) return std::nullopt;
    if (id.size() == 4 && orvane::base::ascii_lower(id) == "null") return std::nullopt;
    return std::string(id);
}

TvCandidate probe_tv_identity(TvCandidate candidate, const ProbeLimits& limits) {
    if (candidate.unresponsive) return candidate;
    std::optional<std::string> id;
    if (candidate.transport == "airkan") {
        std::string name;
        id = airkan_identity(candidate, limits.airkan, &name);
        if (id) candidate.name = std::move(name);
    } else {
        bool accepted = false;
        std::optional<std::string> model;
        bool silent = false;
        id = adb_identity(candidate, limits.adb, &accepted, &model, &silent);
        if (accepted) candidate.authorized = true;
        candidate.unresponsive = silent;
        if (!candidate.name) candidate.name = std::move(model);
    }
    candidate.id = std::move(id);
    return candidate;
}

void probe_tv_identity_on_pool(TvCandidate candidate, std::move_only_function<void(TvCandidate)> done,
                               ProbeLimits limits) {
    orvane::messaging::post_blocking([candidate = std::move(candidate), done = std::move(done), limits]() mutable {
        done(probe_tv_identity(std::move(candidate), limits));
    });
}

}  // namespace ostrel::tv::bridge
