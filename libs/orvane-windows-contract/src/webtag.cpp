#include "orvane/windows/webtag.h"

#include <limits>

#include <fmt/format.h>

namespace orvane::windows {

std::string format_webtag(std::string_view app_id, std::string_view page_part,
                          std::optional<std::uint64_t> instance) {
    if (instance) return fmt::format("{}:{}#{}", app_id, page_part, *instance);
    return fmt::format("{}:{}", app_id, page_part);
}

std::string_view webtag_app_id(std::string_view webtag) noexcept {
    return webtag.substr(0, webtag.find(':'));
}

std::optional<std::uint64_t> parse_webtag_instance(std::string_view webtag) noexcept {
    const auto hash = webtag.rfind('#');
    std::string_view digits = hash == std::string_view::npos ? webtag : webtag.substr(hash + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (max - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::optional<std::string> parse_webtag(std::string_view webtag) {
    const auto colon = webtag.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view rest = webtag.substr(colon + 1);
    const auto last = rest.rfind('#');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto middle_start = rest.rfind('#', last - 1);
    if (middle_start == std::string_view::npos) return std::nullopt;
    std::string_view middle = rest.substr(middle_start + 1, last - middle_start - 1);
    if (middle.empty()) return std::nullopt;
    return std::string(middle);
}

std::string canonical_webtag(std::string_view webtag) {
    const auto colon = webtag.find(':');
    const auto instance = parse_webtag_instance(webtag);
    if (colon == std::string_view::npos) return format_webtag("", webtag, instance);
    std::string_view page_part = webtag.substr(colon + 1);
    if (instance) page_part = page_part.substr(0, page_part.rfind('#'));
    return format_webtag(webtag.substr(0, colon), page_part, instance);
}

}  // namespace orvane::windows
