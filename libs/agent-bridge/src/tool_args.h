#pragma once
// The argument rules the tools share: schema fragments, readers with their
// fixed messages, element targets and the params of an element action.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/agent/tools.h"

namespace ostrel::agent::tools {

using Json = nlohmann::ordered_json;
template <class T>
using Read = std::expected<T, ToolError>;

// BadArgument with `text`.
inline ToolError bad_argument(std::string text) { return ToolError{ToolError::Kind::BadArgument, std::move(text)}; }

// Schema fragments.
Json object_schema(Json properties, std::vector<std::string> required);
Json prop(std::string_view type, std::string_view description = {});
void add_tab_property(Json& properties);
void add_element_properties(Json& properties, bool with_element);
Json element_action_properties(const Json& own);
void add_navigation_wait_properties(Json& properties);
void add_timeout_property(Json& properties);
void add_snapshot_property(Json& properties);
void add_target_selector_property(Json& properties);
void add_app_property(Json& properties);

// Readers; `args` is the argument object.
const Json* present(const Json& args, std::string_view key);  // null counts as absent
Read<std::optional<std::string>> optional_string(const Json& args, std::string_view key);
Read<std::optional<std::string>> optional_nonblank_string(const Json& args, std::string_view key);
Read<std::string> required_string(const Json& args, std::string_view key);
Read<bool> optional_bool(const Json& args, std::string_view key);
Read<std::uint64_t> optional_count(const Json& args, std::string_view key, std::uint64_t fallback);
Read<std::optional<std::uint64_t>> optional_count_or_none(const Json& args, std::string_view key);
Read<double> optional_number(const Json& args, std::string_view key);
Read<std::string> required_text(const Json& args);
Read<std::vector<std::string>> required_string_list(const Json& args, std::string_view key);
Read<std::string> tab_argument(const Json& args);

Read<Json> element_target(const Json& args, bool required);
Read<Json> action_params(const Json& args, bool required, const Json& own);

bool is_blank(std::string_view text);
std::string trim(std::string_view text);
// Characters (Unicode scalar values) of UTF-8 text, and the byte length of
// its first `count` characters.
std::size_t char_count(std::string_view text);
std::size_t char_prefix_bytes(std::string_view text, std::size_t count);

const Json& json_of(const JsonValue& value);
ControlCall call(std::string method, Json params);

// "app" trimmed and checked against the signed-in user's mini-apps.
Read<std::string> app_argument(const Json& args);

// The home folder, read again at each call.
std::optional<std::filesystem::path> upload_home();

}  // namespace ostrel::agent::tools
