#include "records/input_records.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/logic/converters.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/text_values.h"
#include "orvane/ovapp/core/network_access.h"
#include "orvane/ovapp/core/ov_uri.h"

namespace orvane::logic::records {
namespace {

constexpr std::array<std::string_view, 5> kVideoExtensions = {"mp4", "mov", "m4v", "3gp", "3gpp"};

ApiError preview_error(std::string_view detail) { return js_error_invalid_arg(detail); }

// The kind a source names by its extension (query and fragment cut off).
bool video_by_extension(std::string_view source) {
    source = source.substr(0, source.find_first_of("?#"));
    const auto lowered = base::ascii_lower(source);
    const auto dot = lowered.rfind('.');
    const std::string_view extension = dot == std::string::npos ? std::string_view(lowered)
                                                                : std::string_view(lowered).substr(dot + 1);
    for (const auto video : kVideoExtensions)
        if (extension == video) return true;
    return false;
}

std::optional<PreviewObjectFit> object_fit_named(std::string_view text) {
    const auto lowered = base::ascii_lower(base::trim_white_space(text));
    if (lowered == "cover") return PreviewObjectFit::Cover;
    if (lowered == "contain") return PreviewObjectFit::Contain;
    if (lowered == "fill") return PreviewObjectFit::Fill;
    if (lowered == "fit") return PreviewObjectFit::Fit;
    return std::nullopt;
}

ApiError more_action_error(std::string message) { return vesk::host_error("E_INVALID_ARG", std::move(message)); }

// C0 and C1 controls (U+0000-U+001F, U+007F-U+009F) in UTF-8 text.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

std::expected<std::string, ApiError> more_action_text(const vesk::Value& object, std::string_view name) {
    auto text = read_trimmed_text(object, name);
    if (!text)
        return std::unexpected(more_action_error(fmt::format(
            "More action {} must {}", name, text.error() == TextFault::Empty ? "not be empty" : "be a string")));
    if (has_control_character(*text))
        return std::unexpected(more_action_error(fmt::format("More action {} must not contain control characters", name)));
    return std::move(*text);
}

bool is_scheme_word(std::string_view word) {
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word.front()))) return false;
    for (const char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// An ov:// URL, or a relative path that stays inside the app ("/" and "\"
// both separate; no root, drive, device or "..").
bool is_app_resource_icon(std::string_view icon) {
    if (icon.starts_with("ov://")) return true;
    if (const auto colon = icon.find(':'); colon != std::string_view::npos && is_scheme_word(icon.substr(0, colon)))
        return false;
    if (icon.front() == '/' || icon.front() == '\\') return false;
    for (std::size_t start = 0;;) {
        const auto end = icon.find_first_of("/\\", start);
        if (icon.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

std::expected<std::optional<std::string>, ApiError> first_unknown_field(const vesk::Context& context,
                                                                        const vesk::Value& object,
                                                                        std::span<const std::string_view> allowed) {
    auto keys_function = context.global().get("Object");
    if (keys_function) keys_function = keys_function->get("keys");
    if (!keys_function) return std::unexpected(std::move(keys_function.error()));
    const vesk::Value args[] = {object};
    auto keys = keys_function->call(args);
    if (!keys) return std::unexpected(std::move(keys.error()));
    auto length = keys->get("length");
    const auto count = length ? length->as_number().value_or(0) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto key = keys->get(i);
        auto name = key ? key->as_string().value_or("") : "";
        if (std::ranges::find(allowed, name) == allowed.end()) return std::optional<std::string>(std::move(name));
    }
    return std::optional<std::string>();
}

std::expected<std::string, TextFault> read_trimmed_text(const vesk::Value& object, std::string_view name) {
    auto value = object.get(name);
    if (!value || value->is_undefined()) return std::unexpected(TextFault::NotText);
    auto text = convert_text(*value);
    if (!text) return std::unexpected(TextFault::NotText);
    const auto trimmed = base::trim_white_space(*text);
    if (trimmed.empty()) return std::unexpected(TextFault::Empty);
    return std::string(trimmed);
}

std::expected<MoreAction, ApiError> read_more_action(const vesk::Context& context, const vesk::Value& object,
                                                     const ovapp::OvApp& app) {
    static constexpr std::string_view kFields[] = {"icon", "label", "onClick"};
    auto unknown = first_unknown_field(context, object, kFields);
    if (!unknown) return std::unexpected(std::move(unknown.error()));
    if (*unknown) return std::unexpected(more_action_error(fmt::format("unknown More action field '{}'", **unknown)));
    MoreAction action;
    auto icon = more_action_text(object, "icon");
    if (!icon) return std::unexpected(std::move(icon.error()));
    if (!is_app_resource_icon(*icon))
        return std::unexpected(more_action_error(
            fmt::format("More action icon '{}' must be an ovapp-accessible local resource path", *icon)));
    action.icon = std::move(*icon);
    auto label = more_action_text(object, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    action.label = std::move(*label);
    auto on_click = object.get("onClick");
    if (!on_click || !on_click->is_function())
        return std::unexpected(more_action_error("More action onClick must be a function"));
    action.on_click = std::move(*on_click);
    if (auto file = ovapp::resolve_api_path(app, action.icon)) {
        std::error_code ec;
        if (std::filesystem::exists(*file, ec)) action.icon_file = base::lossy_utf8(file->native());
    }
    return action;
}

bool has_http_scheme(std::string_view text) {
    auto starts = [&](std::string_view prefix) {
        return text.size() >= prefix.size() && base::ascii_lower(text.substr(0, prefix.size())) == prefix;
    };
    return starts("http://") || starts("https://");
}

std::optional<std::pair<std::string, std::string_view>> split_url_scheme_host(std::string_view text) {
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    auto scheme = base::ascii_lower(text.substr(0, separator));
    auto authority = text.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority = base::trim_white_space(authority);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host;
    if (const auto close = authority.find(']'); authority.front() == '[' && close != std::string_view::npos)
        host = authority.substr(1, close - 1);
    else
        host = authority.substr(0, authority.find(':'));
    if (host.empty()) return std::nullopt;
    while (host.ends_with('.')) host.remove_suffix(1);
    return std::pair{std::move(scheme), host};
}

std::expected<PreviewItem, ApiError> validate_preview_item(const ovapp::OvApp& app, const PreviewItemInput& input) {
    if (!input.path) return std::unexpected(preview_error("previewMedia item requires path"));
    const auto trimmed = base::trim_white_space(*input.path);
    if (trimmed.empty()) return std::unexpected(preview_error("previewMedia item path cannot be empty"));
    if (trimmed.find("[object Object]") != std::string_view::npos)
        return std::unexpected(preview_error("previewMedia item path must be a string path, got [object Object]"));
    PreviewItem item;
    item.path = *input.path;
    if (!has_http_scheme(trimmed)) {
        auto local = ovapp::resolve_api_path(app, trimmed);
        if (!local) return std::unexpected(ovapp_error_to_js_error(local.error()));
        item.source = base::lossy_utf8(local->native());
    } else {
        const auto split = split_url_scheme_host(trimmed);
        if (!split) return std::unexpected(preview_error("previewMedia item path must be an http(s) URL with a host"));
        if (!ovapp::check_network_access(app, split->second))
            return std::unexpected(js_error_with_code(
                3000, fmt::format("domain '{}' is not allowed by ovapp security policy", split->second)));
        item.source = std::string(trimmed);
    }
    if (input.type) {
        const auto kind = base::ascii_lower(base::trim_white_space(*input.type));
        if (kind != "video" && kind != "image")
            return std::unexpected(preview_error(fmt::format("previewMedia invalid type: {}", *input.type)));
        item.is_video = kind == "video";
    } else {
        item.is_video = video_by_extension(item.source);
    }
    if (input.rotate) {
        if (*input.rotate % 90 != 0 || *input.rotate > 270)
            return std::unexpected(preview_error(fmt::format("previewMedia invalid rotate: {}", *input.rotate)));
        item.rotate = input.rotate;
    }
    if (input.object_fit) {
        item.object_fit = object_fit_named(*input.object_fit);
        if (!item.object_fit)
            return std::unexpected(preview_error(fmt::format("previewMedia invalid objectFit: {}", *input.object_fit)));
    }
    if (input.duration_ms) {
        const double d = *input.duration_ms;
        if (!std::isfinite(d) || d < 0)
            return std::unexpected(preview_error("previewMedia durationMs must be a finite non-negative number"));
        const double rounded = std::round(d);  // halves away from zero
        if (rounded >= 18446744073709551616.0) item.duration_ms = std::numeric_limits<std::uint64_t>::max();
        else if (rounded > 0) item.duration_ms = static_cast<std::uint64_t>(rounded);
    }
    item.video = item.is_video;
    return item;
}

std::expected<std::optional<NavigationBarStylePatch>, std::string> read_navigation_bar_style_patch(
    std::string_view json_text) {
    static constexpr json::Field kFields[] = {{"backgroundColor"}, {"foregroundColor"}, {"dividerColor"}};
    static constexpr json::RecordSpec kSpec{"NavigationBarStylePatch", kFields, json::UnknownKeys::Refuse};
    using Read = json::Result<std::optional<NavigationBarStylePatch>>;
    auto read = json::parse_document(json_text, [](json::Reader& r) -> Read {
        auto null = r.try_null();
        if (!null) return std::unexpected(null.error());
        if (*null) return std::nullopt;
        NavigationBarStylePatch patch;
        ColorPatch* members[] = {&patch.background, &patch.foreground, &patch.divider};
        auto done = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            auto reset = r.try_null();
            if (!reset) return std::unexpected(reset.error());
            if (*reset) {
                *members[i] = {ColorPatchState::Reset, 0};
                return {};
            }
            auto color = ovapp::read_color(r);
            if (!color) return std::unexpected(color.error());
            *members[i] = {ColorPatchState::Set, color->value};
            return {};
        });
        if (!done) return std::unexpected(done.error());
        return patch;
    });
    if (!read) return std::unexpected(read.error().to_string());
    return *read;
}

WifiInfo read_wifi_info(const nlohmann::json& object, std::uint8_t default_signal_strength, bool default_secure) {
    // A lower-case member that is present decides, whatever its type.
    auto member = [&](const char* lower, const char* upper) -> const nlohmann::json* {
        if (!object.is_object()) return nullptr;
        if (auto it = object.find(lower); it != object.end()) return &*it;
        if (upper)
            if (auto it = object.find(upper); it != object.end()) return &*it;
        return nullptr;
    };
    // A JSON integer from zero upward (a negative integer or a float is not one).
    auto whole = [](const nlohmann::json* value) -> std::optional<std::uint64_t> {
        if (!value || !value->is_number_integer()) return std::nullopt;
        if (value->is_number_unsigned()) return value->get<std::uint64_t>();
        const auto n = value->get<std::int64_t>();
        return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
    };
    WifiInfo info;
    const auto signal = whole(member("signalStrength", nullptr));
    info.signal_strength =
        signal ? static_cast<std::uint8_t>(std::min<std::uint64_t>(*signal, 100)) : default_signal_strength;
    if (const auto* ssid = member("ssid", "SSID"); ssid && ssid->is_string()) info.ssid = ssid->get<std::string>();
    if (const auto* bssid = member("bssid", "BSSID"); bssid && bssid->is_string())
        info.bssid = bssid->get<std::string>();
    const auto* secure = member("secure", nullptr);
    info.secure = secure && secure->is_boolean() ? secure->get<bool>() : default_secure;
    if (const auto frequency = whole(member("frequency", nullptr)))
        info.frequency = static_cast<std::uint32_t>(*frequency & 0xFFFFFFFFu);
    return info;
}

}  // namespace orvane::logic::records
