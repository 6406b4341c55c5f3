#include "orvane/platform/desktop_entry_text.h"

#include <algorithm>

namespace orvane::platform {

std::string desktop_entry_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {
std::string exec_quoted(std::string_view argument, bool double_percent) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%' && double_percent) out += '%';
        out += c;
    }
    return out + "\"";
}
}  // namespace

std::string desktop_entry_exec_argument(std::string_view argument) { return exec_quoted(argument, true); }

std::string shell_quoted(std::string_view argument) { return exec_quoted(argument, false); }

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace orvane::platform
