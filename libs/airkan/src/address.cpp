#include "ostrel/tv/address.h"

#include <fmt/format.h>

namespace ostrel::tv {

std::string Ipv4::to_string() const { return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]); }

std::optional<Ipv4> Ipv4::parse(std::string_view text) {
    if (text.size() > 15) return std::nullopt;
    Ipv4 out;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
            if (digits > 3) return std::nullopt;
        }
        if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
        out.octets[i] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    return out;
}

}  // namespace ostrel::tv
