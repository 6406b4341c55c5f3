#pragma once
// The reply to "/request?action=isAlive": the service version a TV announces
// and the pairing and install protocol it implies.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::tv {

struct AliveReply {
    std::optional<std::uint64_t> version;
    std::optional<int> protocol;  // 1 or 2
};

// 16777493 and above: 2; from 16777489: 1; below: none.
std::optional<int> protocol_for_version(std::uint64_t version);

// Never fails: a body without a usable data.version gives neither.
AliveReply read_is_alive_reply(std::string_view body);

}  // namespace ostrel::tv
