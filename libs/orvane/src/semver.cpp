/*
 * Checks a text against the version grammar by cutting it from the right: the build part after the
 * first '+', then the pre-release part after the first '-', then three dotted numbers. The helpers
 * work on views into the caller's text, so nothing is allocated.
 */
#include "semver.h"

#include <cstdint>

namespace orvane::host::detail {
namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr bool is_identifier_char(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) noexcept {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// "0" or a digit run without a leading zero that fits an unsigned 64-bit value.
bool is_numeric_part(std::string_view s) noexcept {
    if (s.empty() || !all_digits(s)) return false;
    if (s.size() > 1 && s.front() == '0') return false;
    std::uint64_t value = 0;
    for (char c : s) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With value
        // 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes, while digit 6 is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Dot-separated, non-empty identifiers; numeric ones are checked for leading
// zeros only in the pre-release part.
bool are_identifiers(std::string_view s, bool pre_release) noexcept {
    for (;;) {
        const auto dot = s.find('.');
        const std::string_view id = s.substr(0, dot);
        // Also catches a trailing dot: "a." leaves an empty rest for the next turn.
        if (id.empty()) return false;
        for (char c : id) {
            if (!is_identifier_char(c)) return false;
        }
        if (pre_release && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
        if (dot == std::string_view::npos) return true;
        s.remove_prefix(dot + 1);
    }
}

}  // namespace

bool is_semantic_version(std::string_view text) noexcept {
    std::string_view build;
    // The build part goes first because it may contain '-': in "1.0.0+a-b" the dash starts no
    // pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        build = text.substr(plus + 1);
        text = text.substr(0, plus);
        if (!are_identifiers(build, false)) return false;
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        if (!are_identifiers(text.substr(dash + 1), true)) return false;
        text = text.substr(0, dash);
    }
    for (int part = 0; part < 3; ++part) {
        const auto dot = text.find('.');
        if ((part < 2) == (dot == std::string_view::npos)) return false;
        if (!is_numeric_part(text.substr(0, dot))) return false;
        text = part < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return true;
}

}  // namespace orvane::host::detail
