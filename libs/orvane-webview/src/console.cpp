/*
 * Turns DevTools protocol events into console lines, each a level and a text.
 * convert_console_event parses the parameters, picks the branch for the event name and returns
 * nothing for events that give no line. Console arguments and thrown exceptions both go through
 * remote_object_text, which tries the most exact form of a value first and falls back to its
 * preview or description. The helpers treat a missing member and one of the wrong type alike, so
 * malformed input loses detail instead of throwing.
 */
#include <orvane/webview/console.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::webview {
namespace {

using nlohmann::json;

// The pointer reaches into obj and is good only while obj lives unchanged. A member that is JSON
// null still gives a non-null pointer.
const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The empty result compares unequal to every literal, so callers can test a member's text without
// checking first that it exists.
std::optional<std::string> string_member(const json& obj, std::string_view key) {
    const json* m = member(obj, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

const json* object_member(const json& obj, std::string_view key) {
    const json* m = member(obj, key);
    return m && m->is_object() ? m : nullptr;
}

// The text of one property of a preview.
std::string property_value_text(const json& property) {
    // Preview values are read as text, and one that is not a JSON string counts as empty. Only the
    // type decides on quotes: 5 of type number stays 5, of type string it becomes "5".
    std::string value = string_member(property, "value").value_or("");
    if (string_member(property, "type") == "string") return fmt::format("\"{}\"", value);
    return value;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

std::optional<std::string> location_of(const json& details, bool with_column) {
    auto url = string_member(details, "url");
    if (!url || url->empty()) return std::nullopt;
    const json* line = member(details, "lineNumber");
    if (!line || !line->is_number_integer()) return *url;
    const json* column = member(details, "columnNumber");
    if (with_column && column && column->is_number_integer())
        return fmt::format("{}:{}:{}", *url, line->dump(), column->dump());
    return fmt::format("{}:{}", *url, line->dump());
}

}  // namespace

std::string remote_object_text(const json& object) {
    // A plain value wins over everything else. Strings go out bare, without JSON quotes; the rest
    // is dumped, so null prints as null and an object as its JSON text.
    if (const json* value = member(object, "value")) {
        if (value->is_string()) return value->get<std::string>();
        return value->dump();
    }
    // Carries numbers that JSON cannot hold, such as NaN or -0, already as text.
    if (auto u = string_member(object, "unserializableValue")) return *u;
    const auto type = string_member(object, "type");
    const auto description = string_member(object, "description");
    if (type == "undefined") return "undefined";
    if (type == "function") return description.value_or("function");
    // Has to come before the preview, which would otherwise replace the error's description with a
    // list of its properties.
    if (string_member(object, "subtype") == "error" && description) return *description;
    const json* preview = object_member(object, "preview");
    if (!preview) return description ? *description : type.value_or("");
    const json* properties = member(*preview, "properties");
    const auto preview_description = string_member(*preview, "description");
    if (!properties || !properties->is_array()) return preview_description.value_or("[object]");
    const json* overflow = member(*preview, "overflow");
    const bool overflowed = overflow && overflow->is_boolean() && overflow->get<bool>();

    std::vector<std::string> items;
    // Arrays show their values without the index names: 1 and "a" with the overflow flag set give
    // [1, "a", …].
    if (string_member(*preview, "subtype") == "array") {
        for (const auto& p : *properties) items.push_back(property_value_text(p));
        if (overflowed) items.emplace_back(kEllipsis);
        return fmt::format("[{}]", join(items, ", "));
    }
    for (const auto& p : *properties)
        items.push_back(fmt::format("{}: {}", string_member(p, "name").value_or(""), property_value_text(p)));
    if (overflowed) items.emplace_back(kEllipsis);
    std::string prefix;
    // The plain "Object" description is left out as noise: one property x of 1 gives {x: 1}, but
    // Point {x: 1} when the description is Point.
    if (preview_description && !preview_description->empty() && *preview_description != "Object")
        prefix = *preview_description + " ";
    return fmt::format("{}{{{}}}", prefix, join(items, ", "));
}

std::optional<ConsoleLine> convert_console_event(std::string_view event_name, std::string_view params_json) {
    // Text that is not JSON counts as an empty value: every field is then missing.
    json params = json::parse(params_json, nullptr, false);
    if (params.is_discarded()) params = json();

    if (event_name == "Runtime.consoleAPICalled") {
        const std::string type = string_member(params, "type").value_or("log");
        // These calls steer the console's display and give no line, even when they carry arguments
        // such as a group's title.
        if (type == "clear" || type == "startGroup" || type == "startGroupCollapsed" || type == "endGroup")
            return std::nullopt;
        const json* args = member(params, "args");
        // Missing arguments give no line, whereas an empty array gives a line with empty text.
        if (!args || !args->is_array()) return std::nullopt;
        std::vector<std::string> parts;
        for (const auto& a : *args) parts.push_back(remote_object_text(a));
        // Levels rise with severity from 1 for debug to 4 for error; types not named below, such
        // as log and info, keep 2.
        std::uint8_t level = 2;
        if (type == "error" || type == "assert") level = 4;
        else if (type == "warning") level = 3;
        else if (type == "debug" || type == "trace") level = 1;
        return ConsoleLine{level, join(parts, " ")};
    }
    if (event_name == "Runtime.exceptionThrown") {
        const json* details = object_member(params, "exceptionDetails");
        if (!details) return std::nullopt;
        std::string text;
        if (const json* exception = member(*details, "exception")) text = remote_object_text(*exception);
        // The exception object's own text comes first, then the event's general text, then a fixed
        // one, so the line is never blank.
        if (text.empty()) text = string_member(*details, "text").value_or("");
        if (text.empty()) text = "Uncaught exception";
        auto location = location_of(*details, true);
        // The location is added only when the text lacks it: "boom" becomes "boom (app.js:3:7)",
        // while a stack that already names app.js:3:7 stays as it is.
        if (location && text.find(*location) == std::string::npos) text = fmt::format("{} ({})", text, *location);
        return ConsoleLine{4, std::move(text)};
    }
    if (event_name == "Log.entryAdded") {
        const json* entry = object_member(params, "entry");
        if (!entry) return std::nullopt;
        std::string text = string_member(*entry, "text").value_or("");
        if (auto source = string_member(*entry, "source"); source && !source->empty())
            text = fmt::format("[{}] {}", *source, text);
        // Browser entries name their location once: it is appended unchecked.
        if (auto location = location_of(*entry, false)) text = fmt::format("{} ({})", text, *location);
        const auto level_word = string_member(*entry, "level");
        // Entries use their own words for the level: verbose is the lowest here, and a missing or
        // unknown word counts as 2.
        std::uint8_t level = 2;
        if (level_word == "error") level = 4;
        else if (level_word == "warning") level = 3;
        else if (level_word == "verbose") level = 1;
        return ConsoleLine{level, std::move(text)};
    }
    return std::nullopt;
}

}  // namespace orvane::webview
