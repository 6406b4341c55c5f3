/*
 * Turns the option objects that scripts pass to surface calls into plain C++ values, stopping at
 * the first problem. The small readers treat undefined and null as absent. read_surface_options
 * runs them in a fixed order: target and query, then kind, then the options whose rules depend on
 * the kind. The helpers for unknown options, copying, keys and placements work on their own and
 * share only the readers and error builder. Nothing is remembered between calls.
 */
#include "surface/surface_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "object_keys.h"
#include "orvane/base/text.h"
#include "surface/surface_url.h"

namespace orvane::logic::surface {
namespace {

// Counted in bytes after trimming, not in characters: 64 letters of two bytes each fill it.
constexpr std::size_t kMaxKeyBytes = 128;

// Returns std::unexpected rather than an expected, so one helper converts to the result type of
// whichever reader uses it.
std::unexpected<ApiError> invalid_option(std::string message) {
    return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, std::move(message)));
}

// With the separator " | ", the names page and url become 'page' | 'url'.
std::string quoted_list(std::span<const std::string_view> names, std::string_view separator) {
    std::string out;
    for (const auto name : names) {
        if (!out.empty()) out += separator;
        out += fmt::format("'{}'", name);
    }
    return out;
}

// The option's value; undefined and null read as absent.
vesk::Result<std::optional<vesk::Value>> option_value(const vesk::Value& options, std::string_view name) {
    // The result has two layers. The outer one carries an error raised while reading the property;
    // the inner one is empty when the option is absent. Callers have to test the outer before the
    // inner. Something that is not an object has no options, so all of them read as absent.
    if (!options.is_object()) return std::optional<vesk::Value>();
    auto value = options.get(name);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_nullish()) return std::optional<vesk::Value>();
    return std::optional<vesk::Value>(std::move(*value));
}

// A present string option, else "{name} must be a string".
std::expected<std::optional<std::string>, ApiError> string_option(const vesk::Value& options, std::string_view name) {
    auto value = option_value(options, name);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<std::string>();
    if (!(*value)->is_string()) return invalid_option(fmt::format("{} must be a string", name));
    return (*value)->as_string();
}

// String(value), or `message` when the conversion throws.
std::expected<std::string, ApiError> converted_text(const vesk::Value& value, std::string_view message) {
    auto text = value.to_string();
    if (!text) return invalid_option(std::string(message));
    return std::move(*text);
}

// The whole text has to be a number: "50x" stops early and fails, and so does "+5", since
// from_chars takes no leading plus. "1e1" reads as 10. "inf" parses but is dropped by the finite
// test.
std::optional<double> parse_decimal(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A plain number is kept as given and a percentage becomes a fraction, told apart by the second
// field: 300 gives {300, false} and "50%" gives {0.5, true}. An absent side gives an empty
// optional, which is not an error.
std::expected<std::optional<SurfaceLength>, ApiError> read_dimension(const vesk::Value& size, std::string_view name,
                                                                     bool overlay) {
    auto value = option_value(size, name);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<SurfaceLength>();
    const auto& v = **value;
    if (v.is_number()) {
        const double length = v.as_number().value_or(0);
        // The finite test also catches NaN, which would pass `length <= 0` because comparisons
        // with NaN are false.
        if (!std::isfinite(length) || length <= 0) return invalid_option(fmt::format("size.{} must be positive", name));
        return SurfaceLength{length, false};
    }
    if (!v.is_string())
        return invalid_option(fmt::format("size.{} must be a positive number or percentage", name));
    // Comes before the text is parsed, so a window surface given any string gets this message,
    // even when the string is not a percentage.
    if (!overlay)
        return invalid_option(fmt::format("size.{} percentage is only supported for overlay surfaces", name));
    const auto text = v.as_string().value_or("");
    const auto trimmed = base::trim_white_space(text);
    if (!trimmed.ends_with('%')) return invalid_option(fmt::format("size.{} string must be a percentage", name));
    // Trimmed a second time after the sign is cut off, so "50 %" is accepted like "50%".
    const auto number = parse_decimal(base::trim_white_space(trimmed.substr(0, trimmed.size() - 1)));
    if (!number) return invalid_option(fmt::format("size.{} percentage is invalid", name));
    const double fraction = *number / 100.0;
    // "100%" gives exactly 1 and passes; "0%" and "101%" (1.01) are refused.
    if (!(fraction > 0 && fraction <= 1))
        return invalid_option(fmt::format("size.{} percentage must be > 0% and <= 100%", name));
    return SurfaceLength{fraction, true};
}

std::expected<void, ApiError> read_size(const vesk::Value& options, bool overlay, SurfaceOptionsRequest& out) {
    auto size = option_value(options, "size");
    if (!size) return std::unexpected(std::move(size.error()));
    if (!*size) return {};
    if (!(*size)->is_object()) return invalid_option("size must be an object");
    auto width = read_dimension(**size, "width", overlay);
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = read_dimension(**size, "height", overlay);
    if (!height) return std::unexpected(std::move(height.error()));
    // Stored only after both sides have been read, so a bad height does not leave a lone width
    // behind.
    out.width = *width;
    out.height = *height;
    return {};
}

std::expected<void, ApiError> read_interaction(const vesk::Value& options, bool overlay, SurfaceOptionsRequest& out) {
    auto interaction = option_value(options, "interaction");
    if (!interaction) return std::unexpected(std::move(interaction.error()));
    // Without the object, the fields keep the defaults of SurfaceOptionsRequest. The dismiss
    // default further down applies only when the object is present but has no dismiss.
    if (!*interaction) return {};
    const auto& object = **interaction;
    if (!object.is_object()) return invalid_option("interaction must be an object");
    // Runs parallel to names: index 0 is closeButton and index 1 is modal. An absent flag stays
    // false.
    bool flags[2] = {false, false};
    const std::string_view names[2] = {"closeButton", "modal"};
    for (int i = 0; i < 2; ++i) {
        auto value = option_value(object, names[i]);
        if (!value) return std::unexpected(std::move(value.error()));
        if (!*value) continue;
        // Only real booleans pass; 1 or "true" is refused, not converted.
        if (!(*value)->is_bool()) return invalid_option(fmt::format("interaction.{} must be a boolean", names[i]));
        flags[i] = (*value)->as_bool().value_or(false);
    }
    auto dismiss = string_option(object, "dismiss");
    if (!dismiss) return std::unexpected(std::move(dismiss.error()));
    // The default follows the kind: an overlay closes on a tap outside, a window only by hand. The
    // word is compared exactly, so "Manual" is refused.
    const std::string word = dismiss->value_or(overlay ? "tapOutside" : "manual");
    if (word != "tapOutside" && word != "manual")
        return invalid_option(fmt::format("unsupported interaction.dismiss: {}", word));
    out.close_button = flags[0];
    out.modal = flags[1];
    out.manual_dismiss = word == "manual";
    return {};
}

std::expected<std::uint32_t, ApiError> position_tag(std::string_view converted) {
    const auto word = base::ascii_lower(base::trim_white_space(converted));
    // The index in this table is the tag that is returned, so the order must not change: " Bottom
    // " is trimmed and lowered to "bottom" and gives 1, "top" gives 4.
    constexpr std::string_view kPositions[] = {"center", "bottom", "left", "right", "top"};
    for (std::uint32_t i = 0; i < std::size(kPositions); ++i)
        if (word == kPositions[i]) return i;
    return invalid_option(fmt::format("unsupported position: {}", converted));
}

bool names_web_url(std::string_view text) {
    const auto lower = base::ascii_lower(text.substr(0, std::min<std::size_t>(text.size(), 8)));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

vesk::Result<vesk::Value> global_member(const vesk::Context& context, std::string_view object, std::string_view member) {
    auto holder = context.global().get(object);
    if (!holder) return holder;
    return holder->get(member);
}

std::expected<void, ApiError> reject_unknown_surface_options(const vesk::Context& context,
                                                             const vesk::Value& options,
                                                             std::span<const std::string_view> accepted,
                                                             std::string_view call_name) {
    // A value that is not an object has no keys to object to; refusing its type is left to the
    // reader of the options, as read_surface_options does.
    if (!options.is_object()) return {};
    auto keys = own_enumerable_keys(context, options);
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (const auto& key : *keys) {
        // Accepted keys leave the loop body here, so the special messages below are reached only
        // by a call that does not list path, edge or appId. The first unknown key, in the order
        // own_enumerable_keys gives, decides the error.
        if (std::ranges::find(accepted, key) != accepted.end()) continue;
        if (key == "path") return invalid_option("path is not supported; pass the configured page name in page");
        const bool page = call_name == "ov.surface.openPage";
        if (page && key == "edge")
            return invalid_option("edge is not supported for page surfaces; use position with as: 'float'");
        if ((page || call_name == "ov.surface.openUrl") && key == "appId")
            return invalid_option("composing another ovapp is a shell operation; use ov.shell.openApp");
        return invalid_option(
            fmt::format("{} has no option '{}'; it accepts {}", call_name, key, quoted_list(accepted, ", ")));
    }
    return {};
}

vesk::Result<void> copy_listed_options(const vesk::Value& options, const vesk::Value& target,
                                       std::span<const std::string_view> keys) {
    for (const auto key : keys) {
        auto value = option_value(options, key);
        if (!value) return std::unexpected(std::move(value.error()));
        // A null or undefined option is skipped, not written, so a value the target already has
        // under that key survives. If a later key fails, the ones before it stay copied.
        if (!*value) continue;
        if (auto set = target.set(key, std::move(**value)); !set) return set;
    }
    return {};
}

std::expected<std::optional<std::string>, ApiError> read_surface_key(const vesk::Value& options) {
    auto value = option_value(options, "key");
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<std::string>();
    if (!(*value)->is_string()) return invalid_option("key must be a string");
    const auto text = (*value)->as_string().value_or("");
    const auto key = base::trim_white_space(text);
    // Both limits apply to the trimmed text, and that is what is returned, so " a " and "a" name
    // the same key. A key of only blanks is an error, unlike an absent key.
    if (key.empty() || key.size() > kMaxKeyBytes) return invalid_option("key must be 1 to 128 UTF-8 bytes");
    return std::optional<std::string>(std::string(key));
}

// Tries the wanted placements in order and returns the first that realizable accepts. Names are
// checked only as they are reached: with names a and b, ["a", "x"] returns a when a can be
// realized, and complains about x when it cannot.
std::expected<PlacementChoice, ApiError> resolve_surface_placement(
    const vesk::Value& as, std::span<const std::string_view> names, std::string_view fallback,
    const std::function<bool(std::string_view)>& realizable) {
    std::vector<std::string> entries;
    bool single = true;
    if (as.is_nullish()) {
        entries.emplace_back(fallback);
    } else if (as.is_array()) {
        // Marks the list form even if it has one entry: ["a"] gives single false, while "a" or an
        // absent value gives true.
        single = false;
        auto length = as.get("length");
        if (!length) return std::unexpected(std::move(length.error()));
        const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
        for (std::uint32_t i = 0; i < count; ++i) {
            auto entry = as.get(i);
            if (!entry) return invalid_option("every entry of as must be a placement name");
            // Null entries and holes are passed over, so [null, "a"] acts like ["a"]; a list with
            // nothing else ends in the error after the loop.
            if (entry->is_nullish()) continue;
            auto text = converted_text(*entry, "every entry of as must be a placement name");
            if (!text) return std::unexpected(std::move(text.error()));
            entries.push_back(std::move(*text));
        }
        if (entries.empty()) return invalid_option("as must name at least one placement");
    } else {
        auto text = converted_text(as, "as must be a placement or an ordered array of placements");
        if (!text) return std::unexpected(std::move(text.error()));
        entries.push_back(std::move(*text));
    }
    for (const auto& entry : entries) {
        const auto trimmed = base::trim_white_space(entry);
        // The fallback goes through this test as well, so it has to be one of names.
        if (std::ranges::find(names, trimmed) == names.end())
            return invalid_option(fmt::format("as must be one of {}; got {}", quoted_list(names, " | "), trimmed));
        if (realizable(trimmed)) return PlacementChoice{std::string(trimmed), single};
    }
    // Reached only when each entry is a known name and none can be realized, so the message can
    // list all of them.
    return std::unexpected(surface_error_to_js(
        SurfaceErrorKind::UnsupportedPlacement,
        fmt::format("this host build cannot realize {}; check ov.supports('surface.window') first",
                    fmt::join(entries, " or "))));
}

std::expected<std::vector<std::pair<std::string, std::string>>, ApiError> read_surface_query(
    const vesk::Context& context, const vesk::Value& query) {
    if (!query.is_object()) return invalid_option("query must be an object");
    // Serialising with the script's own JSON.stringify gives the results script authors expect:
    // toJSON is honoured, and members that hold undefined or a function disappear.
    auto stringify = global_member(context, "JSON", "stringify");
    if (!stringify) return std::unexpected(std::move(stringify.error()));
    const vesk::Value args[] = {query};
    auto text = stringify->call(args);
    // An exception from stringify, as for an object that contains itself, is passed on unchanged
    // and not reworded as an invalid option.
    if (!text) return std::unexpected(std::move(text.error()));
    const auto serialised = text->as_string();
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(serialised.value_or(""));
    } catch (const nlohmann::json::exception& e) {
        return invalid_option(fmt::format("query must be JSON serializable: {}", e.what()));
    }
    // Needed in addition to the first test: an object whose toJSON returns text is an object to
    // the script but not in the JSON.
    if (!parsed.is_object()) return invalid_option("query must be an object");
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, member] : parsed.items()) {  // a std::map: byte order
        if (member.is_null()) continue;
        // Strings go in without quotes and everything else as its JSON text: {b: [1, 2], a: "x",
        // c: null} gives a = x, then b = [1,2], and no c.
        out.emplace_back(name, member.is_string() ? member.get<std::string>() : member.dump());
    }
    return out;
}

std::expected<SurfaceOptionsRequest, ApiError> read_surface_options(const vesk::Context& context,
                                                                    const ovapp::OvApp& app,
                                                                    const vesk::Value& options) {
    if (!options.is_object()) return invalid_option("surface options must be an object");
    SurfaceOptionsRequest out;
    std::optional<std::string> targets[3];
    // Positions match targets: 0 is page, 1 is path and 2 is url, and the code below relies on
    // these indexes.
    constexpr std::string_view kTargetNames[] = {"page", "path", "url"};
    for (int i = 0; i < 3; ++i) {
        auto text = string_option(options, kTargetNames[i]);
        if (!text) return std::unexpected(std::move(text.error()));
        targets[i] = std::move(*text);
    }
    auto query = option_value(options, "query");
    if (!query) return std::unexpected(std::move(query.error()));
    // Counts options that are present, not ones that are usable: a blank page together with a url
    // makes two and is refused here, while a blank page alone is refused by the test on the
    // trimmed text.
    const int given = (targets[0] ? 1 : 0) + (targets[1] ? 1 : 0) + (targets[2] ? 1 : 0);
    if (given != 1) return invalid_option("pass exactly one of page, path, or url");
    if (targets[2]) {
        if (*query) return invalid_option("query is not supported when opening a url surface");
        auto url = check_surface_url(app, *targets[2]);
        if (!url) return std::unexpected(std::move(url.error()));
        out.target = SurfaceOptionsRequest::Target::Url;
        out.text = std::move(*url);
    } else {
        const bool page = targets[0].has_value();
        const auto trimmed = base::trim_white_space(page ? *targets[0] : *targets[1]);
        // A web address is refused as a page or path so that it can only enter through url, where
        // check_surface_url sees it.
        if (trimmed.empty() || names_web_url(trimmed))
            return invalid_option(page ? "page must be a non-empty local page name"
                                       : "path must be a non-empty local page path");
        out.target = page ? SurfaceOptionsRequest::Target::PageName : SurfaceOptionsRequest::Target::PagePath;
        out.text = std::string(trimmed);
    }
    // Can only be true for a page or path, since the url branch has already returned when a query
    // was given.
    if (*query) {
        auto parameters = read_surface_query(context, **query);
        if (!parameters) return std::unexpected(std::move(parameters.error()));
        out.query = std::move(*parameters);
    }

    auto kind = option_value(options, "kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Kind has no default, because it decides which of the options below are allowed.
    if (!*kind) return invalid_option("surface options require kind");
    auto kind_text = converted_text(**kind, "kind must be a string");
    if (!kind_text) return std::unexpected(std::move(kind_text.error()));
    // Case and surrounding blanks do not matter, so " Overlay " is accepted; the error quotes the
    // text as the script wrote it.
    const auto kind_word = base::ascii_lower(base::trim_white_space(*kind_text));
    if (kind_word != "overlay" && kind_word != "window")
        return invalid_option(
            fmt::format("unsupported surface kind: {}; supported kinds are overlay and window", *kind_text));
    out.window = kind_word == "window";
    const bool overlay = !out.window;

    auto position = option_value(options, "position");
    if (!position) return std::unexpected(std::move(position.error()));
    if (*position) {
        // A position on a window is an error and is not quietly ignored.
        if (!overlay) return invalid_option("position is only supported for overlay surfaces");
        auto text = converted_text(**position, "position must be a string");
        if (!text) return std::unexpected(std::move(text.error()));
        auto tag = position_tag(*text);
        if (!tag) return std::unexpected(std::move(tag.error()));
        out.position = *tag;
    }
    if (auto size = read_size(options, overlay, out); !size) return std::unexpected(std::move(size.error()));
    if (auto read = read_interaction(options, overlay, out); !read) return std::unexpected(std::move(read.error()));
    // For a window the role is not read at all, so whatever is there raises no error. For an
    // overlay, an absent role or any word other than "aside" leaves aside false.
    if (overlay) {
        auto role = string_option(options, "role");
        if (!role) return std::unexpected(std::move(role.error()));
        out.aside = *role == "aside";
    }
    auto chrome = string_option(options, "chrome");
    if (!chrome) return std::unexpected(std::move(chrome.error()));
    if (*chrome) {
        // Compared exactly, unlike kind: "Full" or " full" is refused. When chrome is absent,
        // full_chrome keeps its default.
        if (**chrome != "system" && **chrome != "full")
            return invalid_option(fmt::format("chrome must be 'system' or 'full'; got {}", **chrome));
        out.full_chrome = **chrome == "full";
    }
    return out;
}

}  // namespace orvane::logic::surface
