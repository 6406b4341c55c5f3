/*
 * Turns text from JSON into checked values: colours, language tags and texts that may carry
 * translations. The read_ functions take a token from the reader and report bad content as reader
 * errors, leaving the colour and tag rules to parse_color_text and normalize_language_tag. Tags
 * are brought to one case form first, so that later comparisons can be plain string equality.
 */
#include "orvane/ovapp/common/text_values.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "orvane/app_context/language_tag.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"

namespace orvane::ovapp {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

// Callers pass six or eight digits, which fit in 32 bits. An empty text passes the digit check but
// from_chars then fails on it, so the result is still null.
std::optional<std::uint32_t> parse_hex(std::string_view digits) {
    if (!all_of(digits, [](char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); })) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// The parts are views into `tag`, which must outlive them. "zh-hant-tw" gives "zh", "hant" and
// "tw"; a text without a dash gives itself.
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

}  // namespace

std::expected<ColorRgba, OvAppError> parse_color_text(std::string_view text) {
    const auto t = base::trim_white_space(text);
    if (t.empty() || t.front() != '#') return std::unexpected(OvAppError::invalid_parameter("expected #RRGGBB or #RRGGBBAA"));
    const auto digits = t.substr(1);
    if (digits.size() == 6) {
        auto v = parse_hex(digits);
        if (!v) return std::unexpected(OvAppError::invalid_parameter("expected hexadecimal #RRGGBB"));
        // Without an alpha pair the colour is opaque: "#336699" is read as 0x336699 and becomes
        // 0x336699FF, the same layout that eight digits give directly.
        return ColorRgba{(*v << 8) | 0xFFu};
    }
    if (digits.size() == 8) {
        auto v = parse_hex(digits);
        if (!v) return std::unexpected(OvAppError::invalid_parameter("expected hexadecimal #RRGGBBAA"));
        return ColorRgba{*v};
    }
    return std::unexpected(OvAppError::invalid_parameter("expected #RRGGBB or #RRGGBBAA"));
}

json::Result<ColorRgba> read_color(json::Reader& r) {
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    auto c = parse_color_text(*text);
    if (!c) return std::unexpected(json::Reader::custom(std::move(c.error().message)));
    return *c;
}

std::optional<std::string> normalize_language_tag(std::string_view tag) {
    if (tag.empty()) return std::nullopt;
    if (!app_context::is_well_formed_language_tag(tag)) return std::nullopt;
    const auto subtags = split_subtags(tag);
    // Case form: the first subtag and everything from a singleton on in lower case;
    // elsewhere two letters upper case (region), four letters title case (script).
    std::string out;
    out.reserve(tag.size());
    bool after_singleton = false;
    for (std::size_t i = 0; i < subtags.size(); ++i) {
        const auto s = subtags[i];
        if (i > 0) out.push_back('-');
        // Set before the two tests below, so the singleton and all that follows it stay lower
        // case: "EN-us-X-AB" becomes "en-US-x-ab", while "ZH-HANT-tw" becomes "zh-Hant-TW".
        if (s.size() == 1) after_singleton = true;
        const bool region = i > 0 && !after_singleton && s.size() == 2 && all_of(s, is_alpha);
        const bool script = i > 0 && !after_singleton && s.size() == 4 && all_of(s, is_alpha);
        for (std::size_t j = 0; j < s.size(); ++j) {
            out.push_back(region || (script && j == 0) ? upper(s[j]) : lower(s[j]));
        }
    }
    return out;
}

// Accepts either a bare string or an object. The token is only peeked at, so the chosen branch
// reads the whole value itself.
json::Result<LocalizedText> read_localized_text(json::Reader& r) {
    const auto token = r.peek();
    if (token == json::Token::String) {
        auto s = r.read_string();
        if (!s) return std::unexpected(s.error());
        return LocalizedText{std::move(*s)};
    }
    if (token != json::Token::Object) {
        // End of input gets its own message, since no value is there whose type could be wrong.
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
        // Compared after normalization, so "en-us" and "EN-US" in one object are duplicates. The
        // tag is checked before its value is read, and an error ends the map.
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
    // Tags are unique by now, so sorting the pairs orders them by tag, whatever order the object
    // had.
    std::sort(map.entries.begin(), map.entries.end());
    return LocalizedText{std::move(map)};
}

}  // namespace orvane::ovapp
