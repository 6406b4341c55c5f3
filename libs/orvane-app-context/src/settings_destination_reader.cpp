// The Settings destination is an internally tagged union: the tag may come after
// the alternative's keys, so the other entries are held as read and decoded once
// the tag is known. Errors found while decoding them carry no position of their
// own; the enclosing record places them.
#include <fmt/format.h>

#include "orvane/app_context/app_config_reader.h"
#include "orvane/base/json_record.h"
#include "reader_support.h"

namespace orvane::app_context {

namespace {

using json::Status;

// The position in this list is the alternative's number everywhere below: it selects the row of
// kAlternatives and the case in decode_value and empty_alternative. "browserControlPage" is 1, for
// instance, so a reordering or an addition must be made in all of them together.
constexpr std::string_view kTags[] = {"controlAppPage", "browserControlPage", "nativeAction"};
constexpr std::string_view kName = "SettingsDestination";

// The spans keys and required run in parallel, entry i of one belonging to entry i of the other.
// The name serves error text only; the word matched in the input comes from kTags.
struct Alternative {
    std::string_view name;
    std::span<const std::string_view> keys;
    std::span<const bool> required;
};

// The order is also the positional order of the array form, as in ["controlAppPage", appId, page,
// query]. Optional keys must stay last, because decode_array stops at the first absent optional
// one without looking at those after it.
constexpr std::string_view kControlKeys[] = {"appId", "page", "query"};
constexpr bool kControlRequired[] = {true, true, false};
constexpr std::string_view kBrowserKeys[] = {"route", "query"};
constexpr bool kBrowserRequired[] = {true, false};
constexpr std::string_view kNativeKeys[] = {"actionId"};
constexpr bool kNativeRequired[] = {true};

constexpr Alternative kAlternatives[] = {
    {"ControlAppPage", kControlKeys, kControlRequired},
    {"BrowserControlPage", kBrowserKeys, kBrowserRequired},
    {"NativeAction", kNativeKeys, kNativeRequired},
};

json::JsonError custom(std::string m) { return Reader::custom(std::move(m)); }

// Gives the index into kTags. The match is exact, so "NativeAction" is an unknown variant although
// it is the name used in error text.
Result<std::size_t> read_tag(Reader& r) {
    auto word = r.read_string("variant identifier");
    if (!word) return std::unexpected(word.error());
    for (std::size_t i = 0; i < std::size(kTags); ++i)
        if (kTags[i] == *word) return i;
    return std::unexpected(
        r.error(fmt::format("unknown variant `{}`, expected {}", *word, json::expected_list(kTags))));
}

// One held value, decoded as the field `key` of alternative `alt`.
Status decode_value(std::size_t alt, std::size_t key, const nlohmann::json& value, SettingsDestination& out) {
    Reader r(Reader::tree_value, value);
    // The key index must be below the size of this alternative's key list; both callers take it
    // from that list.
    const std::string_view name = kAlternatives[alt].keys[key];
    if (name == "query") {
        std::optional<QueryMap> q;
        // A null leaves q empty, the same result as leaving the key out; a value that is neither
        // null nor a map is an error.
        auto st = read_optional(r, q, [&]() -> Result<QueryMap> {
            QueryMap m;
            auto s = json::read_map(r, [&](std::string k) -> Status {
                auto v = r.read_any();
                if (!v) return std::unexpected(v.error());
                m[std::move(k)] = std::move(*v);
                return {};
            });
            if (!s) return std::unexpected(s.error());
            return m;
        });
        if (!st) return st;
        std::visit(
            [&](auto& d) {
                // The visitor is compiled for each alternative, and the requires test drops the
                // assignment for one without a query member.
                if constexpr (requires { d.query; }) d.query = std::move(q);
            },
            out);
        return {};
    }
    // Apart from query, each key in the tables holds a string.
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    // std::get throws if out holds another alternative, so out must come from empty_alternative
    // with the same alt.
    switch (alt) {
        case 0: {
            auto& d = std::get<ControlAppPage>(out);
            (name == "appId" ? d.app_id : d.page) = std::move(*text);
            break;
        }
        case 1: std::get<BrowserControlPage>(out).route = std::move(*text); break;
        default: std::get<NativeAction>(out).action_id = std::move(*text); break;
    }
    return {};
}

SettingsDestination empty_alternative(std::size_t alt) {
    switch (alt) {
        case 0: return ControlAppPage{};
        case 1: return BrowserControlPage{};
        default: return NativeAction{};
    }
}

// Takes the entries in document order, so the first bad one decides the error. Absent keys are
// looked for only after all entries have been decoded.
Result<SettingsDestination> decode_object(std::size_t alt,
                                          const std::vector<std::pair<std::string, nlohmann::json>>& held) {
    const auto& a = kAlternatives[alt];
    SettingsDestination out = empty_alternative(alt);
    std::vector<bool> seen(a.keys.size(), false);
    for (const auto& [key, value] : held) {
        // The size of the key list stands for "not found", since valid indexes end one below it.
        std::size_t idx = a.keys.size();
        for (std::size_t i = 0; i < a.keys.size(); ++i)
            if (a.keys[i] == key) idx = i;
        if (idx == a.keys.size())
            return std::unexpected(custom(fmt::format("unknown field `{}`, expected {}", key, json::expected_list(a.keys))));
        if (seen[idx]) return std::unexpected(custom(fmt::format("duplicate field `{}`", key)));
        seen[idx] = true;
        if (auto st = decode_value(alt, idx, value, out); !st) return std::unexpected(st.error());
    }
    // Goes in table order: a controlAppPage with neither appId nor page is reported as missing
    // appId.
    for (std::size_t i = 0; i < a.keys.size(); ++i)
        if (a.required[i] && !seen[i]) return std::unexpected(custom(fmt::format("missing field `{}`", a.keys[i])));
    return out;
}

// The values exclude the tag, and so do the lengths in the errors: ["nativeAction"] alone is
// "invalid length 0".
Result<SettingsDestination> decode_array(std::size_t alt, const std::vector<nlohmann::json>& values) {
    const auto& a = kAlternatives[alt];
    const std::size_t n = a.keys.size();
    if (values.size() > n)
        return std::unexpected(custom(fmt::format("invalid length {}, expected {} element{} in sequence", values.size(), n,
                                                  n == 1 ? "" : "s")));
    SettingsDestination out = empty_alternative(alt);
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= values.size()) {
            if (a.required[i])
                return std::unexpected(custom(fmt::format("invalid length {}, expected struct variant {}::{} with {} element{}",
                                                          values.size(), kName, a.name, n, n == 1 ? "" : "s")));
            // The value left out is optional, and so are those after it, so the defaults stand:
            // ["browserControlPage","r"] gives a route and no query.
            break;
        }
        if (auto st = decode_value(alt, i, values[i], out); !st) return std::unexpected(st.error());
    }
    return out;
}

}  // namespace

// Accepts an object with `kind` at any place, or an array with the tag first. Errors in the text
// itself are placed here, while those from decode_object and decode_array go out unplaced.
Result<SettingsDestination> read_settings_destination(Reader& r) {
    const auto token = r.peek();
    if (token == json::Token::Object) {
        if (auto st = r.begin_object("internally tagged enum SettingsDestination"); !st) return std::unexpected(st.error());
        // Being set also marks that `kind` was seen, which is how a second one is caught.
        std::optional<std::size_t> tag;
        std::vector<std::pair<std::string, nlohmann::json>> held;
        for (;;) {
            auto key = r.next_key();
            if (!key) return std::unexpected(key.error());
            // An empty key means the object has been closed.
            if (!*key) break;
            if (**key == "kind") {
                if (tag) return std::unexpected(r.fix_position(custom("duplicate field `kind`")));
                if (auto st = r.colon(); !st) return std::unexpected(st.error());
                auto t = read_tag(r);
                if (!t) return std::unexpected(r.fix_position(t.error()));
                tag = *t;
                continue;
            }
            if (auto st = r.colon(); !st) return std::unexpected(st.error());
            // Whether the key is known cannot be told before the tag, so any key is held here, but
            // malformed JSON in its value fails at once.
            auto v = r.read_any();
            if (!v) return std::unexpected(v.error());
            held.emplace_back(std::move(**key), std::move(*v));
        }
        // Comes before the held keys are checked, so {"actionId":"a"} reports the missing tag.
        if (!tag) return std::unexpected(r.error("missing field `kind`"));
        return decode_object(*tag, held);
    }
    if (token == json::Token::Array) {
        if (auto st = r.begin_array("internally tagged enum SettingsDestination"); !st) return std::unexpected(st.error());
        auto first = r.next_element();
        if (!first) return std::unexpected(first.error());
        // An empty array has no tag, and gets the same message as an object without `kind`.
        if (!*first) return std::unexpected(r.error("missing field `kind`"));
        auto tag = read_tag(r);
        if (!tag) return std::unexpected(r.fix_position(tag.error(), ']'));
        std::vector<nlohmann::json> values;
        for (;;) {
            auto more = r.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto v = r.read_any();
            if (!v) return std::unexpected(v.error());
            values.push_back(std::move(*v));
        }
        return decode_array(*tag, values);
    }
    // Input that has ended gets its own message; other tokens, such as a plain string, are
    // reported as a wrong type.
    if (token == json::Token::End) return std::unexpected(r.peek_error("EOF while parsing a value"));
    return std::unexpected(r.invalid_type("internally tagged enum SettingsDestination"));
}

}  // namespace orvane::app_context
