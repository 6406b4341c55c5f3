#pragma once
// Remote-control keys: the eleven keys a TV is driven with, the forgiving
// names scripts use for them, and their form on each transport (the canonical
// name for airkan's "keyevent", the Android key code over ADB). Plain values;
// any thread.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/tv/error.h"

namespace ostrel::tv::bridge {

enum class TvKey : std::uint8_t {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    Enter = 4,
    Back = 5,
    Home = 6,
    Menu = 7,
    VolumeUp = 8,
    VolumeDown = 9,
    Power = 10,
};

// ASCII capitals made small; white space trimmed; "-" and "v-" are volume
// down; then "-", "_" and blanks dropped and the rest looked up among the
// names and aliases. Error (InvalidArg): "unknown key '<lower-cased name,
// untrimmed>' (expected one of: up, down, ...)".
std::expected<TvKey, TvError> parse_tv_key(std::string_view name);
// Every name in order; the first that fails is the error.
std::expected<std::vector<TvKey>, TvError> parse_tv_keys(std::span<const std::string> names);

// "up", "down", ..., "power".
std::string_view tv_key_name(TvKey key);
// The Android key event code: 19, 20, 21, 22, 66, 4, 3, 82, 24, 25, 26.
int tv_key_android_code(TvKey key);

}  // namespace ostrel::tv::bridge
