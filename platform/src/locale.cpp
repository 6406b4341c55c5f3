/*
 * Derives a language tag from the POSIX locale variables, with en-US when they give none or one of
 * the wrong shape.
 */
#include "ostrel/pal/locale.h"

#include <string_view>

namespace ostrel::pal {
namespace {

constexpr std::string_view kFallback = "en-US";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the shape only; which languages exist is the caller's business.
bool is_tag(std::string_view tag) {
    bool first = true;
    while (true) {
        auto dash = tag.find('-');
        auto sub = tag.substr(0, dash);
        if (sub.empty() || sub.size() > 8) return false;
        for (char c : sub) {
            // Digits are allowed only after the first part, so es-419 passes and 419-es does not.
            if (!is_alpha(c) && !(is_digit(c) && !first)) return false;
        }
        if (dash == std::string_view::npos) return true;
        tag.remove_prefix(dash + 1);
        first = false;
    }
}

}  // namespace

std::string user_locale_name(const EnvLookup& env) {
    std::string value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first variable that is not empty decides alone: LC_ALL=C gives en-US even when LANG
        // is de_DE.
        if (auto v = env(name); v && !v->empty()) {
            value = std::move(*v);
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX") return std::string(kFallback);
    for (char& c : value) {
        if (c == '_') c = '-';
    }
    if (!is_tag(value)) return std::string(kFallback);
    return value;
}

std::string user_locale_name() { return user_locale_name(system_env); }

}  // namespace ostrel::pal
