#include "ostrel/tv/records.h"

#include <cstdint>

#include <fmt/format.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "common.h"

namespace ostrel::tv {
namespace {

namespace json = orvane::json;

using detail::read_optional_string;

json::Result<AuthData> read_auth_data(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"tv_id"}, {"public_key"}, {"verify_code_additional"}};
    static constexpr json::RecordSpec kSpec{"AuthData", kFields};
    AuthData d;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return read_optional_string(r, d.tv_id);
            case 1: return read_optional_string(r, d.public_key);
            default: return read_optional_string(r, d.verify_code_additional);
        }
    });
    if (!st) return std::unexpected(st.error());
    return d;
}

json::Result<RawAuth> read_raw_auth(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"code", true}, {"msg"}, {"resp_data"}};
    static constexpr json::RecordSpec kSpec{"RawAuth", kFields};
    RawAuth a;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: {
                auto code = r.read_signed(INT32_MIN, INT32_MAX, "i32");
                if (!code) return std::unexpected(code.error());
                a.code = static_cast<std::int32_t>(*code);
                return {};
            }
            case 1: return read_optional_string(r, a.msg);
            default: return json::read_optional(r, a.resp_data, [&] { return read_auth_data(r); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return a;
}

json::Result<RawSession> read_raw_session(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"session_id"}};
    static constexpr json::RecordSpec kSpec{"RawSession", kFields};
    RawSession s;
    auto st = json::read_record(r, kSpec, [&](std::size_t) { return read_optional_string(r, s.session_id); });
    if (!st) return std::unexpected(st.error());
    return s;
}

}  // namespace

std::expected<RawAuth, TvError> parse_raw_auth(std::string_view body) {
    auto parsed = json::parse_document(body, [](json::Reader& r) { return read_raw_auth(r); });
    if (!parsed) return std::unexpected(TvError(TvErrorKind::Protocol, parsed.error().to_string()));
    return std::move(*parsed);
}

std::expected<RawSession, TvError> parse_raw_session(std::string_view body) {
    auto parsed = json::parse_document(body, [](json::Reader& r) { return read_raw_session(r); });
    if (!parsed) return std::unexpected(TvError(TvErrorKind::Protocol, parsed.error().to_string()));
    return std::move(*parsed);
}

std::expected<AuthData, TvError> check_auth_reply(RawAuth reply, std::string_view step) {
    if (reply.code == kAuthSuccess) {
        if (reply.resp_data) return std::move(*reply.resp_data);
        return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("{}: response has no resp_data", step)));
    }
    return std::unexpected(TvError(TvErrorKind::Rejected,
                                   fmt::format("{}: TV returned code {}: {}", step, reply.code, reply.msg.value_or(""))));
}

}  // namespace ostrel::tv
