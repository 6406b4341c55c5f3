#include "orvane/ovapp/text_values.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "orvane/base/json_record.h"
#include "orvane/base/text.h"

namespace orvane::ovapp {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool alpha_n(std::string_view s, std::size_t lo, std::size_t hi) {
    return s.size() >= lo && s.size() <= hi && all_of(s, is_alpha);
}
bool alnum_n(std::string_view s, std::size_t lo, std::size_t hi) {
    return s.size() >= lo && s.size() <= hi && all_of(s, is_alnum);
}

std::optional<std::uint32_t> parse_hex(std::string_view digits) {
    if (!all_of(digits, [](char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); })) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split_subtags(std::string_view tag) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto dash = tag.find('-', start);
        out.push_back(tag.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) return out;
        start = dash + 1;
    }
}

// RFC 5646 `privateuse`: "x" 1*("-" 1*8alphanum), from subtag i.
bool private_use_from(const std::vector<std::string_view>& s, std::size_t i) {
    if (i >= s.size() || s[i].size() != 1 || lower(s[i][0]) != 'x') return false;
    if (i + 1 >= s.size()) return false;
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (!alnum_n(s[j], 1, 8)) return false;
    }
    return true;
}

// RFC 5646 `langtag`.
bool is_langtag(const std::vector<std::string_view>& s) {
    std::size_t i = 0;
    const auto n = s.size();
    // language
    if (alpha_n(s[0], 2, 3)) {
        ++i;
        for (int ext = 0; ext < 3 && i < n && s[i].size() == 3 && all_of(s[i], is_alpha); ++ext) ++i;
    } else if (alpha_n(s[0], 4, 8)) {
        ++i;
    } else {
        return false;
    }
    // script
    if (i < n && alpha_n(s[i], 4, 4)) ++i;
    // region
    if (i < n && (alpha_n(s[i], 2, 2) || (s[i].size() == 3 && all_of(s[i], is_digit)))) ++i;
    // variants
    while (i < n && (alnum_n(s[i], 5, 8) || (s[i].size() == 4 && is_digit(s[i][0]) && all_of(s[i], is_alnum)))) ++i;
    // extensions
    while (i < n && s[i].size() == 1 && is_alnum(s[i][0]) && lower(s[i][0]) != 'x') {
        ++i;
        std::size_t count = 0;
        while (i < n && alnum_n(s[i], 2, 8)) {
            ++i;
            ++count;
        }
        if (count == 0) return false;
    }
    if (i == n) return true;
    return private_use_from(s, i);
}

bool is_irregular_grandfathered(std::string_view tag) {
    static constexpr std::array<std::string_view, 17> kTags = {
        "en-gb-oed", "i-ami",   "i-bnn",  "i-default", "i-enochian", "i-hak",     "i-klingon", "i-lux",    "i-mingo",
        "i-navajo",  "i-pwn",   "i-tao",  "i-tay",     "i-tsu",      "sgn-be-fr", "sgn-be-nl", "sgn-ch-de"};
    std::string low(tag);
    std::transform(low.begin(), low.end(), low.begin(), lower);
    return std::find(kTags.begin(), kTags.end(), low) != kTags.end();
}

}  // namespace

std::expected<ColorRgba, std::string> parse_color_text(std::string_view text) {
    const auto t = base::trim_white_space(text);
    if (t.empty() || t.front() != '#') return std::unexpected(std::string("expected #RRGGBB or #RRGGBBAA"));
    const auto digits = t.substr(1);
    if (digits.size() == 6) {
        auto v = parse_hex(digits);
        if (!v) return std::unexpected(std::string("expected hexadecimal #RRGGBB"));
        return ColorRgba{(*v << 8) | 0xFFu};
    }
    if (digits.size() == 8) {
        auto v = parse_hex(digits);
        if (!v) return std::unexpected(std::string("expected hexadecimal #RRGGBBAA"));
        return ColorRgba{*v};
    }
    return std::unexpected(std::string("expected #RRGGBB or #RRGGBBAA"));
}

json::Result<ColorRgba> read_color(json::Reader& r) {
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    auto c = parse_color_text(*text);
    if (!c) return std::unexpected(json::Reader::custom(std::move(c.error())));
    return *c;
}

std::optional<std::string> normalize_language_tag(std::string_view tag) {
    if (tag.empty()) return std::nullopt;
    const auto subtags = split_subtags(tag);
    for (auto s : subtags) {
        if (s.empty()) return std::nullopt;
    }
    if (!is_langtag(subtags) && !private_use_from(subtags, 0) && !is_irregular_grandfathered(tag)) return std::nullopt;
    // Case form: the first subtag and everything from a singleton on in lower case;
    // elsewhere two letters upper case (region), four letters title case (script).
    std::string out;
    out.reserve(tag.size());
    bool after_singleton = false;
    for (std::size_t i = 0; i < subtags.size(); ++i) {
        const auto s = subtags[i];
        if (i > 0) out.push_back('-');
        if (s.size() == 1) after_singleton = true;
        const bool region = i > 0 && !after_singleton && s.size() == 2 && all_of(s, is_alpha);
        const bool script = i > 0 && !after_singleton && s.size() == 4 && all_of(s, is_alpha);
        for (std::size_t j = 0; j < s.size(); ++j) {
            out.push_back(region || (script && j == 0) ? upper(s[j]) : lower(s[j]));
        }
    }
    return out;
}

json::Result<LocalizedText> read_localized_text(json::Reader& r) {
    const auto token = r.peek();
    if (token == json::Token::String) {
        auto s = r.read_string();
        if (!s) return std::unexpected(s.error());
        return LocalizedText{std::move(*s)};
    }
    if (token != json::Token::Object) {
        if (token == json::Token::End) return std::unexpected(r.peek_error("EOF while parsing a value"));
        return std::unexpected(
            r.invalid_type("a string, or an object with a `default` and language tags mapping to strings"));
    }
    LanguageMap map;
    bool has_default = false;
    auto st = json::read_map(r, [&](std::string key) -> json::Status {
        if (key == "default") {
            auto v = r.read_string();
            if (!v) return std::unexpected(v.error());
            map.default_text = std::move(*v);
            has_default = true;
            return {};
        }
        auto tag = normalize_language_tag(key);
        if (!tag) return std::unexpected(json::Reader::custom(fmt::format("'{}' is not a language tag", key)));
        for (const auto& [t, _] : map.entries) {
            if (t == *tag)
                return std::unexpected(json::Reader::custom(fmt::format("duplicate language tag '{}'", *tag)));
        }
        auto v = r.read_string();
        if (!v) return std::unexpected(v.error());
        map.entries.emplace_back(std::move(*tag), std::move(*v));
        return {};
    });
    if (!st) return std::unexpected(st.error());
    if (!has_default) return std::unexpected(json::Reader::custom("a language map needs a `default` entry"));
    std::sort(map.entries.begin(), map.entries.end());
    return LocalizedText{std::move(map)};
}

}  // namespace orvane::ovapp
