/*
 * Converts between the bytes of a settings record and the Settings struct. Reading runs the strict
 * record reader first and then checks the whole input for UTF-8, so a syntax or type error is
 * reported ahead of a bad byte in a skipped value. Writing builds an ordered JSON object from the
 * fields that are present and turns the serialiser's exception into an error value.
 */
#include "settings_format.h"

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "orvane/base/json_record.h"
#include "orvane/base/text.h"

namespace orvane::settings {
namespace {

// Index of the first byte that starts no well-formed UTF-8 sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
    if (base::is_valid_utf8(s)) return std::nullopt;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length, and 0 marks a byte that cannot start a sequence.
        // Overlong forms such as C0 AF pass this step with length 2 and are refused by the check
        // of the slice.
        const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || s.size() - i < len || !base::is_valid_utf8(s.substr(i, len))) return i;
        i += len;
    }
    return std::nullopt;
}

json::Status read_optional_text(json::Reader& r, std::optional<std::string>& out) {
    auto is_null = r.try_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
        out.reset();
        return {};
    }
    auto v = r.read_string();
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

}  // namespace

json::Result<Settings> parse_settings(std::string_view bytes) {
    static constexpr json::Field kFields[] = {
        {"downloadDir"},
        {"displayLanguage", false, "webuiLanguage"},
        {"hostAppearance"},
    };
    static constexpr json::RecordSpec kSpec{"Settings", kFields};

    auto parsed = json::parse_document(bytes, [](json::Reader& r) -> json::Result<Settings> {
        Settings s;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            // Must stay in the order of kFields, because `i` is the index of the matched field
            // there.
            std::optional<std::string>* fields[] = {&s.download_dir, &s.display_language, &s.host_appearance};
            return read_optional_text(r, *fields[i]);
        });
        if (!st) return std::unexpected(st.error());
        return s;
    });
    if (!parsed) return parsed;

    // The reader checks the strings it keeps; values skipped under unknown
    // members are not checked, so the file as a whole is checked here.
    if (auto bad = first_invalid_utf8(bytes)) {
        const std::size_t line_start = [&] {
            const auto lf = bytes.rfind('\n', *bad);
            return lf == std::string_view::npos ? std::size_t{0} : lf + 1;
        }();
        std::size_t line = 1;
        for (std::size_t k = 0; k < line_start; ++k) line += bytes[k] == '\n';
        return std::unexpected(json::JsonError{"invalid unicode code point", line, *bad - line_start + 1, true});
    }
    return parsed;
}

std::expected<std::string, std::string> serialize_settings(const Settings& settings) {
    try {
        // Starting from an object makes an empty record "{}" rather than "null"; the ordered type
        // keeps insertion order where the plain one would sort the names.
        auto doc = nlohmann::ordered_json::object();
        if (settings.download_dir) doc["downloadDir"] = *settings.download_dir;
        if (settings.display_language) doc["displayLanguage"] = *settings.display_language;
        if (settings.host_appearance) doc["hostAppearance"] = *settings.host_appearance;
        return doc.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace orvane::settings
