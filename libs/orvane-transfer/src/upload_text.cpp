#include "orvane/transfer/upload_text.h"

namespace orvane::transfer {

bool contains_control_characters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F are the only characters whose UTF-8 form is C2 80..C2 9F;
        // a lone continuation byte is never a character of its own.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool contains_control_characters(const std::optional<std::string>& text) {
    return text && contains_control_characters(std::string_view(*text));
}

std::string escape_quoted_header_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

}  // namespace orvane::transfer
