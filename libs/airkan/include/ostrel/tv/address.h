#pragma once
// A TV's IPv4 address, the key of everything the library keeps per TV.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::tv {

struct Ipv4 {
    std::array<std::uint8_t, 4> octets{};

    // Dotted decimal without leading zeros: "192.168.1.20".
    std::string to_string() const;
    // Four decimal numbers of at most three digits, 0 to 255, without leading
    // zeros, joined by dots; anything else gives none.
    static std::optional<Ipv4> parse(std::string_view text);

    friend auto operator<=>(const Ipv4&, const Ipv4&) = default;
};

}  // namespace ostrel::tv
