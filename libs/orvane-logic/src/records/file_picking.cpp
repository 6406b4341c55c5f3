#include "records/file_picking.h"

#include <cstdint>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/logic/converters.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/transient_file_grants.h"

namespace orvane::logic::records {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

// Characters a shown name must not hold: controls, ':' and the invisible
// format marks that could disguise the name.
bool dropped_from_name(std::uint32_t c) {
    return c <= 0x1F || c == ':' || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The length of the UTF-8 sequence at `i` and its code point; a malformed
// byte counts as one character of its own (kept).
std::pair<std::size_t, std::uint32_t> next_character(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length <= 1 || i + length > text.size()) return {1, length == 1 ? lead : 0xFFFFFFFFu};
    std::uint32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return {1, 0xFFFFFFFFu};
        c = (c << 6) | (b & 0x3F);
    }
    return {length, c};
}

ApiError picker_error(std::string_view detail) { return js_error_internal(detail); }

// The ov:// URL of a path inside the app's own roots; a resolver error only
// means the path is not one of them.
std::optional<std::string> own_file_uri(const ovapp::OvApp& app, std::string_view path) {
    auto local = ovapp::resolve_api_path(app, path);
    return local ? ovapp::path_to_ov_uri(app, *local) : std::nullopt;
}

std::expected<PickedFile, ApiError> map_entry(const ovapp::OvApp& app, const ChosenEntry& entry) {
    const auto trimmed = base::trim_white_space(entry.path);
    if (trimmed.empty()) return std::unexpected(picker_error("pickFile returned an empty path"));
    PickedFile picked;
    if (is_local_scheme_uri(trimmed)) {
        auto checked = ovapp::normalize_transient_file_reference(trimmed);
        if (!checked)
            return std::unexpected(
                picker_error(fmt::format("pickFile failed to grant file access: {}", ovapp::to_string(checked.error()))));
        if (auto added = ovapp::add_transient_file_grant(app.app_id(), app.session_id(), *checked); !added)
            return std::unexpected(
                picker_error(fmt::format("pickFile failed to grant file access: {}", ovapp::to_string(added.error()))));
        picked.path = std::move(*checked);
    } else if (auto uri = own_file_uri(app, trimmed)) {
        picked.path = std::move(*uri);
    } else if (trimmed.starts_with('/')) {
        // Absolute on this host: the user chose it, so the app gets it for the session.
        auto granted = ovapp::register_temp_file_grant(app, std::string(trimmed));
        if (!granted) return std::unexpected(ovapp_error_to_js_error(granted.error()));
        picked.path = std::move(*granted);
    } else {
        return std::unexpected(picker_error(fmt::format("pickFile returned an inaccessible path: {}", trimmed)));
    }
    picked.name = display_file_name(entry.name, entry.path);
    return picked;
}

}  // namespace

std::expected<FileFilter, ApiError> read_file_filter(const vesk::Value& object) {
    FileFilter filter;
    auto done = RecordReader(object)
                    .optional<std::string>("name", "name", filter.name, convert_text)
                    .optional<std::vector<std::string>>("extensions", "extensions", filter.extensions,
                                                        convert_text_list)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return filter;
}

std::expected<std::vector<PickedFile>, ApiError> map_picked_files(const ovapp::OvApp& app,
                                                                  std::span<const ChosenEntry> entries) {
    std::vector<PickedFile> picked;
    picked.reserve(entries.size());
    for (const auto& entry : entries) {
        auto file = map_entry(app, entry);
        if (!file) return std::unexpected(std::move(file.error()));
        picked.push_back(std::move(*file));
    }
    return picked;
}

bool is_local_scheme_uri(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto scheme = base::ascii_lower(text.substr(0, colon));
    return scheme == "content" || scheme == "datashare" || scheme == "file";
}

std::string display_file_name(const std::optional<std::string>& name, std::string_view path) {
    if (name)
        if (auto shown = sanitize_file_name(*name)) return std::move(*shown);
    if (auto shown = sanitize_file_name(path)) return std::move(*shown);
    return "file";
}

std::optional<std::string> sanitize_file_name(std::string_view text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    if (const auto slash = text.find_last_of("/\\"); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [length, c] = next_character(text, i);
        if (!dropped_from_name(c)) kept.append(text.substr(i, length));
        i += length;
    }
    std::string name(base::trim_white_space(kept));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (name.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

}  // namespace orvane::logic::records
