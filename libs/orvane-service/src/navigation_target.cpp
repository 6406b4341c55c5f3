/*
 * Turns an untrusted-shape JSON target into one of five typed kinds, and turns typed targets back
 * into JSON or a short text. Validation reads `kind` first, refuses keys that do not belong to
 * that kind, then checks each field and stops at the first failure with a message naming it. Query
 * and params maps also pass through shared limits on entries, nesting and serialized size.
 */
#include "orvane/service/navigation_target.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_text.h"
#include "orvane/base/text.h"

namespace orvane::service {
namespace {

using nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

NavigationError invalid(std::string message) { return NavigationError::invalid_target(std::move(message)); }

// The first key outside `allowed`, in the object's order.
std::optional<std::string> stray_key(const OrderedJson& object, std::initializer_list<std::string_view> allowed) {
    // The object keeps insertion order, so with several stray keys the one written first is
    // reported.
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (auto name : allowed) known = known || key == name;
        if (!known) return key;
    }
    return std::nullopt;
}

// Called before the fields of a kind are read, so a misspelt optional key such as "querry" is an
// error instead of being silently ignored.
std::expected<void, NavigationError> refuse_stray(const OrderedJson& object, std::initializer_list<std::string_view> allowed) {
    if (auto key = stray_key(object, allowed)) return std::unexpected(invalid(fmt::format("target.{} does not belong to this kind", *key)));
    return {};
}

// Unicode scalar values of UTF-8 text (continuation bytes are not counted).
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 masks to C0 and counts, A9 masks
    // to 80 and does not, so the result is 1.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

// `value` must already be known to be a string, since get_ref throws on another type; both callers
// test it. Trimming comes before measuring, so a name of blanks has length 0 and is refused, and
// the trimmed form is what is returned.
std::expected<std::string, NavigationError> read_page_name(const OrderedJson& value) {
    std::string name(base::trim_white_space(value.get_ref<const std::string&>()));
    const auto length = scalar_count(name);
    if (length == 0 || length > kMaxTargetNameChars)
        return std::unexpected(invalid(fmt::format("target.page must be 1–{} characters", kMaxTargetNameChars)));
    if (name.find_first_of("/?#") != std::string::npos)
        return std::unexpected(invalid("target.page must be a configured page name, not a path"));
    return name;
}

// A missing or null query becomes an empty object, so callers need not tell the cases apart.
// Values must be plain scalars; the error names the first key that holds an array or object.
std::expected<ordered_json, NavigationError> read_query(const OrderedJson& object) {
    auto it = object.find("query");
    if (it == object.end() || it->is_null()) return ordered_json::object();
    if (!it->is_object()) return std::unexpected(invalid("target.query must be an object"));
    for (const auto& [key, value] : it->items()) {
        if (value.is_array() || value.is_object())
            return std::unexpected(invalid(fmt::format("target.query.{} must be a string, number, boolean, or null", key)));
    }
    return *it;
}

// Counts container levels: a scalar is 0, [] and {} are 1, and {"a":[1]} is 2. Iterating an object
// this way visits its values.
std::size_t json_depth(const OrderedJson& value) {
    if (!value.is_array() && !value.is_object()) return 0;
    std::size_t deepest = 0;
    for (const auto& element : value) deepest = std::max(deepest, json_depth(element));
    return 1 + deepest;
}

// Plain ASCII ranges, so the answer does not depend on the locale and any byte of a multi-byte
// character is refused.
bool route_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Lists key names without their values, so {"a":1,"b":2} gives "a,b". Anything but an object gives
// an empty string.
std::string keys_of(const ordered_json& map) {
    std::string out;
    if (!map.is_object()) return out;
    for (const auto& [key, value] : map.items()) {
        if (!out.empty()) out += ',';
        out += key;
    }
    return out;
}

}  // namespace

std::string to_string(const NavigationError& error) { return error.message; }

// A value that is not an object passes, as there are no entries to measure. `field` is used just
// to word the messages.
std::expected<void, NavigationError> check_target_map(const ordered_json& map, std::string_view field,
                                                     std::size_t depth_limit) {
    if (!map.is_object()) return {};
    if (map.size() > kMaxTargetMapEntries)
        return std::unexpected(invalid(fmt::format("target.{} takes at most {} entries", field, kMaxTargetMapEntries)));
    for (const auto& [key, value] : map.items()) {
        // The added 1 is the map's own level. A limit of 1 therefore allows scalars only, while a
        // limit of 2 allows {"a":[1,2]} but refuses {"a":[[1]]}, which comes to 3.
        if (json_depth(value) + 1 > depth_limit)
            return std::unexpected(invalid(fmt::format("target.{}.{} nests deeper than {} levels", field, key, depth_limit)));
    }
    std::string text;
    try {
        // Serializing serves two checks: its size is measured in bytes against the limit, and a
        // string that is not valid UTF-8 makes it throw, which is reported as an invalid target.
        text = map.dump();
    } catch (const std::exception& e) {
        return std::unexpected(invalid(fmt::format("target.{}: {}", field, e.what())));
    }
    if (text.size() > kMaxTargetMapBytes)
        return std::unexpected(invalid(fmt::format("target.{} serializes to {} bytes, over the {} byte limit", field,
                                                   text.size(), kMaxTargetMapBytes)));
    return {};
}

// The result owns copies of the strings and maps, so it does not depend on `target` afterwards.
std::expected<NavigationTarget, NavigationError> validate_intent_target(const OrderedJson& target) {
    if (!target.is_object()) return std::unexpected(invalid("target must be an object"));
    auto kind_it = target.find("kind");
    if (kind_it == target.end() || !kind_it->is_string()) return std::unexpected(invalid("target.kind is required"));
    const auto& kind = kind_it->get_ref<const std::string&>();

    if (kind == "activate") {
        if (auto ok = refuse_stray(target, {"kind"}); !ok) return std::unexpected(ok.error());
        return ActivateTarget{};
    }
    if (kind == "page") {
        if (auto ok = refuse_stray(target, {"kind", "page", "query"}); !ok) return std::unexpected(ok.error());
        auto page = target.find("page");
        if (page == target.end() || !page->is_string()) return std::unexpected(invalid("target.page is required"));
        auto name = read_page_name(*page);
        if (!name) return std::unexpected(name.error());
        auto query = read_query(target);
        if (!query) return std::unexpected(query.error());
        // read_query has already refused nested values, so what this adds is the limit on entries
        // and bytes and the UTF-8 check.
        if (auto ok = check_target_map(*query, "query", 1); !ok) return std::unexpected(ok.error());
        return PageTarget{std::move(*name), std::move(*query)};
    }
    if (kind == "app") {
        if (auto ok = refuse_stray(target, {"kind", "appId", "page", "query"}); !ok) return std::unexpected(ok.error());
        auto app_id = target.find("appId");
        if (app_id == target.end() || !app_id->is_string() || app_id->get_ref<const std::string&>().empty())
            return std::unexpected(invalid("target.appId is required"));
        std::optional<std::string> page;
        // A null page is treated like an absent one and leaves `page` empty; a page that is given
        // must pass the same rules as in the page kind.
        if (auto it = target.find("page"); it != target.end() && !it->is_null()) {
            if (!it->is_string()) return std::unexpected(invalid("target.page must be a string"));
            auto name = read_page_name(*it);
            if (!name) return std::unexpected(name.error());
            page = std::move(*name);
        }
        auto query = read_query(target);
        if (!query) return std::unexpected(query.error());
        if (auto ok = check_target_map(*query, "query", 1); !ok) return std::unexpected(ok.error());
        return AppTarget{app_id->get<std::string>(), std::move(page), std::move(*query)};
    }
    if (kind == "route") {
        if (auto ok = refuse_stray(target, {"kind", "name", "params"}); !ok) return std::unexpected(ok.error());
        auto name = target.find("name");
        if (name == target.end() || !name->is_string()) return std::unexpected(invalid("target.name is required"));
        ordered_json params = ordered_json::object();
        // Absent or null params end up as an empty object, so RouteTarget holds an object in each
        // case.
        if (auto it = target.find("params"); it != target.end() && !it->is_null()) {
            if (!it->is_object()) return std::unexpected(invalid("target.params must be an object"));
            params = *it;
        }
        const auto& text = name->get_ref<const std::string&>();
        // Unlike a page name, a route name is not trimmed: " home" fails the character check below
        // because of its space. Length is tested first, so an overlong name gets the length
        // message even if it also has bad characters.
        if (text.empty() || scalar_count(text) > kMaxTargetNameChars)
            return std::unexpected(invalid(fmt::format("target.name must be 1–{} characters", kMaxTargetNameChars)));
        if (!std::ranges::all_of(text, route_name_char))
            return std::unexpected(invalid("target.name may use letters, digits, '.', '_', and '-' only"));
        // Two levels let a param be a flat array or object, where a query value must be a scalar.
        if (auto ok = check_target_map(params, "params", 2); !ok) return std::unexpected(ok.error());
        return RouteTarget{text, std::move(params)};
    }
    if (kind == "appLink") {
        if (auto ok = refuse_stray(target, {"kind", "url"}); !ok) return std::unexpected(ok.error());
        auto url = target.find("url");
        if (url == target.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
            return std::unexpected(invalid("target.url is required"));
        return AppLinkTarget{url->get<std::string>()};
    }
    return std::unexpected(invalid(fmt::format("target.kind must be activate, page, app, route, or appLink, not {}",
                                               orvane::json::debug_quote(kind))));
}

// Writes the same keys validate_intent_target accepts, so the result can be read back by it.
ordered_json navigation_target_to_json(const NavigationTarget& target) {
    struct Writer {
        ordered_json operator()(const ActivateTarget&) const { return {{"kind", "activate"}}; }
        ordered_json operator()(const PageTarget& t) const {
            // A braced list whose elements are all pairs starting with a string becomes a JSON
            // object, not an array.
            ordered_json out = {{"kind", "page"}, {"page", t.page}};
            // An empty query is left out, which reads back as an empty object; route params are
            // written even when empty.
            if (t.query->is_object() && !t.query->empty()) out["query"] = *t.query;
            return out;
        }
        ordered_json operator()(const AppTarget& t) const {
            ordered_json out = {{"kind", "app"}, {"appId", t.app_id}};
            if (t.page) out["page"] = *t.page;
            if (t.query->is_object() && !t.query->empty()) out["query"] = *t.query;
            return out;
        }
        ordered_json operator()(const RouteTarget& t) const {
            return {{"kind", "route"}, {"name", t.name}, {"params", *t.params}};
        }
        ordered_json operator()(const AppLinkTarget& t) const { return {{"kind", "appLink"}, {"url", t.url}}; }
    };
    return std::visit(Writer{}, target);
}

// Gives a short form without query values, param values or the link's URL. A page "home" with
// query {"tab":1,"q":"x"} becomes "page home(tab,q)".
std::string describe_target(const NavigationTarget& target) {
    struct Describer {
        std::string operator()(const ActivateTarget&) const { return "activate"; }
        std::string operator()(const PageTarget& t) const { return fmt::format("page {}({})", t.page, keys_of(*t.query)); }
        std::string operator()(const AppTarget& t) const {
            if (t.page) return fmt::format("app {}/{}({})", t.app_id, *t.page, keys_of(*t.query));
            return fmt::format("app {}({})", t.app_id, keys_of(*t.query));
        }
        std::string operator()(const RouteTarget& t) const { return fmt::format("route {}({})", t.name, keys_of(*t.params)); }
        std::string operator()(const AppLinkTarget&) const { return "appLink"; }
    };
    // The visitor needs an overload for each kind in the variant, so a newly added kind stops this
    // from compiling until it is described here.
    return std::visit(Describer{}, target);
}

}  // namespace orvane::service
