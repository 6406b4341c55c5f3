#include "ostrel/tv/liveness.h"

#include <nlohmann/json.hpp>

namespace ostrel::tv {
namespace {

constexpr std::uint64_t kProtocol1From = 16777489;
constexpr std::uint64_t kProtocol2From = 16777493;

// Digits only, an optional leading "+", leading zeros allowed, fitting 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<int> protocol_for_version(std::uint64_t version) {
    if (version >= kProtocol2From) return 2;
    if (version >= kProtocol1From) return 1;
    return std::nullopt;
}

AliveReply read_is_alive_reply(std::string_view body) {
    AliveReply out;
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    const auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) return out;
    const auto version = data->find("version");
    if (version == data->end()) return out;
    if (version->is_number_unsigned()) {
        out.version = version->get<std::uint64_t>();
    } else if (version->is_string()) {
        out.version = decimal(version->get_ref<const std::string&>());
    }
    if (out.version) out.protocol = protocol_for_version(*out.version);
    return out;
}

}  // namespace ostrel::tv
