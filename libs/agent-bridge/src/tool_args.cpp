/*
 * Describes, reads and checks the JSON arguments of browser and app tools, and decides which files
 * may be uploaded. The schema builders say what a tool accepts; the readers then enforce it on the
 * actual arguments and return a value or a bad-argument error naming the key. `action_params`
 * joins the readers into the parameters of one element action. The upload checks compare resolved
 * paths with the home folder. The last functions shorten or mask text for display, counting
 * characters and not bytes.
 */
#include "tool_args.h"

#include <system_error>

#include <fmt/format.h>

#include "ostrel/agent/locate.h"

namespace ostrel::agent::tools {
namespace fs = std::filesystem;

// Properties that are not an object become an empty one, and `required` is an array even with no
// names in it, so the schema has the same shape for a tool without arguments.
Json object_schema(Json properties, std::vector<std::string> required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = properties.is_object() ? std::move(properties) : Json::object();
    schema["required"] = Json::array();
    for (auto& name : required) schema["required"].push_back(std::move(name));
    schema["additionalProperties"] = false;
    return schema;
}

// An empty type or description is left out, so that the schema holds no empty strings.
Json prop(std::string_view type, std::string_view description) {
    Json p = Json::object();
    if (!type.empty()) p["type"] = type;
    if (!description.empty()) p["description"] = description;
    return p;
}

void add_tab_property(Json& properties) {
    properties["tab"] = prop("string",
                             "Tab id from ostrel_browser_tabs or ostrel_browser_open. Defaults to the current tab; "
                             "pass it explicitly to stay on one tab.");
}

// Both `ref` and `selector` are offered as plain properties. That they exclude each other, and
// that `index` needs a selector, is not in the schema but is enforced by element_target.
void add_element_properties(Json& properties, bool with_element) {
    properties["ref"] = prop("string", "Element ref from ostrel_browser_snapshot (e.g. e12). Prefer it to a selector.");
    properties["selector"] = prop("string", "CSS selector, when there is no ref.");
    Json index = Json::object();
    index["type"] = "integer";
    index["minimum"] = 0;
    index["description"] = "With selector: which match, from 0 (default the first).";
    properties["index"] = std::move(index);
    if (with_element)
        properties["element"] = prop("string",
                                     "The element in a few words as the user sees it, e.g. \"Sign in button\". Shown "
                                     "when the user is asked to allow the action.");
}

Json element_action_properties(const Json& own) {
    Json properties = Json::object();
    add_tab_property(properties);
    add_element_properties(properties, true);
    // The tool's own properties come last and so replace a shared one of the same name, for
    // example to give `selector` another description.
    if (own.is_object())
        for (const auto& [key, value] : own.items()) properties[key] = value;
    return properties;
}

void add_timeout_property(Json& properties) {
    Json timeout = Json::object();
    timeout["type"] = "integer";
    timeout["minimum"] = 0;
    // The 5000 stated here is the fallback in action_params; the two must be changed together.
    timeout["description"] = "Timeout in milliseconds (default 5000).";
    properties["timeout_ms"] = std::move(timeout);
}

void add_navigation_wait_properties(Json& properties) {
    properties["wait_navigation"] = prop("boolean", "Wait for a navigation this action causes.");
    properties["complete"] = prop("boolean", "With wait_navigation, also wait until the new page has finished loading.");
    add_timeout_property(properties);
}

void add_snapshot_property(Json& properties) {
    Json snapshot = Json::object();
    snapshot["type"] = "string";
    // action_params accepts the same two words, so a new mode has to be added in both places.
    snapshot["enum"] = Json::array({"diff", "full"});
    snapshot["description"] = "Also return the page after the action: `diff` (what changed) or `full`.";
    properties["snapshot"] = std::move(snapshot);
}

void add_target_selector_property(Json& properties) {
    properties["selector"] = prop("string", "CSS selector of the target element.");
}

void add_app_property(Json& properties) {
    properties["app"] = prop("string", "Mini-app id (appId from ostrel_apps_list).");
}

// Empty text counts as blank too. The set of characters is the same as in trim, so text is blank
// exactly when trim would leave nothing.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\v\f\r");
    // For "  a b " the first kept index is 2 and the last 4, so three characters remain and the
    // inner space is kept.
    return std::string(text.substr(first, last - first + 1));
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Returns the byte length of the first `count` characters, so that a cut never falls inside one.
// For "aéb" and 2 it passes a and é and stops at the first byte of b, giving 3. Text with fewer
// characters gives its whole size.
std::size_t char_prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return i;
            ++seen;
        }
    }
    return text.size();
}

// Treats an explicit null like a missing key, which is what optional arguments want. The pointer
// leads into `args` and is valid only as long as that object is left unchanged.
const Json* present(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

namespace {

// Unlike `present`, this keeps a null, so that a required argument given as null is reported as
// having the wrong type and not as missing.
const Json* raw(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::string must(std::string_view key, std::string_view what) { return fmt::format("`{}` must be {}", key, what); }

// JSON integers may be stored signed or unsigned, so both are tested. A number written with a
// fraction, such as 3.0, is a float and is refused.
bool is_count(const Json& value) {
    if (value.is_number_unsigned()) return true;
    return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

}  // namespace

Read<std::optional<std::string>> optional_string(const Json& args, std::string_view key) {
    const Json* value = present(args, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return std::unexpected(bad_argument(must(key, "a string")));
    return value->get<std::string>();
}

Read<std::optional<std::string>> optional_nonblank_string(const Json& args, std::string_view key) {
    auto value = optional_string(args, key);
    // An error passes through untouched; only a string that was read and is blank becomes "not
    // given". Other text is returned with its spaces.
    if (value && *value && is_blank(**value)) return std::nullopt;
    return value;
}

// The blank test does not change the result: " a " is accepted and comes back with its spaces.
Read<std::string> required_string(const Json& args, std::string_view key) {
    const Json* value = raw(args, key);
    if (!value) return std::unexpected(bad_argument(fmt::format("`{}` is required", key)));
    if (!value->is_string()) return std::unexpected(bad_argument(must(key, "a string")));
    auto text = value->get<std::string>();
    if (is_blank(text)) return std::unexpected(bad_argument(fmt::format("`{}` cannot be empty", key)));
    return text;
}

Read<bool> optional_bool(const Json& args, std::string_view key) {
    const Json* value = present(args, key);
    if (!value) return false;
    if (!value->is_boolean()) return std::unexpected(bad_argument(must(key, "a boolean")));
    return value->get<bool>();
}

Read<std::optional<std::uint64_t>> optional_count_or_none(const Json& args, std::string_view key) {
    const Json* value = present(args, key);
    if (!value) return std::nullopt;
    if (!is_count(*value)) return std::unexpected(bad_argument(must(key, "a non-negative integer")));
    return value->get<std::uint64_t>();
}

Read<std::uint64_t> optional_count(const Json& args, std::string_view key, std::uint64_t fallback) {
    auto value = optional_count_or_none(args, key);
    if (!value) return std::unexpected(std::move(value.error()));
    // The fallback stands in for a missing or null value only. An explicit 0 is kept.
    return value->value_or(fallback);
}

Read<double> optional_number(const Json& args, std::string_view key) {
    const Json* value = present(args, key);
    if (!value) return 0.0;
    if (!value->is_number()) return std::unexpected(bad_argument(must(key, "a number")));
    return value->get<double>();
}

// For text to be entered, where blanks have a meaning: unlike required_string, this accepts "" and
// " ".
Read<std::string> required_text(const Json& args) {
    const Json* value = raw(args, "text");
    if (!value) return std::unexpected(bad_argument("`text` is required"));
    if (!value->is_string()) return std::unexpected(bad_argument("`text` must be a string"));
    return value->get<std::string>();
}

Read<std::vector<std::string>> required_string_list(const Json& args, std::string_view key) {
    const Json* value = raw(args, key);
    if (!value) return std::unexpected(bad_argument(fmt::format("`{}` is required", key)));
    if (!value->is_array()) return std::unexpected(bad_argument(must(key, "a list of strings")));
    std::vector<std::string> list;
    for (const auto& element : *value) {
        if (!element.is_string()) return std::unexpected(bad_argument(must(key, "a list of strings")));
        list.push_back(element.get<std::string>());
    }
    // Only the list itself must not be empty; an empty string inside it is accepted.
    if (list.empty()) return std::unexpected(bad_argument(fmt::format("`{}` cannot be empty", key)));
    return list;
}

Read<std::string> tab_argument(const Json& args) {
    auto tab = optional_string(args, "tab");
    if (!tab) return std::unexpected(std::move(tab.error()));
    // A missing, null or blank tab all mean the current tab, so callers always get a name to pass
    // on. Other text is not trimmed.
    if (!*tab || is_blank(**tab)) return std::string("current");
    return std::move(**tab);
}

// Returns {"ref":...}, {"selector":...} with an optional index, or, when `required` is false, an
// empty object for "no element".
Read<Json> element_target(const Json& args, bool required) {
    std::optional<std::uint64_t> index;
    // Read first, so an index of the wrong type is refused whatever the other arguments are.
    if (const Json* value = present(args, "index")) {
        if (!is_count(*value)) return std::unexpected(bad_argument(must("index", "a non-negative integer")));
        index = value->get<std::uint64_t>();
    }
    auto ref = optional_nonblank_string(args, "ref");
    if (!ref) return std::unexpected(std::move(ref.error()));
    auto selector = optional_nonblank_string(args, "selector");
    if (!selector) return std::unexpected(std::move(selector.error()));
    Json target = Json::object();
    // Blank strings have already become "not given", so an empty `ref` beside a selector is no
    // conflict and the selector is used.
    if (*ref && *selector) return std::unexpected(bad_argument("pass `ref` or `selector`, not both"));
    if (*ref) {
        if (index) return std::unexpected(bad_argument("`index` applies to a selector, not a ref"));
        target["ref"] = **ref;
        return target;
    }
    if (*selector) {
        target["selector"] = **selector;
        if (index) target["index"] = *index;
        return target;
    }
    if (required) return std::unexpected(bad_argument("pass `ref` (from ostrel_browser_snapshot) or `selector`"));
    // Even where an element is optional, an index alone is an error, since ignoring it would hide
    // a forgotten selector.
    if (index) return std::unexpected(bad_argument("`index` needs a selector"));
    return target;
}

// Starts from the element target and adds the shared parameters to the same object. The first bad
// argument ends the reading, so a caller sees one error at a time.
Read<Json> action_params(const Json& args, bool required, const Json& own) {
    auto params = element_target(args, required);
    if (!params) return params;
    auto tab = tab_argument(args);
    if (!tab) return std::unexpected(std::move(tab.error()));
    (*params)["tab_id"] = *tab;
    auto timeout = optional_count(args, "timeout_ms", 5000);
    if (!timeout) return std::unexpected(std::move(timeout.error()));
    (*params)["timeout_ms"] = *timeout;
    auto snapshot = optional_string(args, "snapshot");
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // An empty string is taken as no snapshot, and the key is then left out.
    if (*snapshot && !(*snapshot)->empty()) {
        if (**snapshot != "diff" && **snapshot != "full")
            return std::unexpected(bad_argument(fmt::format("`snapshot` is diff or full, not `{}`", **snapshot)));
        (*params)["snapshot"] = **snapshot;
    }
    // The tool's own values go in last and win over the shared ones. Nulls are skipped, so an own
    // timeout_ms of null leaves the value set above.
    if (own.is_object())
        for (const auto& [key, value] : own.items())
            if (!value.is_null()) (*params)[key] = value;
    return params;
}

const Json& json_of(const JsonValue& value) { return value.get(); }

ControlCall call(std::string method, Json params) { return ControlCall{std::move(method), JsonValue(std::move(params)), JsonValue()}; }

std::optional<fs::path> upload_home() { return home_directory(); }

}  // namespace ostrel::agent::tools

namespace ostrel::agent {
namespace fs = std::filesystem;

// The order matters: the path is resolved before it is compared, and the home folder is walked off
// before the rules about folders inside it apply.
std::expected<fs::path, ToolError> checked_upload_path(std::string_view path, const std::optional<fs::path>& home) {
    const auto refused = [](const char* reason) { return std::unexpected(ToolError{ToolError::Kind::BadArgument, reason}); };
    const fs::path given{std::string(path)};
    if (!given.is_absolute()) return refused("not an absolute path");
    std::error_code ec;
    // No file's name holds a NUL; the system would read the path only up to it.
    if (path.find('\0') != std::string_view::npos) return refused("no such file");
    // Symbolic links are followed here, so a link within the home folder that leads elsewhere is
    // judged by its target.
    const fs::path file = fs::canonical(given, ec);
    if (ec) return refused("no such file");
    if (!fs::is_regular_file(file, ec)) return refused("not a file");
    if (!home) return refused("the home folder is unknown");
    // The home folder is resolved in the same way, or a home that is itself reached through a link
    // would match none of its files.
    const fs::path root = fs::canonical(*home, ec);
    if (ec) return refused("the home folder is unknown");
    auto file_part = file.begin();
    for (const auto& component : root) {
        // Compared part by part, not as a string prefix: with /home/al as home, /home/alice/x is
        // refused because "alice" differs from "al", although the text begins alike.
        if (file_part == file.end() || *file_part != component) return refused("outside the home folder");
        ++file_part;
    }
    // Nothing is left when the path is no longer than the home folder's own, and the next line
    // needs a part to look at.
    if (file_part == file.end()) return refused("outside the home folder");
    // Looks at the first part below the home folder: Library/x is refused, Documents/Library/x is
    // not refused by this rule.
    if (*file_part == "Library" || *file_part == "AppData") return refused("in an app-data folder");
    // Starts below the home folder, so a dot folder above it does not count, and includes the
    // file's own name.
    for (; file_part != file.end(); ++file_part)
        if (file_part->native().starts_with('.')) return refused("in a hidden folder or a hidden file");
    // The resolved path goes back, not the given one, since the checks were made on it.
    return file;
}

// For callers that want only the reason: nullopt means the path was accepted, and the resolved
// path is dropped.
std::optional<std::string> upload_path_problem(std::string_view path, const std::optional<fs::path>& home) {
    auto checked = checked_upload_path(path, home);
    if (!checked) return std::move(checked.error().text);
    return std::nullopt;
}

std::expected<fs::path, ToolError> home_checked_upload_path(std::string_view path) {
    return checked_upload_path(path, tools::upload_home());
}

std::optional<std::string> home_upload_problem(std::string_view path) {
    return upload_path_problem(path, tools::upload_home());
}

// No value becomes a JSON null, and a value that is not a string passes through whole, however
// large it is.
JsonValue clip_long_text(const std::optional<JsonValue>& value) {
    using tools::Json;
    if (!value) return JsonValue(Json(nullptr));
    const Json& json = value->get();
    if (!json.is_string()) return *value;
    const auto& text = json.get_ref<const std::string&>();
    constexpr std::size_t kLimit = 16384;
    const std::size_t count = tools::char_count(text);
    // Text of exactly 16384 characters is returned unchanged. With 20000, the first 16384 are kept
    // and "… [20000 chars]" follows, so the number is the full length, not the part cut off.
    if (count <= kLimit) return *value;
    return JsonValue(Json(fmt::format("{}\u2026 [{} chars]", text.substr(0, tools::char_prefix_bytes(text, kLimit)),
                                      count)));
}

// Shows the length and none of the text: "hello" becomes "••• (5 chars)". The three dots are fixed
// and do not follow the length.
std::string mask_value(std::string_view text) {
    return fmt::format("\u2022\u2022\u2022 ({} chars)", tools::char_count(text));
}

}  // namespace ostrel::agent
