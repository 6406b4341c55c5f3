#include "orvane/platform/host_text.h"

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "ostrel/pal/open_external.h"

namespace orvane::platform {

std::expected<void, PlatformError> open_with_system_handler(std::string_view url) {
    auto opened = ostrel::pal::open_external(base::trim_white_space(url));
    if (opened) return {};
    auto text = ostrel::pal::to_string(opened.error());
    if (opened.error().kind == ostrel::pal::OpenExternalError::Kind::LaunchFailed)
        return std::unexpected(PlatformError::platform(std::move(text)));
    return std::unexpected(PlatformError::invalid_parameter(std::move(text)));
}

std::expected<std::string, PlatformError> file_uri_to_path(std::string_view uri) {
    std::string_view rest = base::trim_white_space(uri);
    if (rest.empty()) return std::unexpected(PlatformError::platform("URI is empty"));
    if (rest.starts_with("file://")) rest.remove_prefix(7);
    if (rest.find("://") != std::string_view::npos)
        return std::unexpected(PlatformError::platform(fmt::format("Unsupported URI scheme: {}", rest)));
    return std::string(rest);
}

std::string escape_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                else
                    out += c;
        }
    }
    return out;
}

std::optional<std::uint8_t> hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<std::uint8_t> parse_hex_byte(char high, char low) {
    const auto h = hex_digit_value(high);
    const auto l = hex_digit_value(low);
    if (!h || !l) return std::nullopt;
    return static_cast<std::uint8_t>(*h << 4 | *l);
}

}  // namespace orvane::platform
