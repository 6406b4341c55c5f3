#include "orvane/control/browser_output.h"

#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

namespace orvane::control {

std::size_t bidi_control_length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const std::size_t left = text.size() - i;
    if (left >= 2 && at(0) == 0xD8 && at(1) == 0x9C) return 2;  // U+061C
    if (left < 3 || at(0) != 0xE2) return 0;
    if (at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE))) return 3;
    if (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;  // U+2066..U+2069
    return 0;
}

namespace {

// DEL, C1 controls and bidirectional formatting characters of a JSON text as
// \u escapes. They can only stand inside strings, where the escape is the same
// character to any JSON reader.
std::string escape_terminal_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[k])); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t length = 0;
        char32_t code = 0;
        if (byte(i) == 0x7F) {
            length = 1;
            code = 0x7F;
        } else if (byte(i) == 0xC2 && i + 1 < text.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
            length = 2;
            code = byte(i + 1);
        } else if ((length = bidi_control_length(text, i)) == 2) {
            code = ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        } else if (length == 3) {
            code = ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        }
        if (length == 0) {
            out += text[i];
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
        i += length - 1;
    }
    return out;
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (const std::size_t bidi = bidi_control_length(text, i)) {
            i += bidi - 1;
            continue;
        }
        if (c < 0x20) {
            if (c == '\t' || c == '\n') out += static_cast<char>(c);
            continue;
        }
        if (c == 0x7F) continue;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

CommandResult write_stdout(std::string_view text) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    if (!std::cout) {
        std::cout.clear();
        return std::unexpected(CommandError("failed to write to standard output"));
    }
    return {};
}

void write_stderr(std::string_view text) {
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cerr.flush();
    std::cerr.clear();
}

CommandResult print_json_value(const Json& value, bool pretty) {
    std::string text;
    try {
        text = value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return std::unexpected(CommandError(e.what()));
    }
    text = escape_terminal_controls(text);
    text += '\n';
    return write_stdout(text);
}

CommandResult print_json_result(const std::optional<JsonValue>& result, bool json) {
    if (!json) return {};
    return print_json_value(result ? result->get() : Json::object(), false);
}

CommandResult print_action_result(const std::optional<JsonValue>& result, bool json) {
    if (json) return print_json_result(result, true);
    if (result && result->get().is_object()) {
        if (auto it = result->get().find("snapshot"); it != result->get().end()) return print_snapshot_text(*it);
    }
    return {};
}

CommandResult print_navigation_result(const Json& value, bool json) {
    if (json) return print_json_value(value, false);
    std::string line = "ok";
    if (value.is_object()) {
        if (auto it = value.find("elapsed_ms"); it != value.end() && it->is_number_integer() &&
                                                (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
            line += " in " + it->dump() + "ms";
        }
        if (auto it = value.find("current_url"); it != value.end() && it->is_string())
            line += ": " + printable_text(it->get_ref<const std::string&>());
    }
    return write_stdout(line + "\n");
}

CommandResult print_snapshot_text(const Json& snapshot) {
    if (!snapshot.is_object()) return {};
    std::string out;
    auto string_member = [](const Json& v, const char* key) -> const std::string* {
        if (!v.is_object()) return nullptr;
        auto it = v.find(key);
        return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    if (auto it = snapshot.find("navigated"); it != snapshot.end() && it->is_boolean() && it->get<bool>()) {
        const std::string* url = string_member(snapshot, "url");
        out += "# navigated to " + (url ? printable_text(*url) : std::string()) + "\n";
    }
    if (auto diff = snapshot.find("diff"); diff != snapshot.end() && !diff->is_null()) {
        auto unchanged = diff->is_object() ? diff->find("unchanged") : diff->end();
        if (diff->is_object() && unchanged != diff->end() && unchanged->is_boolean() && unchanged->get<bool>()) {
            out += "# no changes\n";
        } else if (const std::string* text = string_member(*diff, "text")) {
            out += printable_text(*text) + "\n";
        }
    }
    if (const std::string* text = string_member(snapshot, "text")) out += printable_text(*text) + "\n";
    if (out.empty()) return {};
    return write_stdout(out);
}

Json target_params(const std::optional<std::string>& reference, const std::optional<std::string>& selector) {
    Json params = Json::object();
    if (reference) params["ref"] = *reference;
    if (selector) params["selector"] = *selector;
    return params;
}

Json action_params(std::string_view tab_id, const Json& target, const browser::ActionFlags& flags, const Json& extra) {
    Json params = target.is_object() ? target : Json::object();
    if (flags.index && params.contains("selector")) params["index"] = *flags.index;
    params["tab_id"] = tab_id;
    params["timeout_ms"] = flags.timeout_ms;
    if (flags.snapshot) params["snapshot"] = *flags.snapshot;
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) params[key] = value;
    }
    return params;
}

std::expected<Json, CommandError> fetch_network_list(const BrowserRequest& request, std::string_view tab_id) {
    auto result = request("browser.network.list", Json{{"tab_id", tab_id}});
    if (!result) return std::unexpected(result.error());
    return *result ? std::move((*result)->get()) : Json(nullptr);
}

const Json* find_entry_by_request_id(const Json& entries, std::size_t* position, std::string_view id) {
    if (!entries.is_array()) return nullptr;
    while (*position < entries.size()) {
        const Json& entry = entries[(*position)++];
        if (!entry.is_object()) continue;
        if (auto it = entry.find("request_id"); it != entry.end() && it->is_string() && it->get<std::string>() == id)
            return &entry;
    }
    return nullptr;
}

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
    if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile);
    const char* drive = std::getenv("HOMEDRIVE");
    const char* path = std::getenv("HOMEPATH");
    if (drive && path) return std::filesystem::path(std::string(drive) + path);
    return std::nullopt;
}

}  // namespace orvane::control
