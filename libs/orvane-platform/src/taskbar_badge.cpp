#include "orvane/platform/taskbar_badge.h"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/base/text.h"
#include "orvane/platform/notifications.h"
#include "orvane/platform/toast_activator.h"
#include "process_state.h"
#include "toast_bus.h"

namespace orvane::platform {
namespace {

namespace ws = ostrel::winsys;

// An optional "+" or "-", then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> badge_count(std::string_view text) {
    const bool sign = !text.empty() && (text.front() == '+' || text.front() == '-');
    const std::string_view digits = text.substr(sign ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const std::string number = (sign && text.front() == '-' ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// A count for docks: the label's number, 100 for "99+".
void announce(const std::optional<std::string>& label) {
    auto connection = toast_bus::connection();
    if (!connection) return;
    std::int64_t count = 0;
    if (label) count = *label == "99+" ? 100 : badge_count(*label).value_or(0);
    const std::string uri = "application://" + toast_shortcut_name(toast_app_config(), {}) + ".desktop";
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(label.has_value()));
    g_dbus_connection_emit_signal(*connection, nullptr, "/", "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
    g_dbus_connection_flush_sync(*connection, nullptr, nullptr);
    g_object_unref(*connection);
}

}  // namespace

bool is_badge_count(std::string_view text) { return badge_count(text).has_value(); }

std::optional<std::string> badge_label(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    const auto count = badge_count(trimmed);
    if (!count) {
        std::string out;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < trimmed.size() && chars < 3; ++i) {
            if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) != 0x80) ++chars;
            out += trimmed[i];
            while (i + 1 < trimmed.size() && (static_cast<unsigned char>(trimmed[i + 1]) & 0xC0) == 0x80) out += trimmed[++i];
        }
        return out;
    }
    if (*count == 0) return std::nullopt;
    if (*count > 99) return "99+";
    if (*count < 0) return "0";
    return std::to_string(*count);
}

BadgeIcon paint_badge_disc() {
    BadgeIcon icon;
    icon.pixels.resize(std::size_t(kBadgeSide) * kBadgeSide);
    for (int y = 0; y < kBadgeSide; ++y)
        for (int x = 0; x < kBadgeSide; ++x) {
            const float dx = float(x) - 16.0f + 0.5f;
            const float dy = float(y) - 16.0f + 0.5f;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float c = std::min(std::max(16.0f - d, 0.0f), 1.0f);
            const auto a = static_cast<std::uint32_t>(c * 255.0f);
            icon.pixels[std::size_t(y) * kBadgeSide + std::size_t(x)] =
                (a << 24) | ((a * 232 / 255) << 16) | ((a * 26 / 255) << 8) | (a * 26 / 255);
        }
    return icon;
}

BadgeIcon paint_badge_icon(std::string_view label) {
    BadgeIcon icon = paint_badge_disc();
    ws::Image image{kBadgeSide, kBadgeSide, icon.pixels};
    ws::Font font{"Sans", 12, 700, false};
    for (const double size : {22.0, 18.0, 15.0, 12.0}) {
        font.size_px = size;
        if (ws::measure_text(label, font).width <= 26) break;
    }
    {
        ws::Canvas canvas(image);
        canvas.draw_text(label, ws::RectF{0, 0, double(kBadgeSide), double(kBadgeSide)}, font,
                         ws::Color{255, 255, 255, 255}, ws::TEXT_CENTER | ws::TEXT_VCENTER | ws::TEXT_SINGLE_LINE);
    }
    icon.pixels = std::move(image.pixels);
    return icon;
}

std::expected<bool, PlatformError> apply_taskbar_badge(std::string_view text) {
    std::vector<ws::Hwnd> windows;
    for (const auto window : ws::top_level_windows())
        if (ws::is_window_visible(window)) windows.push_back(window);
    if (windows.empty()) return false;
    const auto label = badge_label(text);
    {
        const detail::StateRef records_ref;
        auto& records = records_ref->badges;
        std::lock_guard lock(records.mutex);
        for (const auto window : windows) {
            const auto key = static_cast<std::uintptr_t>(window);
            if (label) records.value[key] = paint_badge_icon(*label);
            else records.value.erase(key);
        }
    }
    announce(label);
    return true;
}

std::optional<BadgeIcon> window_badge(std::uintptr_t window) {
    const detail::StateRef records_ref;
    auto& records = records_ref->badges;
    std::lock_guard lock(records.mutex);
    const auto found = records.value.find(window);
    if (found == records.value.end()) return std::nullopt;
    return found->second;
}

}  // namespace orvane::platform
