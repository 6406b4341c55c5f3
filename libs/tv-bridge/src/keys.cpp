#include "ostrel/tv/bridge/keys.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/log/log_text.h"

namespace ostrel::tv::bridge {
namespace {

struct KeyEntry {
    TvKey key;
    std::string_view name;
    int android_code;
    std::array<std::string_view, 4> aliases;  // further names; empty slots unused
};

constexpr std::array<KeyEntry, 11> kKeys{{
    {TvKey::Up, "up", 19, {}},
    {TvKey::Down, "down", 20, {}},
    {TvKey::Left, "left", 21, {}},
    {TvKey::Right, "right", 22, {}},
    // "center" is Enter on these TVs, not the D-pad centre key.
    {TvKey::Enter, "enter", 66, {"ok", "select", "center"}},
    {TvKey::Back, "back", 4, {"return", "esc"}},
    {TvKey::Home, "home", 3, {}},
    {TvKey::Menu, "menu", 82, {}},
    {TvKey::VolumeUp, "volumeup", 24, {"volup", "v+", "+"}},
    {TvKey::VolumeDown, "volumedown", 25, {"voldown", "v-", "-"}},
    {TvKey::Power, "power", 26, {"pwr"}},
}};

const KeyEntry& entry(TvKey key) { return kKeys[static_cast<std::size_t>(key)]; }

}  // namespace

std::expected<TvKey, TvError> parse_tv_key(std::string_view name) {
    const std::string lowered = orvane::base::ascii_lower(name);
    const std::string_view trimmed = orvane::base::trim_white_space(lowered);
    // Checked before separators go, or "-" would become empty.
    if (trimmed == "-" || trimmed == "v-") return TvKey::VolumeDown;
    std::string compact;
    std::ranges::copy_if(trimmed, std::back_inserter(compact), [](char c) { return c != '-' && c != '_' && c != ' '; });
    for (const auto& k : kKeys) {
        if (compact == k.name) return k.key;
        for (auto alias : k.aliases)
            if (!alias.empty() && compact == alias) return k.key;
    }
    return std::unexpected(TvError(
        TvErrorKind::InvalidArg,
        fmt::format("unknown key '{}' (expected one of: up, down, left, right, enter, back, home, menu, volumeup, "
                    "volumedown, power)",
                    orvane::log::echoed_input(lowered))));
}

std::expected<std::vector<TvKey>, TvError> parse_tv_keys(std::span<const std::string> names) {
    std::vector<TvKey> keys;
    keys.reserve(names.size());
    for (const auto& name : names) {
        auto key = parse_tv_key(name);
        if (!key) return std::unexpected(std::move(key.error()));
        keys.push_back(*key);
    }
    return keys;
}

std::string_view tv_key_name(TvKey key) { return entry(key).name; }

int tv_key_android_code(TvKey key) { return entry(key).android_code; }

}  // namespace ostrel::tv::bridge
