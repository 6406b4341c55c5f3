#pragma once
// The TV's replies to the pairing steps ("requestAuth", "completeAuth") and
// to the install session query, read strictly: members not listed are
// ignored, a member given twice or anything after the closing brace is an
// error, and a record may come as an array of its values in declared order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/tv/error.h"

namespace ostrel::tv {

struct AuthData {
    std::optional<std::string> tv_id;
    std::optional<std::string> public_key;
    std::optional<std::string> verify_code_additional;
    friend bool operator==(const AuthData&, const AuthData&) = default;
};

struct RawAuth {
    std::int32_t code = 0;  // 60000 is success
    std::optional<std::string> msg;
    std::optional<AuthData> resp_data;
};

struct RawSession {
    std::optional<std::string> session_id;
};

inline constexpr std::int32_t kAuthSuccess = 60000;
inline constexpr std::int32_t kAuthPending = 60006;

// On failure, Protocol with the reader's error text as message (a missing or
// out-of-range `code`, a member of another JSON type, a duplicate member,
// trailing characters).
std::expected<RawAuth, TvError> parse_raw_auth(std::string_view body);
std::expected<RawSession, TvError> parse_raw_session(std::string_view body);

// Success (code 60000 with a payload) gives the payload; 60000 without one is
// Protocol "{step}: response has no resp_data"; any other code is Rejected
// "{step}: TV returned code {code}: {msg}".
std::expected<AuthData, TvError> check_auth_reply(RawAuth reply, std::string_view step);

}  // namespace ostrel::tv
