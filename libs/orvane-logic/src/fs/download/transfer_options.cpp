/*
 * Turns loosely typed script options into C++ values, one key per call. Every reader fetches its
 * value through optional_property, so a failed property read keeps its own error, an absent value
 * becomes an empty result, and a value of the wrong type becomes an invalid-argument error naming
 * the API and the key. check_header_texts reads nothing from script: it runs over pairs that have
 * already been collected.
 */
#include "fs/download/transfer_options.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "object_keys.h"
#include "orvane/transfer/upload_text.h"

namespace orvane::logic::fs {

std::expected<std::optional<vesk::Value>, ApiError> optional_property(const vesk::Value& object, std::string_view key) {
    auto value = object.get(key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_nullish()) return std::optional<vesk::Value>();
    return std::optional<vesk::Value>(std::move(*value));
}

std::expected<std::optional<std::string>, ApiError> read_optional_string_option(const vesk::Value& options,
                                                                                std::string_view api,
                                                                                std::string_view key) {
    auto value = optional_property(options, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<std::string>();
    if (!(*value)->is_string()) return std::unexpected(js_error_invalid_arg(fmt::format("{} {} must be a string", api, key)));
    return (*value)->as_string();
}

std::expected<std::string, ApiError> read_required_string_option(const vesk::Value& options, std::string_view api,
                                                                 std::string_view key) {
    auto text = read_optional_string_option(options, api, key);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::unexpected(js_error_invalid_arg(fmt::format("{} requires {}", api, key)));
    // The outer layer is the expected and the inner one the optional; both were checked above, so
    // the double dereference has a value to move out.
    return std::move(**text);
}

std::expected<StringPairs, ApiError> read_string_map_option(const vesk::Context& context, const vesk::Value& options,
                                                            std::string_view api, std::string_view key) {
    auto value = optional_property(options, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return StringPairs{};
    const auto& map = **value;
    // A script function is an object too, so without the second test it would pass as a map of its
    // own properties.
    if (!map.is_object() || map.is_function())
        return std::unexpected(js_error_invalid_arg(fmt::format("{} {} must be an object", api, key)));
    auto keys = own_enumerable_keys(context, map);
    if (!keys) return std::unexpected(std::move(keys.error()));
    StringPairs pairs;
    for (const auto& name : *keys) {
        auto entry = optional_property(map, name);
        if (!entry) return std::unexpected(std::move(entry.error()));
        // A null entry is skipped, not stored as an empty text: {a: "1", b: null, c: ""} gives the
        // pairs a="1" and c="".
        if (!*entry) continue;
        if (!(*entry)->is_string())
            return std::unexpected(js_error_invalid_arg(fmt::format("{} {}.{} must be a string", api, key, name)));
        pairs.emplace_back(name, (*entry)->as_string().value_or(""));
    }
    return pairs;
}

std::expected<std::optional<std::chrono::milliseconds>, ApiError> read_timeout_option(const vesk::Value& options,
                                                                                     std::string_view api) {
    auto value = optional_property(options, "timeoutMs");
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<std::chrono::milliseconds>();
    const auto number = (*value)->is_number() ? (*value)->as_number() : std::nullopt;
    if (!number || !std::isfinite(*number) || !(*number > 0))
        return std::unexpected(js_error_invalid_arg(fmt::format("{} timeoutMs must be a positive number", api)));
    // 2.5 becomes 3, while 0.4 becomes 0 and is lifted to 1 by the max() below, so a small
    // positive timeout does not turn into zero.
    const double rounded = std::round(*number);  // halves away from zero
    using Rep = std::chrono::milliseconds::rep;
    // Converting a double that the integer type cannot hold is undefined behaviour, so the range
    // is tested first. With a 64-bit Rep the maximum rounds up to 2^63 as a double, one past the
    // largest value, which is why the test is >= and not >.
    const Rep ms = rounded >= static_cast<double>(std::numeric_limits<Rep>::max()) ? std::numeric_limits<Rep>::max()
                                                                                   : static_cast<Rep>(rounded);
    return std::optional(std::chrono::milliseconds(std::max<Rep>(ms, 1)));
}

std::expected<void, ApiError> check_header_texts(const StringPairs& headers, std::string_view api) {
    // The first bad name or value ends the check, and the error names neither, only the API.
    for (const auto& [name, value] : headers)
        if (transfer::contains_control_characters(name) || transfer::contains_control_characters(value))
            return std::unexpected(js_error_invalid_arg(fmt::format("{} headers must not contain control characters", api)));
    return {};
}

}  // namespace orvane::logic::fs
